#include "state/global_state.h"

#include "core/kestrune_core.h"
#include "keychain/credential_store.h"
#include "statekit/guard.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "utils/console.h"
#include "utils/format.h"

#include <QUuid>

GlobalStateController::GlobalStateController() {
    TaskStoreManager& store = TaskStoreManager::instance();
    taskBox = store.boxNamed(QStringLiteral("cloudTaskBox"));
    registoryBox = store.boxNamed(QStringLiteral("registoryBox"));
    backupBox = store.boxNamed(QStringLiteral("backupTaskBox"));
    restoreBox = store.boxNamed(QStringLiteral("restoreTaskBox"));
    maintenanceBox = store.boxNamed(QStringLiteral("maintenanceTaskBox"));
    healthBox = store.boxNamed(QStringLiteral("repoHealthBox"));
    planBox = store.boxNamed(QStringLiteral("planBox"));
    maintenance.assign(store.getMaintenanceList());
    plans.assign(store.getPlanList());
    plansPausedUntil.set(store.plansPausedUntil());
    for (const RepositoryHealth& h : store.getHealthList())
        m_health.insert(h.repoUid, h);
}

bool GlobalStateController::write(Box* box, const QString& key, const Json& value,
                                  const QString& failure) {
    QString error;
    if (!box)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> put = box->put(key, value))
        return true;
    else
        error = put.error();
    consoleLine(QStringLiteral("Could not save %1: %2").arg(key, error));
    emit storeFailed(failure + QStringLiteral(": ") + error);
    return false;
}

bool GlobalStateController::erase(Box* box, const QString& key, const QString& failure) {
    QString error;
    if (!box)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> removed = box->remove(key))
        return true;
    else
        error = removed.error();
    consoleLine(QStringLiteral("Could not delete %1: %2").arg(key, error));
    emit storeFailed(failure + QStringLiteral(": ") + error);
    return false;
}

void GlobalStateController::addRemotes(const QList<RemoteConfig>& list) {
    remotes.assign(list);
}

RemoteConfig GlobalStateController::getRemote(int index) const {
    return remotes.at(index);
}

void GlobalStateController::reloadRemotes(Done done) {
    const quint64 asked = ++m_remoteReloadsAsked;
    remotesLoading.set(true);
    KestruneCore::listRemotes(this, [this, done, asked](const RemoteListResult& result) {
        if (asked > m_remoteReloadTaken) {
            m_remoteReloadTaken = asked;
            addRemotes(result ? result.value() : QList<RemoteConfig>{});
            remoteError.set(result.error());
            remotesLoading.set(asked < m_remoteReloadsAsked);
        }
        if (done)
            done();
    });
}

namespace {

bool listsRemote(const QList<RemoteConfig>& list, const QString& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const RemoteConfig& rc) { return rc.remote == name; });
}

QString nameTakenText(const QString& name) {
    return QStringLiteral("A remote named \"%1\" already exists. Choose another name.").arg(name);
}

} // namespace

QString GlobalStateController::remoteNameTaken(const QString& name) const {
    return listsRemote(remotes.items(), name) ? nameTakenText(name) : QString();
}

void GlobalStateController::checkNameFree(const QString& name, DoneWithError done) {
    KestruneCore::listRemotes(this, [name, done](const RemoteListResult& before) {
        if (!before)
            done(before.error());
        else
            done(listsRemote(before.value(), name) ? nameTakenText(name) : QString());
    });
}

void GlobalStateController::removeLeftover(const QString& name, Done done) {
    KestruneCore::removeRemote(name, this,
                               [this, done](const Result<void>&) { reloadRemotes(done); });
}

