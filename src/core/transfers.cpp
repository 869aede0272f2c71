#include "kestrune_core.h"
#include "transfer_log.h"

#include "console.h"
#include "logger.h"
#include "path_utils.h"

#include <QFileInfo>

#include <csignal>

QHash<QString, QPointer<StreamingProcess>>& KestruneCore::activeProcesses() {
    static QHash<QString, QPointer<StreamingProcess>> table;
    return table;
}

namespace {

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
    if (isFilePath(src))
        return dest;
    QString inside;
    const QStringList parts = src.split(QLatin1Char(':'));
    if (parts.size() == 2) {
        inside = parts.at(1);
        consoleLine(QStringLiteral("paths ") + inside);
        consoleLine(QStringLiteral("paths [") + parts.join(QStringLiteral(", ")) +
                    QLatin1Char(']'));
    }
    return dest + QLatin1Char('/') + baseName(inside);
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
    for (const QString& rule : task.filters)
        args << QStringLiteral("--filter") << rule;
    return args;
}

void KestruneCore::migrate(std::shared_ptr<CloudTask> task, QObject* context,
                           std::function<void()> done) {
    const QStringList args = transferArguments(*task);
    KsLogger::instance().logInfo(QStringLiteral("执行的命令: ") + rclonePath + QLatin1Char(' ') +
                                 args.join(QLatin1Char(' ')));
    task->exitCode.reset();
    task->lastError.clear();

    auto complete = whileAlive(context, std::move(done));

    auto* process = new StreamingProcess;
    auto log = std::make_shared<TransferLogReader>(task);
    const QString uuid = task->uuid;
    QObject::connect(process, &StreamingProcess::standardOutput, process, [](const QString& chunk) {
        consoleLine(QStringLiteral("stdout: ") + chunk);
        KsLogger::instance().logInfo(QStringLiteral("stdout: ") + chunk);
    });
    QObject::connect(process, &StreamingProcess::standardError, process,
                     [log](const QString& chunk) { log->piece(chunk); });
    QObject::connect(process, &StreamingProcess::startFailed, process,
                     [task, uuid, complete, process](const QString& error) {
                         consoleLine(error);
                         if (activeProcesses().value(uuid) == process)
                             activeProcesses().remove(uuid);
                         task->lastError = error;
                         complete();
                     });
    QObject::connect(
        process, &StreamingProcess::finished, process,
        [task, uuid, log, complete, process](int code) {
            log->finish();
            consoleLine(QStringLiteral("Process exited with code ") + QString::number(code));
            if (activeProcesses().value(uuid) == process)
                activeProcesses().remove(uuid);
            task->exitCode = code;
            if (process->property("cancelled").toBool()) {
                task->exitCode = kCancelledExitCode;
                task->lastError.clear();
            } else if (code != 0 && task->lastError.isEmpty()) {
                task->lastError = code < 0
                                      ? QStringLiteral("rclone was stopped by signal %1").arg(-code)
                                      : QStringLiteral("rclone ended with code %1").arg(code);
            }
            complete();
        });
    activeProcesses().insert(uuid, process);
    process->start(rclonePath, args);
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
    StreamingProcess* process = it.value();
    process->setProperty("cancelled", true);
    process->terminate();
    table.erase(it);
    consoleLine(QStringLiteral("Task ") + uuid + QStringLiteral(" has been canceled."));
}
