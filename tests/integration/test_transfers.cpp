#include "await.h"
#include "core/kestrune_core.h"
#include "core/transfer_preview.h"
#include "output_cuts.h"
#include "rclone_server.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The random uuid matters because activeProcesses() and cancelTask() find a run by it.
std::shared_ptr<CloudTask> makeTask(const QString& src, const QString& dest, int type,
                                    QStringList filters = {}) {
    return std::make_shared<CloudTask>(QUuid::createUuid().toString(QUuid::WithoutBraces), src,
                                       dest, 0, type, filters, Stats{});
}

// Passes as soon as the callback comes, even for a failed transfer, so callers check outcome()
// themselves. On a timeout the ASSERT leaves only this helper, and the calling test goes on.
void run(const std::shared_ptr<CloudTask>& task, int timeoutMs = 60000) {
    ASSERT_TRUE(
        awaitDone([&](auto done) { KestruneCore::migrate(task, nullptr, done); }, timeoutMs));
}

// Four files of 5, 3000, 5 and 3 bytes; the counts in the copy test rest on these. two.JPG is
// there for case-sensitive rules, and the empty folder for --create-empty-src-dirs.
void makeSource(const QString& root) {
    TestEnv::writeFile(root + "/a.txt", "alpha");
    TestEnv::writeFile(root + "/photos/one.jpg", QByteArray(3000, 'j'));
    TestEnv::writeFile(root + "/photos/two.JPG", "upper");
    TestEnv::writeFile(root + "/photos/x.png", "png");
    QDir().mkpath(root + "/empty");
}

// What the preview of task lists, run to its end.
QList<PreviewEntry> previewOf(const CloudTask& task) {
    QList<PreviewEntry> entries;
    // Starts as a text, so a preview that never reports back fails the check for an empty error
    // below.
    QString error = "not finished";
    EXPECT_TRUE(awaitDone([&](auto done) {
        previewTransfer(
            task, nullptr, [&](const QList<PreviewEntry>& batch) { entries += batch; },
            [&, done](const ProcessResult&, const Result<void>& previewed) {
                error = previewed.error();
                done();
            });
    }));
    EXPECT_EQ(error, "");
    return entries;
}

// Leaves folders out and sorts, so the result can be compared directly with the keys of a QMap of
// files, which are in ascending order.
QStringList pathsOf(const QList<PreviewEntry>& entries, PreviewEntry::Action action) {
    QStringList paths;
    for (const PreviewEntry& e : entries)
        if (e.action == action && !e.folder)
            paths << e.path;
    paths.sort();
    return paths;
}

} // namespace