void GlobalStateController::createRemote(const QString& name, const QString& type,
                                         const RemoteParams& parameters,
                                         const std::optional<QString>& provider,
                                         DoneWithError done) {
    checkNameFree(name, [=, this](const QString& problem) {
        if (!problem.isEmpty()) {
            done(problem);
            return;
        }
        KestruneCore::addRemote(
            name, type, parameters, provider, this, [=, this](const Result<void>& added) {
                if (added) {
                    reloadRemotes([=, this] {
                        done(listsRemote(remotes.items(), name)
                                 ? QString()
                                 : QStringLiteral("rclone did not create the remote."));
                    });
                    return;
                }
                // rclone can fail half-way and leave a remote it could not
                // finish (a sign-in token it could not read); the name was
                // free before, so what is there now is that leftover.
                removeLeftover(name, [=] { done(KestruneCore::rcloneErrorText(added.error())); });
            });
    });
}

void GlobalStateController::createSignInRemote(const QString& name, const QString& type,
                                               QObject* context, SignIn handlers) {
    QPointer<QObject> receiver(context);
    const bool hasReceiver = context != nullptr;
    auto alive = [receiver, hasReceiver] { return !hasReceiver || receiver; };
    auto finished = [alive, handlers](const QString& error) {
        if (alive() && handlers.finished)
            handlers.finished(error);
    };
    // config create would silently replace a remote of this name, and a
    // sign-in that then fails would delete it.
    checkNameFree(name, [=, this](const QString& problem) {
        if (!problem.isEmpty()) {
            finished(problem);
            return;
        }
        if (!alive() || (handlers.wanted && !handlers.wanted()))
            return;
        auto completedOnce = std::make_shared<bool>(false);
        auto onOutput = [=, this] {
            if (*completedOnce)
                return;
            *completedOnce = true;
            reloadRemotes();
            if (alive() && handlers.completed)
                handlers.completed();
        };
        // What rclone said, for the reason of a sign-in that failed.
        auto said = std::make_shared<QString>();
        auto onErrorPiece = [=](const QString& piece) {
            if (said->size() < 64 * 1024)
                *said += piece;
            const QString link = KestruneCore::signInLink(piece);
            if (!link.isEmpty() && alive() && handlers.link)
                handlers.link(link);
        };
        QPointer<GlobalStateController> self(this);
        auto onEnded = [=](const ProcessResult& run) {
            if (*completedOnce || !self)
                return;
            if (run.ok()) {
                self->reloadRemotes([=] {
                    finished(self && listsRemote(self->remotes.items(), name)
                                 ? QString()
                                 : QStringLiteral("The sign-in ended before it was completed."));
                });
                return;
            }
            // Stopped by a signal (a Cancel, a later sign-in): nothing of
            // rclone's to tell.
            const QString error = !run.started()     ? run.startError
                                  : run.exitCode < 0 ? QString()
                                                     : KestruneCore::rcloneErrorText(*said);
            self->removeLeftover(name, [=] {
                finished(error.isEmpty()
                             ? QStringLiteral("The sign-in ended before it was completed.")
                             : error);
            });
        };
        KestruneCore::addOAuthRemote(name, type, onOutput, onErrorPiece, onEnded);
    });
}

void reloadRemotes(std::function<void()> done) {
    find<GlobalStateController>()->reloadRemotes(std::move(done));
}

QList<Repository> GlobalStateController::repositoriesOn(const QString& remoteName) const {
    QList<Repository> on;
    for (const Repository& repo : repositories)
        if (repo.isOnRemote(remoteName))
            on << repo;
    return on;
}

