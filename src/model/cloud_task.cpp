/*
 * Reads and writes transfer tasks and rclone's JSON log lines, and holds the helpers that backup
 * and restore tasks share for outcomes, skipped paths and run times. A log line becomes a
 * CloudLog, which may carry Stats, which in turn hold one Transferring per file in flight; a
 * stored CloudTask embeds the same Stats. Main fields are read strictly, while the helpers for
 * outcome, times and work treat a missing or odd value as unknown, so that older records still
 * load. Each write helper adds its keys to a map the caller has already started.
 */
#include "model/cloud_task.h"

#include "utils/path_utils.h"

#include <QDateTime>

#include <algorithm>

using namespace json_read;

namespace {

int64_t intOrZero(const Json& map, const char* key) {
    return truncatedOrNull(map, key).value_or(0);
}

// Only a JSON true counts; 1, "true", null and a missing key all read as false without an error.
bool exactlyTrue(const Json& map, const char* key) {
    const Json* v = member(map, key);
    return v && v->is_boolean() && v->get<bool>();
}

// toStdString gives UTF-8, the encoding the JSON library expects in its strings.
Json textJson(const QString& s) {
    return Json(s.toStdString());
}

} // namespace

Transferring Transferring::fromJson(const Json& map) {
    requireMap(map);
    Transferring t;
    // rclone 1.60 leaves the two file-system names out of every file in
    // flight; reading them as required would reject every statistics line
    // that has a transfer running. A value of the wrong kind is still an error.
    t.dstFs = optionalText(map, "dstFs");
    t.name = text(map, "name");
    t.size = integer(map, "size");
    t.srcFs = optionalText(map, "srcFs");
    t.percentage = integer(map, "percentage");
    return t;
}

Json Transferring::toJson() const {
    Json j = Json::object();
    j["dstFs"] = textJson(dstFs);
    j["name"] = textJson(name);
    j["size"] = size;
    j["srcFs"] = textJson(srcFs);
    j["percentage"] = percentage;
    return j;
}

Stats Stats::fromJson(const Json& map) {
    requireMap(map);
    Stats s;
    s.bytes = intOrZero(map, "bytes");
    s.checks = intOrZero(map, "checks");
    s.deletedDirs = intOrZero(map, "deletedDirs");
    s.deletes = intOrZero(map, "deletes");
    s.elapsedTime = realOr(map, "elapsedTime", 0.0);
    s.errors = intOrZero(map, "errors");
    // eta stays optional, so that "no estimate" can be told from an estimate of 0.
    s.eta = truncatedOrNull(map, "eta");
    s.fatalError = exactlyTrue(map, "fatalError");
    s.renames = intOrZero(map, "renames");
    s.retryError = exactlyTrue(map, "retryError");
    s.speed = intOrZero(map, "speed");
    s.totalBytes = intOrZero(map, "totalBytes");
    s.totalChecks = intOrZero(map, "totalChecks");
    s.totalTransfers = intOrZero(map, "totalTransfers");
    s.transferTime = realOr(map, "transferTime", 0.0);
    // A missing or null list means that no transfer is running. Another kind of value is an error,
    // and so is a single bad element, because Transferring::fromJson checks each one.
    if (const Json* list = member(map, "transferring"); list && !list->is_null()) {
        if (!list->is_array())
            fail("transferring", "List<dynamic>", list);
        s.transferring.reserve(static_cast<qsizetype>(list->size()));
        for (const Json& e : *list)
            s.transferring << Transferring::fromJson(e);
    }
    s.transfers = intOrZero(map, "transfers");
    return s;
}

Json Stats::toJson() const {
    Json j = Json::object();
    j["bytes"] = bytes;
    j["checks"] = checks;
    j["deletedDirs"] = deletedDirs;
    j["deletes"] = deletes;
    j["elapsedTime"] = elapsedTime;
    j["errors"] = errors;
    // Both branches must be Json for the conditional to compile. The key is written even without
    // an estimate, then as null.
    j["eta"] = eta ? Json(*eta) : Json(nullptr);
    j["fatalError"] = fatalError;
    j["renames"] = renames;
    j["retryError"] = retryError;
    j["speed"] = speed;
    j["totalBytes"] = totalBytes;
    j["totalChecks"] = totalChecks;
    j["totalTransfers"] = totalTransfers;
    j["transferTime"] = transferTime;
    Json list = Json::array();
    for (const Transferring& t : transferring)
        list.push_back(t.toJson());
    j["transferring"] = std::move(list);
    j["transfers"] = transfers;
    return j;
}

CloudLog CloudLog::fromJson(const Json& map) {
    requireMap(map);
    CloudLog log;
    log.level = text(map, "level");
    log.msg = text(map, "msg");
    log.source = text(map, "source");
    // Not every log line carries statistics; without them stats stays unset, and toJson writes
    // null.
    if (const Json* s = member(map, "stats"); s && !s->is_null())
        log.stats = Stats::fromJson(*s);
    log.time = text(map, "time");
    return log;
}

