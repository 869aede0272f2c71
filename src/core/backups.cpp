#include "core/kestrune_core.h"
#include "core/restic_output.h"

#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

using Run = ResticRun;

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
                task->lastError = endedText(QStringLiteral("restic"), r.exitCode);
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
