#include "core/kestrune_core.h"
#include "core/transfer_log.h"

#include "utils/console.h"
#include "utils/logger.h"
#include "utils/path_utils.h"

#include <QFileInfo>
#include <QSet>

#include <csignal>

QHash<QString, QPointer<ToolRun>>& KestruneCore::activeProcesses() {
    static QHash<QString, QPointer<ToolRun>> table;
    return table;
}

namespace {

// Tasks whose run the user asked to stop; their end is recorded as cancelled.
QSet<QString>& cancelledTasks() {
    static QSet<QString> uuids;
    return uuids;
}

QString baseName(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return {};
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QString KestruneCore::transferDestination(const QString& src, const QString& dest) {
    // A file goes into the target folder as it is.
    if (isFilePath(src))
        return dest;
    // A folder of a remote goes into a folder of its own name, so that a
    // sync mirrors it there and leaves the target's other files alone. The
    // root of a remote and a local folder pour their contents into dest.
    QString name;
    if (!src.startsWith(QLatin1Char('/'))) {
        const QString inside = pathInside(src);
        consoleLine(QStringLiteral("paths ") + inside);
        name = baseName(inside);
    }
    if (name.isEmpty())
        return endsAtFolderMark(dest) ? dest : dest + QLatin1Char('/');
    return joinLocation(dest, name);
}

QStringList KestruneCore::transferArguments(const CloudTask& task) {
    const QString verb = task.type == 0   ? QStringLiteral("copy")
                         : task.type == 1 ? QStringLiteral("move")
                                          : QStringLiteral("sync");
    QStringList args{verb,
                     task.src,
                     transferDestination(task.src, task.dest),
                     QStringLiteral("--create-empty-src-dirs"),
                     QStringLiteral("-v"),
                     QStringLiteral("--use-json-log"),
                     QStringLiteral("--stats"),
                     QStringLiteral("1s"),
                     QStringLiteral("--metadata")};
    bool includes = false;
    for (const QString& rule : task.filters) {
        args << QStringLiteral("--filter") << rule;
        includes = includes || rule.startsWith(QLatin1String("+ "));
    }
    // rclone takes every file that no rule names, so rules that say what to
    // include would otherwise restrict nothing.
    if (includes)
        args << QStringLiteral("--filter") << QStringLiteral("- **");
    return args;
}

void KestruneCore::migrate(std::shared_ptr<CloudTask> task, QObject* context,
                           std::function<void()> done) {
    const QStringList args = transferArguments(*task);
    KsLogger::instance().logInfo(QStringLiteral("执行的命令: ") + rclonePath + QLatin1Char(' ') +
                                 args.join(QLatin1Char(' ')));
    task->exitCode.reset();
    task->lastError.clear();

    auto log = std::make_shared<TransferLogReader>(task);
    const QString uuid = task->uuid;
    ToolHandlers handlers;
    handlers.output = [](const QString& chunk) {
        consoleLine(QStringLiteral("stdout: ") + chunk);
        KsLogger::instance().logInfo(QStringLiteral("stdout: ") + chunk);
    };
    handlers.error = [log](const QString& chunk) { log->piece(chunk); };
    auto self = std::make_shared<QPointer<ToolRun>>();
    handlers.ended = [task, uuid, log, self, done = std::move(done)](const ProcessResult& r) {
        if (activeProcesses().value(uuid) == *self)
            activeProcesses().remove(uuid);
        if (!r.started()) {
            consoleLine(r.startError);
            task->lastError = r.startError;
        } else {
            log->finish();
            consoleLine(QStringLiteral("Process exited with code ") + QString::number(r.exitCode));
            task->exitCode = r.exitCode;
            // A run that finished before the stop reached it did its work.
            if (cancelledTasks().remove(uuid) && r.exitCode != 0) {
                task->exitCode = kCancelledExitCode;
                task->lastError.clear();
            } else if (r.exitCode != 0 && task->lastError.isEmpty()) {
                task->lastError = endedText(QStringLiteral("rclone"), r.exitCode);
            } else if (r.exitCode == 0) {
                // rclone exits 0 only when its last attempt had no error; an
                // error logged by an earlier attempt was retried away, and
                // kept it would read as a warning.
                task->lastError.clear();
            }
        }
        if (done)
            done();
    };
    cancelledTasks().remove(uuid);
    *self = ToolRun::start({rclonePath, args}, context, std::move(handlers));
    activeProcesses().insert(uuid, *self);
}

void KestruneCore::cancelTask(const QString& uuid) {
    auto& table = activeProcesses();
    auto it = table.find(uuid);
    if (it == table.end() || it.value().isNull()) {
        if (it != table.end())
            table.erase(it);
        consoleLine(QStringLiteral("No active process found for task ") + uuid + QLatin1Char('.'));
        return;
    }
    cancelledTasks().insert(uuid);
    it.value()->terminate();
    table.erase(it);
    consoleLine(QStringLiteral("Task ") + uuid + QStringLiteral(" has been canceled."));
}
