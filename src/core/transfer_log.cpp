#include "core/transfer_log.h"

#include "utils/console.h"

void TransferLogReader::piece(const QString& chunk) {
    consoleLine(QStringLiteral("origin is ") + chunk);
    m_lines.feed(chunk, [this](const QString& line) { handle(line); });
}

void TransferLogReader::finish() {
    m_lines.finish([this](const QString& line) { handle(line); });
}

namespace {

// What rclone says of a failure: errors, a fatal start-up error (an unknown
// remote, a configuration it cannot decrypt) at level "critical", and its
// closing summary ("Failed to copy: ..."), which rclone 1.7x logs at level
// "notice".
bool isFailure(const CloudLog& log) {
    if (log.level == QLatin1String("error") || log.level == QLatin1String("critical") ||
        log.level == QLatin1String("fatal"))
        return true;
    return log.level == QLatin1String("notice") && log.msg.startsWith(QLatin1String("Failed to "));
}

} // namespace

void TransferLogReader::handle(const QString& line) {
    if (line.trimmed().isEmpty())
        return;
    const QByteArray utf8 = line.toUtf8();
    const Json json = json_read::parseOrDiscarded(utf8.constData(), utf8.constData() + utf8.size());
    if (json.is_discarded() || !json.is_object()) {
        // Older rclone wrote its last fatal error as plain text even in JSON mode.
        m_task->lastError = line.trimmed();
        return;
    }
    try {
        const CloudLog log = CloudLog::fromJson(json);
        if (isFailure(log))
            m_task->lastError = log.msg.trimmed();
        if (log.stats)
            m_task->setStats(*log.stats);
    } catch (const std::exception&) {
        // A line we cannot read changes nothing; the next one is read as usual.
    }
}
