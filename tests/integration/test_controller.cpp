/*
 * Drives the controller through whole life cycles of transfers, backups, restores, repositories
 * and remotes, with rclone and restic run as child processes. A test builds a World, starts an
 * operation, and waits for its callback before it looks at the results, since the controller
 * answers asynchronously. What the controller holds in memory proves little about the disk, so
 * tests call reopen() and check the freshly loaded lists as well. KestruneCore::rclonePath is
 * static, so a test that changes it does so after its World is built, and from there on the
 * controller runs that path.
 */
#include "await.h"
#include "core/kestrune_core.h"
#include "keychain/credential_store.h"
#include "rclone_server.h"
#include "restic_repo.h"
#include "state/global_state.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "store_world.h"
#include "test_env.h"
#include "tool_hold.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A store over a fresh folder and a controller over it, registered like
// start-up does, with the repositories' passwords read from the keychain.
struct World : StoreWorld {
    World() { loadPasswords(); }
    // As after a restart: a fresh manager and controller over the same folder.
    void reopen() {
        restart();
        // The fresh controller loads its repositories without passwords, so a reopened World needs
        // this second step to be in the state the constructor leaves.
        loadPasswords();
    }
    void loadPasswords() {
        // EXPECT rather than ASSERT: this also runs inside the constructor, where the return
        // hidden in an ASSERT does not compile.
        EXPECT_TRUE(awaitDone([&](auto done) { controller->loadPasswords(done); }));
    }
};

// Hands run a callback and waits up to 120 s for it to be called. A failed ASSERT leaves only this
// helper, so the test is marked as failed but goes on with its next line.
template <typename Run> void await(Run run) {
    ASSERT_TRUE(awaitDone([&](auto done) { run(done); }, 120000));
}

// Keeps the order of the list, so comparing the result checks the order too, unless the caller
// sorts it first.
QStringList names(const ObservableList<Repository>& list) {
    QStringList out;
    for (const Repository& r : list)
        out << r.name;
    return out;
}

} // namespace

