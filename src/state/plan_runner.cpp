/*
 * Runs one plan from start to recorded end, as a chain of callbacks that share one Run object.
 * start checks the plan, stores a run without an end and waits for the network if needed; step
 * then branches into a backup, with optional unlocking and clean-up, or a transfer, with an
 * optional look at both sides and a purge of old kept files. The paths of a started run meet in
 * finish, which writes the result and drops the run from m_runs. As cancel can end a run between
 * two steps, callbacks look at the over flag before they go on.
 */
#include "state/plan_runner.h"

#include "model/outcome_text.h"

#include "core/kestrune_core.h"
#include "core/repository_locks.h"
#include "core/retention_preview.h"
#include "core/transfer_sides.h"
#include "keychain/credential_store.h"
#include "state/global_state.h"
#include "system/network_wait.h"
#include "system/sleep_guard.h"
#include "utils/console.h"
#include "utils/format.h"
#include "utils/tool_text.h"

#include <QDateTime>
#include <QPointer>
#include <QUuid>

// What the callbacks of one run share; each holds a shared_ptr to it, so it outlives its entry in
// m_runs. The plan is the copy taken at the start, and later edits do not reach it. Repository is
// filled for backup plans only, and a run gets either a backup or a transfer, never both.
struct PlanRunner::Run {
    Plan plan;
    Options options;
    PlanRun record;
    Repository repository;
    std::unique_ptr<SleepGuard> awake;
    std::shared_ptr<CloudBackup> backup;
    std::shared_ptr<CloudTask> transfer;
    std::shared_ptr<MaintenanceTask> cleanUp;
    bool unlocked = false; // the one retry after clearing stale locks is spent
    QString state;
    QString retentionNote; // said after the outcome: the clean-up, or what was kept aside
    // Set once, by finish. A callback that arrives later must find it and do nothing.
    bool over = false;
};

namespace {

QString quoted(const QString& name) {
    return QStringLiteral("\u201C%1\u201D").arg(name);
}

// The tool's last words, for a sentence: one line, at most a few hundred characters.
QString lastWords(const QString& toolText) {
    // Blank lines are dropped before the last one is taken, so "a\nb\n" gives "b", and text
    // without lines gives an empty string.
    const QStringList lines = cleanToolLines(toolText).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
    if (line.size() > 300)
        line = line.left(300) + QStringLiteral("\u2026");
    return line;
}

// The whole of a tool's text on one line: where every line counts, such as
// restic's lock message (who holds it, since when) before its advice.
QString allWords(const QString& toolText) {
    // simplified() turns line breaks and runs of spaces into single spaces, which is what joins
    // the lines.
    QString line = cleanToolLines(toolText).simplified();
    if (line.size() > 300)
        line = line.left(300) + QStringLiteral("\u2026");
    return line;
}

// 1 is a move and 2 a sync; 0 and other values read as a copy. startTransfer picks its wording by
// the same numbers.
QString verbOf(int64_t type) {
    return type == 1 ? QStringLiteral("move") : type == 2 ? QStringLiteral("sync")
                                                          : QStringLiteral("copy");
}

} // namespace

PlanRunner::PlanRunner(GlobalStateController& controller, QObject* parent)
    : QObject(parent), m_controller(controller) {}

PlanRunner::~PlanRunner() = default;

// Stays true until finish has saved the result, and is false by the time ended is emitted.
bool PlanRunner::isRunning(const QString& planId) const {
    return m_runs.contains(planId);
}

bool PlanRunner::cancel(const QString& planId) {
    const auto run = m_runs.value(planId);
    if (!run)
        return false;
    // A task that runs ends cancelled, and the run with it; between two
    // steps (waiting for the network, working out the clean-up) the run
    // ends here.
    if (run->cleanUp && m_controller.cancelMaintenanceTask(run->cleanUp))
        return true;
    // Once a clean-up exists the backup is over, so the backup task is no longer the one to
    // cancel.
    if (!run->cleanUp && run->backup && m_controller.cancelBackupTask(run->backup))
        return true;
    if (run->transfer && m_controller.cancelTask(run->transfer))
        return true;
    const QString what = QStringLiteral("The plan %1 was stopped").arg(quoted(run->plan.name));
    // No running task took the cancellation, so no task callback can be relied on to end the run.
    // A callback still pending, such as the network wait or the retention preview, finds the run
    // over and stops there.
    finish(run, TaskOutcome::Cancelled,
           run->backup ? what + QStringLiteral(" after its backup.")
                       : what + QStringLiteral(" before it began."));
    return true;
}