TEST(TransferArguments, DestinationAndFlags) {
    struct Case {
        const char *src, *dest, *destArg;
    };
    // The last part of a remote's path is added to the target: "photos:/2020/summer" into
    // "backup:/archive" gives "backup:/archive/summer". A last part with a dot reads as a file and
    // leaves the target as it is, unless a trailing "/" marks it as a folder: "my.album/" is
    // added, "my.album" is not.
    const Case cases[] = {
        {"photos:/2020/summer", "backup:/archive", "backup:/archive/summer"},
        {"photos:", "backup:/archive", "backup:/archive/"},
        {"/Users/me/Pictures", "backup:/archive", "backup:/archive/"},
        {"photos:/docs/report.pdf", "backup:/archive", "backup:/archive"},
        // A dotted folder stored before folders were marked reads as a file.
        {"photos:/my.album", "backup:/archive", "backup:/archive"},
        {"photos:my.album/", "backup:archive/", "backup:archive/my.album"},
        {"photos:/2020/summer/", "backup:", "backup:summer"},
        // The remote's name decides nothing.
        {"ann.box:Photos/", "archive:Archive/", "archive:Archive/Photos"},
        {"ann.box:Photos", "archive:Archive", "archive:Archive/Photos"},
        {"ann.box:", "archive:Archive", "archive:Archive/"},
        {"ann.box:notes.txt", "archive:", "archive:"},
        // Split at the first ":" only.
        {"nas:2020/a:b/", "backup:", "backup:a:b"},
        {"a:b:c", "backup:", "backup:b:c"},
        {"/data/a:b", "backup:x", "backup:x/"},
        // A root into a root stays at the root the remote names, never "/".
        {"photos:", "backup:", "backup:"},
        {"photos:", "/", "/"},
    };
    for (const Case& c : cases) {
        CloudTask task("u", c.src, c.dest, 0, 0, {}, Stats{});
        const QStringList args = KestruneCore::transferArguments(task);
        // The arguments start with the verb, the source and the destination, so the destination is
        // at index 2.
        EXPECT_EQ(args.at(2), c.destArg) << c.src << " -> " << c.dest;
        // The folder the screens name is the one rclone is given.
        EXPECT_EQ(task.destination(), c.destArg) << c.src << " -> " << c.dest;
    }
    // These stand between the destination and the filter rules in each transfer. The lists are
    // compared whole, so a change in their order fails too.
    const QStringList fixed{
        "--create-empty-src-dirs", "-v", "--use-json-log", "--stats", "1s", "--metadata"};
    // Include rules end with an exclude of everything else; exclude-only
    // lists go as they are.
    const std::pair<QStringList, QStringList> rules[] = {
        {{}, {}},
        {{"- *.tmp"}, {"--filter", "- *.tmp"}},
        {{"+ *.jpg"}, {"--filter", "+ *.jpg", "--filter", "- **"}},
        {{"- *.tmp", "+ *.jpg"},
         {"--filter", "- *.tmp", "--filter", "+ *.jpg", "--filter", "- **"}},
    };
    for (const auto& [filters, tail] : rules) {
        CloudTask task("u", "photos:/2020/summer", "backup:/archive", 0, 0, filters, Stats{});
        EXPECT_EQ(KestruneCore::transferArguments(task),
                  QStringList({"copy", "photos:/2020/summer", "backup:/archive/summer"}) + fixed +
                      tail);
        // The closing "- **" belongs to the command line only. Were it stored, a rule added later
        // would come after it and never match.
        EXPECT_EQ(task.filters, filters) << "the stored rules stay as they were made";
    }
    // 1 is a move and 2 a sync; 7, which is neither of the known kinds, is run as a sync as well.
    for (const auto& [type, verb] : {std::pair{1, "move"}, {2, "sync"}, {7, "sync"}}) {
        CloudTask t("u", "a:", "b:", 0, type, {}, Stats{});
        EXPECT_EQ(KestruneCore::transferArguments(t).first(), verb);
    }
    // A plan's guards: the keep-aside folder left out before the rules, the
    // run's folder for what it replaces, and a sync's delete limit (a move
    // deletes nothing in its target). Records without them read as none.
    for (const int64_t type : {1, 2}) {
        CloudTask t("u", "photos:/2020/summer", "backup:/archive", 0, type, {"+ *.jpg"}, Stats{});
        t.guards.keepAside = true;
        t.guards.keptAsideIn = "backup:/archive/summer/.kestrune-deleted/2027-01-03-020000-000";
        t.guards.maxDelete = 25;
        // rclone takes the first rule that matches. The keep-aside exclude must therefore precede
        // "+ *.jpg", or a kept .jpg would count as part of the target and a sync could delete it.
        QStringList tail{
            "--filter",     "- /.kestrune-deleted/**", "--filter", "+ *.jpg", "--filter", "- **",
            "--backup-dir", t.guards.keptAsideIn};
        if (type == 2)
            tail << "--max-delete"
                 << "25";
        // Skips the three leading arguments and the six fixed ones, so the comparison starts at
        // index 9.
        EXPECT_EQ(KestruneCore::transferArguments(t).mid(3 + fixed.size()), tail);
        // The guards must survive being stored and read back, or a plan's record would lose its
        // delete limit and keep-aside folder.
        const auto back = CloudTask::fromJson(t.toJson());
        EXPECT_EQ(back->guards, t.guards);
    }
    // A task without guards writes no keys for them, so its record looks like one made before
    // guards existed and must read back as the defaults.
    Json old = CloudTask("u", "a:", "b:", 0, 2, {}, Stats{}).toJson();
    EXPECT_FALSE(old.contains("maxDelete") || old.contains("keepAside"));
    EXPECT_EQ(CloudTask::fromJson(old)->guards, TransferGuards{});
}

