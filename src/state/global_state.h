#pragma once

#include "core/kestrune_core.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"
#include "model/plan.h"
#include "model/remote_config.h"
#include "model/repository_health.h"
#include "state/plan_list.h"
#include "state/remote_list.h"
#include "state/repository_list.h"
#include "state/task_actions.h"
#include "statekit/guard.h"
#include "statekit/observable.h"
#include "statekit/result.h"
#include "store/box.h"
#include "system/plan_timers.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

// Everything the screens list, and the one place that adds, runs, re-runs and
// deletes tasks and repositories: the whole of four rooms, each with its
// boxes (RemoteList, RepositoryList, PlanList, and TaskActions with the
// kinds' task lists), under the names the screens use. Each change is
// written to the task store first; a change the store refuses (a full disk)
// is not made in the lists either, no run starts without its record, and
// the call answers with the refusal, which storeFailed also tells the user.
// Tasks are run through KestruneCore.
class GlobalStateController : public QObject {
    Q_OBJECT
    // The seams, each with its box; the fields and operations below are
    // their names in the whole.
    RemoteList m_remoteList;
    PlanList m_planList;
    RepositoryList m_repositoryList;

public:
    using Done = std::function<void()>;
    using Finished = std::function<void(const Result<void>& result)>;

    // Fetches the boxes, which must already be open, and reads the upkeep
    // records and tasks from them.
    GlobalStateController();

    ObservableList<RemoteConfig>& remotes = m_remoteList.remotes;
    ObservableList<std::shared_ptr<CloudTask>> tasks;
    ObservableList<std::shared_ptr<CloudBackup>> backups;
    ObservableList<std::shared_ptr<CloudRetore>> restores;
    ObservableList<Repository>& repositories = m_repositoryList.repositories;
    // Clean-ups and checks, oldest first.
    ObservableList<std::shared_ptr<MaintenanceTask>> maintenance;
    // Saved jobs with their schedules, oldest first.
    ObservableList<Plan>& plans = m_planList.plans;
    // Every plan is held back until then (ms since the epoch); -1 until the
    // user resumes them, 0 when none is held.
    Observable<int64_t>& plansPausedUntil = m_planList.plansPausedUntil;
    Box* taskBox = nullptr;
    Box*& registoryBox = m_repositoryList.registoryBox;
    Box* backupBox = nullptr;
    Box* restoreBox = nullptr;
    Box* maintenanceBox = nullptr;
    Box*& healthBox = m_repositoryList.healthBox;
    Box*& planBox = m_planList.planBox;
    Observable<bool> hasNewTask{false};
    // Why the remote list could not be read at the last reload ("" when it could).
    Observable<QString>& remoteError = m_remoteList.remoteError;
    // True while a reload has been asked for and its answer has not come
    // (see RemoteList).
    Observable<bool>& remotesLoading = m_remoteList.remotesLoading;

    void addRemotes(const QList<RemoteConfig>& list);
    RemoteConfig getRemote(int index) const;
    // Asks rclone for the list. Only the answer to the last reload is
    // taken; done runs for every reload once its answer is in.
    void reloadRemotes(Done done = {});
    // Creates a remote, then reloads the list (see RemoteList::createRemote).
    void createRemote(const QString& name, const QString& type, const RemoteParams& parameters,
                      const std::optional<QString>& provider, Finished done);
    QString remoteNameTaken(const QString& name) const;
    using SignIn = RemoteList::SignIn;
    // Adds a remote through the browser sign-in (see RemoteList).
    void createSignInRemote(const QString& name, const QString& type, QObject* context,
                            SignIn handlers);
    // Drops the remote's repositories (and their keychain items) only once
    // the remote is really gone from rclone's configuration.
    void deleteRemote(const QString& name, Finished done = {});
    // The repositories kept on the remote of that name, which deleteRemote
    // forgets with it.
    QList<Repository> repositoriesOn(const QString& remoteName) const;

    // Every task action over any kind (start, retry, cancel, delete,
    // reinstate) and the kinds' runners; the functions below are the names
    // of those actions for each kind. A refused change (the record could
    // not be written, the run cannot start) is the failure, in words;
    // nothing is then listed or run, and done still comes (from the event
    // loop). A run whose start cannot be recorded does not start. A cancel
    // stops a task's run, which then ends as cancelled (its end is recorded
    // as any other); false when it is not running.
    TaskActions& taskActions() { return m_taskActions; }
    const TaskActions& taskActions() const { return m_taskActions; }

    Result<void> addAndRunCloudTask(std::shared_ptr<CloudTask> task, Done done = {});
    Result<void> retryTask(std::shared_ptr<CloudTask> task, Done done = {});
    // A transfer a guard held back: recorded and listed as a run that ended
    // at once, finished with warnings, with why (in words) as what it left
    // out.
    Result<void> addHeldBackTask(std::shared_ptr<CloudTask> task, const QString& why);
    bool cancelTask(const std::shared_ptr<CloudTask>& task);
    Result<void> deleteTask(const std::shared_ptr<CloudTask>& task);

    Result<void> addAndRunCloudBackup(std::shared_ptr<CloudBackup> backup, Done done = {});
    Result<void> retryBackupTask(std::shared_ptr<CloudBackup> backup, Done done = {});
    bool cancelBackupTask(const std::shared_ptr<CloudBackup>& backup);
    Result<void> deleteBackupTask(const std::shared_ptr<CloudBackup>& backup);