QStringList PlanRunner::running() const {
    return m_runs.keys();
}

QString PlanRunner::stateText(const QString& planId) const {
    const auto run = m_runs.value(planId);
    return run ? run->state : QString();
}

// Records a run that never began, with equal start and end times, so it does not look unfinished
// to settlePlanRuns. While the plan is running nothing is written, as that would replace the
// record of the live run.
void PlanRunner::recordRefusal(const QString& planId, const QString& why, bool scheduled) {
    std::optional<Plan> p = m_controller.plan(planId);
    if (!p || m_runs.contains(planId))
        return;
    PlanRun run;
    run.startedAt = run.endedAt = QDateTime::currentMSecsSinceEpoch();
    run.outcome = TaskOutcome::Failed;
    run.message = why;
    run.scheduled = scheduled;
    p->lastRun = run;
    p->failureSeen = false;
    if (const QString error = m_controller.savePlan(*p).error(); !error.isEmpty())
        consoleLine(error);
}

// The text is kept as well as emitted, so stateText can answer someone who asks between two
// progress signals.
void PlanRunner::say(const std::shared_ptr<Run>& run, const QString& text) {
    run->state = text;
    emit progress(run->plan.id, text);
}

// Success means the run was accepted and its start recorded, not that the work went well; the
// outcome comes later through ended. The checks come before anything is stored, so a refusal here
// leaves the plan's last run as it was.
Result<void> PlanRunner::start(const QString& planId, Options options) {
    const std::optional<Plan> plan = m_controller.plan(planId);
    if (!plan)
        return Result<void>::failure(QStringLiteral("There is no plan with the id %1.").arg(planId));
    if (m_runs.contains(planId))
        return Result<void>::failure(
            QStringLiteral("The plan %1 is running already.").arg(quoted(plan->name)));
    if (const QString problem = plan->problem(); !problem.isEmpty())
        return Result<void>::failure(
            QStringLiteral("The plan %1 cannot run: %2").arg(quoted(plan->name), problem));

    auto run = std::make_shared<Run>();
    run->plan = *plan;
    run->options = options;
    if (plan->kind == Plan::Kind::Backup) {
        const auto repos = m_controller.repositories.items();
        const auto it = std::find_if(repos.begin(), repos.end(),
                                     [&](const Repository& r) { return r.uid == plan->repoUid; });
        if (it == repos.end())
            return Result<void>::failure(
                QStringLiteral("The plan %1 cannot run: its repository is no longer listed.")
                    .arg(quoted(plan->name)));
        // A copy: changes to the listed repository during the run are not seen here, and runBackup
        // has to fill in a missing password in both places.
        run->repository = *it;
    }
    run->record.startedAt = QDateTime::currentMSecsSinceEpoch();
    run->record.scheduled = options.scheduled;
    // The record goes to the store before the work starts and has no end time yet. If the process
    // dies on the way, settlePlanRuns finds it at the next start and marks it interrupted.
    Plan stored = *plan;
    stored.lastRun = run->record;
    // The run is entered in m_runs only after this save, so a failed save leaves nothing to undo.
    if (const Result<void> saved = m_controller.savePlan(stored); !saved)
        return saved;
    m_runs.insert(planId, run);
    emit started(planId);

    // Held for the whole run, including the wait for the network, and released in finish. If it
    // cannot be had, the plan runs anyway and the problem goes to the console.
    run->awake = SleepGuard::acquire(QStringLiteral("Kestrune"),
                                     QStringLiteral("Running the plan %1").arg(quoted(plan->name)));
    if (!run->awake->held())
        consoleLine(run->awake->problem());

    if (plan->needsNetwork(run->repository.path)) {
        say(run, QStringLiteral("Waiting for the network\u2026"));
        // If the plan was cancelled during the wait, both branches come to nothing: finish and
        // step each return at once for a run that is over.
        waitForNetwork(options.networkLimitMs, this,
                       [this, run](bool reachable, qint64, const QString& why) {
                           if (!reachable) {
                               finish(run, TaskOutcome::Failed,
                                      QStringLiteral("Not run: %1").arg(why));
                               return;
                           }
                           step(run);
                       });
    } else {
        // Queued, so that the first step comes from the event loop after start has returned, as it
        // does on the path that waits for the network.
        QMetaObject::invokeMethod(this, [this, run] { step(run); }, Qt::QueuedConnection);
    }
    return Result<void>::success();
}