TEST(Transfers, CopyMoveSyncLocallyAndToWebdav) {
    TestEnv env;
    const QString served = env.makeDir("served");
    // The server has to outlive each transfer below, so it lives in the test's own scope.
    RcloneServer webdav("webdav", served, "ann", "pw");
    ASSERT_TRUE(webdav.isReady()) << webdav.log().toStdString();
    rcloneOk({"config", "create", "dav", "webdav", "url",
              QString("http://127.0.0.1:%1/").arg(webdav.port()), "vendor", "other", "user", "ann",
              "pass", "pw"});

    const QString src = env.makeDir("src");
    makeSource(src);
    // Read before anything runs, because the move at the end empties the source and the later
    // checks still need its contents.
    const auto expected = TestEnv::filesBelow(src);

    // Copy a local folder: its contents land straight in the destination.
    for (const QString& dest : {env.makeDir("copy"), QString("dav:/copy")}) {
        SCOPED_TRACE(dest.toStdString());
        auto task = makeTask(src, dest, 0);
        run(task);
        EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
        // One transfer for each of the four files; the empty folder is not counted.
        EXPECT_EQ(task->stats.transfers, 4);
        EXPECT_EQ(task->stats.totalTransfers, 4);
        // The sizes from makeSource, 3013 bytes in all.
        EXPECT_EQ(task->stats.bytes, 5 + 3000 + 5 + 3);
        // The observable copy of the statistics must end on the same values as the plain field.
        EXPECT_EQ(task->rxStats.value(), task->stats);
        EXPECT_FALSE(KestruneCore::activeProcesses().contains(task->uuid));
    }
    // makeDir gives back the folder filled above, with its contents left in place.
    EXPECT_EQ(TestEnv::filesBelow(env.makeDir("copy")), expected);
    EXPECT_EQ(TestEnv::filesBelow(served + "/copy"), expected);
    // filesBelow lists files only, so an empty folder that got lost would not show in the
    // comparisons above.
    EXPECT_TRUE(QDir(served + "/copy/empty").exists());

    // A remote folder goes into a folder of its own name.
    auto sub = makeTask("dav:/copy/photos", env.makeDir("fromdav"), 0);
    run(sub);
    EXPECT_EQ(TestEnv::filesBelow(env.makeDir("fromdav")).keys(),
              (QStringList{"photos/one.jpg", "photos/two.JPG", "photos/x.png"}));

    // Sync deletes what the source does not have.
    // Put the extra file in through the server, whose listing is cached.
    TestEnv::writeFile(env.makeDir("x") + "/extra.bin", "extra");
    // copyto takes the full name of the target file, where copy would take a folder.
    rcloneOk({"copyto", env.makeDir("x") + "/extra.bin", "dav:/copy/extra.bin"});
    auto sync = makeTask(src, "dav:/copy", 2);
    run(sync);
    EXPECT_EQ(sync->outcome(), TaskOutcome::Succeeded);
    EXPECT_EQ(TestEnv::filesBelow(served + "/copy"), expected);
    // Just extra.bin goes. A higher count would mean that files present on both sides were deleted
    // too.
    EXPECT_EQ(sync->stats.deletes, 1);

    // Move empties the source.
    auto move = makeTask(src, "dav:/moved", 1);
    run(move);
    EXPECT_EQ(move->outcome(), TaskOutcome::Succeeded);
    EXPECT_EQ(TestEnv::filesBelow(served + "/moved"), expected);
    // Looks at files only, so it does not tell whether emptied folders stay behind.
    EXPECT_TRUE(TestEnv::filesBelow(src).isEmpty());
}

// A plan keeps what its syncs replace in a folder of the target; a sync
// started by hand into the same target must not delete that only copy.
TEST(Transfers, AHandSyncLeavesWhatAPlanKeptAsideInItsTarget) {
    TestEnv env;
    const QString src = env.makeDir("src");
    TestEnv::writeFile(src + "/now.txt", "now");
    const QString dest = env.makeDir("dest");
    TestEnv::writeFile(dest + "/gone.txt", "gone");
    const QString kept = dest + "/.kestrune-deleted/2027-01-01-020000-000/old.txt";
    QDir().mkpath(QFileInfo(kept).path());
    TestEnv::writeFile(kept, "the only copy");
    auto sync = makeTask(src, dest, 2);
    // The task carries no guard of its own, so the kept file can survive only through the way the
    // core runs a sync.
    ASSERT_FALSE(sync->guards.keepAside);
    run(sync);
    EXPECT_EQ(sync->outcome(), TaskOutcome::Succeeded) << sync->lastError.toStdString();
    // Shows that the sync did delete. Without this, kept would also survive a run that deleted
    // nothing at all.
    EXPECT_FALSE(QFile::exists(dest + "/gone.txt"));
    EXPECT_TRUE(QFile::exists(dest + "/now.txt"));
    EXPECT_TRUE(QFile::exists(kept)) << "a hand sync deleted what a plan had kept aside";
}

