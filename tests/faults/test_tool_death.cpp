// A tool killed under the program (SIGKILL, as the kernel's OOM killer or a
// user's kill -9 does): the real rclone in the middle of a transfer and the
// real restic in the middle of a backup. The task must end failed with the
// signal named, the store must say so too (also after a restart), no tool may
// be left, and the next run must cope: rclone's retry completes the file, and
// restic's repository still lists, takes the next backup and lets a snapshot
// be forgotten.

#include "await.h"
#include "core/kestrune_core.h"
#include "process_watch.h"
#include "records.h"
#include "restic_repo.h"
#include "store_world.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

using World = StoreWorld;

// The one tool the program is running, by its name in /proc.
qint64 onlyLivingTool(const QString& name) {
    const QList<qint64> pids = ToolRun::livingProcessIds();
    if (pids.size() != 1)
        return -1;
    return processName(pids.at(0)) == name ? pids.at(0) : -1;
}

QStringList entriesOf(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// (A transfer's record keeps the status it was created with.)
void expectFailedBySignal9(const Json* record, const QString& said, bool storesStatus = true) {
    ASSERT_NE(record, nullptr);
    if (storesStatus) {
        EXPECT_EQ(record->value("status", Json()), 2);
    }
    EXPECT_EQ(record->value("exitCode", Json()), -SIGKILL);
    EXPECT_EQ(record->value("lastError", Json()), said.toStdString());
}

} // namespace

TEST(ToolDeath, RcloneKilledMidTransferFailsWithTheSignalNamed) {
    QElapsedTimer clock;
    clock.start();
    World world;
    const QString src = world.env.makeDir("src"), dest = world.env.makeDir("dest");
    const QByteArray content(8 * 1024 * 1024, 'k');
    TestEnv::writeFile(src + "/big.bin", content);
    auto task = std::make_shared<CloudTask>(uuid(), src, dest, 0, 0, QStringList{}, Stats{});
    bool ended = false;
    {
        // At 1 MiB/s the file takes 8 s: it is surely in flight when killed.
        ScopedEnvVar limit("RCLONE_BWLIMIT", "1M");
        world.controller->addAndRunCloudTask(task, [&] { ended = true; });
    }
    ASSERT_TRUE(spinUntil([&] { return task->stats.bytes > 0 || ended; }, 30000));
    ASSERT_FALSE(ended) << "the transfer ended before it could be killed";
    const qint64 pid = onlyLivingTool("rclone");
    ASSERT_GT(pid, 0) << "no single running rclone";
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(spinUntil([&] { return ended; }, 30000)) << "the task never ended";

    const QString said = "rclone was stopped by signal 9";
    EXPECT_EQ(task->rxStatus.value(), 2);
    EXPECT_EQ(task->exitCode, -SIGKILL);
    EXPECT_EQ(task->lastError, said);
    EXPECT_EQ(task->outcome(), TaskOutcome::Failed);
    EXPECT_LT(task->stats.bytes, content.size());
    expectFailedBySignal9(world.controller->taskBox->get(task->uuid), said, false);
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    EXPECT_NE(entriesOf(dest), QStringList{"big.bin"}) << "the file was complete after all";
    std::fprintf(stderr, "[ death  ] rclone killed; left in the destination: %s\n",
                 qPrintable(entriesOf(dest).join(", ")));

    // After a restart the task still reads as failed, and its retry (without
    // the limit) writes the whole file and leaves no partial one behind.
    world.restart();
    ASSERT_EQ(world.controller->tasks.size(), 1);
    const auto back = world.controller->tasks.at(0);
    EXPECT_EQ(back->outcome(), TaskOutcome::Failed);
    EXPECT_EQ(back->lastError, said);
    ASSERT_TRUE(awaitDone([&](auto done) { world.controller->retryTask(back, done); }, 60000));
    EXPECT_EQ(back->outcome(), TaskOutcome::Succeeded) << back->lastError.toStdString();
    EXPECT_EQ(entriesOf(dest), QStringList{"big.bin"});
    EXPECT_TRUE(TestEnv::readFile(dest + "/big.bin") == content);
    std::fprintf(stderr, "[ time   ] rclone case: %lld ms\n",
                 static_cast<long long>(clock.elapsed()));
}