void GlobalStateController::deleteRemote(const QString& name, DoneWithError done) {
    KestruneCore::removeRemote(name, this, [this, name, done](const Result<void>& removed) {
        const QString removeError = removed.error();
        // rclone exits 0 for a name it does not know, so only its own list
        // tells whether the remote is gone.
        KestruneCore::listRemotes(this, [this, name, removeError,
                                         done](const RemoteListResult& list) {
            QString failure;
            if (!list)
                failure = list.error();
            else if (listsRemote(list.value(), name))
                failure = removeError.isEmpty()
                              ? QStringLiteral("rclone still lists the remote %1").arg(name)
                              : removeError;

            QList<Repository> collected;
            if (failure.isEmpty()) {
                for (const Repository& repo : repositories) {
                    const QStringList parts = repo.path.split(QLatin1Char(':'));
                    if (parts.size() < 3)
                        continue;
                    consoleLine(QStringLiteral("check name is ") + parts.at(1) +
                                QStringLiteral("  remote ") + name);
                }
                collected = repositoriesOn(name);
                QStringList names;
                for (const Repository& r : collected)
                    names << r.name;
                consoleLine(QStringLiteral("result is [") + names.join(QStringLiteral(", ")) +
                            QLatin1Char(']'));
                for (const Repository& repo : collected) {
                    // A record the store keeps keeps its password too.
                    if (!erase(registoryBox, repo.uid,
                               QStringLiteral("Could not delete the repository %1").arg(repo.name)))
                        continue;
                    CredentialStore::remove(repo.uid, nullptr, [uid = repo.uid](const auto& r) {
                        if (!r.ok() && r.status != CredentialStore::Status::NotFound)
                            consoleLine(QStringLiteral("Could not remove the password of %1: %2")
                                            .arg(uid, r.error));
                    });
                    const QString uid = repo.uid;
                    repositories.removeWhere([&](const Repository& r) { return r.uid == uid; });
                }
            } else {
                consoleLine(QStringLiteral("The remote %1 was not deleted: %2").arg(name, failure));
            }
            addRemotes(list ? list.value() : QList<RemoteConfig>{});
            remoteError.set(list.error());
            if (done)
                done(failure);
        });
    });
}

namespace {
void setStatus(CloudTask& t, RunStatus s) {
    t.updateTaskStatus(statusCode(s));
}
void setStatus(CloudBackup& t, RunStatus s) {
    t.updateStatus(statusCode(s));
}
void setStatus(CloudRetore& t, RunStatus s) {
    t.updateStatus(statusCode(s));
}
void setStatus(MaintenanceTask& t, RunStatus s) {
    t.updateStatus(statusCode(s));
}

// The record as it should read if Kestrune ends before the tool does: the
// run over, cut short. Written as a run starts, so that even a kill -9 or a
// crash leaves an honest record; the run's real end replaces it.
Json interruptedRecord(const CloudTask& t) {
    Json j = t.toJson(); // a transfer task keeps the status it was created with
    writeOutcome(j, kInterruptedExitCode, QString::fromLatin1(kInterruptedError));
    return j;
}
template <typename Task> Json interruptedRecord(const Task& t) {
    Json j = t.toJson();
    j["status"] = statusCode(RunStatus::Ended);
    writeOutcome(j, kInterruptedExitCode, QString::fromLatin1(kInterruptedError));
    return j;
}

template <typename Task> bool isRunning(const Task& t) {
    return ::isRunning(t.rxStatus.value());
}

QString kindOf(const CloudTask&) {
    return QStringLiteral("transfer task");
}
QString kindOf(const CloudBackup&) {
    return QStringLiteral("backup task");
}
QString kindOf(const CloudRetore&) {
    return QStringLiteral("restore task");
}
QString kindOf(const MaintenanceTask& t) {
    return t.kind == MaintenanceTask::Kind::Check ? QStringLiteral("check task")
                                                  : QStringLiteral("clean-up task");
}
template <typename Task> QString notStarted(const Task& t) {
    return QStringLiteral("Could not save the %1, so it was not started").arg(kindOf(t));
}
template <typename Task> QString notSaved(const Task& t) {
    return QStringLiteral("Could not save the %1").arg(kindOf(t));
}
template <typename Task> QString notDeleted(const Task& t) {
    return QStringLiteral("Could not delete the %1").arg(kindOf(t));
}

template <typename Task> void markInterrupted(Task& t) {
    if (t.times.startedAt && !t.times.endedAt)
        t.times.endedAt = nowMs();
    t.exitCode = kInterruptedExitCode;
    t.lastError = QString::fromLatin1(kInterruptedError);
    setStatus(t, RunStatus::Ended);
}
} // namespace

