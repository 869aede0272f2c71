#include "core/kestrune_core.h"
#include "core/restic_output.h"

#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

using Run = ResticRun;

// Running backups and restores by task id, and the ones the user stopped.
QHash<QString, QPointer<ToolRun>>& resticRuns() {
    static QHash<QString, QPointer<ToolRun>> runs;
    return runs;
}
QSet<QString>& cancelledResticTasks() {
    static QSet<QString> ids;
    return ids;
}

template <typename Task>
void runRestic(Run kind, std::shared_ptr<Task> task, const QString& id, const QStringList& args,
               const EnvAdditions& env, QObject* context, std::function<void()> done) {
    KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));
    consoleLine(QStringLiteral("bin path is  ") + KestruneCore::binPath);
    task->exitCode.reset();
    task->lastError.clear();

    auto reader = std::make_shared<ResticOutput<Task>>(kind, task);
    ToolHandlers handlers;
    handlers.output = [reader](const QString& piece) { reader->output(piece); };
    handlers.error = [reader](const QString& piece) { reader->error(piece); };
    auto self = std::make_shared<QPointer<ToolRun>>();
    handlers.ended = [task, reader, id, self, done = std::move(done)](const ProcessResult& r) {
        if (resticRuns().value(id) == *self)
            resticRuns().remove(id);
        const bool cancelled = cancelledResticTasks().remove(id);
        if (!r.started()) {
            consoleLine(r.startError);
            task->lastError = r.startError;
        } else {
            reader->finish();
            consoleLine(QStringLiteral("Process exited with code ") + QString::number(r.exitCode));
            task->exitCode = r.exitCode;
            // A run that finished before the stop reached it did its work:
            // its snapshot is written, so it is not reported as cancelled.
            if (cancelled && r.exitCode != 0) {
                task->exitCode = kCancelledExitCode;
                task->lastError.clear();
            } else if (r.exitCode != 0 && task->lastError.isEmpty()) {
                task->lastError = endedText(QStringLiteral("restic"), r.exitCode);
            }
        }
        if (done)
            done();
    };
    cancelledResticTasks().remove(id);
    *self = ToolRun::start({KestruneCore::resticPath, args, env}, context, std::move(handlers));
    resticRuns().insert(id, *self);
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

bool KestruneCore::cancelResticTask(const QString& id) {
    const QPointer<ToolRun> run = resticRuns().value(id);
    if (!run) {
        consoleLine(QStringLiteral("No active process found for task ") + id + QLatin1Char('.'));
        return false;
    }
    cancelledResticTasks().insert(id);
    run->interrupt(kResticGraceMs);
    consoleLine(QStringLiteral("Task ") + id + QStringLiteral(" has been canceled."));
    return true;
}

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
    runRestic(Run::Backup, task, task->backupId, backupArguments(*task),
              resticEnvironment(task->repo), context, std::move(done));
}

void KestruneCore::restore(std::shared_ptr<CloudRetore> task, const Repository& repository,
                           QObject* context, std::function<void()> done) {
    if (!isSnapshotId(task->snapshotId)) {
        refuse(task, QStringLiteral("\"%1\" is not a snapshot id").arg(task->snapshotId), context,
               std::move(done));
        return;
    }
    runRestic(Run::Restore, task, task->restoreId, restoreArguments(*task),
              resticEnvironment(repository), context, std::move(done));
}
