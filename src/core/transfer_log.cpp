#include "core/transfer_log.h"

#include "utils/console.h"

#include <algorithm>

void TransferLogReader::piece(const QString& chunk) {
    consoleLine(QStringLiteral("origin is ") + chunk);
    m_lines.feed(chunk, [this](const QString& line) { handle(line); });
}

void TransferLogReader::finish() {
    m_lines.finish([this](const QString& line) { handle(line); });
    if (!m_deleteLimitReached)
        return;
    const int64_t limit = m_task->guards.maxDelete;
    QString words =
        QStringLiteral("The sync stopped before deleting more than %1 in the target, its limit; "
                       "the other files there were not deleted.")
            .arg(limit == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(limit));
    if (m_task->guards.keepAside)
        words += QStringLiteral(" What it deleted is kept aside.");
    words += QStringLiteral(" Preview it to see what it would delete, or raise the limit in its "
                            "plan.");
    m_task->lastError =
        m_task->lastError.isEmpty() ? words : m_task->lastError + QLatin1Char('\n') + words;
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

// A count of the statistics block that its reader does not keep; a value
// that is not a whole number reads as 0.
int64_t serverSideCount(const Json& block, const char* key) {
    const auto it = block.find(key);
    if (it == block.end() || !it->is_number_integer())
        return 0;
    return it->is_number_unsigned() ? json_read::clampedUnsigned(*it)
                                    : std::max<int64_t>(0, it->get<int64_t>());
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
        if (log.msg.contains(QLatin1String("--max-delete threshold reached")))
            m_deleteLimitReached = true;
        if (log.stats) {
            // Counted by rclone since it started, like the rest of the block.
            const Json& block = json.at("stats");
            m_task->work.serverSideCopies = serverSideCount(block, "serverSideCopies");
            m_task->work.serverSideMoves = serverSideCount(block, "serverSideMoves");
            m_task->setStats(*log.stats);
        } else if (log.msg.startsWith(QLatin1String("Server side directory move succeeded"))) {
            // rclone renamed the whole folder in one step and counts no file for it.
            ++m_task->work.folderMoves;
        }
    } catch (const std::exception&) {
        // A line we cannot read changes nothing; the next one is read as usual.
    }
}
