/*
 * Takes restic repositories through creation, opening, backup, listing, restore and forgetting by
 * way of KestruneCore. The behaviour tests run restic itself; where the exact environment or the
 * exact cuts of the output matter, a script stands in by way of KestruneCore::resticPath. Helpers
 * wait for the callbacks and hand back plain values, while backups and restores leave their
 * results in the shared task object. TestEnv has to come first in a test, before such paths are
 * replaced and CapturedOutput begins. Tests that capture output end by searching it for the
 * passwords they used.
 */
#include "await.h"
#include "core/kestrune_core.h"
#include "output_cuts.h"
#include "records.h"
#include "restic_repo.h"
#include "test_env.h"
#include "utils/logger.h"

#include <QDir>
#include <QDirIterator>
#include <QUuid>

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Also opens the repositories that copyEmptyRepository lays down, which is why it is the default
// password of makeRepo.
const QString kPassword = templatePassword();

// The path may be a local folder or a location such as "rclone:rlocal:/folder/repo".
Repository makeRepo(const QString& path, const QString& password = kPassword) {
    return testRepository(path, password);
}

// Counts successes and collects errors instead of keeping one flag, so that a second answer to the
// same call would show up.
struct InitResult {
    int successes = 0;
    QStringList errors;
};

InitResult init(const Repository& repo) {
    InitResult r;
    bool ended = false;
    // The callback holds references to r and ended. Both stay alive through the extra wait of 100
    // ms below, so an answer that follows the first is still recorded.
    KestruneCore::backupInit(KestruneCore::resticEnvironment(repo), nullptr,
                             [&](const Result<void>& created) {
                                 if (created)
                                     ++r.successes;
                                 else
                                     r.errors << created.error();
                                 ended = true;
                             });
    EXPECT_TRUE(spinUntil([&] { return ended; }, 60000));
    // Nothing may follow the one answer.
    spinUntil([] { return false; }, 100);
    return r;
}

// The two lists hold the pieces in the order they were delivered while restic ran; run holds the
// final result with the whole text and the exit code.
struct Listing {
    QStringList outputs;
    QStringList errors;
    ProcessResult run;
};

Listing list(const Repository& repo) {
    Listing l;
    EXPECT_TRUE(awaitDone([&](auto done) {
        // Only the last callback ends the wait. The output and error callbacks may come several
        // times before it, or not at all.
        KestruneCore::listRepo(
            repo, nullptr, [&](const QString& e) { l.errors << e; },
            [&](const QString& o) { l.outputs << o; },
            [&, done](const ProcessResult& r) {
                l.run = r;
                done();
            });
    }));
    return l;
}

// For repositories that are expected to open: a non-zero exit code or unreadable JSON fails the
// test. Cases with a wrong password call list directly.
QList<BackupSnapshot> snapshotsOf(const Repository& repo) {
    const Listing l = list(repo);
    EXPECT_EQ(l.run.exitCode, 0) << l.run.stderrText.toStdString();
    // The pieces handed out during the run must add up to the complete output, with nothing lost
    // or doubled.
    EXPECT_EQ(l.outputs.join(""), l.run.stdoutText);
    QString error;
    const auto snapshots = KestruneCore::parseSnapshots(l.run.stdoutText, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return snapshots;
}

// The removal and the restic run are reported separately, because restic can exit with 0 without
// having removed a snapshot.
SnapshotRemoval forget(const Repository& repo, const QString& id) {
    SnapshotRemoval result;
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::deleteRepo(repo, id, nullptr, [&, done](const SnapshotRemoval& r) {
            result = r;
            done();
        });
    }));
    return result;
}

// The task carries its repository and gets a fresh id. The closing 1 is its starting status, which
// the runner is expected to leave alone.
std::shared_ptr<CloudBackup> backupTask(const Repository& repo, const QStringList& files) {
    return std::make_shared<CloudBackup>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         "2024-03-05 08:08", files, "", repo, ResticProgress{}, 1);
}

// Unlike a backup task this one holds no repository, so runRestore takes it as a separate
// argument. A task can thus be run with the wrong password on purpose.
std::shared_ptr<CloudRetore> restoreTask(const QString& shortId, const QString& target) {
    return std::make_shared<CloudRetore>("2024-03-05 08:08", QStringList{}, "", target,
                                         QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         shortId, ResticProgress{}, 1);
}

