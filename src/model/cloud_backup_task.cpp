/*
 * Rebuilds a backup task from its stored JSON record, writes it back, and works out its creation
 * time, outcome and password. Reading has two steps: the constructor gets the main fields, then
 * the keys a record may lack are filled in on the finished object. The repository is stored
 * without its password, so loadPassword has to answer before a task read back can use one from the
 * credential store.
 */
#include "model/cloud_backup_task.h"

#include <QDateTime>

using namespace json_read;

// stats_ is copied into rxStats before it is moved into stats. Members are initialised in the
// order the class declares them, so rxStats must stay declared ahead of stats.
CloudBackup::CloudBackup(QString backupId_, QString createTime_, QStringList files_,
                         QString finishTime_, Repository repo_, ResticProgress stats_,
                         int64_t status_)
    : TaskRecord(status_), backupId(std::move(backupId_)), repo(std::move(repo_)),
      files(std::move(files_)), createTime(std::move(createTime_)),
      finishTime(std::move(finishTime_)), status(status_), rxStats(stats_),
      stats(std::move(stats_)) {}

std::shared_ptr<CloudBackup> CloudBackup::fromJson(const Json& map) {
    requireMap(map);
    const Json* repoMap = member(map, "repo");
    // The pointer is dereferenced further down, so this relies on fail not returning.
    if (!repoMap || !repoMap->is_object())
        fail("repo", "Map<dynamic, dynamic>", repoMap);
    const Json* statsMap = member(map, "stats");
    if (!statsMap || !statsMap->is_object())
        fail("stats", "Map<dynamic, dynamic>", statsMap);
    const QString backupId = text(map, "backup_id");
    Repository repo = Repository::fromJson(*repoMap);
    const Json* filesList = member(map, "files");
    if (!filesList)
        fail("files", "List<dynamic>", filesList);
    QStringList files = textList(*filesList, "files");
    const QString createTime = text(map, "create_time");
    const QString finishTime = text(map, "finish_time");
    const int64_t status = truncatedOrNull(map, "status").value_or(0);
    ResticProgress stats = ResticProgress::fromJson(*statsMap, false);
    auto task = std::make_shared<CloudBackup>(backupId, createTime, std::move(files), finishTime,
                                              std::move(repo), std::move(stats), status);
    readOutcome(map, task->exitCode, task->lastError);
    task->times = RunTimes::read(map);
    task->snapshotId = looseText(map, "snapshot_id");
    readSkipped(map, task->skipped, task->skippedCount);
    return task;
}

Json CloudBackup::toJson() const {
    Json j = Json::object();
    j["backup_id"] = backupId.toStdString();
    j["repo"] = repo.toJson();
    Json list = Json::array();
    for (const QString& f : files)
        list.push_back(f.toStdString());
    j["files"] = std::move(list);
    j["create_time"] = createTime.toStdString();
    j["finish_time"] = finishTime.toStdString();
    j["status"] = status;
    j["stats"] = stats.toJson();
    writeOutcome(j, exitCode, lastError);
    times.write(j);
    // looseText reads a missing key as empty text, so leaving the key out loses nothing.
    if (!snapshotId.isEmpty())
        j["snapshot_id"] = snapshotId.toStdString();
    writeSkipped(j, skipped, skippedCount);
    return j;
}

// The whole text must match the pattern: "2024-03-05 14:30" is read, "2024-03-05 14:30:10" gives
// nothing.
std::optional<int64_t> createTimeMs(const QString& createTime) {
    const QDateTime at = QDateTime::fromString(createTime, QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!at.isValid())
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

std::optional<int64_t> CloudBackup::creationTime() const {
    return times.createdAt ? times.createdAt : createTimeMs(createTime);
}

// Exit code 3 becomes FinishedWithWarnings here, because the snapshot exists; without the third
// argument it would not.
TaskOutcome CloudBackup::outcome() const {
    return outcomeOf(exitCode, lastError, kResticIncompleteBackupExitCode);
}

// The callback holds the task, so it outlives a slow keychain. The password is set before done
// runs, so done can start work that needs it; after a failed read the old value stays.
void CloudBackup::loadPassword(const std::shared_ptr<CloudBackup>& task, QObject* context,
                               CredentialStore::Done done) {
    CredentialStore::read(task->repo.uid, context, [task, done](const CredentialStore::Answer& r) {
        if (r.ok())
            task->repo.password = r.password;
        if (done)
            done(r);
    });
}
