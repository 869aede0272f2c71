#include "await.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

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
    EXPECT_TRUE(p.output.contains("获取到的配置地址为 " + env.configFile())) << p.output.toStdString();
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
