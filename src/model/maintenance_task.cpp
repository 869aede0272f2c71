/*
 * Turns a clean-up or check task into its stored JSON record and back. Reading throws TypeError
 * when the id, the kind or the repository's uid is missing or no text; most other missing keys
 * fall back to defaults. Status and progress go in through the task's setters, so the plain field
 * and its observed copy start out equal.
 */
#include "model/maintenance_task.h"

using namespace json_read;

MaintenanceTask::MaintenanceTask(QString id, Kind kind_, QString repoUid_, QString repoName_)
    : TaskRecord(0), maintenanceId(std::move(id)), kind(kind_), repoUid(std::move(repoUid_)),
      repoName(std::move(repoName_)) {}

std::shared_ptr<MaintenanceTask> MaintenanceTask::fromJson(const Json& map) {
    requireMap(map, "maintenance task");
    const QString id = text(map, "maintenance_id");
    const QString kindText = text(map, "kind");
    Kind kind;
    // Past this chain kind is always set: a word other than these two throws before the task is
    // made.
    if (kindText == QLatin1String("clean_up"))
        kind = Kind::CleanUp;
    else if (kindText == QLatin1String("check"))
        kind = Kind::Check;
    else
        throw TypeError("unknown maintenance kind " + kindText.toStdString());
    auto task = std::make_shared<MaintenanceTask>(id, kind, text(map, "repo_uid"),
                                                  looseText(map, "repo_name"));
    // A value that is no object, or below no array, is passed over and leaves the default, but an
    // array holding a non-text element still throws.
    if (const Json* r = member(map, "rules"); r && r->is_object())
        task->rules = RetentionRules::fromJson(*r);
    if (const Json* e = member(map, "expected_removals"); e && e->is_array())
        task->expectedRemovals = textList(*e, "expected_removals");
    task->readDataSubset = looseText(map, "read_data_subset");
    task->updateStatus(truncatedOrNull(map, "status").value_or(0));
    MaintenanceProgress p;
    p.step = looseText(map, "step");
    p.message = looseText(map, "step_message");
    // Without a number the share stays -1, which means not told, whereas 0 would claim a run at
    // its start.
    p.percent = realOr(map, "percent", -1);
    task->setProgress(p);
    readOutcome(map, task->exitCode, task->lastError);
    task->result = looseText(map, "result");
    task->checkErrors = int(truncatedOrNull(map, "check_errors").value_or(-1));
    task->times = RunTimes::read(map);
    return task;
}

Json MaintenanceTask::toJson() const {
    Json j = Json::object();
    j["maintenance_id"] = maintenanceId.toStdString();
    j["kind"] = kind == Kind::CleanUp ? "clean_up" : "check";
    j["repo_uid"] = repoUid.toStdString();
    j["repo_name"] = repoName.toStdString();
    // Each kind writes only its own fields; the other kind's keys are absent and read back as
    // defaults.
    if (kind == Kind::CleanUp) {
        j["rules"] = rules.toJson();
        Json ids = Json::array();
        for (const QString& id : expectedRemovals)
            ids.push_back(id.toStdString());
        j["expected_removals"] = std::move(ids);
    } else {
        j["read_data_subset"] = readDataSubset.toStdString();
    }
    j["status"] = status;
    j["step"] = progress.step.toStdString();
    j["step_message"] = progress.message.toStdString();
    j["percent"] = progress.percent;
    writeOutcome(j, exitCode, lastError);
    j["result"] = result.toStdString();
    if (kind == Kind::Check)
        j["check_errors"] = checkErrors;
    times.write(j);
    return j;
}
