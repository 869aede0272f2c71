#pragma once

#include "core/line_splitter.h"
#include "model/cloud_backup.h"
#include "model/json_read.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

// Which restic command a ResticOutput reads: their summaries differ.
enum class ResticRun { Backup, Restore };

// Reads restic's --json output one complete line at a time: progress lines on
// standard output, errors on standard error. A line that is not JSON is
// skipped and the lines after it are still read; strings are decoded by the
// JSON reader, so escaped tabs, quotes and newlines in file names survive.
//
// It also gathers what restic left out of a run that still did its work:
// sources that were gone or could not be read, and chosen snapshot paths a
// restore never reached (restic names each item it restores when run with
// --verbose=2).
template <typename Task> class ResticOutput {
public:
    ResticOutput(ResticRun kind, std::shared_ptr<Task> task, const QStringList& chosen = {})
        : m_kind(kind), m_task(std::move(task)), m_chosen(chosen) {
        for (const QString& path : chosen)
            m_unreached.insert(withoutTrailingSlash(path));
    }

    void output(const QString& piece) {
        consoleLine(QStringLiteral("origin is ") + piece);
        m_out.feed(piece, [this](const QString& line) { progressLine(line); });
    }
    void error(const QString& piece) {
        if (m_kind == ResticRun::Backup)
            KsLogger::instance().logInfo(QStringLiteral("create failed ") + piece);
        else
            consoleLine(QStringLiteral("create failed ") + piece);
        m_err.feed(piece, [this](const QString& line) { errorLine(line); });
    }
    void finish() {
        m_out.finish([this](const QString& line) { progressLine(line); });
        m_err.finish([this](const QString& line) { errorLine(line); });
    }

    // What a run that did its work left out, in words for the task's
    // lastError; "" when nothing was.
    QString warnings() const {
        QStringList parts;
        if (!m_problems.isEmpty())
            parts << (m_kind == ResticRun::Backup ? QStringLiteral("Not backed up: ")
                                                  : QStringLiteral("Not restored: ")) +
                         listed(m_problems, m_problemCount);
        const QStringList missing = unreachedChosen();
        if (!missing.isEmpty())
            parts << QStringLiteral("%1 of %2 chosen paths were not restored: ")
                             .arg(missing.size())
                             .arg(m_chosen.size()) +
                         listed(missing.mid(0, kNamed), missing.size());
        return parts.join(QStringLiteral(". "));
    }

    // The paths restic said it left out, the first kNamed of them, and how
    // many it named in all.
    // A restore names first the chosen paths it never reached.
    QStringList skipped() const {
        QStringList paths = unreachedChosen();
        const qsizetype missing = paths.size();
        paths += m_skipped;
        return missing > 0 ? paths.mid(0, kNamed) : paths;
    }
    qsizetype skippedCount() const { return unreachedChosen().size() + m_skippedCount; }

private:
    // Enough names to act on; a long list says how many more.
    static constexpr qsizetype kNamed = 10;

    static QString listed(const QStringList& names, qsizetype total) {
        QString text = names.join(QStringLiteral("; "));
        if (total > names.size())
            text += QStringLiteral("; and %1 more").arg(total - names.size());
        return text;
    }

    QStringList unreachedChosen() const {
        QStringList missing;
        for (const QString& path : m_chosen)
            if (m_unreached.contains(withoutTrailingSlash(path)))
                missing << path;
        return missing;
    }

    static QString withoutTrailingSlash(QString path) {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }

    void noteProblem(const QString& text, const QString& path) {
        if (m_problems.size() < kNamed)
            m_problems << text;
        ++m_problemCount;
        if (path.isEmpty())
            return;
        if (m_skipped.size() < kNamed)
            m_skipped << path;
        ++m_skippedCount;
    }

    // A restored item reaches the chosen path it lies at or under.
    void reached(QString item) {
        for (;;) {
            m_unreached.remove(item);
            if (m_unreached.isEmpty() || item == QLatin1String("/") || item.isEmpty())
                return;
            const qsizetype slash = item.lastIndexOf(QLatin1Char('/'));
            item = slash <= 0 ? QStringLiteral("/") : item.left(slash);
        }
    }

    static Json decode(const QString& line) {
        const QByteArray utf8 = line.toUtf8();
        return json_read::parseOrDiscarded(utf8.constData(), utf8.constData() + utf8.size());
    }

    void progressLine(const QString& line) {
        if (line.trimmed().isEmpty())
            return;
        const Json json = decode(line);
        if (!json.is_object())
            return;
        if (const auto type = json.find("message_type");
            type != json.end() && *type == "verbose_status") {
            const auto item = json.find("item");
            if (!m_unreached.isEmpty() && item != json.end() && item->is_string())
                reached(json_read::toQString(item->get_ref<const std::string&>()));
            return;
        }
        ResticProgress progress;
        try {
            progress = ResticProgress::fromJson(json);
        } catch (const TypeError&) {
            return; // the task keeps its last progress
        }
        const bool summary = progress.messageType == QLatin1String("summary");
        if (summary && m_kind != ResticRun::Restore) {
            // restic does not always print a last status line before its
            // summary; without this a finished backup could stay at 1 %.
            ResticProgress done = m_task->stats;
            auto number = [&json](const char* key, double fallback) {
                const auto it = json.find(key);
                return it != json.end() && it->is_number() ? it->get<double>() : fallback;
            };
            const double files = number("total_files_processed", done.totalFiles);
            const double bytes = number("total_bytes_processed", done.totalBytes);
            done.messageType = QStringLiteral("status");
            done.percentDone = 1.0;
            done.totalFiles = std::max(done.totalFiles, files);
            done.filesDone = files;
            done.totalBytes = std::max(done.totalBytes, bytes);
            done.bytesDone = bytes;
            done.currentFiles.clear();
            // The snapshot this run made, which names the run on its card.
            if (const auto id = json.find("snapshot_id"); id != json.end() && id->is_string())
                m_task->snapshotId = json_read::toQString(id->get_ref<const std::string&>());
            m_task->setStats(done);
            return;
        }
        if (progress.messageType != QLatin1String("status") &&
            !(m_kind == ResticRun::Restore && summary))
            return;
        // restic's restore summary carries no share done; the restore is over.
        if (summary && json.find("percent_done") == json.end())
            progress.percentDone = 1.0;
        m_task->setStats(progress);
    }

    void errorLine(const QString& raw) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            return;
        const Json json = decode(line);
        if (!json.is_object()) {
            // restic 0.18 says this in plain text even with --json, and goes on.
            static const QString missing = QStringLiteral(" does not exist, skipping");
            if (line.endsWith(missing))
                noteProblem(line.chopped(missing.size()) + QStringLiteral(" does not exist"),
                            line.chopped(missing.size()));
            m_task->lastError = line;
            return;
        }
        const auto type = json.find("message_type");
        if (type != json.end() && *type == "exit_error") {
            const auto message = json.find("message");
            if (message != json.end() && message->is_string()) {
                m_task->lastError =
                    json_read::toQString(message->get_ref<const std::string&>()).trimmed();
                return;
            }
        } else if (type != json.end() && *type == "error") {
            // {"message_type":"error","error":{"message":...},"item":...}
            const auto err = json.find("error");
            if (err != json.end() && err->is_object()) {
                const auto message = err->find("message");
                const auto item = json.find("item");
                if (message != err->end() && message->is_string()) {
                    QString text = json_read::toQString(message->get_ref<const std::string&>());
                    QString name;
                    if (item != json.end() && item->is_string())
                        name = json_read::toQString(item->get_ref<const std::string&>());
                    // "failed to save /a/b: read /a/b: ..." names it already.
                    if (!name.isEmpty() && !text.contains(name))
                        text = name + QStringLiteral(": ") + text;
                    m_task->lastError = text.trimmed();
                    noteProblem(m_task->lastError, name);
                    return;
                }
            }
        }
        m_task->lastError = line;
    }

    ResticRun m_kind;
    std::shared_ptr<Task> m_task;
    QStringList m_chosen;
    QSet<QString> m_unreached;
    QStringList m_problems; // the first kNamed
    qsizetype m_problemCount = 0;
    QStringList m_skipped; // the first kNamed
    qsizetype m_skippedCount = 0;
    LineBuffer m_out;
    LineBuffer m_err;
};
