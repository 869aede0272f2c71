#include "await.h"
#include "store/task_store_manager.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Starts the assembled program offscreen with the given HOME (or none).
struct Program {
    QProcess process;
    QString output;

    explicit Program(const QString& executable, const std::optional<QString>& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (home) {
            env.insert("HOME", *home);
        } else {
            env.remove("HOME");
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(executable, {});
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitForText(const QString& text, int ms = 30000) {
        return spinUntil(
                   [&] {
                       output += QString::fromUtf8(process.readAll());
                       return output.contains(text) || process.state() == QProcess::NotRunning;
                   },
                   ms) &&
               output.contains(text);
    }
    int finish() {
        process.waitForFinished(30000);
        output += QString::fromUtf8(process.readAll());
        return process.exitCode();
    }
};

} // namespace

TEST(Startup, RunsTheWholeSequenceWithTheBundledTools) {
    TestEnv env;
    rcloneOk({"config", "create", "disk", "local"});
    Program p(KESTRUNE_EXECUTABLE, env.home());
    ASSERT_TRUE(p.waitForText("执行的命令是 config dump")) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains("获取到的配置地址为 " + env.configFile()))
        << p.output.toStdString();
    // Still running: the window is up and waiting for the user.
    QTest::qWait(500);
    EXPECT_EQ(p.process.state(), QProcess::Running) << p.output.toStdString();
}

TEST(Startup, MissingToolIsNamedWithItsFolder) {
    TestEnv env;
    // A copy of the bundle without restic.
    const QString bundle = env.makeDir("Copy.app/Contents");
    QDir().mkpath(bundle + "/MacOS");
    QDir().mkpath(bundle + "/Resources");
    ASSERT_TRUE(QFile::copy(KESTRUNE_EXECUTABLE, bundle + "/MacOS/kestrune"));
    QFile::setPermissions(bundle + "/MacOS/kestrune", QFile::ReadOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::copy(TestEnv::resourcesDir() + "/rclone", bundle + "/Resources/rclone"));

    Program p(bundle + "/MacOS/kestrune", env.home());
    EXPECT_NE(p.finish(), 0);
    EXPECT_TRUE(p.output.contains("restic")) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains(bundle + "/Resources")) << p.output.toStdString();
}

TEST(Startup, NoHomeIsAClearStop) {
    Program p(KESTRUNE_EXECUTABLE, std::nullopt);
    EXPECT_NE(p.finish(), 0);
    EXPECT_TRUE(p.output.contains("HOME is not set")) << p.output.toStdString();
}

TEST(Startup, ASecondInstanceStopsWithoutTouchingFiles) {
    TestEnv env;
    Program first(KESTRUNE_EXECUTABLE, env.home());
    ASSERT_TRUE(first.waitForText("执行的命令是 config dump")) << first.output.toStdString();
    const QString store = env.home() + "/Documents/Kestrune";
    QMap<QString, QPair<qint64, QDateTime>> before;
    for (const QFileInfo& f : QDir(store).entryInfoList(QDir::Files))
        before.insert(f.fileName(), {f.size(), f.lastModified()});
    ASSERT_EQ(before.size(), 8); // four data files and four lock files

    Program second(KESTRUNE_EXECUTABLE, env.home());
    EXPECT_NE(second.finish(), 0);
    EXPECT_TRUE(second.output.contains("Kestrune is already running"))
        << second.output.toStdString();
    QMap<QString, QPair<qint64, QDateTime>> after;
    for (const QFileInfo& f : QDir(store).entryInfoList(QDir::Files))
        after.insert(f.fileName(), {f.size(), f.lastModified()});
    EXPECT_EQ(after, before);
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(Startup, StartsWithTheStoredTasks) {
    TestEnv env;
    const QString store = env.home() + "/Documents/Kestrune";
    {
        TaskStoreManager& m = TaskStoreManager::instance();
        ASSERT_EQ(m.init(store), "");
        for (int i = 0; i < 3; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            CloudRetore r("2024-03-05 09:07", {}, "", "/tmp/r", id, "4bd6e1c3", ResticProgress{},
                          2);
            m.restoreBox->put(id, r.toJson());
        }
        m.close();
    }
    Program p(KESTRUNE_EXECUTABLE, env.home());
    ASSERT_TRUE(p.waitForText("执行的命令是 config dump")) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains("list result is 3}")) << p.output.toStdString();
}

TEST(Startup, AnEncryptedConfigurationIsExplainedAndStartUpGoesOn) {
    TestEnv env;
    QFile::remove(env.configFile());
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRUNE_FIXTURES_DIR) + "/encrypted-rclone.conf",
                            env.configFile()));
    qunsetenv("RCLONE_CONFIG_PASS");
    Program p(KESTRUNE_EXECUTABLE, env.home());
    ASSERT_TRUE(p.waitForText("RCLONE_CONFIG_PASS", 20000)) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains("Your rclone configuration is encrypted"))
        << p.output.toStdString();
    // The window is up, with no remotes, and nothing waits on a password.
    QTest::qWait(500);
    EXPECT_EQ(p.process.state(), QProcess::Running) << p.output.toStdString();
}

TEST(Startup, ABackupStoredAsRunningIsSettledAsInterrupted) {
    // What an earlier Kestrune that was killed mid-backup (before it wrote
    // anything better) left behind.
    TestEnv env;
    const QString store = env.home() + "/Documents/Kestrune";
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        TaskStoreManager& m = TaskStoreManager::instance();
        ASSERT_EQ(m.init(store), "");
        Repository repo;
        repo.uid = "r1";
        repo.path = "/tmp/nowhere";
        repo.name = "old";
        CloudBackup b(id, "2024-03-05 08:08", {"/tmp/src"}, "", repo, ResticProgress{}, 1);
        m.backupBox->put(id, b.toJson());
        m.close();
    }
    Program p(KESTRUNE_EXECUTABLE, env.home());
    ASSERT_TRUE(p.waitForText("执行的命令是 config dump")) << p.output.toStdString();
    p.process.terminate();
    ASSERT_TRUE(p.process.waitForFinished(15000));
    TaskStoreManager& m = TaskStoreManager::instance();
    ASSERT_EQ(m.init(store), "");
    const auto backups = m.getBackupList();
    m.close();
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups[0]->status, 2);
    EXPECT_EQ(backups[0]->outcome(), TaskOutcome::Interrupted);
}
