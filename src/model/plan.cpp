/*
 * Converts plans, their schedules and their run records to and from JSON, checks whether a plan
 * can run, and words a schedule for people. Plan holds a PlanSchedule and perhaps a PlanRun, and
 * its fromJson, toJson and problem hand those parts to their own methods. Reading is lenient: a
 * number, flag or list that is missing or of the wrong type falls back to a default, while a plan
 * without an id throws. Reading doesn't judge whether the values make sense together; problem()
 * does that.
 */
#include "model/plan.h"

#include <QLocale>

#include <algorithm>

using namespace json_read;

namespace {

// These words are the stored form, and outcomeNamed compares against them: change one and records
// already written with it read back as Unknown.
const char* outcomeName(TaskOutcome o) {
    switch (o) {
    case TaskOutcome::Succeeded:
        return "succeeded";
    case TaskOutcome::FinishedWithWarnings:
        return "warnings";
    case TaskOutcome::Failed:
        return "failed";
    case TaskOutcome::Cancelled:
        return "cancelled";
    case TaskOutcome::Interrupted:
        return "interrupted";
    case TaskOutcome::Unknown:
        break;
    }
    return "unknown";
}

// Runs outcomeName backwards by trying each outcome in the list. A new outcome has to be added
// here as well, or it is written by name but read as Unknown.
TaskOutcome outcomeNamed(const QString& name) {
    for (TaskOutcome o : {TaskOutcome::Succeeded, TaskOutcome::FinishedWithWarnings,
                          TaskOutcome::Failed, TaskOutcome::Cancelled, TaskOutcome::Interrupted})
        if (name == QLatin1String(outcomeName(o)))
            return o;
    return TaskOutcome::Unknown;
}

// A fraction or a quoted number counts as absent: 6.0 and "6" both give the fallback.
int64_t integerOr(const Json& map, const char* key, int64_t fallback) {
    const Json* v = member(map, key);
    return v && v->is_number_integer() ? v->get<int64_t>() : fallback;
}

bool flagOr(const Json& map, const char* key, bool fallback) {
    const Json* v = member(map, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

QStringList listOr(const Json& map, const char* key) {
    const Json* v = member(map, key);
    return v && v->is_array() ? textList(*v, key) : QStringList{};
}

// Starting from Json::array() makes an empty list come out as [] and not as null, which listOr
// would not take for an array.
Json toJsonList(const QStringList& list) {
    Json a = Json::array();
    for (const QString& s : list)
        a.push_back(s.toStdString());
    return a;
}

// Pads both parts to two digits: 125 gives "02:05", 1290 gives "21:30".
QString clock(int minuteOfDay) {
    return QStringLiteral("%1:%2")
        .arg(minuteOfDay / 60, 2, 10, QLatin1Char('0'))
        .arg(minuteOfDay % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString PlanSchedule::problem() const {
    switch (kind) {
    case Kind::EveryHours:
        if (std::find(std::begin(kHourDivisors), std::end(kHourDivisors), everyHours) ==
            std::end(kHourDivisors))
            return QStringLiteral("Choose every 1, 2, 3, 4, 6, 8 or 12 hours.");
        if (minuteOfDay < 0 || minuteOfDay > 59)
            return QStringLiteral("Choose a minute past the hour from 0 to 59.");
        return {};
    case Kind::Weekly:
        // Only the seven day bits count, so a value of 0x80 is still no day at all.
        if ((weekdays & 0x7f) == 0)
            return QStringLiteral("Choose at least one day of the week.");
        // A weekly schedule needs a time of day too, so it shares Daily's check; 1439 (23:59) is
        // the last minute accepted.
        [[fallthrough]];
    case Kind::Daily:
        if (minuteOfDay < 0 || minuteOfDay >= 24 * 60)
            return QStringLiteral("Choose a time of day.");
        return {};
    }
    // Reached only when kind holds a number outside the enum.
    return QStringLiteral("Choose when the plan runs.");
}

QString PlanSchedule::describe() const {
    switch (kind) {
    case Kind::EveryHours: {
        const QString every = everyHours == 1 ? QStringLiteral("Every hour")
                                              : QStringLiteral("Every %1 hours").arg(everyHours);
        return minuteOfDay == 0 ? every
                                : every + QStringLiteral(", at %1 past").arg(minuteOfDay, 2, 10,
                                                                             QLatin1Char('0'));
    }
    case Kind::Daily:
        return QStringLiteral("Daily at ") + clock(minuteOfDay);
    case Kind::Weekly: {
        const int days = weekdays & 0x7f;
        // Bit 0 is Monday, so 0x7f is the whole week, 0x1f (bits 0 to 4) Monday to Friday, and
        // 0x60 (bits 5 and 6) the weekend.
        if (days == 0x7f)
            return QStringLiteral("Daily at ") + clock(minuteOfDay);
        if (days == 0x1f)
            return QStringLiteral("Weekdays at ") + clock(minuteOfDay);
        if (days == 0x60)
            return QStringLiteral("Weekends at ") + clock(minuteOfDay);
        QStringList names;
        // The surrounding words are English, so the day names must not follow the system's locale.
        // QLocale numbers Monday as 1, hence d + 1 below. Days 0x0b (bits 0, 1 and 3) read
        // "Mondays, Tuesdays and Thursdays".
        const QLocale english(QLocale::English);
        for (int d = 0; d < 7; ++d)
            if (days & (1 << d))
                names << english.dayName(d + 1) + QLatin1Char('s');
        QString joined = names.size() == 1
                             ? names.first()
                             : names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                                   QStringLiteral(" and ") + names.last();
        return joined + QStringLiteral(" at ") + clock(minuteOfDay);
    }
    }
    return {};
}

PlanSchedule PlanSchedule::fromJson(const Json& map) {
    requireMap(map, "schedule");
    PlanSchedule s;
    const QString kind = looseText(map, "kind");
    // A missing or unknown kind becomes Daily.
    s.kind = kind == QLatin1String("every_hours") ? Kind::EveryHours
             : kind == QLatin1String("weekly")    ? Kind::Weekly
                                                  : Kind::Daily;
    s.everyHours = int(integerOr(map, "every_hours", 6));
    s.minuteOfDay = int(integerOr(map, "minute", 120));
    s.weekdays = int(integerOr(map, "weekdays", 0)) & 0x7f;
    return s;
}

Json PlanSchedule::toJson() const {
    Json j = Json::object();
    // All four values are written whatever the kind, so those the current kind doesn't use survive
    // a save.
    j["kind"] = kind == Kind::EveryHours ? "every_hours" : kind == Kind::Weekly ? "weekly" : "daily";
    j["every_hours"] = everyHours;
    j["minute"] = minuteOfDay;
    j["weekdays"] = weekdays;
    return j;
}

PlanRun PlanRun::fromJson(const Json& map) {
    requireMap(map, "plan run");
    PlanRun r;
    r.startedAt = integerOr(map, "started_at", 0);
    r.endedAt = integerOr(map, "ended_at", 0);
    r.outcome = outcomeNamed(looseText(map, "outcome"));
    r.message = looseText(map, "message");
    r.taskId = looseText(map, "task_id");
    r.scheduled = flagOr(map, "scheduled", false);
    return r;
}

Json PlanRun::toJson() const {
    Json j = Json::object();
    j["started_at"] = startedAt;
    j["ended_at"] = endedAt;
    j["outcome"] = outcomeName(outcome);
    j["message"] = message.toStdString();
    j["task_id"] = taskId.toStdString();
    j["scheduled"] = scheduled;
    return j;
}

// Returns the first gap found: name, then the fields of the plan's own kind, then the schedule.
// Leftover fields of the other kind are not looked at.
QString Plan::problem() const {
    if (name.trimmed().isEmpty())
        return QStringLiteral("Give the plan a name.");
    if (kind == Kind::Backup) {
        if (repoUid.isEmpty())
            return QStringLiteral("Choose the repository to back up into.");
        if (paths.isEmpty())
            return QStringLiteral("Choose the files or folders to back up.");
    } else {
        if (source.isEmpty() || target.isEmpty())
            return QStringLiteral("Choose both a source and a target.");
        if (transferType < 0 || transferType > 2)
            return QStringLiteral("Choose copy, move or sync.");
    }
    return schedule.problem();
}

bool Plan::needsNetwork(const QString& repositoryPath) const {
    // rclone's remotes are "name:path"; a local path never has a colon
    // before its first slash.
    const auto onRemote = [](const QString& where) {
        // "photos:a/b" has its colon before the slash, so it is remote; "/home/me/a:b" has the
        // slash first, so it is local. Without any colon the index is -1, which also makes an
        // empty path local.
        const int colon = where.indexOf(QLatin1Char(':'));
        const int slash = where.indexOf(QLatin1Char('/'));
        return colon > 0 && (slash < 0 || colon < slash);
    };
    // "local:/srv/vault" would pass the colon test, so that prefix is ruled out separately. An
    // unknown repository ("") gives false, and the run does not wait.
    if (kind == Kind::Backup)
        return onRemote(repositoryPath) && !repositoryPath.startsWith(QLatin1String("local:"));
    return onRemote(source) || onRemote(target);
}

Plan Plan::fromJson(const Json& map) {
    requireMap(map, "plan");
    Plan p;
    p.id = json_read::text(map, "id");
    if (p.id.isEmpty())
        throw TypeError("plan without an id");
    p.name = looseText(map, "name");
    p.kind = looseText(map, "kind") == QLatin1String("transfer") ? Kind::Transfer : Kind::Backup;
    // Without a schedule object the struct's default stands: daily at 02:00.
    if (const Json* s = member(map, "schedule"); s && s->is_object())
        p.schedule = PlanSchedule::fromJson(*s);
    p.paused = flagOr(map, "paused", false);
    p.notifyOnSuccess = flagOr(map, "notify_on_success", false);
    p.createdAt = integerOr(map, "created_at", 0);
    p.repoUid = looseText(map, "repo_uid");
    p.paths = listOr(map, "paths");
    p.applyRetention = flagOr(map, "apply_retention", false);
    p.source = looseText(map, "source");
    p.target = looseText(map, "target");
    p.transferType = integerOr(map, "transfer_type", 0);
    p.filters = listOr(map, "filters");
    // Set only when an integer is stored, so that "never chosen" stays distinct and deleteLimit()
    // can supply its default. Anything below -1 becomes -1, no limit; 0 stays 0.
    if (const Json* v = member(map, "max_delete"); v && v->is_number_integer())
        p.maxDelete = std::max<int64_t>(-1, integerOr(map, "max_delete", -1));
    if (const Json* v = member(map, "keep_aside"); v && v->is_boolean())
        p.keepAside = v->get<bool>();
    // Clamped while still 64 bits wide, so a huge number cannot wrap in the cast to int: 50000
    // becomes 36500, -3 becomes 0.
    if (const Json* v = member(map, "keep_aside_days"); v && v->is_number_integer())
        p.keepAsideDays = int(std::clamp<int64_t>(integerOr(map, "keep_aside_days", 0), 0, 36500));
    // A last run that cannot be read costs only that record: lastRun stays unset and the plan
    // still loads.
    try {
        if (const Json* r = member(map, "last_run"); r && r->is_object())
            p.lastRun = PlanRun::fromJson(*r);
    } catch (const std::exception&) {
    }
    // Falls back to true, so a record without the key doesn't call for attention.
    p.failureSeen = flagOr(map, "failure_seen", true);
    p.missedSeenAt = integerOr(map, "missed_seen_at", 0);
    return p;
}

Json Plan::toJson() const {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["kind"] = kind == Kind::Transfer ? "transfer" : "backup";
    j["schedule"] = schedule.toJson();
    j["paused"] = paused;
    j["notify_on_success"] = notifyOnSuccess;
    j["created_at"] = createdAt;
    j["repo_uid"] = repoUid.toStdString();
    j["paths"] = toJsonList(paths);
    j["apply_retention"] = applyRetention;
    j["source"] = source.toStdString();
    j["target"] = target.toStdString();
    j["transfer_type"] = transferType;
    j["filters"] = toJsonList(filters);
    // Unset guards are left out, not written as their defaults; otherwise the next read would take
    // today's default for the user's choice.
    if (maxDelete)
        j["max_delete"] = *maxDelete;
    if (keepAside)
        j["keep_aside"] = *keepAside;
    if (keepAsideDays)
        j["keep_aside_days"] = *keepAsideDays;
    if (lastRun)
        j["last_run"] = lastRun->toJson();
    j["failure_seen"] = failureSeen;
    if (missedSeenAt)
        j["missed_seen_at"] = missedSeenAt;
    return j;
}