// One run of a task: running, the tool, ended, and the record written
// again, so that every run's result (a retry's too) survives a restart.
template <typename Task, typename Runner>
bool GlobalStateController::runAndStore(std::shared_ptr<Task> task, Box* box, const QString& key,
                                        Runner run, Done done) {
    // Once is enough: a second run of the same record would mix the two
    // runs' progress and outcomes.
    if (isRunning(*task)) {
        consoleLine(QStringLiteral("Task %1 is already running").arg(key));
        later(this, done);
        return false;
    }
    // No run without its record: one the store does not know of would
    // leave no trace if Kestrune ended while it ran. (The record does not
    // depend on the status set below.)
    const RunTimes before = task->times;
    task->times.startedAt = nowMs();
    task->times.endedAt.reset();
    if (!write(box, key, interruptedRecord(*task), notStarted(*task))) {
        task->times = before;
        later(this, done);
        return false;
    }
    setStatus(*task, RunStatus::Running);
    run([this, task, box, key, done] {
        task->times.endedAt = nowMs();
        setStatus(*task, RunStatus::Ended);
        // A task deleted while it ran stays deleted.
        if (box && box->contains(key))
            write(box, key, task->toJson(),
                  QStringLiteral("Could not save how the %1 ended").arg(kindOf(*task)));
        announceEnd(task);
        if (done)
            done();
    });
    return true;
}

bool GlobalStateController::addAndRunCloudTask(std::shared_ptr<CloudTask> task, Done done) {
    task->times.stampCreated();
    if (!write(taskBox, task->uuid, task->toJson(), notStarted(*task))) {
        later(this, done);
        return false;
    }
    tasks.append(task);
    retryTask(std::move(task), std::move(done));
    return true;
}

void GlobalStateController::retryTask(std::shared_ptr<CloudTask> task, Done done) {
    runAndStore(
        task, taskBox, task->uuid,
        [this, task](Done ended) { KestruneCore::migrate(task, this, ended); }, done);
}

bool GlobalStateController::addHeldBackTask(std::shared_ptr<CloudTask> task, const QString& why) {
    task->times.stampCreated();
    task->times.startedAt = task->times.endedAt = nowMs();
    task->exitCode = 0;
    task->lastError = why;
    setStatus(*task, RunStatus::Ended);
    if (!write(taskBox, task->uuid, task->toJson(), notSaved(*task)))
        return false;
    tasks.append(task);
    announceEnd(task);
    return true;
}

bool GlobalStateController::cancelTask(const std::shared_ptr<CloudTask>& task) {
    return KestruneCore::cancelTask(task->uuid);
}

void GlobalStateController::deleteTask(const std::shared_ptr<CloudTask>& task) {
    if (!erase(taskBox, task->uuid, notDeleted(*task)))
        return;
    tasks.removeWhere([&](const std::shared_ptr<CloudTask>& t) { return t == task; });
}

bool GlobalStateController::addAndRunCloudBackup(std::shared_ptr<CloudBackup> backup, Done done) {
    backup->times.stampCreated();
    if (!write(backupBox, backup->backupId, backup->toJson(), notStarted(*backup))) {
        later(this, done);
        return false;
    }
    backups.append(backup);
    retryBackupTask(std::move(backup), std::move(done));
    return true;
}

void GlobalStateController::retryBackupTask(std::shared_ptr<CloudBackup> backup, Done done) {
    // A new run counts from nothing: restic reports totals per run, and the
    // last run's would otherwise stand until the first new message.
    const bool idle = !isRunning(*backup);
    const ResticProgress lastRun = backup->stats;
    if (idle)
        backup->setStats(ResticProgress{});
    const bool started = runAndStore(
        backup, backupBox, backup->backupId,
        [this, backup](Done ended) { KestruneCore::backup(backup, this, ended); }, done);
    if (idle && !started)
        backup->setStats(lastRun); // as the store still has it
}

bool GlobalStateController::cancelBackupTask(const std::shared_ptr<CloudBackup>& backup) {
    return KestruneCore::cancelResticTask(backup->backupId);
}

void GlobalStateController::deleteBackupTask(const std::shared_ptr<CloudBackup>& backup) {
    if (!erase(backupBox, backup->backupId, notDeleted(*backup)))
        return;
    backups.removeWhere([&](const std::shared_ptr<CloudBackup>& b) { return b == backup; });
}

