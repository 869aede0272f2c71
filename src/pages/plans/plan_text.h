#pragma once

#include "model/cloud_backup_task.h"
#include "model/outcome_text.h"
#include "model/plan.h"

#include <QDateTime>
#include <QString>

#include <memory>

// How plans read on the screens: what they run, when they run next. How
// their last run went is worded in model/outcome_text.h (lastRunText,
// lastBackupText). Shared by the Plans page, the plan dialog and the tray.

// "Backup into “Vault”", "Copy from photos › 2024 to /home/me/Pictures":
// the places as the task cards show them. repositoryName: the backup's
// repository by name ("" when it is no longer listed).
QString planWhat(const Plan& plan, const QString& repositoryName);

// "today at 21:30", "tomorrow at 02:00", "Friday at 08:00" (within a week),
// else "12 March at 02:00"; to the minute, in local time.
QString whenText(const QDateTime& when, const QDateTime& now);

// "Next: today at 21:30"; "Paused" for a paused plan, "Held until 14:00" or
// "Held until you resume plans" while every plan is held; "Not scheduled"
// when the schedule gives no time.
QString nextRunText(const Plan& plan, const QDateTime& next, int64_t pausedUntil,
                    const QDateTime& now);

// The newest ended backup into the repository with this uid, null when none.
std::shared_ptr<CloudBackup> newestEndedBackup(const QList<std::shared_ptr<CloudBackup>>& backups,
                                               const QString& repoUid);

// A name to start from: "Photos to vault daily", "Documents into Vault weekly".
QString proposedPlanName(const Plan& plan, const QString& repositoryName);
