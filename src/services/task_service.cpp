#include "services/task_service.h"

#include "core/kestrune_core.h"
#include "services/store_errors.h"

#include <QUuid>

TaskService::TaskService(std::shared_ptr<GlobalStateController> controller)
    : m_controller(std::move(controller)) {
    GlobalStateController* c = m_controller.get();
    connect(c, &GlobalStateController::storeFailed, this, &TaskService::storeFailed);
    connect(c, &GlobalStateController::transferEnded, this, &TaskService::transferEnded);
    connect(c, &GlobalStateController::backupEnded, this, &TaskService::backupEnded);
    connect(c, &GlobalStateController::restoreEnded, this, &TaskService::restoreEnded);
    connect(c, &GlobalStateController::maintenanceEnded, this, &TaskService::maintenanceEnded);
}

TaskService::~TaskService() = default;

const ObservableList<std::shared_ptr<CloudTask>>& TaskService::transfers() const {
    return m_controller->tasks;
}

const ObservableList<std::shared_ptr<CloudBackup>>& TaskService::backups() const {
    return m_controller->backups;
}

const ObservableList<std::shared_ptr<CloudRetore>>& TaskService::restores() const {
    return m_controller->restores;
}

const ObservableList<std::shared_ptr<MaintenanceTask>>& TaskService::maintenance() const {
    return m_controller->maintenance;
}

Observable<bool>& TaskService::hasNewTask() {
    return m_controller->hasNewTask;
}

Result<void> TaskService::started(bool ok, const QString& error) {
    if (!ok)
        return Result<void>::failure(error);
    m_controller->hasNewTask.set(true);
    return Result<void>::success();
}

Result<void> TaskService::startTransfer(std::shared_ptr<CloudTask> task) {
    StoreErrors errors(m_controller.get());
    const bool ok = m_controller->addAndRunCloudTask(std::move(task));
    return started(ok, errors.last());
}

Result<void> TaskService::startBackup(std::shared_ptr<CloudBackup> backup) {
    StoreErrors errors(m_controller.get());
    const bool ok = m_controller->addAndRunCloudBackup(std::move(backup));
    return started(ok, errors.last());
}

Result<void> TaskService::startRestore(std::shared_ptr<CloudRetore> restore,
                                       const Repository& repository) {
    StoreErrors errors(m_controller.get());
    const bool ok = m_controller->addRestoreTask(std::move(restore), repository);
    return started(ok, errors.last());
}

void TaskService::cancel(const std::shared_ptr<CloudTask>& task) {
    m_controller->cancelTask(task);
}

void TaskService::cancel(const std::shared_ptr<CloudBackup>& backup) {
    m_controller->cancelBackupTask(backup);
}

void TaskService::cancel(const std::shared_ptr<CloudRetore>& restore) {
    m_controller->cancelRestoreTask(restore);
}

void TaskService::retry(const std::shared_ptr<CloudTask>& task) {
    m_controller->retryTask(task);
}

void TaskService::retry(const std::shared_ptr<CloudBackup>& backup) {
    m_controller->retryBackupTask(backup);
}

Result<void> TaskService::retry(const std::shared_ptr<CloudRetore>& restore) {
    return Result<void>::fromError(m_controller->retryRestoreTask(restore));
}

void TaskService::remove(const std::shared_ptr<CloudTask>& task) {
    m_controller->deleteTask(task);
}

void TaskService::remove(const std::shared_ptr<CloudBackup>& backup) {
    m_controller->deleteBackupTask(backup);
}

void TaskService::remove(const std::shared_ptr<CloudRetore>& restore) {
    m_controller->deleteRestoreTask(restore);
}

Result<void> TaskService::putBack(const std::shared_ptr<CloudTask>& task) {
    StoreErrors errors(m_controller.get());
    return m_controller->reinstateTask(task) ? Result<void>::success()
                                             : Result<void>::failure(errors.last());
}

Result<void> TaskService::putBack(const std::shared_ptr<CloudBackup>& backup) {
    StoreErrors errors(m_controller.get());
    return m_controller->reinstateBackupTask(backup) ? Result<void>::success()
                                                     : Result<void>::failure(errors.last());
}

Result<void> TaskService::putBack(const std::shared_ptr<CloudRetore>& restore) {
    StoreErrors errors(m_controller.get());
    return m_controller->reinstateRestoreTask(restore) ? Result<void>::success()
                                                       : Result<void>::failure(errors.last());
}

QStringList TaskService::transferRoute(const CloudTask& task) const {
    return KestruneCore::transferArguments(task);
}

void TaskService::preview(const CloudTask& task, QObject* context,
                          std::function<void(const QList<PreviewEntry>&)> onEntries,
                          std::function<void(const Result<void>&)> done) {
    previewTransfer(
        task, context, std::move(onEntries),
        [done](const ProcessResult&, const Result<void>& previewed) { done(previewed); });
}

void TaskService::checkSides(const CloudTask& task, QObject* context,
                             std::function<void(const TransferSides&)> done) {
    checkTransferSides(task, context, std::move(done));
}

namespace {
QString newMaintenanceId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

Result<void> TaskService::startRetention(const Repository& repository, const RetentionRules& rules,
                                         const QStringList& previewedRemovals) {
    auto task = std::make_shared<MaintenanceTask>(
        newMaintenanceId(), MaintenanceTask::Kind::CleanUp, repository.uid, repository.name);
    task->rules = rules;
    task->expectedRemovals = previewedRemovals;
    StoreErrors errors(m_controller.get());
    const QString why = m_controller->addMaintenanceTask(std::move(task));
    return started(why.isEmpty(), errors.last().isEmpty() ? why : errors.last());
}

Result<void> TaskService::startCheck(const Repository& repository,
                                     const QString& readDataSubset) {
    auto task = std::make_shared<MaintenanceTask>(
        newMaintenanceId(), MaintenanceTask::Kind::Check, repository.uid, repository.name);
    task->readDataSubset = readDataSubset;
    StoreErrors errors(m_controller.get());
    const QString why = m_controller->addMaintenanceTask(std::move(task));
    return started(why.isEmpty(), errors.last().isEmpty() ? why : errors.last());
}

void TaskService::cancel(const std::shared_ptr<MaintenanceTask>& task) {
    m_controller->cancelMaintenanceTask(task);
}

Result<void> TaskService::retry(const std::shared_ptr<MaintenanceTask>& task) {
    return Result<void>::fromError(m_controller->retryMaintenanceTask(task));
}

void TaskService::remove(const std::shared_ptr<MaintenanceTask>& task) {
    m_controller->deleteMaintenanceTask(task);
}

Result<void> TaskService::putBack(const std::shared_ptr<MaintenanceTask>& task) {
    StoreErrors errors(m_controller.get());
    return m_controller->reinstateMaintenanceTask(task) ? Result<void>::success()
                                                        : Result<void>::failure(errors.last());
}
