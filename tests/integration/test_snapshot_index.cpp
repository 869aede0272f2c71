// The snapshot browser's data: the index built from `restic ls --json` lines
// (a recorded listing of restic 0.18 in fixtures/restic-ls.jsonl, and lines
// made up where restic's order or a broken line must be forced), and the
// listing run against the real restic.

#include "await.h"
#include "core/kestrune_core.h"
#include "core/snapshot_index.h"
#include "process_watch.h"
#include "records.h"
#include "restic_templates.h"
#include "test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const QString kPassword = templatePassword();

// The directory is a string literal set at build time and joined to the file name by the compiler.
// The newline at the end of the file leaves an empty last piece after the split, which is taken
// out so that what is left are real lines.
QList<QByteArray> fixtureLines() {
    QFile f(QStringLiteral(KESTRUNE_FIXTURES_DIR "/restic-ls.jsonl"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// Feeds the lines in their recorded order, which the search test relies on for its order of hits.
SnapshotIndex fixtureIndex() {
    SnapshotIndex index;
    for (const QByteArray& line : fixtureLines())
        index.addLine(line);
    return index;
}

// Reads the rows from 0 up, so the result is the order in which the index shows the children, not
// the order they arrived in.
QStringList childNames(const SnapshotIndex& index, int node) {
    QStringList names;
    for (int row = 0; row < index.childCount(node); ++row)
        names << index.name(index.child(node, row));
    return names;
}

// Keeps the order of the nodes, so a comparison also checks the order of the hits.
QStringList pathsOf(const SnapshotIndex& index, const std::vector<int>& nodes) {
    QStringList paths;
    for (int node : nodes)
        paths << index.path(node);
    return paths;
}

// The path is put into the JSON as it is, so callers write its escapes themselves. The name is "x"
// whatever the path says; tests that expect another name thereby prove that the index takes it
// from the path.
QByteArray nodeLine(const QByteArray& jsonPath, const char* type = "file",
                    const char* mtime = "2024-03-05T08:00:00Z") {
    return R"({"name":"x","type":")" + QByteArray(type) + R"(","path":")" + jsonPath +
           R"(","size":3,"mtime":")" + mtime + R"(","message_type":"node","struct_type":"node"})";
}

} // namespace

// ---- the index, from lines ----

TEST(SnapshotIndex, TheRecordedListingBuildsTheTreeResticPrinted) {
    const SnapshotIndex index = fixtureIndex();
    EXPECT_EQ(index.snapshotId(),
              "66172cb46247ddaa747f919b6ff628b8d18438312dc1296642bfb6c4e6ac2fe3");
    EXPECT_EQ(index.snapshotTime(),
              QDateTime::fromString("2026-12-15T14:00:04.613Z", Qt::ISODateWithMs));
    // The root has id 0 and is not counted, so the entries have the ids 1 to 16.
    EXPECT_EQ(index.count(), 16);

    // Each file of the listing was touched one minute after the one before.
    const qint64 minute8 = 1709625609; // 2024-03-05T08:00:09Z
    // One second before 2024-01-01T00:00:00Z, which is 1704067200. The minutes in the table are
    // added to minute8: docs with 6 * 60 was changed at 08:06:09.
    const qint64 newYearsEve = 1704067199;
    // Folders and symlinks are expected with size 0; only files carry a size.
    struct Entry {
        const char* path;
        SnapshotIndex::Type type;
        qint64 size;
        qint64 mtime;
    };
    using T = SnapshotIndex::Type;
    const Entry entries[] = {
        {"/home", T::Folder, 0, newYearsEve},
        {"/home/ann", T::Folder, 0, newYearsEve},
        {"/home/ann/docs", T::Folder, 0, minute8 + 6 * 60},
        {"/home/ann/docs/deep/er/Report-Final.PDF", T::File, 10, minute8 + 1 * 60},
        {"/home/ann/docs/Tom & \"Jerry\" <1>.txt", T::File, 1, minute8 + 4 * 60},
        {"/home/ann/docs/back\\slash", T::File, 2, minute8 + 5 * 60},
        {"/home/ann/empty", T::Folder, 0, minute8 + 9 * 60},
        {"/home/ann/a b.txt", T::File, 5, minute8 + 10 * 60},
        {"/home/ann/Übersicht.md", T::File, 7, minute8 + 13 * 60},
        {"/home/ann/link", T::Symlink, 0, newYearsEve},
    };
    for (const Entry& e : entries) {
        const QString path = QString::fromUtf8(e.path);
        SCOPED_TRACE(e.path);
        const int node = index.findPath(path);
        // Id 0 is the root and -1 means not found, so an entry must be above 0. Without one the
        // checks below would say nothing.
        ASSERT_GT(node, 0);
        EXPECT_EQ(index.path(node), path);
        // The name is what follows the last slash. A backslash is an ordinary letter here, as in
        // "back\slash".
        EXPECT_EQ(index.name(node), path.section('/', -1));
        EXPECT_EQ(index.type(node), e.type);
        EXPECT_EQ(index.isDir(node), e.type == T::Folder);
        EXPECT_EQ(index.size(node), e.size);
        EXPECT_EQ(index.mtime(node), e.mtime);
        // child and rowOf must be each other's inverse, or a row that is shown would lead to
        // another entry.
        EXPECT_EQ(index.child(index.parent(node), index.rowOf(node)), node);
    }

    EXPECT_EQ(childNames(index, 0), QStringList{"home"});
    // Folders come first, then everything else, with the symlink sorted in among the files. Case
    // does not part names, so the two apples stand side by side.
    EXPECT_EQ(childNames(index, index.findPath("/home/ann")),
              (QStringList{"docs", "empty", "Zebra", "a b.txt", "Apple.txt", "apple.txt", "link",
                           QString::fromUtf8("Übersicht.md")}));
    EXPECT_EQ(childNames(index, index.findPath("/home/ann/docs")),
              (QStringList{"deep", "back\\slash", "Tom & \"Jerry\" <1>.txt"}));
    const int empty = index.findPath("/home/ann/empty");
    EXPECT_EQ(index.childCount(empty), 0);
    // Asking an empty folder for its first row gives -1, not a node.
    EXPECT_EQ(index.child(empty, 0), -1);
}