// One transfer from first run to deletion. In the two runs the task's status goes from 1 while
// running to 2 at the end, and its statistics describe the latest run only.
TEST(Controller, TransferTaskAddRunRetryDeleteAndRestart) {
    World w;
    const QString src = w.env.makeDir("src"), dest = w.env.makeDir("dest");
    TestEnv::writeFile(src + "/a.txt", "alpha");
    auto task = std::make_shared<CloudTask>(uuid(), src, dest, 0, 0, QStringList{}, Stats{});
    std::vector<int64_t> statuses;
    // Connected before the task starts, or the change to 1 could be missed.
    QObject::connect(task->rxStatus.notifier(), &ObservableNotifier::changed,
                     [&] { statuses.push_back(task->rxStatus.value()); });
    await([&](auto done) { w.controller->addAndRunCloudTask(task, done); });
    // Compared before the retry, because the listener stays connected and would append that run's
    // changes as well.
    EXPECT_EQ(statuses, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(TestEnv::readFile(dest + "/a.txt"), "alpha");
    EXPECT_EQ(task->stats.transfers, 1);
    ASSERT_TRUE(w.controller->taskBox->contains(task->uuid));
    // The box holds the JSON that a restart reads, so the result has to be there and not just in
    // the task object.
    EXPECT_EQ(w.controller->taskBox->get(task->uuid)->at("stats").at("transfers"), 1);

    // A retry's result is written too, so it survives a restart.
    TestEnv::writeFile(src + "/b.txt", "bravo");
    await([&](auto done) { w.controller->retryTask(task, done); });
    // Still 1, not 2: the retry copies only b.txt, and the first run's transfer is not added to
    // it.
    EXPECT_EQ(task->stats.transfers, 1);
    w.reopen();
    ASSERT_EQ(w.controller->tasks.size(), 1);
    const auto back = w.controller->tasks.at(0);
    // The status is not carried over: a task that ended at 2 comes back at 0. Its outcome is still
    // known, as the check below shows.
    EXPECT_EQ(back->rxStatus.value(), 0);
    EXPECT_EQ(back->stats.transfers, 1);
    EXPECT_EQ(back->stats.checks, 1); // a.txt was checked on the retry
    EXPECT_EQ(back->outcome(), TaskOutcome::Succeeded);

    // Deletes the object the reopened controller loaded; the older task object belonged to the
    // controller before it.
    w.controller->deleteTask(back);
    EXPECT_TRUE(w.controller->tasks.isEmpty());
    w.reopen();
    EXPECT_TRUE(w.controller->tasks.isEmpty());
}

TEST(Controller, UnstartableRunnerEndsTheTask) {
    World w;
    // The folder is new and empty, so there is no program at this path and the process cannot
    // start.
    KestruneCore::rclonePath = w.env.makeDir("none") + "/rclone";
    auto task = std::make_shared<CloudTask>(uuid(), "a:", "b:", 0, 0, QStringList{}, Stats{});
    // The callback has to come even though no process ever ran; otherwise this wait would fail
    // after its 120 s.
    await([&](auto done) { w.controller->addAndRunCloudTask(task, done); });
    EXPECT_EQ(task->rxStatus.value(), 2);
    EXPECT_EQ(task->outcome(), TaskOutcome::Failed);
    w.reopen();
    ASSERT_EQ(w.controller->tasks.size(), 1);
    // The reason is stored with the task, so it can still be shown after a restart.
    EXPECT_FALSE(w.controller->tasks.at(0)->lastError.isEmpty());
}

TEST(Controller, RepositoryBackupRestoreAndRestart) {
    World w;
    const QString repoDir = w.env.makeDir("repo");
    // The repository is a copy of a prepared one, so it opens only with the password that one was
    // made with.
    const QString password = templatePassword();
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    // An empty error means success, so the start value must not be empty: a callback that never
    // ran would otherwise pass the check.
    QString stored = "not called";
    await([&](auto done) {
        w.controller->addRepo("Local", password, repoDir, "local", [&, done](const Result<void>& r) {
            stored = r.error();
            done();
        });
    });
    EXPECT_EQ(stored, "");
    const Repository repo = w.controller->repositories.at(0);
    // The registry entry must not carry the password in plain text; after a restart it comes from
    // the keychain instead.
    EXPECT_FALSE(QString::fromStdString(w.controller->registoryBox->get(repo.uid)->dump())
                     .contains(password));

    const QString data = w.env.makeDir("data");
    TestEnv::writeFile(data + "/note.txt", "remember");
    auto backup = std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07", QStringList{data}, "",
                                                repo, ResticProgress{}, 0);
    await([&](auto done) { w.controller->addAndRunCloudBackup(backup, done); });
    EXPECT_EQ(backup->rxStatus.value(), 2);
    EXPECT_EQ(backup->outcome(), TaskOutcome::Succeeded) << backup->lastError.toStdString();
    // A retry of a finished backup runs restic again and makes a second snapshot, which is why two
    // are expected below.
    await([&](auto done) { w.controller->retryBackupTask(backup, done); });
    EXPECT_EQ(backup->outcome(), TaskOutcome::Succeeded);

    QList<BackupSnapshot> snapshots;
    await([&](auto done) {
        KestruneCore::listRepo(
            repo, nullptr, [](const QString&) {}, [](const QString&) {},
            [&, done](const ProcessResult& r) {
                snapshots = KestruneCore::parseSnapshots(r.stdoutText);
                done();
            });
    });
    ASSERT_EQ(snapshots.size(), 2);

    const QString target = w.env.makeDir("restored");
    auto restore =
        std::make_shared<CloudRetore>("2024-03-05 09:08", QStringList{}, "", target, uuid(),
                                      snapshots.at(0).shortId, ResticProgress{}, 0);
    await([&](auto done) { w.controller->addRestoreTask(restore, repo, done); });
    EXPECT_EQ(restore->outcome(), TaskOutcome::Succeeded) << restore->lastError.toStdString();
    // restic rebuilds the full source path below the target: with the target /t/restored and the
    // data in /t/data, the file ends up at /t/restored/t/data/note.txt.
    EXPECT_EQ(TestEnv::readFile(target + data + "/note.txt"), "remember");

    // A restart brings everything back, the password from the keychain.
    w.reopen();
    ASSERT_EQ(w.controller->repositories.size(), 1);
    EXPECT_EQ(w.controller->repositories.at(0).password, password);
    ASSERT_EQ(w.controller->backups.size(), 1);
    // A backup carries its own copy of the repository, so the password has to reach that copy too,
    // not just the repository list.
    EXPECT_EQ(w.controller->backups.at(0)->repo.password, password);
    ASSERT_EQ(w.controller->restores.size(), 1);

    w.controller->deleteBackupTask(w.controller->backups.at(0));
    w.controller->deleteRestoreTask(w.controller->restores.at(0));
    w.reopen();
    EXPECT_TRUE(w.controller->backups.isEmpty());
    EXPECT_TRUE(w.controller->restores.isEmpty());
    // Deleting the tasks leaves the repository they used in place.
    EXPECT_EQ(w.controller->repositories.size(), 1);
}