// Waits for the end of the run but does not judge it; callers look at outcome, exitCode and
// lastError. ASSERT needs a function returning void, and it leaves only this function, not the
// test.
void runBackup(const std::shared_ptr<CloudBackup>& task) {
    ASSERT_TRUE(awaitDone([&](auto done) { KestruneCore::backup(task, nullptr, done); }));
}

void runRestore(const std::shared_ptr<CloudRetore>& task, const Repository& repo) {
    ASSERT_TRUE(awaitDone([&](auto done) { KestruneCore::restore(task, repo, nullptr, done); }));
}

// Console lines and log messages of a test, checked for a secret at the end.
class CapturedOutput {
public:
    // GoogleTest allows one stdout capture at a time, so a test can hold only one of these
    // objects, and must not capture stdout itself meanwhile.
    CapturedOutput() : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log)) {
        KsLogger::instance().addOutput(m_sink);
        testing::internal::CaptureStdout();
    }
    // The sink refers to m_log, so the logger has to let go of it before the members are
    // destroyed.
    ~CapturedOutput() { KsLogger::instance().removeOutput(m_sink); }

    // Reading the captured text also ends the capture, so this is called once, as the last step of
    // a test. Console output after it is not checked.
    void expectNoSecret(const QStringList& secrets) {
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string log = m_log.str();
        // A line known to be printed must be present first. Without this check an empty capture
        // would pass the search for secrets. The log gets the same check when logging is enabled.
        EXPECT_NE(console.find("bin path is  "), std::string::npos);
        if (KsLogger::enabled()) {
            EXPECT_NE(log.find("执行的命令:  "), std::string::npos);
        }
        for (const QString& secret : secrets) {
            EXPECT_EQ(console.find(secret.toStdString()), std::string::npos)
                << "password on the console";
            EXPECT_EQ(log.find(secret.toStdString()), std::string::npos) << "password in the log";
        }
    }

private:
    // Declared before m_sink, whose initialiser takes a reference to it. Members are initialised
    // in the order of declaration.
    std::ostringstream m_log;
    std::shared_ptr<spdlog::sinks::sink> m_sink;
};

} // namespace

TEST(ResticEnvironment, PathTable) {
    TestEnv env;
    KestruneCore::binPath = "/Applications/Kestrune.app/Contents/Resources";
    // An empty PATH must give the folder alone, without a colon after it: an empty entry in PATH
    // stands for the current directory, and programs would be looked up there.
    const std::pair<QString, QString> cases[] = {
        {"/usr/bin:/bin", "/Applications/Kestrune.app/Contents/Resources:/usr/bin:/bin"},
        {"", "/Applications/Kestrune.app/Contents/Resources"},
        {"/opt/x", "/Applications/Kestrune.app/Contents/Resources:/opt/x"},
    };
    for (const auto& [inherited, expected] : cases)
        EXPECT_EQ(KestruneCore::resticPathVariable(inherited), expected) << inherited.toStdString();
    const EnvAdditions e = KestruneCore::resticEnvironment(makeRepo("rclone:gd:/B", "pw"));
    // These are the additions in full. The repository location goes in unchanged, with its
    // "rclone:" prefix.
    EXPECT_EQ(e.keys(), (QStringList{"PATH", "RESTIC_PASSWORD", "RESTIC_REPOSITORY"}));
    EXPECT_EQ(e.value("RESTIC_REPOSITORY"), "rclone:gd:/B");
    EXPECT_EQ(e.value("RESTIC_PASSWORD"), "pw");
}

