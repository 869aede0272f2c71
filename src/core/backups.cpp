#include "core/kestrune_core.h"

#include "utils/console.h"
#include "utils/logger.h"
#include "statekit/guard.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

enum class Run { Backup, Restore };

// Reads restic's --json output one complete line at a time: progress lines on
// standard output, errors on standard error. A line that is not JSON is
// skipped and the lines after it are still read; strings are decoded by the
// JSON reader, so escaped tabs, quotes and newlines in file names survive.
template <typename Task> class ResticOutput {
public:
    ResticOutput(Run kind, std::shared_ptr<Task> task) : m_kind(kind), m_task(std::move(task)) {}

    void output(const QString& piece) {
        consoleLine(QStringLiteral("origin is ") + piece);
        m_out.feed(piece, [this](const QString& line) { progressLine(line); });
    }
    void error(const QString& piece) {
        if (m_kind == Run::Backup)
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
        return Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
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
        if (summary && m_kind != Run::Restore) {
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
        if (progress.messageType != QLatin1String("status") && !(m_kind == Run::Restore && summary))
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

    Run m_kind;
    std::shared_ptr<Task> m_task;
    LineBuffer m_out;
    LineBuffer m_err;
};

template <typename Task>
void runRestic(Run kind, std::shared_ptr<Task> task, const QStringList& args,
               const EnvAdditions& env, QObject* context, std::function<void()> done) {
    KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));
    consoleLine(QStringLiteral("bin path is  ") + KestruneCore::binPath);
    task->exitCode.reset();
    task->lastError.clear();

    auto reader = std::make_shared<ResticOutput<Task>>(kind, task);
    ToolHandlers handlers;
    handlers.output = [reader](const QString& piece) { reader->output(piece); };
    handlers.error = [reader](const QString& piece) { reader->error(piece); };
    handlers.ended = [task, reader, done = std::move(done)](const ProcessResult& r) {
        if (!r.started()) {
            consoleLine(r.startError);
            task->lastError = r.startError;
        } else {
            reader->finish();
            consoleLine(QStringLiteral("Process exited with code ") + QString::number(r.exitCode));
            task->exitCode = r.exitCode;
            if (r.exitCode != 0 && task->lastError.isEmpty())
                task->lastError =
                    r.exitCode < 0
                        ? QStringLiteral("restic was stopped by signal %1").arg(-r.exitCode)
                        : QStringLiteral("restic ended with code %1").arg(r.exitCode);
        }
        if (done)
            done();
    };
    ToolRun::start({KestruneCore::resticPath, args, env}, context, std::move(handlers));
}

// Records a run refused before it started, and completes on the event loop.
template <typename Task>
void refuse(std::shared_ptr<Task> task, const QString& why, QObject* context,
            std::function<void()> done) {
    consoleLine(why);
    task->exitCode.reset();
    task->lastError = why;
    later(context, std::move(done));
}

} // namespace

QStringList KestruneCore::backupArguments(const CloudBackup& task) {
    QStringList args{QStringLiteral("backup")};
    args << task.files;
    args << QStringLiteral("--json");
    return args;
}

QStringList KestruneCore::restoreArguments(const CloudRetore& task) {
    return {QStringLiteral("restore"), task.snapshotId, QStringLiteral("--target"), task.path,
            QStringLiteral("--json")};
}

void KestruneCore::backup(std::shared_ptr<CloudBackup> task, QObject* context,
                          std::function<void()> done) {
    // The files come from the picker as absolute paths; anything else could
    // be read by restic as one of its options.
    for (const QString& file : task->files) {
        if (!file.startsWith(QLatin1Char('/'))) {
            refuse(task, QStringLiteral("Not an absolute path: ") + file, context, std::move(done));
            return;
        }
    }
    runRestic(Run::Backup, task, backupArguments(*task), resticEnvironment(task->repo), context,
              std::move(done));
}

void KestruneCore::restore(std::shared_ptr<CloudRetore> task, const Repository& repository,
                           QObject* context, std::function<void()> done) {
    if (!isSnapshotId(task->snapshotId)) {
        refuse(task, QStringLiteral("\"%1\" is not a snapshot id").arg(task->snapshotId), context,
               std::move(done));
        return;
    }
    runRestic(Run::Restore, task, restoreArguments(*task), resticEnvironment(repository), context,
              std::move(done));
}