TEST(Controller, DeleteRemoteDropsOnlyItsRepositories) {
    World w;
    rcloneOk({"config", "create", "photos", "alias", "remote", w.env.makeDir("p")});
    rcloneOk({"config", "create", "photos2", "alias", "remote", w.env.makeDir("p2")});
    // Two must go and two must stay. photos2 begins with the name photos, so a match has to
    // include the colon: rclone:photos: is the start of the first two paths but not of
    // rclone:photos2:/x. All four are added with the same type, so only the path can decide.
    const std::pair<const char*, const char*> repos[] = {
        {"backups", "rclone:photos:/Backups"},
        {"root", "rclone:photos:"},
        {"other", "rclone:photos2:/x"},
        {"local", "/Users/ann/Backups"},
    };
    // The names are captured by copy through initialisers, since C++17 does not let a lambda
    // capture structured bindings directly.
    for (const auto& [name, path] : repos)
        await([&, name = name, path = path](auto done) {
            w.controller->addRepo(name, "pw", path, "alias", [done](const Result<void>&) { done(); });
        });
    // A copy, taken while the entry is still listed: its uid is needed to ask the keychain after
    // the removal.
    const Repository dropped = w.controller->repositories.at(0);

    QString failure = "not called";
    await([&](auto done) {
        w.controller->deleteRemote("photos", [&, done](const Result<void>& r) {
            failure = r.error();
            done();
        });
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(names(w.controller->repositories), (QStringList{"other", "local"}));
    QStringList remotes;
    for (const RemoteConfig& rc : w.controller->remotes)
        remotes << rc.remote;
    EXPECT_EQ(remotes, QStringList{"photos2"});
    CredentialStore::Answer gone;
    await([&](auto done) {
        CredentialStore::read(dropped.uid, nullptr, [&, done](const auto& r) {
            gone = r;
            done();
        });
    });
    // NotFound says that the keychain answered and has no such item, which a mere failure to reach
    // it would not show.
    EXPECT_EQ(gone.status, CredentialStore::Status::NotFound);
    w.reopen(); // now in key order
    QStringList afterRestart = names(w.controller->repositories);
    // The keys do not follow the order of adding, so the names are sorted before they are
    // compared.
    afterRestart.sort();
    EXPECT_EQ(afterRestart, (QStringList{"local", "other"}));
}

TEST(Controller, DeleteRemoteKeepsRepositoriesWhenTheRemoteStays) {
    // rclone reports success for a delete it did not do; a stand-in that
    // keeps listing the remote forces exactly that case.
    World w;
    await([&](auto done) {
        w.controller->addRepo("kept", "pw", "rclone:photos:/Backups", "alias",
                              [done](const Result<void>&) { done(); });
    });
    // Only a config dump gets output, and it always lists photos. Any other command, a delete
    // included, prints nothing and exits with 0, so the exit code alone would look like success.
    KestruneCore::rclonePath = w.env.writeScript(
        "rclone", "case \"$1 $2\" in\n"
                  "  'config dump') printf '{\"photos\":{\"type\":\"alias\"}}' ;;\n"
                  "  *) exit 0 ;;\n"
                  "esac\n");
    // Starts empty here because an error is expected: a callback that never ran then fails the
    // check.
    QString failure;
    await([&](auto done) {
        w.controller->deleteRemote("photos", [&, done](const Result<void>& r) {
            failure = r.error();
            done();
        });
    });
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(names(w.controller->repositories), QStringList{"kept"});
    EXPECT_EQ(w.controller->remotes.size(), 1);
}

// A transfer held running by a frozen server: a retry of it does nothing, and
// a delete while it runs stays a delete when the run ends.
TEST(Controller, RunningTasksAreNotStartedTwiceAndDeletedOnesStayDeleted) {
    World w;
    const QString served = w.env.makeDir("served");
    TestEnv::writeFile(served + "/a.txt", "a");
    RcloneServer server("webdav", served, "ann", "pw");
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();
    // key=value: an obscured password may start with "-", which rclone
    // would take for a flag as a value of its own.
    rcloneOk({"config", "create", "dav", "webdav", "url",
              QString("http://127.0.0.1:%1/").arg(server.port()), "user", "ann",
              "pass=" + rcloneOk({"obscure", "pw"}).trimmed()});
    // Frozen before the transfer starts, so it cannot finish before the retry and the delete below
    // have been tried.
    server.pause();
    auto task = std::make_shared<CloudTask>(uuid(), "dav:/", w.env.makeDir("dest"), 0, 0,
                                            QStringList{}, Stats{});
    bool ended = false;
    // Not awaited: the callback comes only when the run ends, and the steps until then need it
    // running.
    w.controller->addAndRunCloudTask(task, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([] { return !ToolRun::livingProcessIds().isEmpty(); }, 10000));
    // Kept for the comparison after the retry: a second process would change the list.
    const auto running = ToolRun::livingProcessIds();

    bool refused = false;
    w.controller->retryTask(task, [&] { refused = true; });
    // A refused retry still calls its callback, so a caller waiting for it is not left hanging.
    ASSERT_TRUE(spinUntil([&] { return refused; }, 5000));
    EXPECT_EQ(ToolRun::livingProcessIds(), running);
    EXPECT_EQ(task->rxStatus.value(), 1);
    EXPECT_FALSE(ended);

    // Deleted while the process is alive. The end of the run comes later, and storing its result
    // then must not bring the task back.
    w.controller->deleteTask(task);
    server.resume();
    KestruneCore::cancelTask(task->uuid);
    ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
    w.reopen();
    EXPECT_TRUE(w.controller->tasks.isEmpty());
    EXPECT_FALSE(w.controller->taskBox->contains(task->uuid));
}

// A backup stopped half-way ends as cancelled, leaves no restic behind and
// the repository usable: it lists, and takes the next backup.
TEST(Controller, CancelledBackupLeavesTheRepositoryUsable) {
    World w;
    const QString repoDir = w.env.makeDir("repo");
    const QString password = templatePassword();
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    Repository repo;
    await([&](auto done) {
        // addRepo returns the new repository at once and reports through the callback later, so
        // both are used here.
        repo = w.controller->addRepo("r", password, repoDir, "local",
                                     [done](const Result<void>&) { done(); }).value();
    });
    // Enough incompressible data that restic is still at it when stopped.
    const QString data = w.env.makeDir("data");
    writeRandomFiles(data, 48);

    auto backup = std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07", QStringList{data}, "",
                                                repo, ResticProgress{}, 0);
    bool ended = false;
    // Set up before the backup starts, since it watches the progress for the first value above 0.
    ToolHold hold(backup->rxStats.notifier(), [&] { return backup->stats.percentDone > 0; });
    w.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
    // Also stops waiting when the backup ends, so one that was too quick fails at the next check
    // instead of using up the 60 s.
    ASSERT_TRUE(spinUntil([&] { return hold.held() || ended; }, 60000));
    ASSERT_FALSE(ended) << "the backup finished before it could be stopped";
    // Cancelled while still held, so the backup cannot run to its end in between.
    EXPECT_TRUE(KestruneCore::cancelResticTask(backup->backupId));
    hold.release();
    ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
    EXPECT_EQ(backup->outcome(), TaskOutcome::Cancelled) << backup->lastError.toStdString();
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    EXPECT_FALSE(KestruneCore::cancelResticTask(backup->backupId)) << "nothing left to stop";

    // Still a repository: it lists (no stale lock), and the retry, counted
    // from nothing, goes through.
    ProcessResult listed;
    await([&](auto done) {
        KestruneCore::listRepo(
            repo, nullptr, [](const QString&) {}, [](const QString&) {},
            [&, done](const ProcessResult& r) {
                listed = r;
                done();
            });
    });
    EXPECT_EQ(listed.exitCode, 0) << listed.stderrText.toStdString();
    // Puts 0.4 in as old progress, so that the check after the retry can tell a reset from a value
    // that was 0 all along.
    backup->setStats([] {
        ResticProgress p;
        p.percentDone = 0.4;
        return p;
    }());
    bool retried = false;
    w.controller->retryBackupTask(backup, [&] { retried = true; });
    // Checked without letting any events run, so retryBackupTask has to clear the progress before
    // it returns.
    EXPECT_EQ(backup->stats.percentDone, 0.0) << "a retry starts from empty progress";
    ASSERT_TRUE(spinUntil([&] { return retried; }, 120000));
    EXPECT_EQ(backup->outcome(), TaskOutcome::Succeeded) << backup->lastError.toStdString();
}

// rclone's config create replaces a remote of the same name without a word.
// Whatever the page's list says, a name rclone has is refused for every kind
// of add, before anything runs, and a create that fails removes only what it
// made itself.
TEST(Controller, AddingNeverReplacesARemoteRcloneAlreadyHas) {
    World w; // its remote list was read before gdrive came
    rcloneOk({"config", "create", "gdrive", "alias", "remote", w.env.makeDir("drive")});
    // The whole configuration as text: any change to it, in gdrive or elsewhere, shows up in the
    // comparisons below.
    const std::string before = rcloneOk({"config", "dump"}).toStdString();
    struct Case {
        const char* kind;
        std::function<void(const QString& name, std::function<void(const QString&)> done)> add;
    };
    // The reason in words, "" for success.
    auto asText = [](std::function<void(const QString&)> done) {
        return [done](const Result<void>& r) { done(r ? QString() : r.error()); };
    };
    const Case cases[] = {
        {"form",
         [&](const QString& name, auto done) {
             w.controller->createRemote(name, "sftp",
                                        {{"host", "127.0.0.1"}, {"user", "u"}, {"pass", "pw"}},
                                        std::nullopt, asText(done));
         }},
        {"sign-in",
         [&](const QString& name, auto done) {
             GlobalStateController::SignIn signIn;
             // The sign-in must not get as far as completing. If it does, the error reads
             // "completed" and fails the check for "already exists".
             signIn.completed = [done] { done("completed"); };
             signIn.finished = asText(done);
             w.controller->createSignInRemote(name, "drive", nullptr, signIn);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QString error = "not called";
        await([&](auto done) {
            c.add("gdrive", [&, done](const QString& e) {
                error = e;
                done();
            });
        });
        KestruneCore::stopHttpService();
        EXPECT_TRUE(error.contains("already exists")) << error.toStdString();
        // gdrive is an alias, so had the form's create gone through, the dump would show sftp in
        // its place.
        EXPECT_EQ(rcloneOk({"config", "dump"}).toStdString(), before);
    }

    // rclone writes the section, then fails on the made-up token: the
    // section goes again, and gdrive stays.
    QString error = "not called";
    await([&](auto done) {
        // The name is new, so it passes the check that stopped the cases above and rclone really
        // runs.
        w.controller->createRemote("fresh", "jottacloud", {{"config_login_token", "made-up"}},
                                   std::nullopt, [&, done](const Result<void>& r) {
                                       error = r.error();
                                       done();
                                   });
    });
    // Shows that rclone failed at the token. Without this, an add refused earlier would also leave
    // the configuration unchanged and pass the last check.
    EXPECT_TRUE(error.contains("oauth token")) << error.toStdString();
    EXPECT_EQ(rcloneOk({"config", "dump"}).toStdString(), before);
}