TEST(ResticEnvironment, ReachesTheChildAsGiven) {
    // A stand-in reports what it received, without echoing the password.
    TestEnv env;
    const QString report = env.makeDir("report") + "/env.txt";
    // The script compares the password itself and reports only that it matched. It keeps to shell
    // builtins, so it also runs when PATH holds nothing but binPath. Its own output "[]" is a
    // valid empty listing.
    KestruneCore::resticPath = env.writeScript(
        "restic",
        QString("{ printf 'PATH=%s\\n' \"$PATH\"; printf 'REPO=%s\\n' \"$RESTIC_REPOSITORY\";"
                " [ \"$RESTIC_PASSWORD\" = '%1' ] && echo PASSWORD=match;"
                " printf 'ARGS=%s\\n' \"$*\"; } > '%2'\necho '[]'\n")
            .arg(kPassword, report));
    const Repository repo = makeRepo("/srv/repo");
    for (const auto& [path, expected] :
         {std::pair<QByteArray, QString>{"/usr/bin:/bin", KestruneCore::binPath + ":/usr/bin:/bin"},
          {QByteArray(), KestruneCore::binPath}}) {
        std::optional<ScopedEnvVar> inherited;
        // A null array becomes nullopt, the case in which no PATH is inherited. The child should
        // then get binPath alone.
        inherited.emplace("PATH", path.isNull() ? std::nullopt : std::optional(path));
        const Listing l = list(repo);
        // Ends the override right after the run, so that the changed PATH covers only the call
        // under test.
        inherited.reset();
        EXPECT_EQ(l.run.stdoutText, "[]\n");
        const QString got = QString::fromUtf8(TestEnv::readFile(report));
        // The comparison takes in the whole report, so it also shows that neither the location nor
        // the password is among the arguments.
        EXPECT_EQ(got, QString("PATH=%1\nREPO=/srv/repo\nPASSWORD=match\nARGS=snapshots --json\n")
                           .arg(expected));
    }
}

TEST(Repositories, InitLocalAndRcloneOnceOnly) {
    TestEnv env;
    CapturedOutput captured;
    const Repository local = makeRepo(env.makeDir("repos") + "/local");
    InitResult r = init(local);
    EXPECT_EQ(r.successes, 1);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("|").toStdString();

    // A location that already holds a repository: onError only, with restic's reason.
    r = init(local);
    EXPECT_EQ(r.successes, 0);
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].contains("config file already exists")) << r.errors[0].toStdString();

    // An rclone: repository finds the bundled rclone through PATH.
    rcloneOk({"config", "create", "rlocal", "local"});
    const Repository remote = makeRepo("rclone:rlocal:" + env.makeDir("rclone-side") + "/repo");
    r = init(remote);
    EXPECT_EQ(r.successes, 1);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("|").toStdString();
    // The remote is of type local, so its path is a real folder. Finding restic's config file
    // there shows that the repository was created through rclone at the expected place.
    EXPECT_TRUE(QFile::exists(env.makeDir("rclone-side") + "/repo/config"));

    const Listing empty = list(remote);
    EXPECT_EQ(empty.outputs.join(""), "[]\n");
    EXPECT_TRUE(empty.errors.isEmpty()) << empty.errors.join("").toStdString();

    // A backup through the rclone: location as well.
    const QString src = env.makeDir("src");
    TestEnv::writeFile(src + "/a.txt", "alpha");
    auto task = backupTask(remote, {src});
    runBackup(task);
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    ASSERT_EQ(snapshotsOf(remote).size(), 1);
    captured.expectNoSecret({kPassword});
}

// A refused opening is a valid answer here and no test failure. The outcome and the error text go
// back to the caller, which knows what to expect.
RepositoryOpening openAt(const QString& location, const QString& password) {
    RepositoryOpening result;
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::openRepo(location, password, nullptr, [&, done](const RepositoryOpening& r) {
            result = r;
            done();
        });
    }));
    return result;
}

