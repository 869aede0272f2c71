/*
 * Builds one shared spdlog logger on first use and sends its messages, framed as blocks, to
 * standard output and, in a debug build, to a rotating file. The constructor finds and creates the
 * configuration directory, collects the sinks, then gives them the formatter and sets the level.
 * Trouble with the directory or the file is reported on stderr and leaves the console output in
 * place.
 */
#include "utils/logger.h"

#include "utils/console.h"
#include "statekit/global_settings.h"
#include "statekit/service_locator.h"

#include <QDir>
#include <QFileInfo>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cstdio>

namespace {

// The frame's wrapping and displayWidth share this test, so both measure a text alike.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

QString repeat(const QString& s, int n) {
    return s.repeated(n);
}

// Frames each message: a top border, a header with time and level, a divider,
// the text wrapped at the frame's width, and a bottom border. Every border is
// exactly 120 columns wide.
class FramedFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const int w = KsLogger::kFrameWidth;
        QStringList lines;
        lines << QStringLiteral("┌") + repeat(QStringLiteral("─"), w - 1);
        spdlog::memory_buf_t stamp;
        // m_stamp has an empty line ending, so the header stays one line and the join below adds
        // the break.
        m_stamp.format(msg, stamp);
        lines << QStringLiteral("│ ") +
                     QString::fromUtf8(stamp.data(), static_cast<qsizetype>(stamp.size()));
        lines << QStringLiteral("├") + repeat(QStringLiteral("┄"), w - 1);
        const QString text =
            QString::fromUtf8(msg.payload.data(), static_cast<qsizetype>(msg.payload.size()));
        // Each line of the message wraps by itself; w - 2 = 118 leaves room for the bar and the
        // space in front.
        for (const QString& raw : text.split(QLatin1Char('\n')))
            wrapInto(raw, w - 2, lines);
        lines << QStringLiteral("└") + repeat(QStringLiteral("─"), w - 1);
        const QByteArray out = lines.join(QLatin1Char('\n')).toUtf8() + '\n';
        dest.append(out.constData(), out.constData() + out.size());
    }
    // spdlog clones a formatter to give each sink its own. A fresh one will do, as the pattern is
    // fixed and nothing is kept between messages.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<FramedFormatter>();
    }

private:
    static void wrapInto(const QString& line, int width, QStringList& out) {
        QString current;
        int cols = 0;
        for (auto it = line.cbegin(); it != line.cend(); ++it) {
            char32_t cp = it->unicode();
            QString ch(*it);
            // A character outside the basic plane takes two UTF-16 units; they are measured and
            // added together so that a row break cannot split them.
            if (it->isHighSurrogate() && std::next(it) != line.cend()) {
                ++it;
                cp = QChar::surrogateToUcs4(ch.at(0), *it);
                ch += *it;
            }
            const int cw = isWide(cp) ? 2 : 1;
            // Breaks before the character that would not fit: with 117 columns used, a wide one
            // makes 119 > 118 and starts the next row.
            if (cols + cw > width) {
                out << QStringLiteral("│ ") + current;
                current.clear();
                cols = 0;
            }
            current += ch;
            cols += cw;
        }
        // Also writes a row for an empty line, so blank lines in a message stay.
        out << QStringLiteral("│ ") + current;
    }

    spdlog::pattern_formatter m_stamp{"%Y-%m-%d %H:%M:%S.%e  %l", spdlog::pattern_time_type::local,
                                      ""};
};

} // namespace

int displayWidth(const QString& text) {
    int cols = 0;
    // Goes by code points, so a surrogate pair is measured once.
    for (char32_t cp : text.toUcs4())
        cols += isWide(cp) ? 2 : 1;
    return cols;
}

bool KsLogger::enabled() {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

KsLogger& KsLogger::instance() {
    // Built at the first call: the settings are read then, and a later change of the directory
    // does not move the log.
    static KsLogger shared;
    return shared;
}

KsLogger::KsLogger() {
    _initializeLogger();
}

void KsLogger::createConfigDirectory(const QString& path) {
    QDir dir(path);
    if (dir.exists()) {
        // consoleLine and not logInfo, because this runs inside the constructor, before logger is
        // set.
        consoleLine(QStringLiteral("Config directory already exists: ") + path);
        return;
    }
    if (!QDir().mkpath(path)) {
        // The log is a convenience: a directory we cannot create must not take
        // the operation that wanted to log down with it.
        std::fprintf(stderr, "Kestrune: cannot create the configuration directory %s\n",
                     qPrintable(path));
        return;
    }
    consoleLine(QStringLiteral("Config directory created: ") + path);
}

void KsLogger::_initializeLogger() {
    QString configDirectory;
    // Without registered settings a temporary GlobalSettings supplies the value, so logging does
    // not depend on the locator being filled.
    if (ServiceLocator::has<GlobalSettings>())
        configDirectory = find<GlobalSettings>()->configDirectory.value();
    else
        configDirectory = GlobalSettings().configDirectory.value();
    createConfigDirectory(configDirectory);

    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (enabled()) {
        const QString logs = configDirectory + QStringLiteral("/logs");
        if (QDir().mkpath(logs)) {
            try {
                // Starts a new file at 5 MiB and keeps up to three older ones. The sink throws
                // when the file cannot be opened, and the log then goes on without it.
                sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                    (logs + QStringLiteral("/kestrune.log")).toStdString(), 5 * 1024 * 1024, 3));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Kestrune: log file unavailable: %s\n", e.what());
            }
        }
    }
    logger = std::make_shared<spdlog::logger>("kestrune", sinks.begin(), sinks.end());
    // Must follow the sinks: the formatter is handed to those the logger holds at this moment.
    logger->set_formatter(std::make_unique<FramedFormatter>());
    // The development filter: info and above in a debug build, nothing in a release build.
    logger->set_level(enabled() ? spdlog::level::info : spdlog::level::off);
    // Info is the level logInfo writes at, so each message is flushed as it is written.
    logger->flush_on(spdlog::level::info);
}

void KsLogger::logInfo(const QString& message) {
    // Returns before the conversion to UTF-8, which would be wasted work in a release build.
    if (!logger->should_log(spdlog::level::info))
        return;
    try {
        const QByteArray utf8 = message.toUtf8();
        // Passed as plain text and not as a format string, so braces in the message stay as they
        // are. utf8 has to outlive the call, since the view points into it.
        logger->info(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    } catch (...) {
        // Writing a message never fails its caller.
    }
}

void KsLogger::addOutput(std::shared_ptr<spdlog::sinks::sink> sink) {
    // The formatter set at start reached only the sinks of that time, so a later one gets its own
    // before it joins.
    sink->set_formatter(std::make_unique<FramedFormatter>());
    logger->sinks().push_back(std::move(sink));
}

void KsLogger::removeOutput(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    auto& sinks = logger->sinks();
    // Compares pointers, so it needs the same sink that was given to addOutput; an unknown one
    // changes nothing.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}
