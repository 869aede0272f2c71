#include "core/kestrune_core.h"
#include "core/transfer_log.h"
#include "core/transfer_sides.h"

#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"
#include "utils/path_utils.h"

#include <QDateTime>
#include <QFileInfo>

#include <csignal>

QString KestruneCore::transferDestination(const QString& src, const QString& dest) {
    if (!isFilePath(src) && !src.startsWith(QLatin1Char('/')))
        consoleLine(QStringLiteral("paths ") + pathInside(src));
    return ::transferDestination(src, dest);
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
    args << filterArguments(task);
    // What the run deletes or overwrites goes aside, into a folder on the
    // same remote that the filter above keeps out of the transfer.
    if (task.guards.keepAside && !task.guards.keptAsideIn.isEmpty())
        args << QStringLiteral("--backup-dir") << task.guards.keptAsideIn;
    if (task.type == 2 && task.guards.maxDelete >= 0)
        args << QStringLiteral("--max-delete") << QString::number(task.guards.maxDelete);
    return args;
}

void KestruneCore::migrate(std::shared_ptr<CloudTask> task, QObject* context,
                           std::function<void()> done) {
    // Each run keeps its files aside in a folder of its own, so that a
    // second run never overwrites what the first kept.
    task->guards.keptAsideIn =
        task->guards.keepAside ? keepAsideFolder(*task, QDateTime::currentDateTime()) : QString();
    task->guards.keptAside = 0;
    if (task->guards.keepAside) {
        done = whileAlive(context, [task, context, done = std::move(done)] {
            countFiles(task->guards.keptAsideIn, context, [task, done](const Result<qint64>& n) {
                task->guards.keptAside = n ? n.value() : 0;
                if (done)
                    done();
            });
        });
    }
    const QStringList args = transferArguments(*task);

    // What the server did is counted afresh for each run, as the statistics are.
    task->work = TransferWork::forNewRun();
    auto log = std::make_shared<TransferLogReader>(task);
    TaskRuns::Plug plug;
    plug.tool = QStringLiteral("rclone");
    plug.output = [](const QString& chunk) {
        consoleLine(QStringLiteral("stdout: ") + chunk);
        KsLogger::instance().logInfo(QStringLiteral("stdout: ") + chunk);
    };
    plug.error = [log](const QString& chunk) { log->piece(chunk); };
    plug.finish = [log] { log->finish(); };
    // rclone exits 0 only when its last attempt had no error; an error
    // logged by an earlier attempt was retried away, and kept it would read
    // as a warning: there are no warnings to keep.
    TaskRuns::shared().start(
        task->uuid, TaskRuns::Record::of(task),
        ToolCommand(rclonePath, args).logged(ToolCommand::Log::ProgramAndArguments), context,
        std::move(plug), std::move(done));
}

TaskRuns& KestruneCore::activeProcesses() {
    return TaskRuns::shared();
}

bool KestruneCore::cancelTask(const QString& uuid) {
    return TaskRuns::shared().cancel(uuid);
}
