#pragma once

#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"
#include "model/plan.h"
#include "model/task_record.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// Every wording of how a run went that a person reads: the task cards, the
// desktop notices, the plan rows and the headless run's lines. QtCore only,
// so that the engine, the window and the headless run say the same.

// How a card shows its task: running, or the outcome of its last run. A
// record without an outcome was cut short by an earlier Kestrune.
enum class CardState { Running, Finished, FinishedWithWarnings, Failed, Cancelled, Interrupted };
CardState cardState(int64_t status, TaskOutcome outcome);
QString cardStateWord(CardState state);
// The state of a run that has ended.
CardState endedState(TaskOutcome outcome);

// A transfer's kind of run by its stored type: "Copy", "Move" or "Sync".
QString transferKind(int64_t type);
// Where a backup goes, for its card: the location without "rclone:", or
// the folder of a local repository (whose display path is empty).
QString repositoryText(const Repository& repo);

// What a run does, as a sentence names it: "the copy from photos › a to
// /home/me/a" (a transfer's real destination: a folder lands in a folder of
// its name inside the target), "the backup into Vault", "the restore of snapshot 8a97ce9b"
// (with withTarget: "… into /home/me/Restored"). Locations read as the
// screens show them; a snapshot by its short id.
QString runPhrase(const CloudTask& task);
QString runPhrase(const CloudBackup& backup);
QString runPhrase(const CloudRetore& restore, bool withTarget = false);
// "the clean-up of Vault", "the check of Vault".
QString runPhrase(const MaintenanceTask& task);
// Any kind's, as its own overload says it (a restore without its target).
QString runPhrase(const TaskRecord& task);

// A failure restic or rclone is known to report, said plainly ("The
// password is wrong."); "" for any other text.
QString knownFailure(const QString& toolText);
// How an ended run went, in words: "The backup into Vault failed. The
// password is wrong.", "The copy from a to b was cancelled."; the tool's own
// text is never part of it. "" while running. skipped names what a backup
// or restore that finished with warnings left out ("… finished, but did not
// back up /home/me/Pictures."); without it the sentence says only that it did.
QString outcomeSentence(const QString& phrase, CardState state, const QString& lastError,
                        const QString& skipped = {});
// The first few of the paths a run left out, then how many more:
// "/a; /b; /c and 2 more". "" for none.
QString skippedText(const QStringList& paths, qsizetype count);
// "The check of Vault found 2 errors.": damage found is what a check is
// for, so it is said as what it found, not as a failure.
QString checkFoundSentence(const MaintenanceTask& check);

// What a task is called where its record is concerned: "transfer task",
// "backup task", "restore task", "check task", "clean-up task".
QString taskNoun(const TaskRecord& task);
// The task store refused a change of a task, said as what was not done
// (the store's own reason follows it after ": "): "Could not save the
// backup task, so it was not started", "Could not delete the restore task"...
QString notStartedText(const TaskRecord& task);
QString notSavedText(const TaskRecord& task);
QString notDeletedText(const TaskRecord& task);
QString endNotSavedText(const TaskRecord& task);
QString notKeptText(const TaskRecord& task);

// The outcome of a run in a word or two: "succeeded", "failed"...
QString outcomeWord(TaskOutcome outcome);

// "Last run 3 hours ago: succeeded", "Never run yet": a plan's row.
QString lastRunText(const Plan& plan, int64_t nowMs);
// "Last backup 2 days ago: succeeded", "... failed", "No backup yet".
QString lastBackupText(const std::shared_ptr<CloudBackup>& backup, int64_t nowMs);
// A plan's row while its failed or cut-short last run has not been seen.
QString unseenRunText(TaskOutcome outcome);

// How a plan's run of its task ended, for its row and the headless run's
// line: what + " finished.", " finished with warnings.", " was cancelled.",
// " was cut short: Kestrune ended while it ran." or " failed."; toolWords
// (the tool's last words) follow a failure or warnings.
QString planRunSentence(const QString& what, TaskOutcome outcome, const QString& toolWords);

// What the desktop is told when a run ends.
struct TaskNote {
    QString title; // "Transfer failed"
    QString body;  // what ran and how it ended, in words: "The backup into Vault failed."
    bool urgent = false;
};

// The note for an ended run; none for a run cut short by Kestrune's own end.
std::optional<TaskNote> noteFor(const CloudTask& task);
std::optional<TaskNote> noteFor(const CloudBackup& backup);
std::optional<TaskNote> noteFor(const CloudRetore& restore);
std::optional<TaskNote> noteFor(const MaintenanceTask& task);
// Any kind's, by its own overload.
std::optional<TaskNote> noteFor(const TaskRecord& task);

// The note for a plan's ended run, where the task's own note does not say
// it: a failure that made no task (the network never came, the repository
// is gone), and a success the user asked to hear of. windowActive: whether
// a Kestrune window is in front; away from it, a success that made a task
// is told by the task's own note already.
std::optional<TaskNote> noteForPlanRun(const Plan& plan, const PlanRun& run, bool windowActive);

// The title of the desktop notice a headless plan run gives: "Plan “Photos”
// failed", "… finished with warnings", "… ran"; "" when the run is not told
// (it went well and the plan does not ask to hear of that).
QString headlessNoticeTitle(const QString& planName, TaskOutcome outcome, bool notifyOnSuccess);
// Whether that notice is urgent: the run failed or was cut short.
bool headlessNoticeUrgent(TaskOutcome outcome);
