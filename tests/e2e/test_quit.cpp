/*
 * Starts a host program that begins a transfer or backup by itself, signals it in the middle of
 * the work, and then looks at the processes and at the store it left. Each case has its own HOME
 * and WebDAV server, and the task reaches the host as JSON in its environment. The order carries
 * the test: the server is paused before the host starts, the tools' pids are noted before the
 * signal, and the store is opened only after the host has ended.
 */
#include "await.h"
#include "core/kestrune_core.h"
#include "process_watch.h"
#include "rclone_server.h"
#include "records.h"
#include "restic_repo.h"
#include "store/task_store_manager.h"
#include "test_env.h"

#include <QProcess>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kPassword = templatePassword();

enum class Work { Transfer, Backup };

struct Case {
    const char* name;
    Work work;
    int signal;
};

// The store of a program that has ended, opened read-only in spirit: the
// test only reads it back.
struct StoreAfter {
    QList<std::shared_ptr<CloudTask>> tasks;
    QList<std::shared_ptr<CloudBackup>> backups;
    explicit StoreAfter(const QString& dir) {
        TaskStoreManager& store = TaskStoreManager::instance();
        EXPECT_EQ(store.init(dir).error(), "");
        tasks = store.getTaskList();
        backups = store.getBackupList();
        // The manager is one instance for the whole test process, so it is closed before the next
        // case opens another folder. The lists read above stay with this object.
        store.close();
    }
};

} // namespace

// The program is asked to end (or killed) while a transfer or a backup runs
// against a server that has stopped answering. No tool may be left behind,
// and the store must say the task was interrupted.
TEST(Quit, NoToolOutlivesTheProgramAndRunningTasksAreRecordedInterrupted) {
    const Case cases[] = {
        {"SIGTERM during a transfer", Work::Transfer, SIGTERM},
        {"SIGTERM during a backup", Work::Backup, SIGTERM},
        {"SIGHUP during a transfer", Work::Transfer, SIGHUP},
        {"SIGINT during a backup", Work::Backup, SIGINT},
        {"SIGKILL during a transfer", Work::Transfer, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const QString served = env.makeDir("served");
        RcloneServer server("webdav", served, "ann", "pw");
        ASSERT_TRUE(server.isReady()) << server.log().toStdString();
        rcloneOk({"config", "create", "dav", "webdav", "url",
                  QString("http://127.0.0.1:%1/").arg(server.port()), "vendor", "other", "user",
                  "ann", "pass", "pw"});
        const QString src = env.makeDir("src");
        TestEnv::writeFile(src + "/a.bin", QByteArray(512 * 1024, 'q'));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", env.home());
        environment.insert("RCLONE_CONFIG", env.configFile());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("KESTRUNE_NO_DIALOGS", "1");
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (c.work == Work::Transfer) {
            CloudTask task(uuid, src, "dav:/out", 0, 0, {}, Stats{});
            environment.insert("KESTRUNE_HOST_TRANSFER",
                               QString::fromStdString(task.toJson().dump()));
        } else {
            // restic reaches the repository through the remote "dav", whose root is the served
            // folder, so "dav:repo" is the copy made at served + "/repo".
            const Repository repo = testRepository("rclone:dav:repo", kPassword);
            ASSERT_TRUE(copyEmptyRepository(served + "/repo"));
            CloudBackup backup(uuid, "2024-03-05 08:08", {src}, "", repo, ResticProgress{}, 0);
            environment.insert("KESTRUNE_HOST_BACKUP",
                               QString::fromStdString(backup.toJson().dump()));
            // The host sets the repository's password from this variable after parsing the JSON,
            // so without it the password would be empty.
            environment.insert("KESTRUNE_HOST_PASSWORD", kPassword);
        }
        // The tool will hang on its first request, and run until it is ended.
        server.pause();

        QProcess host;
        host.setProcessEnvironment(environment);
        // With the channels merged, readAll also brings what the program says on standard error,
        // and a failed check can show it.
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QStringLiteral(KESTRUNE_HOST_EXECUTABLE), {});
        QString output;
        // Stops waiting when the host has ended too, so a failed start is reported at once with
        // its output instead of after 30 s.
        ASSERT_TRUE(spinUntil(
            [&] {
                output += QString::fromUtf8(host.readAll());
                return output.contains("host: work started") ||
                       host.state() == QProcess::NotRunning;
            },
            30000));
        ASSERT_TRUE(output.contains("host: work started")) << output.toStdString();
        const qint64 pid = host.processId();
        const QString tool = c.work == Work::Transfer ? "rclone" : "restic";
        // A signal sent before the tool runs would prove nothing. restic starts an rclone of its
        // own for this repository, and that one must be up as well to be among the pids noted
        // next.
        ASSERT_TRUE(spinUntil(
            [&] { return !toolsBelow(pid, {tool}).isEmpty() && everyResticHasItsRclone(pid); },
            10000));
        // Noted while the host lives: once it is gone, tools left behind get another parent and
        // can no longer be found below its pid.
        const QList<qint64> tools = toolsBelow(pid);

        ::kill(static_cast<pid_t>(pid), c.signal);
        ASSERT_TRUE(host.waitForFinished(20000)) << "the program did not end";
        output += QString::fromUtf8(host.readAll());
        // SIGKILL cannot be caught. After the other signals the program must exit by itself, as
        // QProcess reports a death by signal as CrashExit.
        if (c.signal != SIGKILL) {
            EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << output.toStdString();
        }
        // Holds for SIGKILL too, where the host has no chance to end its tools itself.
        for (qint64 t : tools)
            EXPECT_TRUE(spinUntil([&] { return processGone(t); }, 10000))
                << processName(t).toStdString() << " " << t << " outlived the program";
        // Comes after the check, since a server that answers again could let a leftover tool
        // finish and go unnoticed.
        server.resume();

        const StoreAfter store(env.home() + "/Documents/Kestrune");
        if (c.work == Work::Transfer) {
            ASSERT_EQ(store.tasks.size(), 1);
            EXPECT_EQ(store.tasks[0]->uuid, uuid);
            // After SIGKILL the host can write nothing more, so this outcome has to follow from
            // what the store already held.
            EXPECT_EQ(store.tasks[0]->outcome(), TaskOutcome::Interrupted)
                << store.tasks[0]->lastError.toStdString();
        } else {
            ASSERT_EQ(store.backups.size(), 1);
            EXPECT_EQ(store.backups[0]->status, 2);
            EXPECT_EQ(store.backups[0]->outcome(), TaskOutcome::Interrupted)
                << store.backups[0]->lastError.toStdString();
        }
    }
}
