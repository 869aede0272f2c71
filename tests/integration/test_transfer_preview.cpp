// Previews with the real rclone between folders of an alias remote: what they
// list, that they change nothing on either side, and that a stopped preview
// leaves no rclone behind.

#include "await.h"
#include "core/kestrune_core.h"
#include "core/transfer_preview.h"
#include "process_watch.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <sys/stat.h>

namespace {

using A = PreviewEntry::Action;

// Everything a transfer could change about one file or folder.
struct Trace {
    // Comparing it field by field is enough for QMap's own == to spot a file that was added,
    // removed, rewritten or merely touched.
    bool folder = false;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    QByteArray bytes;
    bool operator==(const Trace&) const = default;
};

// Relative path -> trace of everything under root, root's own time included.
QMap<QString, Trace> snapshot(const QString& root) {
    QMap<QString, Trace> all;
    auto add = [&](const QString& path) {
        struct stat st {};
        // A path that cannot be read is left out of the map, so a file that vanished shows up as a
        // missing key.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        Trace t;
        t.folder = S_ISDIR(st.st_mode);
        // A folder's own size depends on the filesystem, so it counts as 0. Its time still tells
        // whether an entry was added or removed inside it.
        t.size = t.folder ? 0 : qint64(st.st_size);
        // Nanoseconds catch a rewrite within the same second. Present times are about 1.7e18, well
        // inside a qint64.
        t.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (!t.folder)
            t.bytes = TestEnv::readFile(path);
        all.insert(QDir(root).relativeFilePath(path), t);
    };
    // The iterator yields only what lies below root, so root is added by hand, under the relative
    // path ".".
    add(root);
    // Without Hidden, a dot file left behind by a preview would go unseen.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        add(it.next());
    return all;
}

// Files at relative paths with their bytes; each file's time is fixed so
// that the same file on both sides counts as unchanged for rclone.
void writeTree(const QString& root, const QMap<QString, QByteArray>& files) {
    // Made even when files is empty: the move case has an empty target, which must still exist as
    // a folder.
    QDir().mkpath(root);
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        TestEnv::writeFile(path, it.value());
        QFile f(path);
        // ReadWrite keeps the bytes just written, where WriteOnly alone would truncate the file.
        // The time can only be set on an open file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
}

// rclone handles files in parallel, so their order is not fixed. Entries are put in order of
// action, then path, and the expected lists must be written in that order too because they are
// compared as they stand.
QList<PreviewEntry> sorted(QList<PreviewEntry> list) {
    std::sort(list.begin(), list.end(), [](const PreviewEntry& a, const PreviewEntry& b) {
        return std::pair(int(a.action), a.path) < std::pair(int(b.action), b.path);
    });
    return list;
}

// Fields not set here, such as folder, keep their defaults.
PreviewEntry entry(A action, const QString& path, qint64 size) {
    PreviewEntry e;
    e.action = action;
    e.path = path;
    e.size = size;
    return e;
}

// done tells a preview that ended with nothing to list from one whose last callback never came.
struct Outcome {
    QList<PreviewEntry> entries;
    int batches = 0;
    ProcessResult result;
    QString error;
    bool done = false;
};

// Gathers all batches into one list. The callbacks write to the local out, so the wait for
// finished() has to come before the return.
Outcome preview(const CloudTask& task) {
    Outcome out;
    EXPECT_TRUE(awaitDone([&](auto finished) {
        previewTransfer(
            task, nullptr,
            [&](const QList<PreviewEntry>& batch) {
                out.entries += batch;
                ++out.batches;
            },
            [&, finished](const ProcessResult& r, const Result<void>& previewed) {
                out.result = r;
                out.error = previewed.error();
                out.done = true;
                finished();
            });
    }));
    return out;
}

// A folder "here:" over root, so tasks name their places as the program does.
QString aliasOver(const QString& root) {
    // The alias makes "here:/source" stand for root + "/source", so a task has a remote's path
    // while the test checks plain files on disk.
    rcloneOk({"config", "create", "here", "alias", "remote=" + root});
    return QStringLiteral("here:");
}

} // namespace

// googletest uses this to print the entries of two lists that differ.
std::ostream& operator<<(std::ostream& os, const PreviewEntry& e) {
    return os << "{" << int(e.action) << ", " << e.path.toStdString() << ", " << e.size << "}";
}