TEST(Transfers, FilterRulesAreCaseSensitive) {
    TestEnv env;
    const QString src = env.makeDir("src");
    makeSource(src);
    const QString dest = env.makeDir("dest");
    // two.JPG does not match "*.jpg" and falls to "- *", together with a.txt and x.png.
    auto task = makeTask(src, dest, 0, {"+ *.jpg", "- *"});
    run(task);
    EXPECT_EQ(TestEnv::filesBelow(dest).keys(), QStringList{"photos/one.jpg"});
}

TEST(Transfers, FailingSourceRecordsCodeAndError) {
    TestEnv env;
    auto task = makeTask(env.makeDir("x") + "/nosuchsrc", env.makeDir("dest"), 0);
    run(task);
    // rclone exits with 3 when a directory is not found. The source's parent exists here, only the
    // last folder does not.
    EXPECT_EQ(task->exitCode, 3);
    EXPECT_EQ(task->outcome(), TaskOutcome::Failed);
    EXPECT_TRUE(task->lastError.contains("directory not found")) << task->lastError.toStdString();
    EXPECT_EQ(task->stats.errors, 1);
}

TEST(Transfers, CancelEndsTheRunAndLeavesNoProcess) {
    TestEnv env;
    const QString src = env.makeDir("src");
    TestEnv::writeFile(src + "/big.bin", QByteArray(8 * 1024 * 1024, 'b'));
    auto task = makeTask(src, env.makeDir("dest"), 0);
    bool finished = false;
    {
        // Slow enough that the transfer is still running when it is cancelled.
        ScopedEnvVar limit("RCLONE_BWLIMIT", "1M");
        // A child process gets its environment when it starts, so the limit is needed just for
        // this call and does not reach later runs.
        KestruneCore::migrate(task, nullptr, [&] { finished = true; });
    }
    ASSERT_TRUE(KestruneCore::activeProcesses().contains(task->uuid));
    // Read now, because cancelling removes the entry and the pid is needed for the last check.
    const qint64 pid = KestruneCore::activeProcesses().value(task->uuid)->processId();
    // Waits for the first bytes, so the cancel strikes in the middle of the transfer. The test
    // after this one covers a cancel straight after the start.
    ASSERT_TRUE(spinUntil([&] { return task->stats.bytes > 0; }, 20000));

    testing::internal::CaptureStdout();
    KestruneCore::cancelTask(task->uuid);
    // The entry goes at once, while the process may still be ending. This is why the second cancel
    // finds nothing and prints the other message.
    EXPECT_FALSE(KestruneCore::activeProcesses().contains(task->uuid));
    ASSERT_TRUE(spinUntil([&] { return finished; }, 20000));
    KestruneCore::cancelTask(task->uuid);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("has been canceled."), std::string::npos);
    EXPECT_NE(console.find("No active process found for task " + task->uuid.toStdString() + "."),
              std::string::npos);
    EXPECT_EQ(task->outcome(), TaskOutcome::Cancelled);
    EXPECT_LT(task->stats.bytes, 8 * 1024 * 1024);
    // An entry in /proc stays until the parent has collected the exit status, so its absence also
    // rules out a zombie.
    EXPECT_FALSE(QDir("/proc/" + QString::number(pid)).exists()) << "no orphaned rclone";
}