    Result<void> addRestoreTask(std::shared_ptr<CloudRetore> restore, const Repository& repository,
                                Done done = {});
    // Runs the restore again from the repository it names; a failure says
    // why not in words (the repository is no longer listed, or the record is
    // from before restores named theirs).
    Result<void> retryRestoreTask(std::shared_ptr<CloudRetore> restore, Done done = {});
    bool cancelRestoreTask(const std::shared_ptr<CloudRetore>& restore);
    Result<void> deleteRestoreTask(const std::shared_ptr<CloudRetore>& restore);

    // A clean-up or check of the repository task->repoUid names: recorded,
    // listed and started; a failure says why not in words.
    Result<void> addMaintenanceTask(std::shared_ptr<MaintenanceTask> task, Done done = {});
    // Runs it again (a clean-up only as the same rules and confirmed
    // removals allow: the run refuses when they no longer agree).
    Result<void> retryMaintenanceTask(std::shared_ptr<MaintenanceTask> task, Done done = {});
    bool cancelMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task);
    Result<void> deleteMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task);
    Result<void> reinstateMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task);

    // What is kept about a repository's upkeep (an empty record but for the
    // uid when nothing is).
    RepositoryHealth health(const QString& repoUid) const;
    // Writes the record; a failure in the store's words.
    Result<void> saveHealth(const RepositoryHealth& health);

    // Adds the plan, or replaces the one with its id; then tells the
    // system's scheduler (when one is set). A failure says why it was not
    // saved; a scheduler that refused leaves the plan saved and says so in
    // timerProblem.
    Result<void> savePlan(Plan plan);
    // Removes the plan's record and its timer.
    Result<void> deletePlan(const QString& planId);
    // The plan with that id, if listed.
    std::optional<Plan> plan(const QString& planId) const;
    // Holds every plan back until untilMs (-1: until resumed, 0: resume now).
    Result<void> pausePlans(int64_t untilMs);
    // Whether a plan may start now (not paused, nothing holds them all).
    bool planMayRun(const Plan& plan, int64_t nowMs) const;
    // The scheduler plans are given to; none in tests that do not ask for one.
    void setPlanTimers(std::shared_ptr<PlanTimers> timers);
    PlanTimers* planTimers() const { return m_planList.planTimers(); }
    // At start-up: the scheduler's timers follow the plans, and what it lacks
    // of each plan's goes to timerProblem (a plan whose timer is in place has
    // none there); the rest goes to the console. Then timerProblemsChanged.
    void syncPlanTimers();
    // Why the scheduler has no timer for a plan, by id ("" or missing for
    // none): from the plan's last change, or from the start-up sync since.
    QHash<QString, QString>& timerProblem = m_planList.timerProblem;

    // Undo of a delete: writes the ended task's record again and lists it at
    // its place by creation time. A failure when the store refused it or it
    // is listed already.
    Result<void> reinstateTask(const std::shared_ptr<CloudTask>& task);
    Result<void> reinstateBackupTask(const std::shared_ptr<CloudBackup>& backup);
    Result<void> reinstateRestoreTask(const std::shared_ptr<CloudRetore>& restore);

    // Records the repository; its password goes to the credential store
    // (passwordStored reports how that went). When the record cannot be
    // written the failure says why, nothing is listed or kept in the
    // credential store, and passwordStored is not called.
    Result<Repository> addRepo(const QString& name, const QString& password, const QString& path,
                               const QString& remote, Finished passwordStored = {});

    // Records every task still running as interrupted (ended, with the
    // interrupted outcome) and writes it; the quit path calls it before it
    // ends the tools.
    void recordInterrupted();
    // At start-up: backups and restores stored as running belong to an
    // earlier Kestrune that ended without recording their end.
    void settleStaleRuns();
    // Plans whose last run never recorded its end: recorded as interrupted.
    void settlePlanRuns();

    // Fills the passwords of the loaded repositories and backup tasks from the
    // credential store; done runs once every read has answered. With
    // onlyRepoUid, only that repository's (a plan run needs no other).
    void loadPasswords(Done done, const std::optional<QString>& onlyRepoUid = std::nullopt);

signals:
    // A change could not be written to the task store; message says so in
    // words for the user (the lists stay as the store has them). The call
    // that made the change answers with the same words; this tells the
    // window's bar and the headless run, which no call answers: a run's end.
    void storeFailed(const QString& message);
    // A run has ended and its outcome is recorded with the task: any kind,
    // then the kind's own signal.
    void taskEnded(const std::shared_ptr<TaskRecord>& task);
    void transferEnded(const std::shared_ptr<CloudTask>& task);
    void backupEnded(const std::shared_ptr<CloudBackup>& backup);
    void restoreEnded(const std::shared_ptr<CloudRetore>& restore);
    void maintenanceEnded(const std::shared_ptr<MaintenanceTask>& task);
    // The upkeep record of the repository changed (rules, check, size).
    void healthChanged(const QString& repoUid);
    // timerProblem holds the start-up sync's answer.
    void timerProblemsChanged();

private:
    // Gives the task list each kind's list, box and runner (task_kinds.cpp).
    void plugInTaskKinds();
    TaskActions m_taskActions;
};

// Runs the remote list command and hands the result to the registered
// controller.
void reloadRemotes(std::function<void()> done = {});