bool GlobalStateController::addRestoreTask(std::shared_ptr<CloudRetore> restore,
                                           const Repository& repository, Done done) {
    restore->times.stampCreated();
    restore->repoUid = repository.uid;
    restore->repoName = repository.name;
    if (!write(restoreBox, restore->restoreId, restore->toJson(), notStarted(*restore))) {
        later(this, done);
        return false;
    }
    restores.append(restore);
    runAndStore(
        restore, restoreBox, restore->restoreId,
        [this, restore, repository](Done ended) {
            KestruneCore::restore(restore, repository, this, ended);
        },
        done);
    return true;
}

QString GlobalStateController::retryRestoreTask(std::shared_ptr<CloudRetore> restore, Done done) {
    const auto repo = std::find_if(repositories.begin(), repositories.end(),
                                   [&](const Repository& r) { return r.uid == restore->repoUid; });
    if (restore->repoUid.isEmpty() || repo == repositories.end()) {
        later(this, done);
        return restore->repoUid.isEmpty()
                   ? QStringLiteral("This restore does not say which repository it came from. "
                                    "Start it again from the repository's page.")
                   : QStringLiteral("The repository %1 is no longer in the list.")
                         .arg(restore->repoName);
    }
    const Repository repository = *repo;
    // As for a backup: the new run counts from nothing.
    const bool idle = !isRunning(*restore);
    const ResticProgress lastRun = restore->stats;
    if (idle)
        restore->setStats(ResticProgress{});
    const bool started = runAndStore(
        restore, restoreBox, restore->restoreId,
        [this, restore, repository](Done ended) {
            KestruneCore::restore(restore, repository, this, ended);
        },
        done);
    if (idle && !started)
        restore->setStats(lastRun);
    return started ? QString() : QStringLiteral("The restore could not be started again.");
}

bool GlobalStateController::cancelRestoreTask(const std::shared_ptr<CloudRetore>& restore) {
    return KestruneCore::cancelResticTask(restore->restoreId);
}

void GlobalStateController::deleteRestoreTask(const std::shared_ptr<CloudRetore>& restore) {
    if (!erase(restoreBox, restore->restoreId, notDeleted(*restore)))
        return;
    restores.removeWhere([&](const std::shared_ptr<CloudRetore>& r) { return r == restore; });
}

QString GlobalStateController::addMaintenanceTask(std::shared_ptr<MaintenanceTask> task,
                                                  Done done) {
    task->times.stampCreated();
    if (!write(maintenanceBox, task->maintenanceId, task->toJson(), notStarted(*task))) {
        later(this, done);
        return notStarted(*task) + QLatin1Char('.');
    }
    maintenance.append(task);
    return retryMaintenanceTask(std::move(task), std::move(done));
}

QString GlobalStateController::retryMaintenanceTask(std::shared_ptr<MaintenanceTask> task,
                                                    Done done) {
    const auto repo = std::find_if(repositories.begin(), repositories.end(),
                                   [&](const Repository& r) { return r.uid == task->repoUid; });
    if (repo == repositories.end()) {
        later(this, done);
        return QStringLiteral("The repository %1 is no longer in the list.").arg(task->repoName);
    }
    const Repository repository = *repo;
    const bool started = runAndStore(
        task, maintenanceBox, task->maintenanceId,
        [this, task, repository](Done ended) {
            KestruneCore::runMaintenance(task, repository, this, [this, task, ended] {
                if (task->kind == MaintenanceTask::Kind::Check)
                    recordCheck(*task);
                ended();
            });
        },
        done);
    return started ? QString() : QStringLiteral("The %1 could not be started.").arg(kindOf(*task));
}

bool GlobalStateController::cancelMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task) {
    return KestruneCore::cancelMaintenance(task->maintenanceId);
}

void GlobalStateController::deleteMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task) {
    if (!erase(maintenanceBox, task->maintenanceId, notDeleted(*task)))
        return;
    maintenance.removeWhere([&](const std::shared_ptr<MaintenanceTask>& m) { return m == task; });
}