void PlanRunner::step(const std::shared_ptr<Run>& run) {
    if (run->over)
        return;
    if (run->plan.kind == Plan::Kind::Backup)
        runBackup(run);
    else
        runTransfer(run);
}

void PlanRunner::runBackup(const std::shared_ptr<Run>& run) {
    // restic never runs without the repository's password. One that could
    // not be read earlier (a locked keychain at start) is asked for again.
    if (run->repository.password.isEmpty()) {
        say(run,
            QStringLiteral("Reading the password of %1\u2026").arg(quoted(run->repository.name)));
        CredentialStore::read(
            run->repository.uid, this, [this, run](const CredentialStore::Answer& r) {
                if (run->over)
                    return;
                // An empty password counts as unread even when the read itself went well, because
                // going on with it would lead straight back to this question.
                if (!r.ok() || r.password.isEmpty()) {
                    consoleLine(QStringLiteral("Plan %1: %2").arg(run->plan.id, r.error));
                    finish(run, TaskOutcome::Failed,
                           CredentialStore::unreadPasswordText(run->repository.name, r));
                    return;
                }
                run->repository.password = r.password;
                // The clean-up after the backup takes the listed repository.
                QList<Repository> repos = m_controller.repositories.items();
                // Only the entry of this repository is touched, and only while it has no password,
                // so one entered in the meantime is kept.
                for (Repository& repo : repos)
                    if (repo.uid == run->repository.uid && repo.password.isEmpty())
                        repo.password = r.password;
                m_controller.repositories.assign(repos);
                // The password is now set, so this second call passes the check above and goes on
                // to the backup.
                runBackup(run);
            });
        return;
    }
    say(run, QStringLiteral("Backing up into %1\u2026").arg(quoted(run->repository.name)));
    run->backup = std::make_shared<CloudBackup>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                timeNow(), run->plan.paths, QString(),
                                                run->repository, ResticProgress{}, 0);
    // Set before the task is added and cleared below if that fails. afterBackup reads an empty id
    // as a backup that was never recorded.
    run->record.taskId = run->backup->backupId;
    const bool started =
        m_controller.addAndRunCloudBackup(run->backup, [this, run] { afterBackup(run); }).ok();
    if (!started)
        run->record.taskId.clear(); // afterBackup still comes, and says why
}

// Runs when the backup task ends, and a second time if it was retried after a lock. It decides
// between reporting the result, clearing stale locks and going on to the clean-up.
void PlanRunner::afterBackup(const std::shared_ptr<Run>& run) {
    const CloudBackup& b = *run->backup;
    const TaskOutcome outcome = b.outcome();
    if (run->over)
        return;
    // No exit code and no task id together mean the tool never ran. A backup that was recorded but
    // has no exit code still has its id, and is judged by its outcome below.
    if (!b.exitCode && run->record.taskId.isEmpty()) {
        finish(run, TaskOutcome::Failed,
               QStringLiteral("The backup could not be recorded, so it did not start."));
        return;
    }
    if (outcome == TaskOutcome::Failed && !run->unlocked &&
        isLockFailure(b.exitCode.value_or(-1), b.lastError)) {
        // A lock left by a restic that is gone would fail every run from now
        // on; restic's own unlock removes only such stale locks, never the
        // lock of a process that lives.
        run->unlocked = true;
        // With unlocked set first, a lock failure on the retry skips this block and ends the run
        // as failed, so the two functions cannot loop.
        say(run, QStringLiteral("The repository is locked; removing stale locks\u2026"));
        removeRepositoryLocks(
            run->repository, false, this, [this, run](const Result<LockRemoval>& removal) {
                if (run->over)
                    return;
                if (!removal) {
                    finish(run, TaskOutcome::Failed,
                           QStringLiteral("The repository is locked, and its locks could not be "
                                          "read: %1")
                               .arg(lastWords(removal.error())));
                    return;
                }
                // Locks that remain after the stale ones are removed belong to someone still at
                // work, so a retry would fail the same way. The first holder is named in the
                // message.
                if (!removal.value().left.isEmpty()) {
                    const RepositoryLock& holder = removal.value().left.first();
                    finish(run, TaskOutcome::Failed,
                           QStringLiteral("The repository %1 is in use. %2.")
                               .arg(quoted(run->repository.name),
                                    lockHolderText(holder, QDateTime::currentMSecsSinceEpoch())));
                    return;
                }
                consoleLine(QStringLiteral("Plan %1: removed %2 stale lock(s), trying again")
                                .arg(run->plan.id)
                                .arg(removal.value().removed));
                say(run, QStringLiteral("Backing up into %1 again\u2026")
                             .arg(quoted(run->repository.name)));
                // The same backup object is run again, so the run's record keeps pointing at one
                // task for both attempts.
                m_controller.retryBackupTask(run->backup, [this, run] { afterBackup(run); });
            });
        return;
    }
    switch (outcome) {
    case TaskOutcome::Succeeded:
    case TaskOutcome::FinishedWithWarnings:
        // A backup with warnings gets its clean-up too; failed, cancelled and interrupted ones go
        // to the default case and leave old snapshots alone.
        if (run->plan.applyRetention) {
            applyRetention(run);
            return;
        }
        finish(run, outcome, {});
        return;
    default:
        finish(run, outcome, {});
        return;
    }
}