Json CloudLog::toJson() const {
    Json j = Json::object();
    j["level"] = textJson(level);
    j["msg"] = textJson(msg);
    j["source"] = textJson(source);
    j["stats"] = stats ? stats->toJson() : Json(nullptr);
    j["time"] = textJson(time);
    return j;
}

// stats copies stats_ and rxStats then takes it by move. Initialisation follows the order of
// declaration in the class, so stats has to be declared before rxStats.
CloudTask::CloudTask(QString uuid_, QString src_, QString dest_, int64_t status_, int64_t type_,
                     QStringList filters_, Stats stats_)
    : TaskRecord(status_), uuid(std::move(uuid_)), src(std::move(src_)), dest(std::move(dest_)),
      status(status_), type(type_), filters(std::move(filters_)), stats(stats_),
      rxStats(std::move(stats_)) {}

std::shared_ptr<CloudTask> CloudTask::fromJson(const Json& map) {
    requireMap(map);
    const Json* statsMap = member(map, "stats");
    if (!statsMap || !statsMap->is_object())
        fail("stats", "Map<dynamic, dynamic>", statsMap);
    const QString uuid = text(map, "uuid");
    const QString src = text(map, "src");
    const QString dest = text(map, "dest");
    const int64_t type = integer(map, "type");
    // A record without a status starts at 0 instead of being rejected.
    const int64_t status = truncatedOrNull(map, "status").value_or(0);
    Stats stats = Stats::fromJson(*statsMap);
    QStringList filters;
    // Missing or null filters mean an empty list, whereas a missing stats map above is an error.
    if (const Json* f = member(map, "filters"); f && !f->is_null())
        filters = textList(*f, "filters");
    auto task =
        std::make_shared<CloudTask>(uuid, src, dest, status, type, filters, std::move(stats));
    readOutcome(map, task->exitCode, task->lastError);
    task->times = RunTimes::read(map);
    task->work = TransferWork::read(map);
    task->guards = TransferGuards::read(map);
    return task;
}

Json CloudTask::toJson() const {
    Json j = Json::object();
    j["uuid"] = textJson(uuid);
    j["src"] = textJson(src);
    j["dest"] = textJson(dest);
    j["status"] = status;
    j["type"] = type;
    j["stats"] = stats.toJson();
    Json list = Json::array();
    for (const QString& f : filters)
        list.push_back(f.toStdString());
    j["filters"] = std::move(list);
    writeOutcome(j, exitCode, lastError);
    times.write(j);
    work.write(j);
    guards.write(j);
    return j;
}

// No partial exit code is passed for a transfer, so a non-zero code cannot end as
// FinishedWithWarnings.
TaskOutcome CloudTask::outcome() const {
    return outcomeOf(exitCode, lastError);
}

// The order of the tests matters, as the first match decides. With no exit code, the error text
// alone separates Failed from Unknown. Code 0 with an error text is a warning, not a success.
TaskOutcome outcomeOf(const std::optional<int>& exitCode, const QString& lastError,
                      std::optional<int> partialExitCode) {
    if (!exitCode)
        return lastError.isEmpty() ? TaskOutcome::Unknown : TaskOutcome::Failed;
    if (*exitCode == 0)
        return lastError.isEmpty() ? TaskOutcome::Succeeded : TaskOutcome::FinishedWithWarnings;
    // This test ignores lastError: for a backup, which passes 3, code 3 gives FinishedWithWarnings
    // with or without a text.
    if (partialExitCode && *exitCode == *partialExitCode)
        return TaskOutcome::FinishedWithWarnings;
    // An error text rules out Cancelled, so a cancel code with a text goes on to the tests below.
    // Interrupted does not look at the text.
    if (*exitCode == kCancelledExitCode && lastError.isEmpty())
        return TaskOutcome::Cancelled;
    if (*exitCode == kInterruptedExitCode)
        return TaskOutcome::Interrupted;
    return TaskOutcome::Failed;
}

// Neither output is reset when its key is missing or of another kind, so callers pass a freshly
// made task whose fields are still at their defaults.
void readOutcome(const Json& map, std::optional<int>& exitCode, QString& lastError) {
    // Records written before these keys existed simply have an unknown outcome.
    const Json* code = member(map, "exitCode");
    if (code && code->is_number_integer())
        exitCode = code->get<int>();
    const Json* error = member(map, "lastError");
    if (error && error->is_string())
        lastError = toQString(error->get<std::string>());
}

// Both keys are written each time, with null for "none"; readOutcome's type checks treat null like
// a missing key.
void writeOutcome(Json& map, const std::optional<int>& exitCode, const QString& lastError) {
    map["exitCode"] = exitCode ? Json(*exitCode) : Json(nullptr);
    map["lastError"] = lastError.isEmpty() ? Json(nullptr) : Json(lastError.toStdString());
}

