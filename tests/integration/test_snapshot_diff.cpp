// The changes between two snapshots: SnapshotDiff reading `restic diff
// --json` lines (made up where a line must be broken or odd), and the
// streamed run against the real restic on snapshots with known changes.

#include "await.h"
#include "core/kestrune_core.h"
#include "core/snapshot_diff.h"
#include "records.h"
#include "restic_repo.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

namespace {

using Change = SnapshotDiff::Change;

// One diff entry copied out as plain values, so that whole lists compare with a single EXPECT_EQ.
// The folder flag stands apart because the path carries no trailing slash.
struct Row {
    QString path;
    Change change;
    bool folder;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this operator through Row's own namespace and uses it to print rows that
// differ. The change shows as its enumerator's number.
std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.path.toStdString() << " " << int(r.change) << (r.folder ? " folder" : "");
}

// Copies the entries in the order the diff holds them, so a comparison of the result checks order
// as well as content.
std::vector<Row> rowsOf(const SnapshotDiff& diff) {
    std::vector<Row> rows;
    for (int r = 0; r < diff.count(); ++r)
        rows.push_back({diff.path(r), diff.change(r), diff.isFolder(r)});
    return rows;
}

} // namespace

// Each line alone: what it brings, and what is skipped without stopping the
// lines after it.
TEST(SnapshotDiffLines, EachLineBringsItsChangeOrNothing) {
    // The row is read only where brings is true; the skipped lines leave it empty.
    const struct {
        const char* line;
        bool brings;
        Row row;
    } cases[] = {
        {R"({"message_type":"change","path":"/a/new.txt","modifier":"+"})", true,
         {"/a/new.txt", Change::Added, false}},
        {R"({"message_type":"change","path":"/a/gone/","modifier":"-"})", true,
         {"/a/gone", Change::Removed, true}},
        {R"({"message_type":"change","path":"/a/b.txt","modifier":"M"})", true,
         {"/a/b.txt", Change::Modified, false}},
        {R"({"message_type":"change","path":"/a/link/","modifier":"T"})", true,
         {"/a/link", Change::TypeChanged, true}},
        {R"({"message_type":"change","path":"/a/mode.sh","modifier":"U"})", true,
         {"/a/mode.sh", Change::Metadata, false}},
        {R"({"message_type":"change","path":"/a/rot.bin","modifier":"?"})", true,
         {"/a/rot.bin", Change::Bitrot, false}},
        // JSON escapes and letters beyond ASCII come out as the name's own.
        {R"({"modifier":"+","path":"/a/\"q\" \\ \u00c5lesund.txt","message_type":"change"})",
         true, {"/a/\"q\" \\ Ålesund.txt", Change::Added, false}},
        {R"({"message_type":"change","path":"/a/x","modifier":"X"})", false, {}},
        {R"({"message_type":"change","path":"","modifier":"+"})", false, {}},
        {R"({"message_type":"change","path":"/a/x","modifier":"+")", false, {}},
        {R"({"message_type":"verbose_status","path":"/a/x","modifier":"+"})", false, {}},
        {"comparing snapshot 1 to 2:", false, {}},
        {"", false, {}},
    };
    // Takes every line, the skipped ones too, while each case also gets a fresh diff of its own. A
    // bad line that disturbed its neighbours would show only here.
    SnapshotDiff all;
    std::vector<Row> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SnapshotDiff one;
        EXPECT_EQ(one.addLine(QByteArrayView(c.line)), c.brings);
        EXPECT_EQ(one.count(), c.brings ? 1 : 0);
        if (c.brings) {
            EXPECT_EQ(rowsOf(one).front(), c.row);
            expected.push_back(c.row);
        }
        all.addLine(QByteArrayView(c.line));
    }
    EXPECT_EQ(rowsOf(all), expected);
    // Row 1 came in as "/a/gone/". With the slash taken off, the name is the last part, "gone",
    // and not an empty string.
    EXPECT_EQ(all.name(1), "gone");
    EXPECT_EQ(all.parentPath(1), "/a");
    EXPECT_EQ(all.parentPath(0), "/a");
    // The two are new.txt and the name with the escapes. The "+" lines with an empty path, a
    // missing brace or another message type must not raise the count.
    EXPECT_EQ(all.counted(Change::Added), 2);
    // An index just outside either end answers with an empty path.
    EXPECT_EQ(all.path(-1), "");
    EXPECT_EQ(all.path(all.count()), "");
    EXPECT_FALSE(all.statistics().has_value());

    // An entry directly under the root has "/" as its parent, not an empty string.
    SnapshotDiff top;
    top.addLine(QByteArrayView(R"({"message_type":"change","path":"/top.txt","modifier":"-"})"));
    EXPECT_EQ(top.parentPath(0), "/");
    EXPECT_EQ(top.name(0), "top.txt");
}