// Removes old snapshots in two steps: a preview works out what the rules would take, and a
// maintenance task is created only if that is acceptable. The backup is already made by now, so
// trouble here gives a warning and not a failed run.
void PlanRunner::applyRetention(const std::shared_ptr<Run>& run) {
    const RepositoryHealth health = m_controller.health(run->repository.uid);
    // The plan asked for a clean-up that cannot happen, so the run ends with warnings even if the
    // backup had none.
    if (!health.retention || health.retention->isEmpty()) {
        run->retentionNote = QStringLiteral("No old snapshots were removed: the repository has "
                                            "no retention rules.");
        finish(run, TaskOutcome::FinishedWithWarnings, {});
        return;
    }
    // Copied because health is local, while the callback below needs the rules after this function
    // has returned.
    const RetentionRules rules = *health.retention;
    say(run, QStringLiteral("Working out which old snapshots to remove\u2026"));
    KestruneCore::previewRetention(
        run->repository, rules, this,
        [this, run, rules](const ProcessResult& result, const Result<RetentionPreview>& read) {
            if (run->over)
                return;
            if (!read) {
                // A failed run says why in its standard error.
                run->retentionNote =
                    QStringLiteral("The retention rules could not be applied: %1")
                        .arg(lastWords(result.ok() ? read.error() : result.stderrText));
                finish(run, TaskOutcome::FinishedWithWarnings, {});
                return;
            }
            const RetentionPreview& preview = read.value();
            // Unattended, the rules never remove all of a source's snapshots:
            // that asks a person first, in the Keep… dialog.
            if (preview.removesEverything() || !preview.vanishingSources().isEmpty()) {
                run->retentionNote =
                    QStringLiteral("No old snapshots were removed: the rules would remove every "
                                   "snapshot of a host or folder. Apply them with Keep\u2026 on "
                                   "the repository's page to confirm.");
                finish(run, TaskOutcome::FinishedWithWarnings, {});
                return;
            }
            if (preview.removalCount() == 0) {
                run->retentionNote = QStringLiteral("No snapshot was old enough to remove.");
                // Nothing to remove is no problem, so the run takes the backup's outcome: one that
                // finished with warnings is not turned into a success.
                finish(run, run->backup->outcome(), {});
                return;
            }
            auto task = std::make_shared<MaintenanceTask>(
                QUuid::createUuid().toString(QUuid::WithoutBraces),
                MaintenanceTask::Kind::CleanUp, run->repository.uid, run->repository.name);
            task->rules = rules;
            // The task carries the removals found by the preview along with the rules.
            task->expectedRemovals = preview.removals();
            // Set before the task is added, so that cancel turns to the clean-up from here on.
            run->cleanUp = task;
            const int count = preview.removalCount();
            say(run, QStringLiteral("Removing %1 old snapshot(s)\u2026").arg(count));
            const Result<void> started = m_controller.addMaintenanceTask(task, [this, run, task,
                                                                                count] {
                const TaskOutcome o = task->outcome();
                if (o == TaskOutcome::Succeeded) {
                    // The number comes from the preview, not from a count made by the clean-up
                    // task.
                    run->retentionNote = count == 1
                                             ? QStringLiteral("1 old snapshot removed.")
                                             : QStringLiteral("%1 old snapshots removed.").arg(count);
                    finish(run, run->backup->outcome(), {});
                } else {
                    // The whole error is used and not just its last line, because a lock message
                    // names the holder before its closing advice.
                    run->retentionNote =
                        QStringLiteral("The clean-up after the backup did not finish: %1")
                            .arg(allWords(task->lastError));
                    // A cancelled clean-up makes the whole run cancelled although the backup
                    // exists; other bad ends become warnings.
                    finish(run, o == TaskOutcome::Cancelled ? o : TaskOutcome::FinishedWithWarnings,
                           {});
                }
            });
            // If the task's own callback comes as well, whichever finish is second does nothing.
            if (!started) {
                run->retentionNote =
                    QStringLiteral("The clean-up could not start: ") + started.error();
                finish(run, TaskOutcome::FinishedWithWarnings, {});
            }
        });
}