// Unlike readOutcome, this replaces both outputs in every case. Elements that are not text are
// passed over one by one.
void readSkipped(const Json& map, QStringList& paths, qsizetype& count) {
    paths.clear();
    if (const Json* listed = member(map, "skipped"); listed && listed->is_array()) {
        for (const Json& e : *listed)
            if (e.is_string())
                paths << toQString(e.get_ref<const std::string&>());
    }
    const Json* n = member(map, "skipped_count");
    // The total may exceed the listed paths but never falls below them: with 2 paths, a stored 7
    // gives 7, a stored 1 gives 2, and a missing or negative value gives 2.
    count = n && n->is_number_integer() && n->get<int64_t>() > 0
                ? std::max<qsizetype>(paths.size(), n->get<int64_t>())
                : paths.size();
}

void writeSkipped(Json& map, const QStringList& paths, qsizetype count) {
    // The count decides, not the list. No keys are written for 0, which readSkipped turns back
    // into an empty list and 0.
    if (count <= 0)
        return;
    Json listed = Json::array();
    for (const QString& path : paths)
        listed.push_back(path.toStdString());
    map["skipped"] = std::move(listed);
    map["skipped_count"] = static_cast<int64_t>(count);
}

namespace {
// Closing slashes are dropped first, so "photos/2024/" gives "2024". The root "/" has no name and
// gives empty text.
QString lastName(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return {};
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and returns the whole text.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// A count this program wrote: a whole number of at least 0; anything else is 0.
int64_t countKey(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_number_integer())
        return 0;
    // The JSON parser stores non-negative whole numbers as unsigned, and these can be too large
    // for int64_t, hence the separate branch. A negative count becomes 0.
    return v->is_number_unsigned() ? clampedUnsigned(*v) : std::max<int64_t>(0, v->get<int64_t>());
}
} // namespace

// For a file source the destination is returned unchanged. Otherwise the source folder's own name
// is appended, unless the source starts with "/" or has no last name, such as the top of a remote;
// then the contents go straight into dest.
QString transferDestination(const QString& src, const QString& dest) {
    if (isFilePath(src))
        return dest;
    const QString name = src.startsWith(QLatin1Char('/')) ? QString() : lastName(pathInside(src));
    // The closing slash marks dest as a folder: "/backup" becomes "/backup/", and a dest that
    // already ends at such a mark is kept.
    if (name.isEmpty())
        return endsAtFolderMark(dest) ? dest : dest + QLatin1Char('/');
    return joinLocation(dest, name);
}

TransferWork TransferWork::read(const Json& map) {
    // Added after transfer records were first stored: a value of the wrong
    // kind reads as nothing known rather than costing the record.
    const Json* done = member(map, "done");
    if (!done || !done->is_object())
        return {};
    // The closing true marks the counts as known, so a "done" object with no keys reads as three
    // counted zeros, which is different from having no "done" at all.
    return {countKey(*done, "serverSideCopies"), countKey(*done, "serverSideMoves"),
            countKey(*done, "folderMoves"), true};
}

void TransferWork::write(Json& map) const {
    // Unknown counts leave no key behind, so they are not read back later as real zeros.
    if (!counted)
        return;
    Json done = Json::object();
    done["serverSideCopies"] = serverSideCopies;
    done["serverSideMoves"] = serverSideMoves;
    done["folderMoves"] = folderMoves;
    map["done"] = std::move(done);
}

int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

namespace {
// A time this program wrote: a whole number. Anything else reads as unknown
// rather than costing the record.
std::optional<int64_t> timeKey(const Json& map, const char* key) {
    // Unlike countKey, this keeps a negative number and tells a missing time from 0.
    const Json* v = member(map, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->is_number_unsigned() ? clampedUnsigned(*v) : v->get<int64_t>();
}
} // namespace

RunTimes RunTimes::read(const Json& map) {
    return {timeKey(map, "createdAt"), timeKey(map, "startedAt"), timeKey(map, "endedAt")};
}

// Unknown times add no key, and read turns a missing key back into an unknown time.
void RunTimes::write(Json& map) const {
    if (createdAt)
        map["createdAt"] = *createdAt;
    if (startedAt)
        map["startedAt"] = *startedAt;
    if (endedAt)
        map["endedAt"] = *endedAt;
}

// The first stamp stays: calling this again, or on a record that was read with a createdAt, does
// not move the creation time.
void RunTimes::stampCreated() {
    if (!createdAt)
        createdAt = nowMs();
}

// Meant for keys a record may lack: a missing key or a value that is not text gives empty text
// instead of an error. The type is tested first because get_ref throws on a mismatch.
QString looseText(const Json& map, const char* key) {
    const Json* v = member(map, key);
    return v && v->is_string() ? toQString(v->get_ref<const std::string&>()) : QString();
}
