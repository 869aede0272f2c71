#pragma once

#include "core/kestrune_core.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"
#include "model/plan.h"
#include "model/repository_health.h"
#include "model/remote_config.h"
#include "statekit/observable.h"
#include "store/box.h"
#include "system/plan_timers.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

// Everything the screens list, and the one place that adds, runs, re-runs and
// deletes tasks and repositories. Each change is written to the task store
// first; a change the store refuses (a full disk) is not made in the lists
// either, no run starts without its record, and storeFailed tells the user.
// Tasks are run through KestruneCore.
class GlobalStateController : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using DoneWithError = std::function<void(const QString& error)>;

    // Fetches the boxes, which must already be open, and reads the upkeep
    // records and tasks from them.
    GlobalStateController();

    ObservableList<RemoteConfig> remotes;
    ObservableList<std::shared_ptr<CloudTask>> tasks;
    ObservableList<std::shared_ptr<CloudBackup>> backups;
    ObservableList<std::shared_ptr<CloudRetore>> restores;
    ObservableList<Repository> repositories;
    // Clean-ups and checks, oldest first.
    ObservableList<std::shared_ptr<MaintenanceTask>> maintenance;
    // Saved jobs with their schedules, oldest first.
    ObservableList<Plan> plans;
    // Every plan is held back until then (ms since the epoch); -1 until the
    // user resumes them, 0 when none is held.
    Observable<int64_t> plansPausedUntil{0};
    Box* taskBox = nullptr;
    Box* registoryBox = nullptr;
    Box* backupBox = nullptr;
    Box* restoreBox = nullptr;
    Box* maintenanceBox = nullptr;
    Box* healthBox = nullptr;
    Box* planBox = nullptr;
    Observable<bool> hasNewTask{false};
    // Why the remote list could not be read at the last reload ("" when it could).
    Observable<QString> remoteError;
    // True while a reload has been asked for and its answer has not come:
    // the list may be stale or not read yet. Start-up sets it before the
    // window shows, since it asks rclone only once the first frame is out.
    Observable<bool> remotesLoading{false};

    void addRemotes(const QList<RemoteConfig>& list);
    RemoteConfig getRemote(int index) const;
    // Asks rclone for the list. Answers are taken in the order they were
    // asked for: one overtaken by a later answer is dropped (done still runs).
    void reloadRemotes(Done done = {});
    // Creates a remote, then reloads the list. done gets "" once the new name
    // is in rclone's list, else the reason in words (rclone's own where it
    // gave one). config create silently replaces a remote of the same name,
    // so a name rclone already lists is refused before anything is run.
    void createRemote(const QString& name, const QString& type, const RemoteParams& parameters,
                      const std::optional<QString>& provider, DoneWithError done);
    // The refusal createRemote gives for a name already in the list as last
    // read, or "" when the list does not hold it.
    QString remoteNameTaken(const QString& name) const;

    // What a browser sign-in reports to the dialog that asked for it.
    struct SignIn {
        // Asked once the name is known to be free; false starts nothing
        // (the dialog was cancelled while the list was read).
        std::function<bool()> wanted;
        // The address rclone asks the user to open, if no browser opened.
        std::function<void(const QString& link)> link;
        // Once: rclone wrote its answer, the sign-in is done.
        std::function<void()> completed;
        // Once, when it did not complete that way: "" when the remote is
        // there all the same, else why not (a name taken, a failed or
        // stopped sign-in).
        std::function<void(const QString& error)> finished;
    };
    // Adds a remote through the browser sign-in, with the same fresh check
    // of the name as createRemote. rclone writes the remote's section before
    // the browser step; a sign-in that does not complete removes it again,
    // which is always this run's own since the name was free just before.
    // The handlers run only while context lives; the clean-up runs anyway.
    void createSignInRemote(const QString& name, const QString& type, QObject* context,
                            SignIn handlers);
    // Drops the remote's repositories (and their keychain items) only once
    // the remote is really gone from rclone's configuration.
    void deleteRemote(const QString& name, DoneWithError done = {});
    // The repositories kept on the remote of that name, which deleteRemote
    // forgets with it.
    QList<Repository> repositoriesOn(const QString& remoteName) const;

    // The add functions return false when the record could not be written:
    // the task is then neither listed nor run, and done still comes (from
    // the event loop). A run whose start cannot be recorded does not start.
    // The cancel functions stop a task's run, which then ends as cancelled
    // (its end is recorded as any other); false when it is not running.
    bool addAndRunCloudTask(std::shared_ptr<CloudTask> task, Done done = {});
    void retryTask(std::shared_ptr<CloudTask> task, Done done = {});
    // A transfer a guard held back: recorded and listed as a run that ended
    // at once, finished with warnings, with why (in words) as what it left
    // out. False when the record could not be written.
    bool addHeldBackTask(std::shared_ptr<CloudTask> task, const QString& why);
    bool cancelTask(const std::shared_ptr<CloudTask>& task);
    void deleteTask(const std::shared_ptr<CloudTask>& task);

    bool addAndRunCloudBackup(std::shared_ptr<CloudBackup> backup, Done done = {});
    void retryBackupTask(std::shared_ptr<CloudBackup> backup, Done done = {});
    bool cancelBackupTask(const std::shared_ptr<CloudBackup>& backup);
    void deleteBackupTask(const std::shared_ptr<CloudBackup>& backup);

    bool addRestoreTask(std::shared_ptr<CloudRetore> restore, const Repository& repository,
                        Done done = {});
    // Runs the restore again from the repository it names; "" when it
    // started, else why not in words (the repository is no longer listed, or
    // the record is from before restores named theirs).
    QString retryRestoreTask(std::shared_ptr<CloudRetore> restore, Done done = {});
    bool cancelRestoreTask(const std::shared_ptr<CloudRetore>& restore);
    void deleteRestoreTask(const std::shared_ptr<CloudRetore>& restore);

    // A clean-up or check of the repository task->repoUid names: recorded,
    // listed and started. "" when it started, else why not in words.
    QString addMaintenanceTask(std::shared_ptr<MaintenanceTask> task, Done done = {});
    // Runs it again (a clean-up only as the same rules and confirmed
    // removals allow: the run refuses when they no longer agree).
    QString retryMaintenanceTask(std::shared_ptr<MaintenanceTask> task, Done done = {});
    bool cancelMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task);
    void deleteMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task);
    bool reinstateMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task);

    // What is kept about a repository's upkeep (an empty record but for the
    // uid when nothing is).
    RepositoryHealth health(const QString& repoUid) const;
    // Writes the record; false when the store refused it (storeFailed says why).
    bool saveHealth(const RepositoryHealth& health);

    // Adds the plan, or replaces the one with its id; then tells the
    // system's scheduler (when one is set). "" when it was saved, else why
    // not in words; a scheduler that refused leaves the plan saved and
    // says so in timerProblem.
    QString savePlan(Plan plan);
    // Removes the plan's record and its timer. "" or why not.
    QString deletePlan(const QString& planId);
    // The plan with that id, if listed.
    std::optional<Plan> plan(const QString& planId) const;
    // Holds every plan back until untilMs (-1: until resumed, 0: resume now).
    bool pausePlans(int64_t untilMs);
    // Whether a plan may start now (not paused, nothing holds them all).
    bool planMayRun(const Plan& plan, int64_t nowMs) const;
    // The scheduler plans are given to; none in tests that do not ask for one.
    void setPlanTimers(std::shared_ptr<PlanTimers> timers);
    PlanTimers* planTimers() const { return m_planTimers.get(); }
    // At start-up: the scheduler's timers follow the plans, and what it lacks
    // of each plan's goes to timerProblem (a plan whose timer is in place has
    // none there); the rest goes to the console. Then timerProblemsChanged.
    void syncPlanTimers();
    // Why the scheduler has no timer for a plan, by id ("" or missing for
    // none): from the plan's last change, or from the start-up sync since.
    QHash<QString, QString> timerProblem;

    // Undo of a delete: writes the ended task's record again and lists it at
    // its place by creation time. False when the store refused it
    // (storeFailed says why) or it is listed already.
    bool reinstateTask(const std::shared_ptr<CloudTask>& task);
    bool reinstateBackupTask(const std::shared_ptr<CloudBackup>& backup);
    bool reinstateRestoreTask(const std::shared_ptr<CloudRetore>& restore);

    // Records the repository; its password goes to the credential store
    // (passwordStored reports how that went). When the record cannot be
    // written the result has an empty uid, nothing is listed or kept in the
    // credential store, and passwordStored is not called.
    Repository addRepo(const QString& name, const QString& password, const QString& path,
                       const QString& remote, DoneWithError passwordStored = {});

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
    // words for the user (the lists stay as the store has them).
    void storeFailed(const QString& message);
    // A run has ended and its outcome is recorded with the task.
    void transferEnded(const std::shared_ptr<CloudTask>& task);
    void backupEnded(const std::shared_ptr<CloudBackup>& backup);
    void restoreEnded(const std::shared_ptr<CloudRetore>& restore);
    void maintenanceEnded(const std::shared_ptr<MaintenanceTask>& task);
    // The upkeep record of the repository changed (rules, check, size).
    void healthChanged(const QString& repoUid);
    // timerProblem holds the start-up sync's answer.
    void timerProblemsChanged();