// Two snapshots of a folder with known changes between them: the rows in
// restic's order and the totals of its closing line.
TEST(SnapshotDiffRun, KnownChangesAndTheirTotals) {
    TestEnv env;
    const QString data = env.makeDir("data");
    Repository repo = testRepository(env.makeDir("repo"), templatePassword());
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    TestEnv::writeFile(data + "/keep.txt", "kept as it is");
    TestEnv::writeFile(data + "/change.txt", "12345");
    TestEnv::writeFile(data + "/gone/old.txt", "bye");
    TestEnv::writeFile(data + "/Ålesund \"fjord\".txt", "north");
    // The target is relative, so the link points at keep.txt beside it. The backup records the
    // link itself, which is what allows a type change later.
    ASSERT_TRUE(QFile::link("keep.txt", data + "/link"));
    resticOk(repo, {"backup", data});

    ASSERT_TRUE(QDir(data + "/gone").removeRecursively());
    // This text is 19 bytes where the old one was 5; the listings at the end look for that 19.
    TestEnv::writeFile(data + "/change.txt", "new content, longer");
    TestEnv::writeFile(data + "/new.txt", "new");
    TestEnv::writeFile(data + "/newdir/x.bin", "xx");
    // The link has to go before the file is written: opening its path for writing would follow it
    // and alter keep.txt, and no type change would come about.
    ASSERT_TRUE(QFile::remove(data + "/link"));
    TestEnv::writeFile(data + "/link", "a file now");
    ASSERT_TRUE(QFile::remove(data + "/Ålesund \"fjord\".txt"));
    resticOk(repo, {"backup", data});
    // The expectations need the older snapshot first. The other way round, new.txt would come out
    // as removed and old.txt as added.
    const QList<BackupSnapshot> snapshots =
        KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"}));
    ASSERT_EQ(snapshots.size(), 2);

    SnapshotDiff diff;
    int batches = 0;
    ProcessResult run;
    // The callbacks fill these locals by reference, and the wait keeps them in scope until the end
    // callback has stored the result and called done.
    ASSERT_TRUE(awaitDone([&](auto done) {
        KestruneCore::diffSnapshots(
            repo, snapshots[0].id, snapshots[1].id, nullptr,
            [&](const QList<QByteArray>& lines) {
                // How the lines are split into batches is left open, so the test asks only for at
                // least one.
                ++batches;
                for (const QByteArray& line : lines)
                    diff.addLine(line);
            },
            [&, done](const ProcessResult& r) {
                run = r;
                done();
            });
    }));
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    EXPECT_GE(batches, 1);

    // keep.txt has no row since it did not change. A folder that came or went has a row of its own
    // beside those of its contents.
    const std::vector<Row> expected{
        {data + "/change.txt", Change::Modified, false},
        {data + "/gone", Change::Removed, true},
        {data + "/gone/old.txt", Change::Removed, false},
        {data + "/link", Change::TypeChanged, false},
        {data + "/new.txt", Change::Added, false},
        {data + "/newdir", Change::Added, true},
        {data + "/newdir/x.bin", Change::Added, false},
        {data + "/Ålesund \"fjord\".txt", Change::Removed, false},
    };
    std::vector<Row> rows = rowsOf(diff);
    // restic walks by bytes; the table reads easier in one order.
    const auto byPath = [](const Row& a, const Row& b) { return a.path < b.path; };
    std::sort(rows.begin(), rows.end(), byPath);
    std::vector<Row> sorted = expected;
    std::sort(sorted.begin(), sorted.end(), byPath);
    // Comparing the full lists also catches a missing, extra or repeated row.
    EXPECT_EQ(rows, sorted);

    // Must stop the test when empty, because the next line dereferences the optional.
    ASSERT_TRUE(diff.statistics().has_value());
    const SnapshotDiff::Statistics& s = *diff.statistics();
    const struct {
        const char* what;
        std::int64_t got;
        std::int64_t want;
    } totals[] = {
        // A path whose type changed (the link) counts on neither side.
        {"added files", s.added.files, 2}, // new.txt, x.bin
        {"added folders", s.added.dirs, 1}, // newdir
        {"added others", s.added.others, 0},
        {"removed files", s.removed.files, 2}, // old.txt, the fjord
        {"removed folders", s.removed.dirs, 1},
        {"removed others", s.removed.others, 0},
        {"changed files", s.changedFiles, 1},
    };
    // EXPECT lets the loop go on, so one run reports every total that is off.
    for (const auto& t : totals)
        EXPECT_EQ(t.got, t.want) << t.what;
    EXPECT_GT(s.added.bytes, 0);
    EXPECT_GT(s.removed.bytes, 0);
    EXPECT_LT(diff.memoryBytes(), std::size_t(64 * 1024));

    // The sizes the page looks up: a folder's entries in one snapshot.
    QList<QByteArray> listed;
    ASSERT_TRUE(awaitDone([&](auto done) {
        // The newer snapshot is listed, the one that holds new.txt and the longer change.txt.
        KestruneCore::listFolders(
            repo, snapshots[1].id, {data}, nullptr,
            [&](const QList<QByteArray>& lines) { listed += lines; },
            [&, done](const ProcessResult& r) {
                run = r;
                done();
            });
    }));
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    const QByteArray all = listed.join('\n');
    // Matches the raw JSON bytes, so it relies on restic writing no space after the colon.
    EXPECT_TRUE(all.contains(QString(R"("path":"%1/change.txt")").arg(data).toUtf8())) << all.data();
    EXPECT_TRUE(all.contains(R"("size":19)")) << "the changed file's new size";
    EXPECT_FALSE(all.contains("x.bin")) << "one level only";

    // The same folder read into paths and sizes: a folder has none, and the
    // snapshot's own line is no entry.
    QHash<QString, qint64> sizes;
    ASSERT_TRUE(awaitDone([&](auto done) {
        KestruneCore::listFolderSizes(
            repo, snapshots[1].id, {data}, nullptr,
            [&](const QList<ListedSize>& entries) {
                for (const ListedSize& e : entries)
                    sizes.insert(e.path, e.size);
            },
            [&, done](const ProcessResult& r) {
                run = r;
                done();
            });
    }));
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    // The fallback of -2 tells a path that was never listed from a folder, whose size is -1.
    EXPECT_EQ(sizes.value(data + "/change.txt", -2), 19);
    EXPECT_EQ(sizes.value(data + "/new.txt", -2), 3);
    EXPECT_EQ(sizes.value(data + "/newdir", -2), -1) << "a folder has no size";
    EXPECT_EQ(sizes.value(data, -2), -1) << "the folder itself is listed";
    EXPECT_FALSE(sizes.contains(data + "/newdir/x.bin")) << "one level only";
    // An entry without a path would have landed under the empty key.
    EXPECT_FALSE(sizes.contains(QString())) << "the snapshot's line is no entry";
}
