#pragma once

#include "core/process.h"
#include "model/cloud_backup.h"
#include "model/json_read.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <QString>

#include <algorithm>
#include <memory>

// Which restic command a ResticOutput reads: their summaries differ.
enum class ResticRun { Backup, Restore };

// Reads restic's --json output one complete line at a time: progress lines on
// standard output, errors on standard error. A line that is not JSON is
// skipped and the lines after it are still read; strings are decoded by the
// JSON reader, so escaped tabs, quotes and newlines in file names survive.
template <typename Task> class ResticOutput {
public:
    ResticOutput(ResticRun kind, std::shared_ptr<Task> task)
        : m_kind(kind), m_task(std::move(task)) {}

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

private:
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
                    if (item != json.end() && item->is_string() &&
                        !item->get_ref<const std::string&>().empty())
                        text = json_read::toQString(item->get_ref<const std::string&>()) +
                               QStringLiteral(": ") + text;
                    m_task->lastError = text.trimmed();
                    return;
                }
            }
        }
        m_task->lastError = line;
    }

    ResticRun m_kind;
    std::shared_ptr<Task> m_task;
    LineBuffer m_out;
    LineBuffer m_err;
};
