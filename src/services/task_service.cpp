/*
 * Carries the pages' task requests to the GlobalStateController and its task actions, and passes
 * the controller's signals on under the same names. The lists stay in the controller and are given
 * out by reference, so there is no second copy to keep in step. A start goes to the controller
 * first, and its result then passes through started(), which raises the new-task mark on success;
 * cancel, retry, remove and putBack do not take that step. Clean-ups and checks are first built
 * into a MaintenanceTask here.
 */
#include "services/task_service.h"

#include "core/kestrune_core.h"

#include <QUuid>

TaskService::TaskService(std::shared_ptr<GlobalStateController> controller)
    : m_controller(std::move(controller)) {
    // Signals are joined to signals, so the order the controller emits in is kept: for an ended
    // run, taskEnded comes before the kind's own signal.
    GlobalStateController* c = m_controller.get();
    connect(c, &GlobalStateController::storeFailed, this, &TaskService::storeFailed);
    connect(c, &GlobalStateController::taskEnded, this, &TaskService::taskEnded);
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

// Writable, since this class only raises the mark: lowering it is left to the caller.
Observable<bool>& TaskService::hasNewTask() {
    return m_controller->hasNewTask;
}

// A refused start leaves the mark as it was, even when an earlier start had raised it. The result
// comes back unchanged, so a caller can wrap its whole call in this.
Result<void> TaskService::started(Result<void> start) {
    if (start)
        m_controller->hasNewTask.set(true);
    return start;
}

Result<void> TaskService::start(std::shared_ptr<TaskRecord> task) {
    return started(m_controller->taskActions().start(std::move(task)));
}

Result<void> TaskService::startTransfer(std::shared_ptr<CloudTask> task) {
    return started(m_controller->addAndRunCloudTask(std::move(task)));
}

Result<void> TaskService::startBackup(std::shared_ptr<CloudBackup> backup) {
    return started(m_controller->addAndRunCloudBackup(std::move(backup)));
}

Result<void> TaskService::startRestore(std::shared_ptr<CloudRetore> restore,
                                       const Repository& repository) {
    return started(m_controller->addRestoreTask(std::move(restore), repository));
}

void TaskService::cancel(const std::shared_ptr<TaskRecord>& task) {
    m_controller->taskActions().cancel(task);
}

// Does not pass through started(), so running a task again leaves the new-task mark alone.
Result<void> TaskService::retry(const std::shared_ptr<TaskRecord>& task) {
    return m_controller->taskActions().retry(task);
}

Result<void> TaskService::remove(const std::shared_ptr<TaskRecord>& task) {
    return m_controller->taskActions().remove(task);
}

Result<void> TaskService::putBack(const std::shared_ptr<TaskRecord>& task) {
    return m_controller->taskActions().reinstate(task);
}

// A null task counts as not listed; the test has to come first because the lookup dereferences the
// record.
bool TaskService::isListed(const std::shared_ptr<TaskRecord>& task) const {
    return task && m_controller->taskActions().isListed(*task);
}

QStringList TaskService::transferRoute(const CloudTask& task) const {
    return KestruneCore::transferArguments(task);
}

void TaskService::preview(const CloudTask& task, QObject* context,
                          std::function<void(const QList<PreviewEntry>&)> onEntries,
                          std::function<void(const Result<void>&)> done) {
    // Only the Result reaches the caller, the process result is dropped. done is called without a
    // check, so it must hold a function.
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
    // Rules and confirmed removals must be on the task before addMaintenanceTask, which records
    // and starts it; a later change would miss that first record.
    task->rules = rules;
    task->expectedRemovals = previewedRemovals;
    return started(m_controller->addMaintenanceTask(std::move(task)));
}

Result<void> TaskService::startCheck(const Repository& repository, const QString& readDataSubset) {
    auto task = std::make_shared<MaintenanceTask>(newMaintenanceId(), MaintenanceTask::Kind::Check,
                                                  repository.uid, repository.name);
    task->readDataSubset = readDataSubset;
    return started(m_controller->addMaintenanceTask(std::move(task)));
}
