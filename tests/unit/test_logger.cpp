/*
 * Creates the shared logger under a temporary home directory, sends a long message through an
 * extra sink and measures the box drawn around it. HOME has to be set before the first instance()
 * call, because that call creates the config directory and reports it on the console. Width is
 * measured with displayWidth(), which the last test checks by itself.
 */
#include "statekit/global_settings.h"
#include "statekit/service_locator.h"
#include "test_env.h"
#include "utils/logger.h"

#include <QDir>
#include <QTemporaryDir>

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <sstream>

TEST(Logger, FramesEachMessageAtFullWidth) {
    QTemporaryDir home;
    ScopedEnvVar homeVar("HOME", home.path().toUtf8());
    ScopedService<GlobalSettings> settings(std::make_shared<GlobalSettings>());

    testing::internal::CaptureStdout();
    KsLogger& log = KsLogger::instance();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Config directory created: "), std::string::npos);
    EXPECT_TRUE(QDir(home.path() + "/.config/Kestrune").exists());
    EXPECT_EQ(&log, &KsLogger::instance());

    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    log.addOutput(sink);
    // Detaches the sink on the early return and on a failed ASSERT too. Declared after captured,
    // it is destroyed first, so the logger no longer holds a sink that writes to a dead stream.
    struct Remove {
        std::shared_ptr<spdlog::sinks::sink> s;
        ~Remove() { KsLogger::instance().removeOutput(s); }
    } remove{sink};
    testing::internal::CaptureStdout();
    // The text is 227 columns wide, so a narrower frame has to break it.
    const QString longText = QStringLiteral("执行的命令:  config create ") + QString(200, 'x');
    log.logInfo(longText);
    testing::internal::GetCapturedStdout();

    if (!KsLogger::enabled()) {
        EXPECT_TRUE(captured.str().empty());
        return;
    }
    const QStringList lines =
        QString::fromStdString(captured.str()).split('\n', Qt::SkipEmptyParts);
    // Guards first(), last() and at(3) below, which need that many lines.
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("┌")));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("└")));
    for (const QString& line : lines)
        EXPECT_LE(displayWidth(line), KsLogger::kFrameWidth) << line.toStdString();
    EXPECT_EQ(displayWidth(lines.first()), KsLogger::kFrameWidth);
    EXPECT_EQ(displayWidth(lines.last()), KsLogger::kFrameWidth);
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("│ 执行的命令:  config create")));
    EXPECT_TRUE(QFile::exists(home.path() + "/.config/Kestrune/logs/kestrune.log"));
}

TEST(Logger, DisplayWidthCountsWideCharactersTwice) {
    EXPECT_EQ(displayWidth("abc"), 3);
    EXPECT_EQ(displayWidth(QStringLiteral("执行")), 4);
    EXPECT_EQ(displayWidth(QStringLiteral("a执b")), 4);
}
