#include "await.h"
#include "core/kestrune_core.h"
#include "process_watch.h"
#include "program_run.h"
#include "store/task_store_manager.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using Program = ProgramRun;

// A copy of the bundle whose rclone and restic are the real ones, or stand-in
// scripts where a body is given.
QString bundleWith(const TestEnv& env, const QString& rcloneScript, const QString& resticScript) {
    const QString bundle = env.makeDir("Copy.app/Contents");
    QDir().mkpath(bundle + "/MacOS");
    QDir().mkpath(bundle + "/Resources");
    EXPECT_TRUE(QFile::copy(KESTRUNE_EXECUTABLE, bundle + "/MacOS/kestrune"));
    QFile::setPermissions(bundle + "/MacOS/kestrune", QFile::ReadOwner | QFile::ExeOwner);
    const QPair<QString, QString> tools[] = {{"rclone", rcloneScript}, {"restic", resticScript}};
    for (const auto& [name, script] : tools) {
        const QString path = bundle + "/Resources/" + name;
        if (script.isEmpty()) {
            EXPECT_TRUE(QFile::link(TestEnv::resourcesDir() + "/" + name, path));
        } else {
            TestEnv::writeExecutable(path, ("#!/bin/sh\n" + script).toUtf8());
        }
    }
    return bundle;
}

} // namespace

TEST(Startup, RunsTheWholeSequenceWithTheBundledTools) {
    TestEnv env;
    rcloneOk({"config", "create", "disk", "local"});
    Program p(KESTRUNE_EXECUTABLE, env.home());
    ASSERT_TRUE(p.waitForText("执行的命令是 config dump")) << p.output.toStdString();
    EXPECT_TRUE(p.waitForText("获取到的配置地址为 " + env.configFile())) << p.output.toStdString();
    // The window is up, the remote made above is listed, and the program
    // goes on waiting for the user.
    EXPECT_TRUE(p.waitForText("window shown")) << p.output.toStdString();
    EXPECT_TRUE(p.waitForText("remote is [disk]")) << p.output.toStdString();
    EXPECT_EQ(p.process.state(), QProcess::Running) << p.output.toStdString();
}

// A copy of the bundle without one of its tools: the window comes, says
// which tool is missing and where it was looked for, and the program ends;
// one without its mode bits is made executable and starts.
TEST(Startup, MissingToolIsNamedWithItsFolder) {
    for (const QString missing : {"rclone", "restic"}) {
        SCOPED_TRACE(missing.toStdString());
        TestEnv env;
        const QString bundle = bundleWith(env, "", "");
        QFile::remove(bundle + "/Resources/" + missing);
        Program p(bundle + "/MacOS/kestrune", env.home());
        EXPECT_NE(p.finish(), 0);
        EXPECT_TRUE(p.output.contains(missing + " is missing: it was looked for in " + bundle +
                                      "/Resources"))
            << p.output.toStdString();
    }
    TestEnv env;
    const QString bundle = bundleWith(env, "", "");
    QFile::remove(bundle + "/Resources/restic");
    ASSERT_TRUE(QFile::copy(TestEnv::resourcesDir() + "/restic", bundle + "/Resources/restic"));
    QFile::setPermissions(bundle + "/Resources/restic", QFile::ReadOwner | QFile::ReadGroup);
    Program p(bundle + "/MacOS/kestrune", env.home());
    ASSERT_TRUE(p.waitForText("获取到的配置地址为")) << p.output.toStdString();
    EXPECT_TRUE(QFileInfo(bundle + "/Resources/restic").isExecutable());
    EXPECT_EQ(p.terminate(), 0) << p.output.toStdString();
}

