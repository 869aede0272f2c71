#pragma once

#include <QString>

#include <memory>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
} // namespace spdlog

// The program's one log. Debug builds write a framed block per message to the
// console and to a rotating file under <config directory>/logs; release builds
// write nothing at all.
class KsLogger {
public:
    static KsLogger& instance();

    void logInfo(const QString& message);

    // For tests: another output that receives the same framed blocks.
    void addOutput(std::shared_ptr<spdlog::sinks::sink> sink);
    void removeOutput(const std::shared_ptr<spdlog::sinks::sink>& sink);

    static constexpr int kFrameWidth = 120;
    // Whether this build writes log messages at all.
    static bool enabled();

    KsLogger(const KsLogger&) = delete;
    KsLogger& operator=(const KsLogger&) = delete;

private:
    KsLogger();
    static void createConfigDirectory(const QString& path);
    void _initializeLogger();

    std::shared_ptr<spdlog::logger> logger;
};

// Columns a text takes on a terminal: wide (CJK and the like) characters count two.
int displayWidth(const QString& text);