// A repository that restic made by itself, outside the program (on another
// machine, say), on a local folder and through an rclone remote: creating
// over it is refused in words the page recognises; opening it tells a right
// password from a wrong one and from a place that holds none; and what it
// holds can be listed and restored.
TEST(Repositories, OpensARepositoryMadeElsewhere) {
    using Outcome = RepositoryOpening::Outcome;
    TestEnv env;
    CapturedOutput captured;
    // An alias to a local folder: "rclone:elsewhere:old/repo" and old/repo below remote-side are
    // the same place, so the test can put files there directly.
    rcloneOk({"config", "create", "elsewhere", "alias", "remote", env.makeDir("remote-side")});
    const QString src = env.makeDir("src");
    TestEnv::writeFile(src + "/letter.txt", "dear ann");
    const QString wrongPassword = "not-the-Password-99";
    const std::pair<const char*, QString> places[] = {
        {"local folder", env.makeDir("old") + "/repo"},
        {"rclone remote", "rclone:elsewhere:old/repo"},
    };
    // Where the repository lies on disk, in the same order as places. The copy needs a real
    // folder, while the program is given the location from places.
    const QString folders[] = {places[0].second, env.makeDir("remote-side") + "/old/repo"};
    for (int i = 0; i < 2; ++i) {
        const auto& [what, location] = places[i];
        SCOPED_TRACE(what);
        const Repository made = makeRepo(location);
        ASSERT_TRUE(copyEmptyRepository(folders[i]));
        // Run outside KestruneCore, this gives the repository the one snapshot that is listed and
        // restored below.
        resticOk(made, {"backup", src});

        const InitResult again = init(made);
        ASSERT_EQ(again.errors.size(), 1);
        // The text of the failed creation is what marks the place as an existing repository, so a
        // change of wording in restic would show here.
        EXPECT_TRUE(KestruneCore::initFoundRepository(again.errors[0]))
            << again.errors[0].toStdString();

        RepositoryOpening o = openAt(location, kPassword);
        EXPECT_EQ(o.outcome, Outcome::Opened) << o.error.toStdString();
        EXPECT_TRUE(o.error.isEmpty());

        o = openAt(location, wrongPassword);
        EXPECT_EQ(o.outcome, Outcome::WrongPassword);
        EXPECT_TRUE(o.error.contains("wrong password")) << o.error.toStdString();

        // Opened, it is used like one made here.
        const QList<BackupSnapshot> snapshots = snapshotsOf(made);
        ASSERT_EQ(snapshots.size(), 1);
        const QString target = env.makeDir(QString("restored-%1").arg(what));
        auto restore = restoreTask(snapshots[0].shortId, target);
        runRestore(restore, made);
        EXPECT_EQ(restore->outcome(), TaskOutcome::Succeeded) << restore->lastError.toStdString();
        // restic rebuilds the full source path below the target. As src is absolute, the file ends
        // up at the target followed by that whole path.
        EXPECT_EQ(TestEnv::readFile(target + src + "/letter.txt"), "dear ann");
    }

    // Nothing restic can open: an empty folder, a folder of other files,
    // an empty remote folder.
    const QString others = env.makeDir("others");
    // The name is close to that of restic's own "config" file, but it must not make the folder
    // count as a repository.
    TestEnv::writeFile(others + "/config.txt", "not a repository");
    for (const QString& location :
         {env.makeDir("empty"), others, QString("rclone:elsewhere:nothing-here")}) {
        const RepositoryOpening o = openAt(location, kPassword);
        EXPECT_EQ(o.outcome, Outcome::NoRepository) << location.toStdString();
        EXPECT_FALSE(o.error.isEmpty());
        // A failed creation for another reason is no repository found.
        EXPECT_FALSE(KestruneCore::initFoundRepository(o.error)) << o.error.toStdString();
    }

    captured.expectNoSecret({kPassword, wrongPassword});
}