void GlobalStateController::recordCheck(const MaintenanceTask& task) {
    // A stopped check found nothing out either way: the last real one stands.
    if (task.exitCode == kCancelledExitCode)
        return;
    CheckRecord check;
    check.endedAtMs = nowMs();
    check.readDataSubset = task.readDataSubset;
    if (task.exitCode == 0) {
        check.outcome = CheckRecord::Outcome::NoErrors;
        check.text = task.result;
    } else if (task.checkErrors > 0) {
        check.outcome = CheckRecord::Outcome::Errors;
        check.text = task.result + QLatin1Char('\n') + task.lastError;
    } else {
        check.outcome = CheckRecord::Outcome::Failed;
        check.text = task.lastError;
    }
    RepositoryHealth h = health(task.repoUid);
    h.lastCheck = check;
    saveHealth(h);
}

RepositoryHealth GlobalStateController::health(const QString& repoUid) const {
    RepositoryHealth h = m_health.value(repoUid);
    h.repoUid = repoUid;
    return h;
}

bool GlobalStateController::saveHealth(const RepositoryHealth& h) {
    if (h.repoUid.isEmpty())
        return false;
    if (!write(healthBox, h.repoUid, h.toJson(),
               QStringLiteral("Could not save the repository's upkeep record")))
        return false;
    m_health.insert(h.repoUid, h);
    emit healthChanged(h.repoUid);
    return true;
}

QString GlobalStateController::savePlan(Plan plan) {
    if (plan.id.isEmpty())
        return QStringLiteral("The plan has no id.");
    if (plan.createdAt == 0)
        plan.createdAt = nowMs();
    QString error;
    if (!planBox)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> put = planBox->put(plan.id, plan.toJson()); !put)
        error = put.error().isEmpty() ? QStringLiteral("the store refused it") : put.error();
    if (!error.isEmpty()) {
        consoleLine(QStringLiteral("Could not save plan %1: %2").arg(plan.id, error));
        return QStringLiteral("Could not save the plan: ") + error;
    }
    QList<Plan> items = plans.items();
    const auto at =
        std::find_if(items.begin(), items.end(), [&](const Plan& p) { return p.id == plan.id; });
    const bool scheduleChanged = at == items.end() || at->schedule != plan.schedule ||
                                 at->paused != plan.paused || at->name != plan.name;
    if (at != items.end())
        *at = plan;
    else
        items.append(plan);
    // What the scheduler said is known before the list tells its watchers.
    if (m_planTimers && scheduleChanged)
        timerProblem.insert(plan.id, m_planTimers->install(plan).error());
    plans.assign(std::move(items));
    return {};
}

QString GlobalStateController::deletePlan(const QString& planId) {
    QString error;
    if (!planBox)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> removed = planBox->remove(planId); !removed)
        error =
            removed.error().isEmpty() ? QStringLiteral("the store refused it") : removed.error();
    if (!error.isEmpty())
        return QStringLiteral("Could not delete the plan: ") + error;
    plans.removeWhere([&](const Plan& p) { return p.id == planId; });
    timerProblem.remove(planId);
    if (m_planTimers)
        if (const Result<void> removed = m_planTimers->remove(planId); !removed)
            consoleLine(removed.error());
    return {};
}

std::optional<Plan> GlobalStateController::plan(const QString& planId) const {
    for (const Plan& p : plans)
        if (p.id == planId)
            return p;
    return std::nullopt;
}

bool GlobalStateController::pausePlans(int64_t untilMs) {
    if (!write(planBox, QString::fromLatin1(TaskStoreManager::kPlansPausedKey), Json(untilMs),
               QStringLiteral("Could not pause the plans")))
        return false;
    plansPausedUntil.set(untilMs);
    return true;
}

bool GlobalStateController::planMayRun(const Plan& p, int64_t now) const {
    if (p.paused)
        return false;
    const int64_t until = plansPausedUntil.value();
    return !(until == -1 || until > now);
}

