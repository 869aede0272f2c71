#pragma once

#include "model/cloud_backup.h"
#include "model/cloud_task.h"
#include "statekit/observable.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// One restore task: which snapshot goes into which local folder (the name's spelling is kept).
class CloudRetore : public TaskRecord {
public:
    static constexpr TaskKind kKind = TaskKind::Restore;
    static constexpr const char* kBoxName = taskBoxName(kKind);

    CloudRetore(QString createTime, QStringList files, QString finishTime, QString path,
                QString restoreId, QString snapshotId, ResticProgress stats, int64_t status);

    static std::shared_ptr<CloudRetore> fromJson(const Json& map);
    Json toJson() const override;
    void updateStatus(int64_t s) {
        status = s;
        rxStatus.set(s);
    }
    void setStats(const ResticProgress& p) {
        stats = p;
        rxStats.replace(p);
    }
    TaskKind taskKind() const override { return kKind; }
    QString taskId() const override { return restoreId; }
    const char* boxName() const override { return kBoxName; }
    TaskOutcome outcome() const override;
    std::optional<int64_t> creationTime() const override;
    void setRunStatus(RunStatus s) override { updateStatus(statusCode(s)); }
    ObservableNotifier* progressNotifier() const override { return rxStats.notifier(); }

    QString restoreId;
    QString snapshotId; // the short id
    QString path;       // target folder
    QStringList files;  // the snapshot's paths, for display
    // The snapshot paths to restore (a folder brings its whole content);
    // empty restores the whole snapshot.
    QStringList includes;
    QString createTime;
    QString finishTime;
    int64_t status = 0;
    Observable<ResticProgress> rxStats;
    ResticProgress stats;

    // The repository the snapshot is in, by uid (for a retry) and by name
    // (for the card). Records from before these keys have neither.
    QString repoUid;
    QString repoName;
    // What the last run left out: chosen paths restic never reached, and
    // items it could not restore; the first paths and how many in all.
    QStringList skipped;
    qsizetype skippedCount = 0;
};