TEST(Repositories, BackupListRestoreForget) {
    TestEnv env;
    CapturedOutput captured;
    const Repository repo = makeRepo(env.makeDir("repos") + "/main");
    // Copies a ready, empty repository into place, so this test does not depend on backupInit.
    ASSERT_TRUE(copyEmptyRepository(repo.path));

    // Two folders with names that need escaping in restic's JSON.
    const QString docs = env.makeDir("Documents"), pics = env.makeDir("Pictures");
    const QStringList odd = {"tab\tname.txt",
                             "new\nline.txt",
                             "back\\slash.txt",
                             "quote\"d.txt",
                             QString::fromUtf8("ünï 日本.txt"),
                             "sub/deeper/plain.bin"};
    qint64 bytes = 0;
    for (const QString& name : odd) {
        // The size is taken from the UTF-8 bytes, since restic counts bytes and the name with
        // letters outside ASCII has fewer characters than bytes.
        const QByteArray content = (name + " content ").toUtf8().repeated(40);
        TestEnv::writeFile(docs + "/" + name, content);
        bytes += content.size();
    }
    TestEnv::writeFile(pics + "/photo.jpg", QByteArray(200000, 'p'));
    bytes += 200000;

    auto task = backupTask(repo, {docs, pics});
    // Only the folders and --json are on the command line; the repository and its password travel
    // in the environment.
    EXPECT_EQ(KestruneCore::backupArguments(*task), (QStringList{"backup", docs, pics, "--json"}));
    int progressSeen = 0;
    QObject::connect(task->rxStats.notifier(), &ObservableNotifier::changed,
                     [&] { ++progressSeen; });
    runBackup(task);
    EXPECT_EQ(task->exitCode, 0);
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    EXPECT_GT(progressSeen, 0);
    // A backup's last message is the summary, yet the type stays "status" and the summary only
    // completes the numbers. A restore, further down, ends with "summary" as its type.
    EXPECT_EQ(task->stats.messageType, "status");
    EXPECT_EQ(task->stats.percentDone, 1.0);
    // The six odd names and the photo make seven files.
    EXPECT_EQ(task->stats.totalFiles, odd.size() + 1);
    EXPECT_EQ(task->stats.bytesDone, bytes);
    EXPECT_EQ(task->rxStats.value(), task->stats);
    EXPECT_EQ(task->status, 1) << "the runner leaves the status to its caller";

    auto snapshots = snapshotsOf(repo);
    ASSERT_EQ(snapshots.size(), 1);
    const BackupSnapshot& s = snapshots[0];
    QStringList paths = s.paths;
    // Sorted because the test does not rely on the order in which restic reports the paths.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{docs, pics}));
    EXPECT_EQ(s.summary.filesNew, odd.size() + 1);
    EXPECT_EQ(s.summary.totalFilesProcessed, odd.size() + 1);
    EXPECT_EQ(s.summary.totalBytesProcessed, bytes);
    EXPECT_EQ(s.programVersion, "restic 0.18.0");
    // Sixteen characters is the length of a time like "2024-03-05 08:08", without seconds or zone.
    EXPECT_EQ(s.time.size(), 16) << s.time.toStdString();

    // Restore into a folder: every file comes back byte for byte.
    const QString target = env.makeDir("restored");
    auto restore = restoreTask(s.shortId, target);
    EXPECT_EQ(KestruneCore::restoreArguments(*restore),
              (QStringList{"restore", s.shortId, "--target", target, "--json"}));
    runRestore(restore, repo);
    EXPECT_EQ(restore->outcome(), TaskOutcome::Succeeded) << restore->lastError.toStdString();
    EXPECT_EQ(restore->stats.messageType, "summary");
    EXPECT_EQ(restore->stats.bytesRestored, bytes);
    EXPECT_EQ(restore->rxStats.value(), restore->stats);
    EXPECT_EQ(TestEnv::filesBelow(target + docs), TestEnv::filesBelow(docs));
    EXPECT_EQ(TestEnv::filesBelow(target + pics), TestEnv::filesBelow(pics));
    // Keeps the comparisons above from passing on two empty results.
    EXPECT_EQ(TestEnv::filesBelow(target + docs).size(), odd.size());

    // Forget: an unknown id is no success.
    SnapshotRemoval removal = forget(repo, "deadbeef");
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.run.exitCode, 0) << "restic itself calls this a success";
    EXPECT_TRUE(removal.removed.error().contains("deadbeef"))
        << removal.removed.error().toStdString();
    // The refused removal must have left the existing snapshot in place.
    ASSERT_EQ(snapshotsOf(repo).size(), 1);
    removal = forget(repo, s.shortId);
    EXPECT_TRUE(removal.removed) << removal.removed.error().toStdString();
    EXPECT_TRUE(snapshotsOf(repo).isEmpty());

    captured.expectNoSecret({kPassword});
}