TEST(Transfers, CancelRightAfterTheStartIsNotLost) {
    TestEnv env;
    const QString src = env.makeDir("src");
    const QString dest = env.makeDir("dest");
    const int size = 4 * 1024 * 1024;
    TestEnv::writeFile(src + "/big.bin", QByteArray(size, 'b'));
    auto task = makeTask(src, dest, 0);
    bool finished = false;
    {
        // At this limit the whole file would take 16 s.
        ScopedEnvVar limit("RCLONE_BWLIMIT", "256k");
        // Nothing spins the event loop between these two calls, so the cancel meets a run whose
        // start has not been reported yet.
        KestruneCore::migrate(task, nullptr, [&] { finished = true; });
        KestruneCore::cancelTask(task->uuid); // before the event loop saw the start
    }
    // The limit is well above the 16 s of a full transfer, so a lost cancel ends here as a wrong
    // outcome and not as a timeout.
    ASSERT_TRUE(spinUntil([&] { return finished; }, 60000));
    EXPECT_EQ(task->outcome(), TaskOutcome::Cancelled);
    EXPECT_NE(TestEnv::readFile(dest + "/big.bin").size(), size) << "the transfer ran to its end";
}

// Each cut here is exact: the stand-in writes a piece only after the program
// has read the one before. The cuts every reader must survive are shared;
// these cases are the transfer log's own.
TEST(Transfers, LinesSurviveAnyCut) {
    // Makes one line of rclone's JSON log. The byte count tells the lines apart, so the task's
    // final value shows which one was read last.
    auto stats = [](int bytes, const char* name = "f") {
        return QString(
                   R"({"level":"info","msg":"s","source":"accounting/stats.go:482","stats":{"bytes":%1,"transferring":[{"dstFs":"d","name":"%2","size":1,"srcFs":"s","percentage":5}]},"time":"t"})")
            .arg(bytes)
            .arg(name)
            .toUtf8();
    };
    auto err = [](const QByteArray& bytes) { return PiecewiseStandIn::Piece{bytes, 2}; };
    struct Case {
        std::string name;
        QList<PiecewiseStandIn::Piece> pieces;
        QString tail;
        int bytes;
        QString inFlight;
        QString error;
        int exitCode;
    };
    // The raw string holds a backslash and an "n", not a line break, so s3 stays one line of the
    // log. The JSON parser turns the two characters into a real newline, which inFlight expects.
    const QByteArray s1 = stats(1), s2 = stats(2), s3 = stats(3, R"(new\nline)");
    QList<Case> cases = {
        {"plain line between",
         {err(s1 + "\nnot json at all\n"), err(s2 + "\n")},
         "exit 1",
         2,
         "f",
         "not json at all",
         1},
        // rclone exits 0 only when its last attempt went through: an error of
        // an earlier one is no warning.
        {"an error retried away",
         {err(
             R"({"level":"error","msg":"Attempt 1/3 failed with 1 errors and: timeout","source":"cmd/cmd.go:1","time":"t"})"
             "\n" +
             s1 + "\n")},
         "",
         1,
         "f",
         "",
         0},
        {"escaped newline in a name", {err(s3 + "\n")}, "", 3, "new\nline", "", 0},
        {"plain-text fatal error after statistics",
         {err(s1 + "\nFailed to copy: dir"), err("ectory not found\n")},
         "exit 3",
         1,
         "f",
         "Failed to copy: directory not found",
         3},
    };
    // Each shared cut splits the same two lines. Whatever the split, s2 must be read whole and
    // last, which gives 2 bytes and the name "f".
    for (const OutputCut& cut : outputCuts()) {
        QList<PiecewiseStandIn::Piece> pieces;
        for (const QByteArray& bytes : cut.writes({s1, s2}))
            pieces << err(bytes);
        cases.append({cut.name, pieces, "", 2, "f", "", 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        PiecewiseStandIn standIn(env, "rclone", c.pieces, c.tail);
        // Set before migrate, which starts whatever program this path names.
        KestruneCore::rclonePath = standIn.path();
        auto task = makeTask("a:", "b:", 0);
        bool finished = false;
        KestruneCore::migrate(task, nullptr, [&] { finished = true; });
        ASSERT_TRUE(standIn.release());
        ASSERT_TRUE(spinUntil([&] { return finished; }, 30000));
        EXPECT_EQ(task->stats.bytes, c.bytes);
        // An ASSERT, because the next line reads element 0 and must not run on an empty list.
        ASSERT_EQ(task->stats.transferring.size(), 1);
        EXPECT_EQ(task->stats.transferring[0].name, c.inFlight);
        // Plain text becomes the error even when split: "Failed to copy: dir" and "ectory not
        // found" must come out as one line. A run that exits 0 leaves it empty.
        EXPECT_EQ(task->lastError, c.error);
        EXPECT_EQ(task->exitCode, c.exitCode);
        EXPECT_EQ(task->outcome(), c.exitCode == 0 ? TaskOutcome::Succeeded : TaskOutcome::Failed);
    }
}

// Sources as the migrate page stores them (and as older records hold them),
// each copied and synced into a folder that holds a file of its own. A folder
// of a remote lands in a folder of its name, so the target's file survives
// even a sync; a remote's root and a local folder pour their contents into the
// target. Every file lands where the preview said it would.
TEST(Transfers, EachSourceLandsWhereThePreviewSaysAndASyncKeepsTheTargetsFiles) {
    TestEnv env;
    const QString nas = env.makeDir("nas");
    TestEnv::writeFile(nas + "/docs/report.pdf", "pdf");
    // Lies beside report.pdf to show that naming a file sends that file alone and not its folder.
    TestEnv::writeFile(nas + "/docs/other.txt", "not sent");
    TestEnv::writeFile(nas + "/my.album/one.jpg", "one");
    TestEnv::writeFile(nas + "/my.album/sub/two.jpg", "two");
    TestEnv::writeFile(nas + "/2020/a:b/inside.txt", "colon");
    const QString box = env.makeDir("box");
    TestEnv::writeFile(box + "/Photos/p1.jpg", "p1");
    TestEnv::writeFile(box + "/Photos/deep/p2.jpg", "p2");
    TestEnv::writeFile(box + "/readme.md", "readme");
    const QString local = env.makeDir("local");
    TestEnv::writeFile(local + "/l1.txt", "l1");
    TestEnv::writeFile(local + "/l2/l3.txt", "l3");
    const QString archive = env.makeDir("archive");
    rcloneOk({"config", "create", "nas", "alias", "remote=" + nas});
    // A name as the e-mail forms make them: it holds a dot.
    rcloneOk({"config", "create", "ann.box", "alias", "remote=" + box});
    rcloneOk({"config", "create", "archive", "alias", "remote=" + archive});

    struct Case {
        const char* name;
        QString src;
        QString sent;    // the folder (or file) on disk whose files are sent
        QString landing; // where they land, below the target folder
    };
    const Case cases[] = {
        {"a file", "nas:docs/report.pdf", nas + "/docs/report.pdf", ""},
        {"a folder whose name holds a dot", "nas:my.album/", nas + "/my.album", "my.album"},
        {"a folder of a remote whose name holds a dot", "ann.box:Photos/", box + "/Photos",
         "Photos"},
        {"the same, stored without the mark", "ann.box:Photos", box + "/Photos", "Photos"},
        {"a folder with a colon in its path", "nas:2020/a:b/", nas + "/2020/a:b", "a:b"},
        {"a remote's root", "ann.box:", box, ""},
        {"a local folder", local, local, ""},
    };
    // The same place as "archive:Archive/", seen as a path on disk.
    const QString target = archive + "/Archive";
    for (const Case& c : cases) {
        for (const int type : {0, 2}) {
            SCOPED_TRACE(std::string(c.name) + (type == 0 ? ", copy" : ", sync"));
            // Each run starts from a target that holds only precious.doc. Files left by the run
            // before would count as unchanged and be missing from the preview.
            QDir(target).removeRecursively();
            TestEnv::writeFile(target + "/precious.doc", "keep me");
            auto task = makeTask(c.src, "archive:Archive/", type);
            // Has to come before the run: afterwards both sides match and there is nothing left to
            // list.
            const QList<PreviewEntry> preview = previewOf(*task);
            run(task);
            ASSERT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();

            // Relative path to bytes, in the same form for both kinds of source. A single file
            // becomes one entry under its bare name, because it lands directly in the target.
            QMap<QString, QByteArray> sent;
            if (QFileInfo(c.sent).isDir())
                sent = TestEnv::filesBelow(c.sent);
            else
                sent.insert(QFileInfo(c.sent).fileName(), TestEnv::readFile(c.sent));
            EXPECT_EQ(pathsOf(preview, PreviewEntry::Action::Copy), sent.keys());
            const QString landed = c.landing.isEmpty() ? target : target + "/" + c.landing;
            for (auto it = sent.cbegin(); it != sent.cend(); ++it)
                EXPECT_EQ(TestEnv::readFile(landed + "/" + it.key()), it.value())
                    << it.key().toStdString();

            // Only a sync that pours a whole folder into the target itself deletes there.
            // "ann.box:" does so; "nas:my.album/" syncs just Archive/my.album, and a single file
            // has no folder to mirror.
            const bool mirrorsIntoTarget =
                c.landing.isEmpty() && type == 2 && QFileInfo(c.sent).isDir();
            EXPECT_EQ(QFile::exists(target + "/precious.doc"), !mirrorsIntoTarget);
            EXPECT_EQ(pathsOf(preview, PreviewEntry::Action::Delete),
                      mirrorsIntoTarget ? QStringList{"precious.doc"} : QStringList{});
            // Only a landing folder of its own can be compared whole. In the target itself
            // precious.doc may lie beside the files sent.
            if (!c.landing.isEmpty()) {
                EXPECT_EQ(TestEnv::filesBelow(landed), sent);
            }
        }
    }
}

// Include rules name the only files that go; exclude rules the files that
// stay behind; the preview lists exactly those files.
TEST(Transfers, FilterRulesSendExactlyTheNamedFiles) {
    TestEnv env;
    rcloneOk({"config", "create", "here", "alias", "remote=" + env.makeDir("here")});
    const QMap<QString, QByteArray> files{
        {"a.jpg", "a"}, {"b.JPG", "b"},     {"notes.txt", "n"},
        {"e.tmp", "e"}, {"sub/c.jpg", "c"}, {"sub/d.png", "d"},
    };
    struct Case {
        const char* name;
        QStringList rules;
        QStringList sent;
    };
    // After an include, a file that matches no rule stays behind: with "+ *.jpg", "- *.tmp"
    // notes.txt is not sent. With "- *.jpg", "+ *.png" b.JPG escapes the exclude by its case but
    // is not included either. The sent lists are in ascending order, like a QMap's keys.
    const Case cases[] = {
        {"one include", {"+ *.jpg"}, {"a.jpg", "sub/c.jpg"}},
        {"two includes", {"+ *.jpg", "+ *.png"}, {"a.jpg", "sub/c.jpg", "sub/d.png"}},
        {"an exclude", {"- *.tmp"}, {"a.jpg", "b.JPG", "notes.txt", "sub/c.jpg", "sub/d.png"}},
        {"include, then exclude", {"+ *.jpg", "- *.tmp"}, {"a.jpg", "sub/c.jpg"}},
        {"exclude, then include", {"- *.jpg", "+ *.png"}, {"sub/d.png"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const int type : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (type == 0 ? ", copy" : ", move"));
            // Five rule sets with two types give run0 to run9. A folder for each run keeps a move
            // from emptying the source of the next.
            const QString dir = QString("run%1").arg(n++);
            const QString src = env.makeDir("here/" + dir + "/src");
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                TestEnv::writeFile(src + "/" + it.key(), it.value());
            auto task = makeTask("here:" + dir + "/src/", "here:" + dir + "/out/", type, c.rules);
            const QList<PreviewEntry> preview = previewOf(*task);
            // A move's files are listed as Move and not as Copy, so the action looked for depends
            // on the type.
            EXPECT_EQ(pathsOf(preview,
                              type == 0 ? PreviewEntry::Action::Copy : PreviewEntry::Action::Move),
                      c.sent);
            run(task);
            ASSERT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
            // The source is the remote folder "src", so the files land in out/src and not in out.
            EXPECT_EQ(TestEnv::filesBelow(env.makeDir("here/" + dir + "/out/src")).keys(), c.sent);
            // A copy leaves the source whole, while a move takes away only what it sent: with "-
            // *.tmp" just e.tmp stays behind.
            QStringList left = files.keys();
            if (type == 1)
                for (const QString& moved : c.sent)
                    left.removeOne(moved);
            EXPECT_EQ(TestEnv::filesBelow(src).keys(), left);
            // Running the task must not write the added closing exclude back into its rules.
            EXPECT_EQ(task->filters, c.rules);
        }
    }
}