TEST(ToolDeath, ResticKilledMidBackupFailsAndTheRepositoryStaysUsable) {
    QElapsedTimer clock;
    clock.start();
    World world;
    const QString repoDir = world.env.makeDir("repo");
    const QString password = templatePassword();
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    const Repository repo = testRepository(repoDir, password);
    // Incompressible, so that restic has real work left when it is killed.
    const QString data = world.env.makeDir("data");
    writeRandomFiles(data, 64);

    auto backup = std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07", QStringList{data}, "",
                                                repo, ResticProgress{}, 0);
    bool ended = false;
    qint64 pid = -1;
    // Killed from the handler of its first report of stored bytes, before the
    // event loop reads any further: restic cannot get far past that point.
    QObject::connect(backup->rxStats.notifier(), &ObservableNotifier::changed, [&] {
        if (pid > 0 || backup->stats.bytesDone <= 0)
            return;
        pid = onlyLivingTool("restic");
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    world.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 60000)) << "the backup never ended";
    ASSERT_GT(pid, 0) << "restic ended before it could be killed";

    const QString said = "restic was stopped by signal 9";
    EXPECT_EQ(backup->rxStatus.value(), 2);
    EXPECT_EQ(backup->exitCode, -SIGKILL);
    EXPECT_EQ(backup->lastError, said);
    EXPECT_EQ(backup->outcome(), TaskOutcome::Failed);
    expectFailedBySignal9(world.controller->backupBox->get(backup->backupId), said);
    EXPECT_TRUE(processGone(pid));

    // restic had no chance to remove its lock. The program takes away the
    // stale one (its process is gone) once the run has ended: the "unlock" it
    // starts then cannot have got past restic's key derivation yet.
    EXPECT_EQ(entriesOf(repoDir + "/locks").size(), 1) << "no lock left by the killed restic";
    EXPECT_TRUE(spinUntil([&] { return entriesOf(repoDir + "/locks").isEmpty(); }, 30000))
        << "the stale lock stays: " << entriesOf(repoDir + "/locks").join(", ").toStdString();
    ASSERT_TRUE(spinUntil([] { return ToolRun::livingProcessIds().isEmpty(); }, 30000));

    // The repository lists, without a snapshot of the killed run.
    EXPECT_EQ(KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"})).size(), 0);

    // After a restart the record still reads as failed; its retry goes
    // through and its snapshot lists through the program's own listing.
    world.restart();
    ASSERT_EQ(world.controller->backups.size(), 1);
    auto back = world.controller->backups.at(0);
    EXPECT_EQ(back->outcome(), TaskOutcome::Failed);
    EXPECT_EQ(back->lastError, said);
    back->repo.password = password;
    ASSERT_TRUE(
        awaitDone([&](auto done) { world.controller->retryBackupTask(back, done); }, 120000));
    EXPECT_EQ(back->outcome(), TaskOutcome::Succeeded) << back->lastError.toStdString();
    const QList<BackupSnapshot> snapshots =
        KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"}));
    ASSERT_EQ(snapshots.size(), 1);

    QList<QByteArray> lines;
    ProcessResult listed;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::listSnapshot(
                repo, snapshots.at(0).shortId, nullptr,
                [&](const QList<QByteArray>& batch) { lines << batch; },
                [&, done](const ProcessResult& r) {
                    listed = r;
                    done();
                });
        },
        60000));
    EXPECT_EQ(listed.exitCode, 0) << listed.stderrText.toStdString();
    EXPECT_GT(lines.size(), 64);

    // What needs the repository to itself (forgetting a snapshot) works too,
    // and the data behind the snapshots is sound.
    SnapshotRemoval removal;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::deleteRepo(repo, snapshots.at(0).shortId, nullptr,
                                     [&, done](const SnapshotRemoval& r) {
                                         removal = r;
                                         done();
                                     });
        },
        60000));
    EXPECT_TRUE(removal.removed) << removal.removed.error().toStdString();
    resticOk(repo, {"check"});
    std::fprintf(stderr, "[ time   ] restic case: %lld ms\n",
                 static_cast<long long>(clock.elapsed()));
}