TEST(Repositories, WrongPasswordAndUnknownSnapshot) {
    TestEnv env;
    CapturedOutput captured;
    const Repository repo = makeRepo(env.makeDir("repos") + "/r");
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    const QString src = env.makeDir("src");
    TestEnv::writeFile(src + "/a.txt", "alpha");
    auto first = backupTask(repo, {src});
    runBackup(first);
    ASSERT_EQ(first->outcome(), TaskOutcome::Succeeded);
    // value(0) gives a default snapshot for an empty list, where indexing would be out of range.
    const QString shortId = snapshotsOf(repo).value(0).shortId;

    const QString wrongPassword = "not-the-Password-99";
    const Repository wrong = makeRepo(repo.path, wrongPassword);
    const Listing l = list(wrong);
    // A failed run must deliver nothing as output, or a caller might try to parse it as a listing.
    EXPECT_TRUE(l.outputs.isEmpty());
    EXPECT_TRUE(l.errors.join("").contains("wrong password")) << l.errors.join("").toStdString();
    EXPECT_EQ(l.run.exitCode, 12);

    auto backup = backupTask(wrong, {src});
    // A copy from before the run: a backup that never gets into the repository must leave the
    // progress as it was.
    const ResticProgress before = backup->stats;
    runBackup(backup);
    EXPECT_EQ(backup->exitCode, 12);
    // The text is restic's message alone, taken out of whatever surrounded it.
    EXPECT_EQ(backup->lastError, "Fatal: wrong password or no key found");
    EXPECT_EQ(backup->outcome(), TaskOutcome::Failed);
    EXPECT_EQ(backup->stats, before);

    // The snapshot id is valid and only the repository passed to runRestore has the wrong
    // password, so the failure can come from nothing else.
    auto restore = restoreTask(shortId, env.makeDir("target"));
    runRestore(restore, wrong);
    EXPECT_EQ(restore->exitCode, 12);
    EXPECT_EQ(restore->lastError, "Fatal: wrong password or no key found");

    // A restore of an id the repository does not know.
    auto unknown = restoreTask("deadbeef", env.makeDir("target2"));
    runRestore(unknown, repo);
    // Here the password is right, so the code is the general 1 and not the 12 of a wrong password.
    EXPECT_EQ(unknown->exitCode, 1);
    EXPECT_TRUE(unknown->lastError.contains("no matching ID")) << unknown->lastError.toStdString();

    // Refused before restic runs: a relative path (restic would read it as an
    // option).
    auto relative = backupTask(repo, {src, "--dry-run"});
    runBackup(relative);
    // No exit code at all, unlike a code other than 0, tells that no restic run ended. The outcome
    // is a failure all the same.
    EXPECT_FALSE(relative->exitCode.has_value());
    EXPECT_EQ(relative->outcome(), TaskOutcome::Failed);

    captured.expectNoSecret({kPassword, wrongPassword});
}

