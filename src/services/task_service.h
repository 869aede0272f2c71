#pragma once

#include "core/transfer_preview.h"
#include "core/transfer_sides.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"
#include "model/repository_health.h"
#include "state/global_state.h"
#include "statekit/observable.h"
#include "statekit/result.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The pages' one way to tasks: the lists, starting a transfer, backup or
// restore, and every action on a task (cancel, retry, delete). Starting one
// raises the "new task" mark of the navigation. Virtual so that a page test
// can put a stand-in in its place where the page's own logic is what it checks.
class TaskService : public QObject {
    Q_OBJECT
public:
    explicit TaskService(std::shared_ptr<GlobalStateController> controller);
    ~TaskService() override;

    const ObservableList<std::shared_ptr<CloudTask>>& transfers() const;
    const ObservableList<std::shared_ptr<CloudBackup>>& backups() const;
    const ObservableList<std::shared_ptr<CloudRetore>>& restores() const;
    // Clean-ups and checks of repositories.
    const ObservableList<std::shared_ptr<MaintenanceTask>>& maintenance() const;
    // Set when a task was started since the task list was last opened.
    Observable<bool>& hasNewTask();

    // The list of any kind of task, by its record type, oldest first.
    template <typename Task> const ObservableList<std::shared_ptr<Task>>& list() const {
        return *m_controller->taskActions().listOf<Task>();
    }

    // Each records the task and starts it; a failure (the record could not be
    // written) starts nothing and gives the store's words. start: any kind
    // whose runner needs nothing more than its record.
    virtual Result<void> start(std::shared_ptr<TaskRecord> task);
    virtual Result<void> startTransfer(std::shared_ptr<CloudTask> task);
    virtual Result<void> startBackup(std::shared_ptr<CloudBackup> backup);
    virtual Result<void> startRestore(std::shared_ptr<CloudRetore> restore,
                                      const Repository& repository);

    // A clean-up of the repository: forget by the rules, then prune, as one
    // task. previewedRemovals are the full ids of the snapshots the preview
    // the user confirmed removes; the run forgets nothing unless restic's
    // fresh answer is exactly these.
    virtual Result<void> startRetention(const Repository& repository, const RetentionRules& rules,
                                        const QStringList& previewedRemovals);
    // A check of the repository; readDataSubset ("10%", "" for none) is how
    // much of the data restic reads back.
    virtual Result<void> startCheck(const Repository& repository, const QString& readDataSubset);

    // The one set of actions on a task of any kind. A cancel stops its run,
    // which ends as cancelled. A retry runs it again as its kind does (a
    // restore from the repository it names); a failure says why it could
    // not. Remove forgets it; putBack is the undo of a remove, writing the
    // record again and listing it at its place. A failure gives the store's
    // words.
    virtual void cancel(const std::shared_ptr<TaskRecord>& task);
    virtual Result<void> retry(const std::shared_ptr<TaskRecord>& task);
    virtual Result<void> remove(const std::shared_ptr<TaskRecord>& task);
    virtual Result<void> putBack(const std::shared_ptr<TaskRecord>& task);
    // Whether the task is in its kind's list.
    bool isListed(const std::shared_ptr<TaskRecord>& task) const;

    // rclone's verb, source and destination for the transfer.
    virtual QStringList transferRoute(const CloudTask& task) const;
    // A dry run of the transfer: onEntries gets what it would do in batches,
    // done how it ended (rclone's error for a failure). Deleting context
    // stops it.
    virtual void preview(const CloudTask& task, QObject* context,
                         std::function<void(const QList<PreviewEntry>&)> onEntries,
                         std::function<void(const Result<void>&)> done);

    // Whether a move or sync of task would start from a source with no
    // files while its target holds some (an unplugged drive).
    virtual void checkSides(const CloudTask& task, QObject* context,
                            std::function<void(const TransferSides&)> done);

signals:
    // A change could not be written to the task store (see the controller).
    void storeFailed(const QString& message);
    // A run has ended and its outcome is recorded with the task: any kind,
    // then the kind's own signal.
    void taskEnded(const std::shared_ptr<TaskRecord>& task);
    void transferEnded(const std::shared_ptr<CloudTask>& task);
    void backupEnded(const std::shared_ptr<CloudBackup>& backup);
    void restoreEnded(const std::shared_ptr<CloudRetore>& restore);
    void maintenanceEnded(const std::shared_ptr<MaintenanceTask>& task);

protected:
    // Raises the new-task mark for a start that went through.
    Result<void> started(Result<void> start);
    std::shared_ptr<GlobalStateController> m_controller;
};