TEST(TransferPreview, ListsWhatTheTransferWouldDoAndChangesNothing) {
    struct Case {
        const char* name;
        // 0 is a copy, 1 a move and 2 a sync, as the case names below tell.
        int type;
        QStringList filters;
        QMap<QString, QByteArray> source, target;
        QList<PreviewEntry> expected;
    };
    const QByteArray big(3000, 'b');
    const Case cases[] = {
        {"a sync copies the new files and deletes the target's extra ones",
         2,
         {},
         {{"kept.txt", "same"}, {"new1.txt", "alpha"}, {"docs/new2.md", big}, {"new3.bin", ""}},
         {{"kept.txt", "same"}, {"stale.txt", "old!"}, {"docs/stale.md", "older"}},
         {entry(A::Copy, "docs/new2.md", 3000), entry(A::Copy, "new1.txt", 5),
          entry(A::Copy, "new3.bin", 0), entry(A::Delete, "docs/stale.md", 5),
          entry(A::Delete, "stale.txt", 4)}},
        {"a copy leaves out what its filter rule excludes, and deletes nothing",
         0,
         {"- *.tmp"},
         {{"a.txt", "aa"}, {"b.tmp", "bbb"}, {"sub/c.tmp", "c"}, {"sub/d.txt", "dddd"}},
         {{"extra.txt", "x"}},
         {entry(A::Copy, "a.txt", 2), entry(A::Copy, "sub/d.txt", 4)}},
        {"a move lists moves and leaves the source whole",
         1,
         {"- *.tmp"},
         {{"a.txt", "aa"}, {"b.tmp", "bbb"}, {"sub/d.txt", "dddd"}},
         {},
         {entry(A::Move, "a.txt", 2), entry(A::Move, "sub/d.txt", 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own environment, so neither files nor the "here" remote carry over to
        // the next.
        TestEnv env;
        const QString root = env.makeDir("world");
        const QString remote = aliasOver(root);
        writeTree(root + "/source", c.source);
        // The transfer puts the source folder inside the chosen target.
        writeTree(root + "/out/source", c.target);
        // Taken after both trees are written. It covers source and target together, because both
        // lie under root.
        const auto before = snapshot(root);

        // The target is "/out", yet the files compared are those in out/source. kept.txt has the
        // same size and time there, so the sync case must not list it.
        CloudTask task("u", remote + "/source", remote + "/out", 0, c.type, c.filters, Stats{});
        const Outcome out = preview(task);
        ASSERT_TRUE(out.done);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.result.exitCode, 0);
        EXPECT_EQ(sorted(out.entries), c.expected);
        EXPECT_EQ(snapshot(root), before) << "the preview changed files";
    }
}

TEST(TransferPreview, FailureCarriesRclonesErrorText) {
    TestEnv env;
    const QString remote = aliasOver(env.makeDir("world"));
    struct Case {
        const char* name;
        QString src;
        // Only a part of the message, since rclone puts more text around it.
        const char* error;
    };
    const Case cases[] = {
        {"a source folder that does not exist", remote + "/nowhere",
         "error reading source root directory: directory not found"},
        {"a remote that is not configured", "nosuch:/x", "didn't find section in config file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudTask task("u", c.src, remote + "/out", 0, 0, {}, Stats{});
        const Outcome out = preview(task);
        ASSERT_TRUE(out.done);
        EXPECT_NE(out.result.exitCode, 0);
        EXPECT_TRUE(out.error.contains(c.error)) << out.error.toStdString();
        EXPECT_TRUE(out.entries.isEmpty());
    }
}

// Stopped at its first batch: rclone has then far more to write than a pipe
// holds, so it is certainly still running.
TEST(TransferPreview, StoppedHalfWayLeavesNoRclone) {
    TestEnv env;
    const QString root = env.makeDir("world");
    const QString remote = aliasOver(root);
    // The files are empty: only the number of listed lines matters here, not their bytes.
    constexpr int kFiles = 20000;
    QDir().mkpath(root + "/big");
    for (int i = 0; i < kFiles; ++i) {
        QFile f(root + QStringLiteral("/big/f%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const CloudTask task("u", remote + "/big", remote + "/out", 0, 0, {}, Stats{});
    const qint64 self = QCoreApplication::applicationPid();

    for (const bool byContext : {false, true}) {
        SCOPED_TRACE(byContext ? "context destroyed" : "terminate()");
        // On the heap, because one round destroys it from inside a callback. The other round
        // deletes it at its end.
        auto* context = new QObject;
        // The batch callback reads run through a reference, so it relies on the first batch
        // arriving from the event loop, after the assignment below is done.
        QPointer<ToolRun> run;
        qint64 pid = 0;
        qsizetype listed = 0;
        Outcome out;
        run = previewTransfer(
            task, context,
            [&](const QList<PreviewEntry>& batch) {
                // listed grows only after this check, so the stop is asked for at the first batch
                // and not again for later ones.
                if (listed == 0) {
                    pid = run->processId();
                    // deleteLater waits until control is back in the event loop, so the context is
                    // not destroyed beneath the callback that is running.
                    if (byContext)
                        context->deleteLater();
                    else
                        run->terminate();
                }
                listed += batch.size();
            },
            [&](const ProcessResult& r, const Result<void>& previewed) {
                out.result = r;
                out.error = previewed.error();
                out.done = true;
            });
        ASSERT_TRUE(spinUntil([&] { return listed > 0; }));
        ASSERT_GT(pid, 0);
        // The end is awaited before the process table is looked at, since a stop takes a moment to
        // act.
        ASSERT_TRUE(spinUntil([&] { return !ToolRun::livingProcessIds().contains(pid); }));
        EXPECT_TRUE(toolsBelow(self).isEmpty());
        EXPECT_TRUE(processGone(pid));
        // Fewer than all 20000 files listed shows that the run was cut short and did not finish by
        // itself.
        EXPECT_LT(listed, kFiles);
        if (byContext) {
            EXPECT_FALSE(out.done) << "a callback ran after its context was gone";
        } else {
            ASSERT_TRUE(spinUntil([&] { return out.done; }));
            // rclone ends itself on SIGTERM with 128 + 15, or dies of it.
            EXPECT_TRUE(out.result.exitCode == 128 + SIGTERM || out.result.exitCode == -SIGTERM)
                << out.result.exitCode;
            // A stopped preview must come back with an error, or its partial list could pass for a
            // full one.
            EXPECT_FALSE(out.error.isEmpty());
            delete context;
        }
    }
}