// The tools' versions are asked once per binary: a second launch with the
// same tools starts no `version`, a changed binary is asked again, and an
// rclone too old stops the program every time, kept answer or not.
TEST(Startup, VersionsAreKeptPerBinaryAndAnOldRcloneStillStops) {
    TestEnv env;
    const QString calls = env.home() + "/rclone-calls";
    const QString kept = env.home() + "/.config/Kestrune/tool-versions.json";
    const QString real = TestEnv::resourcesDir() + "/rclone";
    // rclone behind a script that notes each command and runs the real one.
    const QString noting = "echo \"$1 $2\" >> '" + calls + "'\n";
    const QString bundle = bundleWith(env, noting + "exec '" + real + "' \"$@\"\n", "");
    auto launchUntilListed = [&] {
        QFile::remove(calls);
        Program p(bundle + "/MacOS/kestrune", env.home());
        EXPECT_TRUE(p.waitForText("执行的命令是 config dump")) << p.output.toStdString();
        EXPECT_TRUE(p.waitForText("获取到的配置地址为")) << p.output.toStdString();
        EXPECT_TRUE(spinUntil([&] {
            const QByteArray file = TestEnv::readFile(kept);
            return file.contains("\"rclone v") && file.contains("\"restic ");
        }));
        EXPECT_EQ(p.terminate(), 0) << p.output.toStdString();
        return QString::fromUtf8(TestEnv::readFile(calls));
    };
    EXPECT_TRUE(launchUntilListed().contains("version")) << "the first launch asks";
    EXPECT_FALSE(launchUntilListed().contains("version")) << "a warm launch asks nothing";

    // The same place, another binary: an rclone that says it is 1.50.
    const QString old = noting +
                        "if [ \"$1\" = version ]; then echo 'rclone v1.50.2'; exit 0; fi\n"
                        "exec '" +
                        real + "' \"$@\"\n";
    // The rclone above has just run: a new file renamed over it.
    TestEnv::writeExecutable(bundle + "/Resources/rclone", ("#!/bin/sh\n" + old).toUtf8());
    for (const bool askedAgain : {true, false}) {
        QFile::remove(calls);
        Program p(bundle + "/MacOS/kestrune", env.home());
        EXPECT_NE(p.finish(), 0);
        EXPECT_TRUE(p.output.contains("version 1.50.2, which is too old"))
            << p.output.toStdString();
        EXPECT_EQ(QString::fromUtf8(TestEnv::readFile(calls)).contains("version"), askedAgain);
    }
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
    // A data file and a lock file per box.
    ASSERT_EQ(before.size(), 2 * TaskStoreManager::kBoxCount);

    Program second(KESTRUNE_EXECUTABLE, env.home());
    EXPECT_NE(second.finish(), 0);
    EXPECT_TRUE(second.output.contains("Kestrune is already running"))
        << second.output.toStdString();
    QMap<QString, QPair<qint64, QDateTime>> after;
    for (const QFileInfo& f : QDir(store).entryInfoList(QDir::Files))
        after.insert(f.fileName(), {f.size(), f.lastModified()});
    EXPECT_EQ(after, before);
    EXPECT_EQ(first.process.state(), QProcess::Running);
    // The open window was asked to come to the front instead.
    EXPECT_TRUE(first.waitForText("coming to the front", 5000)) << first.output.toStdString();
}

TEST(Startup, StartsWithTheStoredTasks) {
    TestEnv env;
    const QString store = env.home() + "/Documents/Kestrune";
    {
        TaskStoreManager& m = TaskStoreManager::instance();
        ASSERT_EQ(m.init(store).error(), "");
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
    EXPECT_TRUE(p.waitForText("window shown")) << p.output.toStdString();
    EXPECT_TRUE(p.waitForText("remote is []")) << p.output.toStdString();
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
        ASSERT_EQ(m.init(store).error(), "");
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
    ASSERT_EQ(m.init(store).error(), "");
    const auto backups = m.getBackupList();
    m.close();
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups[0]->status, 2);
    EXPECT_EQ(backups[0]->outcome(), TaskOutcome::Interrupted);
}

