/*
 * Registers the four kinds of task with the shared task actions, once each for transfers, backups,
 * restores and maintenance. A kind is a runner filled in step by step, then moved into addKind
 * beside its list and its box, so it has to be complete before that call. At a start, prepare
 * turns the record into a closure that later calls into the core with the controller and the ended
 * callback. Restores and maintenance look their repository up at that moment and can be refused
 * there.
 */
#include "state/global_state.h"

#include "core/kestrune_core.h"

// Every kind of task the task list runs: its list, its box and its runner.
// A new kind is a record, a runner in core and a card, plugged in here.
void GlobalStateController::plugInTaskKinds() {
    using Run = TaskRunner::Run;
    using Done = TaskRunner::Done;
    // restic reports its totals per run: a new run starts from nothing.
    auto freshResticProgress = [](auto* kind) {
        using Task = std::remove_pointer_t<decltype(kind)>;
        // The argument passed in is a null pointer that only carries the record type; it is not
        // dereferenced. The cast holds because each kind's runner is given records of its own
        // type.
        return [](TaskRecord& record) -> std::function<void()> {
            auto& task = static_cast<Task&>(record);
            // Copied before the reset, so the last run's figures are still there when a start is
            // refused.
            const ResticProgress lastRun = task.stats;
            task.setStats(ResticProgress{});
            // Holds the record by reference and does not keep it alive: call it only while the
            // task still exists.
            return [&task, lastRun] { task.setStats(lastRun); };
        };
    };

    TaskRunner transfer;
    transfer.prepare = [this](const std::shared_ptr<TaskRecord>& record) {
        auto task = std::static_pointer_cast<CloudTask>(record);
        // The closure shares ownership of the task, so the record outlives its removal from the
        // list while the run is held.
        return Result<Run>::success(
            [this, task](Done ended) { KestruneCore::migrate(task, this, ended); });
    };
    transfer.cancel = [](const TaskRecord& t) { return KestruneCore::cancelTask(t.taskId()); };
    // A transfer's record keeps the status it was made with.
    transfer.settlesStaleRuns = false;
    m_taskActions.addKind(tasks, taskBox, std::move(transfer));

    TaskRunner backup;
    backup.prepare = [this](const std::shared_ptr<TaskRecord>& record) {
        auto task = std::static_pointer_cast<CloudBackup>(record);
        return Result<Run>::success(
            [this, task](Done ended) { KestruneCore::backup(task, this, ended); });
    };
    backup.cancel = [](const TaskRecord& t) { return KestruneCore::cancelResticTask(t.taskId()); };
    backup.freshProgress = freshResticProgress(static_cast<CloudBackup*>(nullptr));
    m_taskActions.addKind(backups, backupBox, std::move(backup));

    TaskRunner restore;
    // Again from the repository it names.
    restore.prepare = [this](const std::shared_ptr<TaskRecord>& record) {
        auto task = std::static_pointer_cast<CloudRetore>(record);
        const std::optional<Repository> repository =
            m_repositoryList.listedRepository(task->repoUid);
        // Answered ahead of the missing repository, so a restore without a uid is told to start
        // from the repository's page and not that a repository has left the list.
        if (task->repoUid.isEmpty())
            return Result<Run>::failure(
                QStringLiteral("This restore does not say which repository it came from. "
                               "Start it again from the repository's page."));
        if (!repository)
            return Result<Run>::failure(
                QStringLiteral("The repository %1 is no longer in the list.").arg(task->repoName));
        // The repository is copied into the run: a later change to the list does not alter a run
        // already prepared.
        return Result<Run>::success([this, task, repo = *repository](Done ended) {
            KestruneCore::restore(task, repo, this, ended);
        });
    };
    restore.cancel = [](const TaskRecord& t) { return KestruneCore::cancelResticTask(t.taskId()); };
    restore.freshProgress = freshResticProgress(static_cast<CloudRetore*>(nullptr));
    restore.notStartedAgain = QStringLiteral("The restore could not be started again.");
    m_taskActions.addKind(restores, restoreBox, std::move(restore));

    TaskRunner upkeep;
    upkeep.prepare = [this](const std::shared_ptr<TaskRecord>& record) {
        auto task = std::static_pointer_cast<MaintenanceTask>(record);
        const std::optional<Repository> repository =
            m_repositoryList.listedRepository(task->repoUid);
        if (!repository)
            return Result<Run>::failure(
                QStringLiteral("The repository %1 is no longer in the list.").arg(task->repoName));
        return Result<Run>::success([this, task, repo = *repository](Done ended) {
            KestruneCore::runMaintenance(task, repo, this, [this, task, ended] {
                // A check is handed to the repository list before ended() is called, so whatever
                // follows the end of the run comes after it. Other kinds of maintenance go
                // straight to ended().
                if (task->kind == MaintenanceTask::Kind::Check)
                    m_repositoryList.recordCheck(*task);
                ended();
            });
        });
    };
    upkeep.cancel = [](const TaskRecord& t) { return KestruneCore::cancelMaintenance(t.taskId()); };
    m_taskActions.addKind(maintenance, maintenanceBox, std::move(upkeep));
}