private:
    // The end of a check becomes the repository's last check.
    void recordCheck(const MaintenanceTask& task);
    QHash<QString, RepositoryHealth> m_health;
    std::shared_ptr<PlanTimers> m_planTimers;
    quint64 m_remoteReloadsAsked = 0;
    quint64 m_remoteReloadTaken = 0;
    // Reads rclone's list afresh; done gets "" when name is free in it, else
    // why it cannot be used (taken, or the list could not be read).
    void checkNameFree(const QString& name, DoneWithError done);
    // Removes what a failed creation left under name (it was free before),
    // then reloads the list.
    void removeLeftover(const QString& name, Done done);
    void announceEnd(const std::shared_ptr<CloudTask>& t) { emit transferEnded(t); }
    void announceEnd(const std::shared_ptr<CloudBackup>& b) { emit backupEnded(b); }
    void announceEnd(const std::shared_ptr<CloudRetore>& r) { emit restoreEnded(r); }
    void announceEnd(const std::shared_ptr<MaintenanceTask>& m) { emit maintenanceEnded(m); }
    // False when the run did not start (already running, or its start could
    // not be recorded).
    template <typename Task, typename Runner>
    bool runAndStore(std::shared_ptr<Task> task, Box* box, const QString& key, Runner run,
                     Done done);
    // Both report a failure to the user as "<failure>: <reason>".
    bool write(Box* box, const QString& key, const Json& value, const QString& failure);
    template <typename Task>
    bool reinstate(ObservableList<std::shared_ptr<Task>>& list, const std::shared_ptr<Task>& task,
                   Box* box, const QString& key);
    bool erase(Box* box, const QString& key, const QString& failure);
};

// Runs the remote list command and hands the result to the registered
// controller.
void reloadRemotes(std::function<void()> done = {});
