#pragma once

#include "keychain/credential_store.h"
#include "model/cloud_backup.h"
#include "model/cloud_repository.h"
#include "model/cloud_task.h"
#include "statekit/observable.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// restic backup's exit code for "snapshot made, but some source data could
// not be read".
inline constexpr int kResticIncompleteBackupExitCode = 3;

// One backup task: which files go into which repository, with the task's
// live status and latest progress.
class CloudBackup : public TaskRecord {
public:
    static constexpr TaskKind kKind = TaskKind::Backup;
    static constexpr const char* kBoxName = taskBoxName(kKind);

    CloudBackup(QString backupId, QString createTime, QStringList files, QString finishTime,
                Repository repo, ResticProgress stats, int64_t status);

    // The embedded repository gets its password from the map only; use
    // loadPassword to fill it from the credential store.
    static std::shared_ptr<CloudBackup> fromJson(const Json& map);
    Json toJson() const override;
    void updateStatus(int64_t s) {
        status = s;
        rxStatus.set(s);
    }
    // Replaces the progress: the stored copy first, then the observed one.
    void setStats(const ResticProgress& p) {
        stats = p;
        rxStats.replace(p);
    }
    TaskKind taskKind() const override { return kKind; }
    QString taskId() const override { return backupId; }
    const char* boxName() const override { return kBoxName; }
    TaskOutcome outcome() const override;
    // The creation time; a record from before its own key has its
    // "create_time" text (local time, to the minute).
    std::optional<int64_t> creationTime() const override;
    void setRunStatus(RunStatus s) override { updateStatus(statusCode(s)); }
    ObservableNotifier* progressNotifier() const override { return rxStats.notifier(); }

    // Fills repo.password from the credential store (when it has an item for
    // the repository's uid); done says how the read went.
    static void loadPassword(const std::shared_ptr<CloudBackup>& task, QObject* context,
                             CredentialStore::Done done);

    QString backupId;
    Repository repo;
    QStringList files; // absolute paths, in the order chosen
    QString createTime;
    QString finishTime; // always ""
    int64_t status = 0;
    Observable<ResticProgress> rxStats;
    ResticProgress stats;

    // The snapshot the last run made, as restic's summary names it; "" until
    // a run has made one. Stored only once known.
    QString snapshotId;
    // What the last run left out, as restic named it (a chosen folder that
    // was gone, a file it could not read): the first paths and how many in
    // all. Stored only when there are any.
    QStringList skipped;
    qsizetype skippedCount = 0;
};

// A "create_time" text ("yyyy-MM-dd HH:mm", local time) in milliseconds
// since the epoch; nothing when it does not read as one.
std::optional<int64_t> createTimeMs(const QString& createTime);
