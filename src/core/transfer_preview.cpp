#include "core/transfer_preview.h"

#include "core/kestrune_core.h"
#include "model/json_read.h"
#include "utils/logger.h"

#include <memory>
#include <optional>
#include <utility>

namespace {

// Distinct error lines kept for the failure text; a run that fails for every
// file would otherwise repeat one cause thousands of times.
constexpr int kMaxErrors = 10;
// Plain-text lines are rclone's last words before it gives up; a little is enough.
constexpr qsizetype kMaxPlainChars = 16 * 1024;

QString stringMember(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return {};
    return json_read::toQString(it->get_ref<const std::string&>());
}

// A step that the files' own entries already imply, so listing it would only
// double every folder.
bool isFolderUpkeep(const QString& skipped) {
    return skipped == QLatin1String("make directory") ||
           skipped == QLatin1String("update directory metadata") ||
           skipped == QLatin1String("set directory modification time");
}

std::optional<PreviewEntry> entryFrom(const Json& json) {
    const QString skipped = stringMember(json, "skipped");
    if (skipped.isEmpty() || isFolderUpkeep(skipped))
        return std::nullopt;
    const QString objectType = stringMember(json, "objectType");
    PreviewEntry entry;
    // Files are "*<backend>.Object"; folders are logged by their path
    // ("string"), a whole remote by its description ("*local.Fs").
    entry.folder = !objectType.endsWith(QLatin1String("Object"));
    const bool wholeFolder = objectType.endsWith(QLatin1String(".Fs"));
    if (!wholeFolder)
        entry.path = stringMember(json, "object");
    if (const auto size = json.find("size"); size != json.end() && size->is_number_integer())
        entry.size = size->is_number_unsigned() ? json_read::clampedUnsigned(*size)
                                                : size->get<qint64>();
    if (skipped == QLatin1String("copy")) {
        entry.action = PreviewEntry::Action::Copy;
    } else if (skipped == QLatin1String("move") ||
               skipped == QLatin1String("server-side directory move")) {
        entry.action = PreviewEntry::Action::Move;
    } else if (skipped == QLatin1String("delete") || skipped == QLatin1String("remove directory")) {
        entry.action = PreviewEntry::Action::Delete;
    } else {
        // Anything else still changes the target; show it rather than hide it.
        entry.action = PreviewEntry::Action::Other;
        entry.what = skipped;
    }
    return entry;
}

bool isErrorLevel(const QString& level) {
    return level == QLatin1String("error") || level == QLatin1String("critical") ||
           level == QLatin1String("fatal");
}

// Only these lines are decoded; the rest (statistics, info) are passed over
// without paying for a JSON parse. A match is then checked on the decoded line.
bool worthDecoding(const QString& line) {
    return line.contains(QLatin1String("\"skipped\":")) ||
           line.contains(QLatin1String("\"level\":\"error\"")) ||
           line.contains(QLatin1String("\"level\":\"critical\"")) ||
           line.contains(QLatin1String("\"level\":\"fatal\"")) ||
           line.contains(QLatin1String("\"msg\":\"Failed to "));
}

} // namespace

void DryRunReader::piece(const QString& chunk) {
    m_lines.feed(chunk, [this](const QString& line) { handle(line); });
}

void DryRunReader::finish() {
    m_lines.finish([this](const QString& line) { handle(line); });
}

QList<PreviewEntry> DryRunReader::takeEntries() {
    return std::exchange(m_entries, {});
}

void DryRunReader::handle(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!trimmed.startsWith(QLatin1Char('{'))) {
        // A usage error or a crash is written as plain text even in JSON mode.
        if (m_plain.size() < kMaxPlainChars)
            m_plain += trimmed + QLatin1Char('\n');
        return;
    }
    if (!worthDecoding(trimmed))
        return;
    const QByteArray utf8 = trimmed.toUtf8();
    const Json json = json_read::parseOrDiscarded(utf8.constData(), utf8.constData() + utf8.size());
    if (json.is_discarded() || !json.is_object())
        return;
    if (auto entry = entryFrom(json)) {
        m_entries.append(std::move(*entry));
        return;
    }
    const QString level = stringMember(json, "level");
    const QString msg = stringMember(json, "msg").trimmed();
    if (isErrorLevel(level)) {
        // "Attempt 1/3 failed with 1 errors and: ..." only repeats the cause.
        if (msg.isEmpty() || msg.startsWith(QLatin1String("Attempt ")))
            return;
        const QString object = stringMember(json, "object");
        const QString text = object.isEmpty() ? msg : object + QStringLiteral(": ") + msg;
        if (m_errors.contains(text))
            return;
        if (m_errors.size() < kMaxErrors)
            m_errors << text;
        else
            m_moreErrors = true;
    } else if (msg.startsWith(QLatin1String("Failed to "))) {
        m_failedNotice = msg;
    }
}

QString DryRunReader::failureText() const {
    if (!m_errors.isEmpty()) {
        QString text = m_errors.join(QLatin1Char('\n'));
        if (m_moreErrors)
            text += QStringLiteral("\n… and more errors");
        return text;
    }
    if (!m_failedNotice.isEmpty())
        return m_failedNotice;
    if (!m_plain.isEmpty())
        return KestruneCore::rcloneErrorText(m_plain);
    return {};
}

QStringList previewArguments(const CloudTask& task) {
    // Appended after everything the transfer passes: each filter rule is a
    // flag with its value, so nothing before the end can take this as a value.
    QStringList args = KestruneCore::transferArguments(task);
    // A preview shows everything the transfer would do: no limit stops it
    // part way, and nothing is kept aside in a run that changes nothing.
    for (const QString& flag : {QStringLiteral("--backup-dir"), QStringLiteral("--max-delete")})
        if (const qsizetype at = args.indexOf(flag); at >= 0)
            args.remove(at, 2);
    return args << QStringLiteral("--dry-run");
}

QPointer<ToolRun>
previewTransfer(const CloudTask& task, QObject* context,
                std::function<void(QList<PreviewEntry>)> onEntries,
                std::function<void(const ProcessResult&, const Result<void>&)> done) {
    const QStringList args = previewArguments(task);
    KsLogger::instance().logInfo(QStringLiteral("preview: ") + KestruneCore::rclonePath +
                                 QLatin1Char(' ') + args.join(QLatin1Char(' ')));
    auto reader = std::make_shared<DryRunReader>();
    auto deliver = [reader, onEntries] {
        QList<PreviewEntry> batch = reader->takeEntries();
        if (!batch.isEmpty() && onEntries)
            onEntries(std::move(batch));
    };
    ToolHandlers handlers;
    handlers.error = [reader, deliver](const QString& chunk) {
        reader->piece(chunk);
        deliver();
    };
    handlers.ended = [reader, deliver, done = std::move(done)](const ProcessResult& r) {
        if (r.started()) {
            reader->finish();
            deliver();
        }
        if (!done)
            return;
        if (r.ok())
            done(r, Result<void>::success());
        else
            done(r, Result<void>::failure(
                        failureText(r, QStringLiteral("rclone"),
                                    [&](const QString&) { return reader->failureText(); })));
    };
    return ToolRun::start({KestruneCore::rclonePath, args}, context, std::move(handlers));
}