TEST(SnapshotIndex, PathsThatAreNotThereAreNotFound) {
    const SnapshotIndex index = fixtureIndex();
    // "/" is the root, while the empty path in the list below is not found. A slash at the end of
    // a folder's path makes no difference.
    EXPECT_EQ(index.findPath("/"), 0);
    EXPECT_EQ(index.findPath("/home/ann/"), index.findPath("/home/ann"));
    // Unlike the search, a lookup minds case, so "A B.txt" is not "a b.txt". The last two show
    // that a file has nothing below it and that the beginning of a name is no match.
    for (const char* path : {"", "/nope", "/home/ann/A B.txt", "/home/ann/apple.txt/x",
                             "/home/ann/docs/deep/er/Report"})
        EXPECT_EQ(index.findPath(QString::fromUtf8(path)), -1) << path;
}

TEST(SnapshotIndex, SearchFindsPartsOfNamesIgnoringCaseInArrivalOrder) {
    const SnapshotIndex index = fixtureIndex();
    struct Case {
        const char* text;
        int limit;
        QStringList paths;
    };
    // The limit cuts off after the first hits in arrival order: "apple" with limit 1 gives
    // Apple.txt only, and "e" with limit 3 gives three entries in an order that is not the one
    // shown on screen. "ann/docs" finds nothing because names are searched, not paths. An empty
    // text or a limit of 0 gives no hits.
    const Case cases[] = {
        {"final.p", 10, {"/home/ann/docs/deep/er/Report-Final.PDF"}},
        {"REPORT-f", 10, {"/home/ann/docs/deep/er/Report-Final.PDF"}},
        {"über", 10, {QString::fromUtf8("/home/ann/Übersicht.md")}},
        {"ÜBERSICHT", 10, {QString::fromUtf8("/home/ann/Übersicht.md")}},
        {"apple", 10, {"/home/ann/Apple.txt", "/home/ann/apple.txt"}},
        {"apple", 1, {"/home/ann/Apple.txt"}},
        {"e", 3, {"/home", "/home/ann/Apple.txt", "/home/ann/Zebra"}},
        {"& \"jerry\" <", 10, {"/home/ann/docs/Tom & \"Jerry\" <1>.txt"}},
        // A hit may not run from one name into the next.
        {"txta", 10, {}},
        {"ann/docs", 10, {}},
        {"", 10, {}},
        {"apple", 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathsOf(index, index.search(QString::fromUtf8(c.text), c.limit)), c.paths)
            << c.text << " limit " << c.limit;
    }
}