void GlobalStateController::setPlanTimers(std::shared_ptr<PlanTimers> timers) {
    m_planTimers = std::move(timers);
}

void GlobalStateController::syncPlanTimers() {
    if (!m_planTimers)
        return;
    const PlanTimersSync found = m_planTimers->sync(plans.items());
    for (const QString& problem : found.problems)
        consoleLine(problem);
    // The scheduler was asked while events ran: only plans still listed.
    for (const Plan& p : plans) {
        const QString problem = found.planProblems.value(p.id);
        if (problem.isEmpty()) {
            timerProblem.remove(p.id);
            continue;
        }
        timerProblem.insert(p.id, problem);
        consoleLine(QStringLiteral("The timer of plan “%1” is not set: %2").arg(p.name, problem));
    }
    emit timerProblemsChanged();
}

template <typename Task>
bool GlobalStateController::reinstate(ObservableList<std::shared_ptr<Task>>& list,
                                      const std::shared_ptr<Task>& task, Box* box,
                                      const QString& key) {
    if (std::find(list.begin(), list.end(), task) != list.end())
        return false;
    if (!write(box, key, task->toJson(),
               QStringLiteral("Could not keep the %1").arg(kindOf(*task))))
        return false;
    QList<std::shared_ptr<Task>> items = list.items();
    items.append(task);
    sortByCreation(items);
    list.assign(std::move(items));
    return true;
}

bool GlobalStateController::reinstateTask(const std::shared_ptr<CloudTask>& task) {
    return reinstate(tasks, task, taskBox, task->uuid);
}

bool GlobalStateController::reinstateBackupTask(const std::shared_ptr<CloudBackup>& backup) {
    return reinstate(backups, backup, backupBox, backup->backupId);
}

bool GlobalStateController::reinstateMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task) {
    return reinstate(maintenance, task, maintenanceBox, task->maintenanceId);
}

bool GlobalStateController::reinstateRestoreTask(const std::shared_ptr<CloudRetore>& restore) {
    return reinstate(restores, restore, restoreBox, restore->restoreId);
}

Repository GlobalStateController::addRepo(const QString& name, const QString& password,
                                          const QString& path, const QString& remote,
                                          DoneWithError passwordStored) {
    Repository repo;
    repo.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    repo.path = path;
    repo.name = name;
    repo.password = password;
    repo.remote = remote;
    repo.createTime = timeNow();
    repo.subType = QString();
    // The map carries no password. Without its record the repository is not
    // kept at all: a password in the credential store would belong to nothing.
    if (!write(registoryBox, repo.uid, repo.toJson(),
               QStringLiteral("Could not save the repository %1").arg(name)))
        return Repository{};
    CredentialStore::store(
        repo.uid, password, this, [uid = repo.uid, passwordStored](const auto& r) {
            if (!r.ok())
                consoleLine(
                    QStringLiteral("Could not keep the password of %1: %2").arg(uid, r.error));
            if (passwordStored)
                passwordStored(r.ok() ? QString() : r.error);
        });
    repositories.append(repo);
    return repo;
}

void GlobalStateController::loadPasswords(Done done, const std::optional<QString>& onlyRepoUid) {
    struct Pending {
        int count = 1; // held until every read has been started
        QList<Repository> repos;
        Done done;
    };
    auto state = std::make_shared<Pending>();
    state->repos = repositories.items();
    state->done = std::move(done);
    auto finishOne = [this, state] {
        if (--state->count > 0)
            return;
        // One replacement of the list once every read has answered.
        repositories.assign(state->repos);
        if (state->done)
            state->done();
    };
    for (qsizetype i = 0; i < state->repos.size(); ++i) {
        if (!state->repos[i].password.isEmpty() ||
            (onlyRepoUid && state->repos[i].uid != *onlyRepoUid))
            continue;
        ++state->count;
        CredentialStore::read(state->repos[i].uid, this, [state, i, finishOne](const auto& r) {
            if (r.ok())
                state->repos[i].password = r.password;
            else
                consoleLine(QStringLiteral("No password for repository %1: %2")
                                .arg(state->repos[i].name, r.error));
            finishOne();
        });
    }
    for (const auto& backup : backups) {
        if (!backup->repo.password.isEmpty() || onlyRepoUid)
            continue;
        ++state->count;
        CloudBackup::loadPassword(backup, this, [finishOne](const auto&) { finishOne(); });
    }
    finishOne();
}

