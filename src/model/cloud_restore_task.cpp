/*
 * Rebuilds a restore task from its stored JSON record, writes it back, and works out its creation
 * time and outcome. The main fields go through the constructor; the choice of paths, the outcome,
 * the times, the repository and the skipped items are set afterwards, since a record may lack
 * them. toJson leaves out several of those keys when they are empty, and the readers turn a
 * missing key back into the empty value, so a record survives the round trip.
 */
#include "model/cloud_restore_task.h"

#include "model/cloud_backup_task.h"
#include "utils/console.h"

using namespace json_read;

namespace {

// The chosen paths of a partial restore. Records written before there was a
// choice have none; a value of another shape is read as none too rather than
// costing the whole record.
QStringList includesOf(const Json& map) {
    const Json* list = member(map, "includes");
    if (!list || !list->is_array())
        return {};
    QStringList out;
    out.reserve(static_cast<qsizetype>(list->size()));
    for (const Json& e : *list) {
        // One element that is not text discards the whole list: ["/a", 5] gives an empty list, not
        // "/a" alone.
        if (!e.is_string())
            return {};
        out << toQString(e.get_ref<const std::string&>());
    }
    return out;
}

} // namespace

// Five of the parameters are plain QStrings, so the compiler does not notice two of them swapped;
// note that path comes before restoreId and snapshotId. As in CloudBackup, rxStats takes a copy of
// stats_ before stats takes the value itself, which holds only while rxStats is declared first.
CloudRetore::CloudRetore(QString createTime_, QStringList files_, QString finishTime_,
                         QString path_, QString restoreId_, QString snapshotId_,
                         ResticProgress stats_, int64_t status_)
    : TaskRecord(status_), restoreId(std::move(restoreId_)), snapshotId(std::move(snapshotId_)),
      path(std::move(path_)), files(std::move(files_)), createTime(std::move(createTime_)),
      finishTime(std::move(finishTime_)), status(status_), rxStats(stats_),
      stats(std::move(stats_)) {}

std::shared_ptr<CloudRetore> CloudRetore::fromJson(const Json& map) {
    // Printed before requireMap, so a value that is then rejected has already been shown on the
    // console. consoleText masks passwords and limits the depth.
    consoleLine(QStringLiteral("restore is ") + consoleText(map));
    requireMap(map);
    const Json* statsMap = member(map, "stats");
    if (!statsMap || !statsMap->is_object())
        fail("stats", "Map<dynamic, dynamic>", statsMap);
    const QString restoreId = text(map, "restore_id");
    const QString path = text(map, "path");
    const QString snapshotId = text(map, "snapshot_id");
    const Json* filesList = member(map, "files");
    if (!filesList)
        fail("files", "List<dynamic>", filesList);
    QStringList files = textList(*filesList, "files");
    const QString createTime = text(map, "create_time");
    const QString finishTime = text(map, "finish_time");
    const int64_t status = truncatedOrNull(map, "status").value_or(0);
    // echo keeps its default of true, so the progress map is printed a second time on its own,
    // after the line for the whole record.
    ResticProgress stats = ResticProgress::fromJson(*statsMap);
    auto task = std::make_shared<CloudRetore>(createTime, std::move(files), finishTime, path,
                                              restoreId, snapshotId, std::move(stats), status);
    // From here on a missing key does not cost the record; the field keeps or gets its empty
    // value.
    task->includes = includesOf(map);
    readOutcome(map, task->exitCode, task->lastError);
    task->times = RunTimes::read(map);
    task->repoUid = looseText(map, "repo_uid");
    task->repoName = looseText(map, "repo_name");
    readSkipped(map, task->skipped, task->skippedCount);
    return task;
}

Json CloudRetore::toJson() const {
    Json j = Json::object();
    j["restore_id"] = restoreId.toStdString();
    j["snapshot_id"] = snapshotId.toStdString();
    Json list = Json::array();
    for (const QString& f : files)
        list.push_back(f.toStdString());
    j["files"] = std::move(list);
    // Only a partial restore carries the key, so a whole one is stored as before.
    if (!includes.isEmpty()) {
        Json chosen = Json::array();
        for (const QString& p : includes)
            chosen.push_back(p.toStdString());
        j["includes"] = std::move(chosen);
    }
    j["create_time"] = createTime.toStdString();
    j["finish_time"] = finishTime.toStdString();
    j["status"] = status;
    j["stats"] = stats.toJson();
    j["path"] = path.toStdString();
    writeOutcome(j, exitCode, lastError);
    times.write(j);
    // An empty uid or name means the repository is not known, and no key is written for it.
    if (!repoUid.isEmpty())
        j["repo_uid"] = repoUid.toStdString();
    if (!repoName.isEmpty())
        j["repo_name"] = repoName.toStdString();
    writeSkipped(j, skipped, skippedCount);
    return j;
}

// A stored createdAt wins because it is exact to the millisecond; the text fallback only reaches
// the minute.
std::optional<int64_t> CloudRetore::creationTime() const {
    return times.createdAt ? times.createdAt : createTimeMs(createTime);
}

// No partial exit code is passed, so only code 0 with a lastError text counts as finished with
// warnings.
TaskOutcome CloudRetore::outcome() const {
    return outcomeOf(exitCode, lastError);
}