// A tool that ignores the stop (stuck, or deaf to SIGTERM and SIGINT): a
// cancel still ends it, with SIGKILL after the grace period, and the task
// ends cancelled. For restic the stale lock is taken away afterwards.
TEST(ToolDeath, ACancelledToolThatIgnoresTheStopIsKilled) {
    struct Case {
        const char* name;
        bool restic;
        int graceMs; // from the cancel to the SIGKILL
    };
    const Case cases[] = {
        {"transfer", false, ToolRun::kKillAfterMs},
        {"backup", true, KestruneCore::kResticGraceMs + ToolRun::kKillAfterMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const QString marks = world.env.makeDir("marks");
        const QString standIn = world.env.writeScript(
            c.restic ? "restic" : "rclone",
            QString("if [ \"$1\" = unlock ]; then echo unlocked >> '%1/unlock'; exit 0; fi\n"
                    "trap '' TERM INT\n"
                    "echo $$ > '%1/pid'\n"
                    "exec sleep 600\n")
                .arg(marks));
        bool ended = false;
        std::function<void()> cancel;
        std::function<const Json*()> record;
        std::shared_ptr<CloudTask> transfer;
        std::shared_ptr<CloudBackup> backup;
        if (c.restic) {
            KestruneCore::resticPath = standIn;
            backup = std::make_shared<CloudBackup>(
                uuid(), "2024-03-05 09:07", QStringList{world.env.makeDir("data")}, "",
                testRepository(world.env.makeDir("repo"), "pw"), ResticProgress{}, 0);
            world.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
            cancel = [&] { EXPECT_TRUE(KestruneCore::cancelResticTask(backup->backupId)); };
            record = [&] { return world.controller->backupBox->get(backup->backupId); };
        } else {
            KestruneCore::rclonePath = standIn;
            transfer =
                std::make_shared<CloudTask>(uuid(), "src:", "dest:", 0, 0, QStringList{}, Stats{});
            world.controller->addAndRunCloudTask(transfer, [&] { ended = true; });
            cancel = [&] { KestruneCore::cancelTask(transfer->uuid); };
            record = [&] { return world.controller->taskBox->get(transfer->uuid); };
        }
        qint64 pid = 0;
        ASSERT_TRUE(spinUntil(
            [&] {
                pid = TestEnv::readFile(marks + "/pid").trimmed().toLongLong();
                return pid > 0;
            },
            30000))
            << "the stand-in never ran";
        QElapsedTimer clock;
        clock.start();
        cancel();
        ASSERT_TRUE(spinUntil([&] { return ended; }, c.graceMs + 10000))
            << "the task still runs " << clock.elapsed() << " ms after the cancel";
        EXPECT_GE(clock.elapsed(), c.graceMs - 500) << "killed before the grace period was over";
        EXPECT_TRUE(processGone(pid));

        const TaskOutcome outcome = c.restic ? backup->outcome() : transfer->outcome();
        const std::optional<int> code = c.restic ? backup->exitCode : transfer->exitCode;
        EXPECT_EQ(outcome, TaskOutcome::Cancelled);
        EXPECT_EQ(code, kCancelledExitCode);
        ASSERT_NE(record(), nullptr);
        EXPECT_EQ(record()->value("exitCode", Json()), kCancelledExitCode);
        if (c.restic) {
            EXPECT_EQ(backup->rxStatus.value(), 2);
            EXPECT_TRUE(spinUntil([&] { return QFile::exists(marks + "/unlock"); }, 10000))
                << "restic unlock did not run";
        } else {
            EXPECT_EQ(transfer->rxStatus.value(), 2);
        }
        EXPECT_TRUE(spinUntil([] { return ToolRun::livingProcessIds().isEmpty(); }, 10000));
    }
}