TEST(SnapshotIndex, LinesThatAreNotResticsAreSkippedAndTheNextOnesStillRead) {
    // Accepted at the end of the test, which shows that its cut and extended forms below are
    // refused for their damage alone.
    const QByteArray good = nodeLine("/a/b.txt");
    // In the line with "x" the brace inside the string must not count as a closing one. Counted,
    // it would make the braces even, two opened and two closed, though the array and the outer
    // object are still open.
    const QByteArray lines[] = {
        "",
        "not json",
        "{",
        "[]",
        "{}",
        good.left(good.size() / 2),
        good + " trailing",
        good + "}",
        R"({"path":"/a/b.txt","type":"file"})",                     // no kind
        R"({"path":"/a/b.txt","struct_type":"summary"})",           // another kind
        R"({"path":"/","type":"dir","struct_type":"node"})",        // no name
        R"({"path":12,"type":"file","struct_type":"node"})",        // no path text
        R"({"path":"/a/\q","type":"file","struct_type":"node"})",   // bad escape
        R"({"path":"/a/\u12","type":"file","struct_type":"node"})", // short escape
        "{\"path\":\"/a/\x01\",\"type\":\"file\",\"struct_type\":\"node\"}",
        R"({"path":"/a/c","type":"file","struct_type":"node","x":[1,{"y":"}"})",
        R"({"path" "/a/b.txt","struct_type":"node"})",
    };
    SnapshotIndex index;
    for (const QByteArray& line : lines) {
        // The counter of changes has to stand still for a refused line, just as it has to grow
        // when an entry is filled in.
        const std::uint64_t before = index.changes();
        EXPECT_FALSE(index.addLine(line)) << line.toStdString();
        // Even a line that goes wrong after its path, such as the one with " trailing", must leave
        // no entry and no folder behind. The line has to be read to its end before the tree is
        // touched.
        EXPECT_EQ(index.count(), 0) << line.toStdString();
        EXPECT_EQ(index.changes(), before) << line.toStdString();
    }
    // The same index that refused all the lines above now takes a good one, so no broken line left
    // it in a bad state.
    EXPECT_TRUE(index.addLine(good));
    EXPECT_EQ(index.path(index.lastAdded()), "/a/b.txt");
    EXPECT_EQ(index.size(index.lastAdded()), 3);
}

TEST(SnapshotIndex, NamesAndTimesDecodeAsJsonAndRfc3339Say) {
    struct Case {
        QByteArray jsonPath;
        QString name;
    };
    // The two halves of a surrogate pair make one letter. A half on its own becomes the
    // replacement character U+FFFD, and the text after it is kept.
    const Case names[] = {
        {R"(/a\u0026b \u003c\u003e)", "a&b <>"},
        {R"(/\ud83d\ude00.txt)", QString::fromUtf8("😀.txt")},
        {R"(/lone\ud800 half)", QString::fromUtf8("lone\xEF\xBF\xBD half")},
        {R"(/tab\there\nline)", "tab\there\nline"},
        {R"(/q\"\\)", "q\"\\"},
        {R"(/dir\/file)", "file"}, // an escaped slash still parts the path
        {"/日本語", QString::fromUtf8("日本語")},
    };
    for (const Case& c : names) {
        SnapshotIndex index;
        // Each name gets an index of its own, and lastAdded gives the entry itself rather than a
        // folder made for it.
        ASSERT_TRUE(index.addLine(nodeLine(c.jsonPath))) << c.jsonPath.toStdString();
        EXPECT_EQ(index.name(index.lastAdded()), c.name) << c.jsonPath.toStdString();
    }

    struct Time {
        const char* text;
        qint64 seconds;
    };
    // The first three are the same moment: 09:01:09 at +01:00 and 02:31:09 at -05:30 are both
    // 08:01:09Z. Fractions are dropped, not rounded, so .999999999 adds no second. Half a second
    // before 1970 gives -1 because the fraction goes and 23:59:59 stays.
    const Time times[] = {
        {"2024-03-05T09:01:09.25+01:00", 1709625669},
        {"2024-03-05T08:01:09Z", 1709625669},
        {"2024-03-05T02:31:09.999999999-05:30", 1709625669},
        {"1969-12-31T23:59:59.5Z", -1},
        {"0001-01-01T00:00:00Z", -62135596800},
        {"2024-03-05 08:01:09", 0},
        {"yesterday", 0},
    };
    for (const Time& t : times) {
        SnapshotIndex index;
        // A time that cannot be read does not cost the entry: the line is accepted and the time is
        // 0.
        ASSERT_TRUE(index.addLine(nodeLine("/f", "file", t.text)));
        EXPECT_EQ(index.mtime(index.lastAdded()), t.seconds) << t.text;
    }
}