void GlobalStateController::recordInterrupted() {
    auto interrupt = [this](auto& list, Box* box, auto keyOf) {
        for (const auto& task : list) {
            if (!isRunning(*task))
                continue;
            markInterrupted(*task);
            write(box, keyOf(*task), task->toJson(), notSaved(*task));
        }
    };
    interrupt(tasks, taskBox, [](const CloudTask& t) { return t.uuid; });
    interrupt(backups, backupBox, [](const CloudBackup& b) { return b.backupId; });
    interrupt(restores, restoreBox, [](const CloudRetore& r) { return r.restoreId; });
    interrupt(maintenance, maintenanceBox,
              [](const MaintenanceTask& m) { return m.maintenanceId; });
    settlePlanRuns();
}

void GlobalStateController::settlePlanRuns() {
    // A plan's run that never recorded its end was cut short with the
    // process that ran it; it must not read as running, nor as fine.
    for (Plan p : plans.items()) {
        if (!p.lastRun || p.lastRun->endedAt != 0)
            continue;
        p.lastRun->endedAt = nowMs();
        p.lastRun->outcome = TaskOutcome::Interrupted;
        p.lastRun->message = QStringLiteral("Cut short: Kestrune ended while this plan ran.");
        p.failureSeen = false;
        savePlan(p);
    }
}

void GlobalStateController::settleStaleRuns() {
    // A backup or restore stored as running was cut short by an earlier
    // Kestrune that did not get to record its end.
    auto settle = [this](auto& list, Box* box, auto keyOf) {
        for (const auto& task : list) {
            if (!isRunning(task->status))
                continue;
            markInterrupted(*task);
            write(box, keyOf(*task), task->toJson(), notSaved(*task));
        }
    };
    settle(backups, backupBox, [](const CloudBackup& b) { return b.backupId; });
    settle(restores, restoreBox, [](const CloudRetore& r) { return r.restoreId; });
    settle(maintenance, maintenanceBox, [](const MaintenanceTask& m) { return m.maintenanceId; });
    settlePlanRuns();
    // A plan's run is recorded after its task has ended; a task that still
    // reads as cut short then lost its own end to a failed write (a full
    // disk). It takes the end its plan recorded, so that the two agree.
    auto agree = [this](auto& list, Box* box, auto keyOf) {
        for (const Plan& p : plans.items()) {
            if (!p.lastRun || p.lastRun->endedAt == 0 || p.lastRun->taskId.isEmpty() ||
                p.lastRun->outcome == TaskOutcome::Interrupted)
                continue;
            for (const auto& task : list) {
                if (keyOf(*task) != p.lastRun->taskId ||
                    task->outcome() != TaskOutcome::Interrupted)
                    continue;
                switch (p.lastRun->outcome) {
                case TaskOutcome::Succeeded:
                    task->exitCode = 0;
                    task->lastError.clear();
                    break;
                case TaskOutcome::FinishedWithWarnings:
                    task->exitCode = 0;
                    task->lastError = p.lastRun->message;
                    break;
                case TaskOutcome::Cancelled:
                    task->exitCode = kCancelledExitCode;
                    task->lastError.clear();
                    break;
                default:
                    task->exitCode.reset();
                    task->lastError = p.lastRun->message;
                    break;
                }
                task->times.endedAt = p.lastRun->endedAt;
                consoleLine(
                    QStringLiteral("Task %1 takes the end its plan recorded").arg(keyOf(*task)));
                write(box, keyOf(*task), task->toJson(), notSaved(*task));
            }
        }
    };
    agree(backups, backupBox, [](const CloudBackup& b) { return b.backupId; });
    agree(tasks, taskBox, [](const CloudTask& t) { return t.uuid; });
}
