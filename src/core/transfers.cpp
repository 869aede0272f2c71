#include "core/kestrune_core.h"
#include "core/transfer_log.h"

#include "utils/console.h"
#include "utils/logger.h"
#include "utils/path_utils.h"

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
    TaskRuns::shared().start(task->uuid, TaskRuns::Record::of(task), {rclonePath, args}, context,
                             std::move(plug), std::move(done));
}

TaskRuns& KestruneCore::activeProcesses() {
    return TaskRuns::shared();
}

bool KestruneCore::cancelTask(const QString& uuid) {
    return TaskRuns::shared().cancel(uuid);
}