TEST(SnapshotIndex, AChildBeforeItsFoldersLandsUnderThemAndTheyAreFilledInLater) {
    SnapshotIndex index;
    // One line makes three entries: the folders a and b, which have not been printed yet, and the
    // file c.txt.
    ASSERT_TRUE(index.addLine(nodeLine("/a/b/c.txt")));
    const int file = index.lastAdded();
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(index.path(file), "/a/b/c.txt");
    const int a = index.findPath("/a");
    ASSERT_GT(a, 0);
    EXPECT_TRUE(index.isDir(a));
    // A folder known only from the path of its child has no time yet, which reads as 0.
    EXPECT_EQ(index.mtime(a), 0);

    const std::uint64_t before = index.changes();
    ASSERT_TRUE(index.addLine(nodeLine("/a", "dir", "2024-03-05T08:00:09Z")));
    // The folder's own line fills in the entry that is there. The id stays the same and the count
    // stays 3, so ids handed out earlier still hold.
    EXPECT_EQ(index.lastAdded(), a);
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(index.mtime(a), 1709625609);
    // Nothing was added, yet the time is new, so the counter must grow for this as well.
    EXPECT_GT(index.changes(), before);
    // A folder printed again is no news.
    EXPECT_FALSE(index.addLine(nodeLine("/a", "dir")));
    EXPECT_EQ(childNames(index, a), QStringList{"b"});
    EXPECT_EQ(childNames(index, index.findPath("/a/b")), QStringList{"c.txt"});
}

TEST(SnapshotIndex, ChildrenThatArriveAfterAFolderWasShownTakeTheirPlace) {
    SnapshotIndex index;
    for (const char* path : {"/d/m.txt", "/d/Sub", "/d/b.txt"})
        index.addLine(nodeLine(path, QByteArray(path).endsWith("Sub") ? "dir" : "file"));
    const int d = index.findPath("/d");
    // Reading the children here is also a step of the test: the order has been asked for once
    // before more entries arrive, so an order kept from this moment would be out of date below.
    EXPECT_EQ(childNames(index, d), (QStringList{"Sub", "b.txt", "m.txt"}));
    for (const char* path : {"/d/A.txt", "/d/z.txt", "/d/c.txt", "/d/a"})
        index.addLine(nodeLine(path, QByteArray(path).endsWith("/a") ? "dir" : "file"));
    // The new folder goes before Sub, and the new files go in between the old ones instead of at
    // the end.
    EXPECT_EQ(childNames(index, d),
              (QStringList{"a", "Sub", "A.txt", "b.txt", "c.txt", "m.txt", "z.txt"}));
    // Rows move when entries are put in between, so rowOf has to be right for the old children
    // too.
    for (int row = 0; row < index.childCount(d); ++row)
        EXPECT_EQ(index.rowOf(index.child(d, row)), row);
}

// The snapshot browser orders names as the folder page does: numbers by
// value, case and accents aside, whatever order restic printed them in.
TEST(SnapshotIndex, ChildrenSortInNaturalOrder) {
    SnapshotIndex index;
    // Digits compare as numbers, so File2 comes after file1 and before file10, where comparing
    // letter by letter would put file10 ahead. Ä sorts as A, before b.
    for (const char* path : {"/n/file10.txt", "/n/File2.txt", "/n/file1.txt", "/n/Ärger.txt",
                             "/n/b.txt", "/n/photo.jpg", "/n/photo2.jpg"})
        index.addLine(nodeLine(path, "file"));
    EXPECT_EQ(childNames(index, index.findPath("/n")),
              (QStringList{"Ärger.txt", "b.txt", "file1.txt", "File2.txt", "file10.txt",
                           "photo.jpg", "photo2.jpg"}));
}