// Builds the task and decides whether it may start. A copy starts at once; a move or sync first
// has both sides looked at, because it can remove files.
void PlanRunner::runTransfer(const std::shared_ptr<Run>& run) {
    const Plan& p = run->plan;
    run->transfer =
        std::make_shared<CloudTask>(QUuid::createUuid().toString(QUuid::WithoutBraces), p.source,
                                    p.target, 0, p.transferType, p.filters, Stats{});
    // Nobody is there to be asked: the plan's guards go with the task, and
    // with every retry of it.
    run->transfer->guards.keepAside = p.keepsAside();
    // The delete limit applies to a sync; a copy or move gets -1 in its place.
    run->transfer->guards.maxDelete = p.transferType == 2 ? p.deleteLimit() : -1;
    if (p.transferType == 0) {
        startTransfer(run);
        return;
    }
    say(run,
        QStringLiteral("Looking at %1 before the %2\u2026").arg(p.source, verbOf(p.transferType)));
    checkTransferSides(*run->transfer, this, [this, run](const TransferSides& sides) {
        if (run->over)
            return; // stopped while the sides were looked at
        // For example, an empty source folder with a target full of files holds the task back,
        // while a source that still has files lets it start.
        if (!sides.sourceGoneWhileTargetFull()) {
            startTransfer(run);
            return;
        }
        // An unplugged drive leaves an empty folder where it was mounted:
        // a sync from it would empty the target. A person may go ahead with
        // Retry on the task's card, which asks first.
        const QString why =
            sides.problem(*run->transfer) +
            QStringLiteral(", as when a drive is not plugged in. Nothing was changed; Retry on "
                           "its card in Tasks asks before it goes ahead.");
        // The held-back task gets a card of its own, and the record points to it so the two can be
        // linked. If the card could not be added, the id is cleared and no longer names a task
        // that does not exist.
        run->record.taskId = run->transfer->uuid;
        if (!m_controller.addHeldBackTask(run->transfer, QStringLiteral("Not run: ") + why))
            run->record.taskId.clear();
        // A warning and not a failure, as nothing was changed. In finish this also means the run
        // is not flagged as an unseen failure.
        finish(run, TaskOutcome::FinishedWithWarnings,
               QStringLiteral("The %1 from %2 to %3 did not run: ")
                       .arg(verbOf(run->plan.transferType), run->plan.source, run->plan.target) +
                   why);
    });
}

void PlanRunner::startTransfer(const std::shared_ptr<Run>& run) {
    const Plan& p = run->plan;
    const QString doing = p.transferType == 1   ? QStringLiteral("Moving")
                          : p.transferType == 2 ? QStringLiteral("Syncing")
                                                : QStringLiteral("Copying");
    say(run, QStringLiteral("%1 from %2 to %3\u2026").arg(doing, p.source, p.target));
    // Same signal as for backups: the id is set first and cleared if the task could not be added,
    // and the callback takes an empty id to mean that the transfer never started.
    run->record.taskId = run->transfer->uuid;
    const Result<void> started = m_controller.addAndRunCloudTask(run->transfer, [this, run] {
        if (run->record.taskId.isEmpty()) {
            finish(run, TaskOutcome::Failed,
                   QStringLiteral("The transfer could not be recorded, so it did not start."));
            return;
        }
        afterTransfer(run);
    });
    if (!started)
        run->record.taskId.clear();
}