// A tool that never answers: start-up ends the hung child within the time
// limit and says which tool and command it was. rclone or restic hung from
// the first command on stops the program, as a missing tool does; a hung
// remote list leaves the window up with the problem said. (rclone's first
// two commands run side by side: either may be the one named.)
TEST(Startup, AHungToolIsEndedAndNamed) {
    struct Case {
        const char* name;
        QString rclone, restic; // stand-in scripts; "" for the real tool
        QString said;
        bool windowComes;
    };
    const QString hang = "echo $$ >> \"$HOME/hung-pids\"\nexec sleep 600\n";
    const QString limit = QString::number(KestruneCore::kAnswerLimitMs / 1000);
    const Case cases[] = {
        {"rclone hangs", hang, "", "did not answer within " + limit + " s", false},
        {"restic hangs", "", hang, "restic version did not answer within " + limit + " s", false},
        {"rclone hangs on the remote list",
         "if [ \"$1 $2\" = 'config dump' ]; then\n" + hang + "fi\nexec '" +
             TestEnv::resourcesDir() + "/rclone' \"$@\"\n",
         "", "rclone config dump did not answer within " + limit + " s", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const QString bundle = bundleWith(env, c.rclone, c.restic);
        QElapsedTimer clock;
        const bool rcloneHangs = QString(c.name) == "rclone hangs";
        clock.start();
        Program p(bundle + "/MacOS/kestrune", env.home());
        if (c.windowComes) {
            ASSERT_TRUE(p.waitForText(c.said)) << p.output.toStdString();
            EXPECT_TRUE(p.waitForText("Kestrune could not read your remotes"))
                << p.output.toStdString();
            EXPECT_TRUE(p.waitForText("window shown")) << p.output.toStdString();
            EXPECT_EQ(p.process.state(), QProcess::Running) << p.output.toStdString();
        } else {
            EXPECT_NE(p.finish(), 0);
            EXPECT_TRUE(p.output.contains(c.said)) << p.output.toStdString();
            if (rcloneHangs) {
                EXPECT_TRUE(p.output.contains("rclone config file did not") ||
                            p.output.contains("rclone version did not"))
                    << p.output.toStdString();
            }
            EXPECT_TRUE(p.output.contains("Kestrune cannot work without it"))
                << p.output.toStdString();
        }
        EXPECT_LT(clock.elapsed(), KestruneCore::kAnswerLimitMs + ToolRun::kKillAfterMs + 8000);
        const QList<QByteArray> pids = TestEnv::readFile(env.home() + "/hung-pids").split('\n');
        ASSERT_GE(pids.size(), 2) << "the stand-in never ran";
        for (const QByteArray& pid : pids) {
            if (!pid.isEmpty()) {
                EXPECT_TRUE(spinUntil([&] { return processGone(pid.toLongLong()); }, 5000))
                    << "the hung tool is still there: " << pid.toStdString();
            }
        }
    }
}

// A box damaged in the middle: the records before the damage are read, the
// cut bytes are kept beside the box as they were, and the user is told which
// box lost how many bytes.
TEST(Startup, ADamagedBoxIsSetAsideAndSaid) {
    TestEnv env;
    const QString store = env.home() + "/Documents/Kestrune";
    QString path;
    {
        TaskStoreManager& m = TaskStoreManager::instance();
        ASSERT_EQ(m.init(store).error(), "");
        for (int i = 0; i < 3; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            CloudRetore r("2024-03-05 09:07", {}, "", "/tmp/r", id, "4bd6e1c3", ResticProgress{},
                          2);
            m.restoreBox->put(id, r.toJson());
        }
        path = m.restoreBox->dataPath();
        m.close();
    }
    QByteArray bytes = TestEnv::readFile(path);
    const qsizetype second = qsizetype(uint8_t(bytes[0])) | qsizetype(uint8_t(bytes[1])) << 8 |
                             qsizetype(uint8_t(bytes[2])) << 16;
    bytes[second + 40] = char(bytes[second + 40] ^ 0x55);
    TestEnv::writeFile(path, bytes);
    const QByteArray cut = bytes.mid(second);

    Program p(KESTRUNE_EXECUTABLE, env.home());
    ASSERT_TRUE(p.waitForText("执行的命令是 config dump")) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains("list result is 1}")) << p.output.toStdString();
    const QStringList beside = QDir(store).entryList({"restoretaskbox.nest.damaged-*"});
    ASSERT_EQ(beside.size(), 1);
    EXPECT_EQ(TestEnv::readFile(store + "/" + beside.at(0)), cut);
    EXPECT_EQ(TestEnv::readFile(path), bytes.left(second));
    ASSERT_TRUE(p.waitForText("restore tasks (" + path + ") was damaged", 5000))
        << p.output.toStdString();
    EXPECT_TRUE(p.output.contains("last " + QString::number(cut.size()) + " bytes"))
        << p.output.toStdString();
    EXPECT_TRUE(p.output.contains(store + "/" + beside.at(0))) << p.output.toStdString();
    EXPECT_TRUE(p.waitForText("window shown")) << p.output.toStdString();
    EXPECT_EQ(p.process.state(), QProcess::Running) << p.output.toStdString();
}