TEST(SnapshotIndex, IdsOutsideTheTreeGiveEmptyAnswers) {
    const SnapshotIndex index = fixtureIndex();
    // Ids start at 1, so count() is still an entry and count() + 1 is the first that is not.
    for (int node : {-1, index.count() + 1, 1 << 30}) {
        EXPECT_EQ(index.parent(node), -1);
        EXPECT_EQ(index.name(node), QString());
        EXPECT_EQ(index.path(node), QString());
        EXPECT_FALSE(index.isDir(node));
        EXPECT_EQ(index.childCount(node), 0);
        EXPECT_EQ(index.child(node, 0), -1);
        EXPECT_EQ(index.rowOf(node), -1);
    }
    // The root has the single child "home", so row 1 is already past its end. The root itself has
    // no parent and therefore no row.
    EXPECT_EQ(index.child(0, -1), -1);
    EXPECT_EQ(index.child(0, 1), -1);
    EXPECT_EQ(index.rowOf(0), -1);
}

// ---- the listing, with the real restic ----

namespace {

// Runs restic to its end and gives back the whole result, so that callers can read its output. It
// uses EXPECT because the ASSERT macros only work in functions that return void; after a failure
// the caller still goes on with what came back.
ProcessResult resticOk(const Repository& repo, const QStringList& args) {
    ProcessResult result;
    EXPECT_TRUE(awaitDone(
        [&](auto done) {
            runToCompletion(
                KestruneCore::resticPath, args, nullptr,
                [&, done](const ProcessResult& r) {
                    // Stored before done is called, since done ends the wait and the result is
                    // read right after it.
                    result = r;
                    done();
                },
                KestruneCore::resticEnvironment(repo));
        },
        120000));
    EXPECT_EQ(result.exitCode, 0) << args.join(' ').toStdString() << ": "
                                  << result.stderrText.toStdString();
    return result;
}

// A new repository holding one snapshot of source; its id.
QString snapshotOf(const Repository& repo, const QString& source) {
    // An empty id is the sign of failure. The reason has been reported to GoogleTest by then, so
    // callers need only check for empty.
    QString error;
    if (!copyResticTemplate(repo.path, kEmptyRepository, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    const ProcessResult backup = resticOk(repo, {"backup", "--json", source});
    // The output is one JSON object per line, with the progress before the summary, and only the
    // summary is asked for the id.
    for (const QString& line : backup.stdoutText.split('\n')) {
        // The last argument turns exceptions off: an empty or broken line gives a value that is
        // not an object and is passed over.
        const Json json = Json::parse(line.toStdString(), nullptr, false);
        if (json.is_object() && json.value("message_type", "") == "summary")
            return QString::fromStdString(json.value("snapshot_id", ""));
    }
    ADD_FAILURE() << "no summary in " << backup.stdoutText.toStdString();
    return {};
}

// lines counts what was delivered, whether or not the index accepted it, so it can be compared
// with the number of lines restic should have printed.
struct Listed {
    SnapshotIndex index;
    int batches = 0;
    int lines = 0;
    ProcessResult run;
    // Set when a batch comes after the result, which would mean that the end was reported too
    // early.
    bool linesAfterDone = false;
};

// Fills out while restic runs and returns when it has ended. onFirstBatch is handed the running
// process, so a test can stop it in the middle of a listing.
void list(Listed& out, const Repository& repo, const QString& id,
          const std::function<void(QPointer<ToolRun>&)>& onFirstBatch = {}) {
    QuietConsole quiet;
    bool ended = false;
    // Declared before the call so that the callback can refer to it, and assigned when the call
    // returns. A QPointer turns null by itself once the run is deleted.
    QPointer<ToolRun> run;
    run = KestruneCore::listSnapshot(
        repo, id, nullptr,
        [&](const QList<QByteArray>& lines) {
            // Or-ed in, so one late batch is remembered even if others follow.
            out.linesAfterDone |= ended;
            // The count stands on the left of the && so that it goes up for each batch, with or
            // without a callback.
            if (out.batches++ == 0 && onFirstBatch)
                onFirstBatch(run);
            out.lines += int(lines.size());
            for (const QByteArray& line : lines)
                out.index.addLine(line);
        },
        [&](const ProcessResult& r) {
            out.run = r;
            ended = true;
        });
    // The callbacks refer to locals of this function, so it has to wait here for the end.
    EXPECT_TRUE(spinUntil([&] { return ended; }, 120000));
}

// What restic itself says the snapshot holds, read with the JSON library.
std::map<QString, std::pair<bool, qint64>> resticsOwnListing(const Repository& repo,
                                                             const QString& id) {
    // The second opinion for the comparison: it does not go through SnapshotIndex, so an error
    // there cannot hide by being on both sides.
    std::map<QString, std::pair<bool, qint64>> entries;
    const ProcessResult ls = resticOk(repo, {"ls", "--json", id});
    for (const QString& line : ls.stdoutText.split('\n')) {
        const Json json = Json::parse(line.toStdString(), nullptr, false);
        // Lets only entries through; the line about the snapshot itself is of another kind.
        // Entries without a size, such as folders, are taken as 0, as the index does.
        if (json.is_object() && json.value("struct_type", "") == "node")
            entries[QString::fromStdString(json.value("path", ""))] = {
                json.value("type", "") == "dir", json.value("size", qint64(0))};
    }
    return entries;
}

} // namespace

TEST(ListSnapshot, TheIndexHoldsExactlyWhatResticLists) {
    TestEnv env;
    const QString source = env.makeDir("source");
    TestEnv::writeFile(source + "/docs/deep/er/Report-Final.PDF", "1234567890");
    TestEnv::writeFile(source + "/a b.txt", "hello");
    TestEnv::writeFile(source + QString::fromUtf8("/Übersicht.md"), "grüße");
    TestEnv::writeFile(source + "/Tom & \"Jerry\" <1>.txt", "q");
    QDir().mkpath(source + "/empty");
    // Photo i is i bytes long and goes into folder i % 7, so the sizes run from 0 to 299 and a
    // mix-up between two photos would show. The first one is an empty file.
    for (int i = 0; i < 300; ++i)
        TestEnv::writeFile(source + QStringLiteral("/photos/%1/img-%2.jpg").arg(i % 7).arg(i),
                           QByteArray(i, 'x'));
    const Repository repo = testRepository(env.makeDir("repo"), kPassword);
    const QString id = snapshotOf(repo, source);
    ASSERT_FALSE(id.isEmpty());

    Listed listed;
    list(listed, repo, id);
    EXPECT_EQ(listed.run.exitCode, 0) << listed.run.stderrText.toStdString();
    EXPECT_FALSE(listed.linesAfterDone);
    EXPECT_EQ(listed.index.snapshotId(), id);

    std::map<QString, std::pair<bool, qint64>> indexed;
    // From 1 up to and including count(): the root, id 0, is not in restic's listing.
    for (int node = 1; node <= listed.index.count(); ++node)
        indexed[listed.index.path(node)] = {listed.index.isDir(node), listed.index.size(node)};
    const auto expected = resticsOwnListing(repo, id);
    // The photos alone are 300 and the folders come on top. This keeps two empty or cut listings
    // from passing as equal.
    EXPECT_GT(expected.size(), 300u);
    EXPECT_EQ(indexed, expected);
    EXPECT_EQ(listed.lines, int(expected.size()) + 1); // and the snapshot's own line
    const int report = listed.index.findPath(source + "/docs/deep/er/Report-Final.PDF");
    // The search in lower case must give exactly the id that the lookup by path found.
    EXPECT_EQ(listed.index.search("final.pdf", 10), std::vector<int>{report});
}

TEST(ListSnapshot, AWrongPasswordEndsWithResticsError) {
    TestEnv env;
    const QString source = env.makeDir("source");
    TestEnv::writeFile(source + "/a.txt", "a");
    const Repository repo = testRepository(env.makeDir("repo"), kPassword);
    // Made with the right password; only the listing below opens the same path with a wrong one.
    const QString id = snapshotOf(repo, source);

    Listed listed;
    list(listed, testRepository(repo.path, "not-the-password"), id);
    // Shows that restic did run and refused, so the exit code below is its answer and not a
    // failure to start.
    EXPECT_TRUE(listed.run.started());
    EXPECT_NE(listed.run.exitCode, 0);
    EXPECT_TRUE(KestruneCore::resticErrorText(listed.run.stderrText).contains("wrong password"))
        << listed.run.stderrText.toStdString();
    // The error must not reach the index as an entry.
    EXPECT_EQ(listed.index.count(), 0);
}

TEST(ListSnapshot, LinesTooLongToKeepAreDroppedAndTheRestStillArrive) {
    TestEnv env;
    // The script standing in for restic writes its arguments here, one to a line, for the check at
    // the end.
    const QString argsFile = env.makeDir("marks") + "/args";
    // The script prints limit + 1 times "a" and then limit times "b", each ended by echo. The
    // newline does not count towards the limit, so the b line just fits and the a line is one byte
    // too long.
    const qsizetype limit = KestruneCore::kLongestSnapshotLine;
    // Line by line: a line of exactly the limit is kept, one byte more is not;
    // the last line has no newline.
    KestruneCore::resticPath =
        env.writeScript("restic", QStringLiteral("printf '%s\\n' \"$@\" > '%1'\n"
                                                 "echo first\n"
                                                 "head -c %2 /dev/zero | tr '\\0' a; echo\n"
                                                 "head -c %3 /dev/zero | tr '\\0' b; echo\n"
                                                 "echo second\n"
                                                 "printf last\n")
                                      .arg(argsFile)
                                      .arg(limit + 1)
                                      .arg(limit));
    QList<QByteArray> lines;
    ProcessResult result;
    bool ended = false;
    {
        QuietConsole quiet;
        KestruneCore::listSnapshot(
            testRepository(env.makeDir("repo"), kPassword), "0123abcd", nullptr,
            [&](const QList<QByteArray>& batch) { lines += batch; },
            [&](const ProcessResult& r) {
                result = r;
                ended = true;
            });
        ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
    }
    EXPECT_EQ(result.exitCode, 0);
    // Five lines are printed and four arrive. The one that was too long leaves no gap, no empty
    // line and no shortened piece.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], QByteArray(limit, 'b'));
    EXPECT_EQ(lines[2], "second");
    // Has no newline after it, so it can only be handed over because the output ended.
    EXPECT_EQ(lines[3], "last");
    // The whole command line, so an added or missing argument fails here too.
    EXPECT_EQ(TestEnv::readFile(argsFile), "ls\n--json\n0123abcd\n");
}

TEST(ListSnapshot, StoppingABigListingLeavesNoResticAndNoLock) {
    TestEnv env;
    const QString source = env.makeDir("source");
    // Far more output than a pipe holds, so restic is still writing when it
    // is stopped.
    constexpr int kFiles = 10000;
    // Spread over 50 folders with 200 files each. The files are empty, since only the number of
    // lines in the listing matters.
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = source + QStringLiteral("/d%1").arg(i % 50);
        // The first 50 rounds meet each value of i % 50 once, so every folder exists before its
        // first file is written.
        if (i < 50)
            QDir().mkpath(folder);
        // The temporary QFile is closed at the end of the statement, so no more than one file is
        // open at a time.
        QFile(folder + QStringLiteral("/file-%1.txt").arg(i)).open(QIODevice::WriteOnly);
    }
    const Repository repo = testRepository(env.makeDir("repo"), kPassword);
    const QString id = snapshotOf(repo, source);

    qint64 pid = 0;
    Listed listed;
    list(listed, repo, id, [&](QPointer<ToolRun>& run) {
        // A failed ASSERT leaves only this lambda, not the test. The pid then stays 0 and the
        // check after the listing catches it.
        ASSERT_TRUE(run);
        // Read before the process is told to stop, while there surely is one to ask.
        pid = run->processId();
        run->terminate();
    });
    ASSERT_GT(pid, 0);
    EXPECT_NE(listed.run.exitCode, 0);
    // Fewer entries than files proves that the listing was cut short and had not finished before
    // the stop.
    EXPECT_LT(listed.index.count(), kFiles);
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    EXPECT_TRUE(processGone(pid));
    // restic keeps each lock as a file in this folder, so a file left here would mean that it was
    // stopped without clearing up.
    EXPECT_TRUE(QDir(repo.path + "/locks").isEmpty(QDir::Files | QDir::NoDotAndDotDot))
        << "restic left its lock";
}