// Ends a transfer's run, first removing files that earlier runs kept aside for longer than the
// plan wants. The outcome is read before the purge and passed through it.
void PlanRunner::afterTransfer(const std::shared_ptr<Run>& run) {
    const CloudTask& t = *run->transfer;
    const TaskOutcome outcome = t.outcome();
    // Reads "1 file deleted or overwritten in the target is kept in …" for one, and "3 files … are
    // kept in …" for three.
    if (t.guards.keptAside > 0)
        run->retentionNote =
            QStringLiteral("%1 deleted or overwritten in the target %2 kept in %3.")
                .arg(t.guards.keptAside == 1 ? QStringLiteral("1 file")
                                             : QStringLiteral("%1 files").arg(t.guards.keptAside),
                     t.guards.keptAside == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                     t.guards.keptAsideIn);
    const int days = run->plan.keptAsideDays();
    // The purge is skipped if nothing is kept aside, if the plan sets no number of days, or if the
    // run was cut off. A failed transfer still gets it.
    if (!t.guards.keepAside || days <= 0 || outcome == TaskOutcome::Cancelled ||
        outcome == TaskOutcome::Interrupted) {
        finish(run, outcome, {});
        return;
    }
    // Kept files older than the plan keeps them go; only folders named as a
    // run's time are looked at, and never this run's.
    purgeKeptAside(
        keepAsideRoot(t), days, QDateTime::currentDateTime(), this,
        [this, run, outcome](const Result<int>& purged) {
            if (purged) {
                finish(run, outcome, {});
                return;
            }
            const QString note =
                QStringLiteral("Files kept aside more than %1 days ago could not be "
                               "removed: %2")
                    .arg(run->plan.keptAsideDays())
                    .arg(lastWords(purged.error()));
            // Added after the note about files kept by this run, if there is one, so both are
            // said.
            run->retentionNote =
                run->retentionNote.isEmpty() ? note : run->retentionNote + QLatin1Char(' ') + note;
            // Only a clean success is lowered to a warning. A failed transfer stays failed, with
            // the purge problem as an extra note.
            finish(run,
                   outcome == TaskOutcome::Succeeded ? TaskOutcome::FinishedWithWarnings : outcome,
                   {});
        });
}

// The single end of a started run: the first call wins and later ones return at once. An empty
// message asks for a sentence built from the task's outcome and last error, so the backup or
// transfer must exist by then; callers that end earlier pass their own text.
void PlanRunner::finish(const std::shared_ptr<Run>& run, TaskOutcome outcome,
                        const QString& message) {
    if (run->over)
        return;
    // Set before the saving and the signals below, so a call that comes back in from one of them
    // cannot end the run twice.
    run->over = true;
    QString text = message;
    if (text.isEmpty()) {
        const bool backup = run->plan.kind == Plan::Kind::Backup;
        const QString what =
            backup ? QStringLiteral("The backup into %1").arg(quoted(run->repository.name))
                   : QStringLiteral("The %1 from %2 to %3")
                         .arg(verbOf(run->plan.transferType), run->plan.source,
                              transferDestination(run->plan.source, run->plan.target));
        const QString error = backup ? run->backup->lastError : run->transfer->lastError;
        text = planRunSentence(what, outcome, lastWords(error));
    }
    // Despite its name, the note also carries what a transfer kept aside or could not purge.
    if (!run->retentionNote.isEmpty())
        text += QLatin1Char(' ') + run->retentionNote;
    run->record.endedAt = QDateTime::currentMSecsSinceEpoch();
    run->record.outcome = outcome;
    run->record.message = text;
    run->awake.reset();
    // The plan may have been edited while it ran: keep the edit, add the run.
    // A plan deleted meanwhile stays deleted.
    if (std::optional<Plan> current = m_controller.plan(run->plan.id)) {
        current->lastRun = run->record;
        // Failed and interrupted runs are marked as not yet seen. Success, warnings and
        // cancellation count as seen, so they also clear an older unseen failure.
        current->failureSeen =
            !(outcome == TaskOutcome::Failed || outcome == TaskOutcome::Interrupted);
        if (const QString error = m_controller.savePlan(*current).error(); !error.isEmpty())
            consoleLine(error);
    }
    // Comes after the save and before ended, so a listener finds the result stored and can start
    // the plan again right away. The run itself lives on, since the callers hold their own pointer
    // to it.
    m_runs.remove(run->plan.id);
    consoleLine(QStringLiteral("Plan %1 ended: %2").arg(run->plan.id, text));
    emit ended(run->plan.id, run->record);
}