// A stand-in restic writes its output in pieces whose cuts are exact: each
// piece is written only after the program has read the one before. The cuts
// every reader must survive are shared; these cases are restic's own.
TEST(BackupRunner, LinesSurviveAnyCut) {
    // Builds one status message whose numbers agree: 0.4 gives percent_done 0.4 and bytes_done 40
    // of 100. The file name goes in as it stands, so it has to be escaped for JSON already.
    auto status = [](double done, const char* file = "/d/f") {
        return QString(
                   R"({"message_type":"status","percent_done":%1,"total_files":4,"files_done":1,"total_bytes":100,"bytes_done":%2,"current_files":["%3"]})")
            .arg(done)
            .arg(done * 100)
            .arg(file)
            .toUtf8();
    };
    const QByteArray summaryBackup =
        R"({"message_type":"summary","files_new":4,"files_changed":0,"files_unmodified":0,"dirs_new":1,"dirs_changed":0,"dirs_unmodified":0,"data_blobs":4,"tree_blobs":2,"data_added":100,"data_added_packed":90,"total_files_processed":4,"total_bytes_processed":100,"total_duration":0.5,"backup_start":"2026-12-15T03:40:17.106742604Z","backup_end":"2026-12-15T03:40:17.884470838Z","snapshot_id":"7da8956b"})";
    const QByteArray summaryRestore =
        R"({"message_type":"summary","total_files":4,"files_restored":4,"total_bytes":100,"bytes_restored":100})";
    using Piece = PiecewiseStandIn::Piece;
    // The number beside the bytes is the stream they are written to, 1 for stdout and 2 for
    // stderr.
    auto out = [](const QByteArray& bytes) { return Piece{bytes, 1}; };
    auto err = [](const QByteArray& bytes) { return Piece{bytes, 2}; };
    struct Case {
        std::string name;
        bool restore;
        QList<Piece> pieces;
        QString tail;
        QString type;
        double percent;
        QString file;
        QString error;
        int exitCode;
    };
    // In a raw string the backslashes are literal, so this is the escaped form as JSON carries it.
    // The case that uses it expects a real newline, tab, backslash and quote after parsing.
    const char* weird = R"(/d/new\nline\ttab\\back\"q)";
    // Expectations describe the last state, not each step: in "plain line between" the status of
    // 0.1 is followed by a line that is no JSON, and 0.4 must still arrive. The message cut inside
    // "directories" must be joined before it is parsed. Where stderr says nothing, the error is
    // made up from the exit code.
    QList<Case> cases = {
        {"plain line between",
         false,
         {out(status(0.1) + "\nnot json\n"), out(status(0.4) + "\n")},
         "",
         "status",
         0.4,
         "/d/f",
         "",
         0},
        {"escaped names",
         false,
         {out(status(0.5, weird) + "\n")},
         "",
         "status",
         0.5,
         "/d/new\nline\ttab\\back\"q",
         "",
         0},
        // restic may end on a status well short of 100 %; its summary completes it.
        {"a backup's summary completes its progress",
         false,
         {out(status(0.3) + "\n"), out(summaryBackup + "\n")},
         "",
         "status",
         1,
         "",
         "",
         0},
        {"restore ends on the summary",
         true,
         {out(status(0.5) + "\n" + summaryRestore + "\n")},
         "",
         "summary",
         1,
         "",
         "",
         0},
        {"restore with only a summary",
         true,
         {out(summaryRestore + "\n")},
         "",
         "summary",
         1,
         "",
         "",
         0},
        {"exit_error on stderr, cut",
         false,
         {out(status(0.2) + "\n"),
          err(R"({"message_type":"exit_error","code":1,"message":"Fatal: all source dire)"),
          err(R"(ctories/files do not exist"})"
              "\n")},
         "exit 1",
         "status",
         0.2,
         "/d/f",
         "Fatal: all source directories/files do not exist",
         1},
        {"plain stderr text",
         true,
         {err("Fatal: unable to open config file\n")},
         "exit 1",
         "status",
         0,
         "",
         "Fatal: unable to open config file",
         1},
        {"error message",
         false,
         {err(
             R"({"message_type":"error","error":{"message":"permission denied"},"during":"archival","item":"/d/x"})"
             "\n")},
         "exit 3",
         "status",
         0,
         "",
         "Not backed up: /d/x: permission denied",
         3},
        {"no text before a failing exit",
         false,
         {},
         "exit 2",
         "status",
         0,
         "",
         "restic ended with code 2",
         2},
    };
    for (const OutputCut& cut : outputCuts()) {
        QList<Piece> pieces;
        // Whatever the cut, the three messages must be put together again, and the last one
        // decides: 0.3 with the file "/d/f".
        for (const QByteArray& bytes : cut.writes({status(0.1), status(0.2), status(0.3)}))
            pieces << out(bytes);
        cases.append({cut.name, false, pieces, "", "status", 0.3, "/d/f", "", 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        PiecewiseStandIn standIn(env, "restic", c.pieces, c.tail);
        KestruneCore::resticPath = standIn.path();
        const Repository repo = makeRepo("/srv/repo");
        ResticProgress got;
        std::optional<int> code;
        QString error;
        bool finished = false;
        auto check = [&](const auto& task) {
            ASSERT_TRUE(standIn.release());
            ASSERT_TRUE(spinUntil([&] { return finished; }, 30000));
            got = task->stats;
            code = task->exitCode;
            error = task->lastError;
            // What observers of the task see must be the final state too, not the one before it.
            EXPECT_EQ(task->rxStats.value(), task->stats);
        };
        if (c.restore) {
            auto task = restoreTask("4bd6e1c3", "/tmp/t");
            KestruneCore::restore(task, repo, nullptr, [&] { finished = true; });
            check(task);
        } else {
            auto task = backupTask(repo, {"/d"});
            KestruneCore::backup(task, nullptr, [&] { finished = true; });
            check(task);
        }
        EXPECT_EQ(got.messageType, c.type);
        EXPECT_DOUBLE_EQ(got.percentDone, c.percent);
        // value(0) gives an empty name when there are no current files, as after a summary.
        EXPECT_EQ(got.currentFiles.value(0), c.file);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(code, c.exitCode);
    }
}
