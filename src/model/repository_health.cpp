/*
 * Converts a repository's upkeep record to and from JSON, and its retention rules to restic flags.
 * RepositoryHealth is the outer object and hands each nested part to that part's own reader and
 * writer. Counts, sizes and rules are read leniently, a bad value becoming the unset one, while a
 * check or stats part whose reader throws is left out whole. Key names and outcome words appear in
 * both toJson and fromJson, so the two must change together.
 */
#include "model/repository_health.h"

#include "model/cloud_task.h"

#include <QRegularExpression>

using namespace json_read;

namespace {

// Accepts whole numbers from 1 to 999999. Anything else, such as a missing key, a string, 5.0 or
// -3, becomes 0, which the rules treat as not set.
int countOf(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_number_integer())
        return 0;
    const int64_t n = v->get<int64_t>();
    return n > 0 && n < 1000000 ? int(n) : 0;
}

int64_t sizeOf(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_number())
        return 0;
    if (v->is_number_float()) {
        // Bounded before the cast, since converting a double beyond the range of int64_t is
        // undefined. 1.5e9 gives 1500000000; NaN fails both comparisons and gives 0.
        const double d = v->get<double>();
        return d > 0 && d < 9e18 ? int64_t(d) : 0;
    }
    // An unsigned value is capped at INT64_MAX, as a plain cast could turn it negative; a signed
    // one below zero becomes 0.
    return v->is_number_unsigned() ? int64_t(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX))
                                   : std::max<int64_t>(v->get<int64_t>(), 0);
}

} // namespace

QStringList RetentionRules::arguments() const {
    QStringList args;
    const std::pair<const char*, int> counts[] = {
        {"--keep-last", keepLast},     {"--keep-hourly", keepHourly},
        {"--keep-daily", keepDaily},   {"--keep-weekly", keepWeekly},
        {"--keep-monthly", keepMonthly}, {"--keep-yearly", keepYearly},
    };
    // With keepLast 5 and keepWithin "14d" the result is --keep-last=5 --keep-within=14d
    // --group-by=host,paths.
    for (const auto& [flag, n] : counts)
        if (n > 0)
            args << QStringLiteral("%1=%2").arg(QLatin1String(flag)).arg(n);
    if (!keepWithin.trimmed().isEmpty())
        args << QStringLiteral("--keep-within=") + keepWithin.trimmed();
    // Added even when no rule is set, so a non-empty list does not mean there is a rule to apply;
    // isEmpty() tells that.
    args << (groupBy == RetentionGrouping::Paths ? QStringLiteral("--group-by=paths")
                                                 : QStringLiteral("--group-by=host,paths"));
    return args;
}

bool RetentionRules::isEmpty() const {
    return keepLast <= 0 && keepHourly <= 0 && keepDaily <= 0 && keepWeekly <= 0 &&
           keepMonthly <= 0 && keepYearly <= 0 && keepWithin.trimmed().isEmpty();
}

bool RetentionRules::isDuration(const QString& text) {
    // The anchors make the whole trimmed text match. "1y6m" is two repeats; "14" lacks its unit
    // and "" has no repeat, so both fail. The order of the units is not checked.
    static const QRegularExpression form(QStringLiteral("^(?:[0-9]{1,6}[ymdh])+$"));
    return form.match(text.trimmed()).hasMatch();
}

RetentionRules RetentionRules::fromJson(const Json& map) {
    RetentionRules r;
    if (!map.is_object())
        return r;
    r.keepLast = countOf(map, "keep_last");
    r.keepHourly = countOf(map, "keep_hourly");
    r.keepDaily = countOf(map, "keep_daily");
    r.keepWeekly = countOf(map, "keep_weekly");
    r.keepMonthly = countOf(map, "keep_monthly");
    r.keepYearly = countOf(map, "keep_yearly");
    const QString within = looseText(map, "keep_within");
    // A malformed duration is dropped here, so that arguments() does not hand restic a flag value
    // read from a damaged record.
    r.keepWithin = isDuration(within) ? within.trimmed() : QString();
    r.groupBy = looseText(map, "group_by") == QLatin1String("paths")
                    ? RetentionGrouping::Paths
                    : RetentionGrouping::HostAndPaths;
    return r;
}

Json RetentionRules::toJson() const {
    Json j = Json::object();
    j["keep_last"] = keepLast;
    j["keep_hourly"] = keepHourly;
    j["keep_daily"] = keepDaily;
    j["keep_weekly"] = keepWeekly;
    j["keep_monthly"] = keepMonthly;
    j["keep_yearly"] = keepYearly;
    j["keep_within"] = keepWithin.toStdString();
    j["group_by"] = groupBy == RetentionGrouping::Paths ? "paths" : "host,paths";
    return j;
}

CheckRecord CheckRecord::fromJson(const Json& map) {
    requireMap(map, "check");
    CheckRecord c;
    c.endedAtMs = integer(map, "ended_at");
    // Qualified because inside this class the plain name text finds the data member, not the
    // function.
    const QString outcome = json_read::text(map, "outcome");
    // A word other than these two counts as Failed, so an unknown outcome does not pass for a
    // completed check.
    if (outcome == QLatin1String("no_errors"))
        c.outcome = Outcome::NoErrors;
    else if (outcome == QLatin1String("errors"))
        c.outcome = Outcome::Errors;
    else
        c.outcome = Outcome::Failed;
    c.readDataSubset = looseText(map, "read_data_subset");
    c.text = looseText(map, "text");
    return c;
}

Json CheckRecord::toJson() const {
    Json j = Json::object();
    j["ended_at"] = endedAtMs;
    j["outcome"] = outcome == Outcome::NoErrors ? "no_errors"
                   : outcome == Outcome::Errors ? "errors"
                                                : "failed";
    j["read_data_subset"] = readDataSubset.toStdString();
    j["text"] = text.toStdString();
    return j;
}

RepositoryStats RepositoryStats::fromJson(const Json& map) {
    requireMap(map, "stats");
    RepositoryStats s;
    s.computedAtMs = integer(map, "computed_at");
    s.storedBytes = sizeOf(map, "stored_bytes");
    s.uncompressedBytes = sizeOf(map, "uncompressed_bytes");
    s.blobCount = sizeOf(map, "blob_count");
    s.fileBytes = sizeOf(map, "file_bytes");
    s.fileCount = sizeOf(map, "file_count");
    s.snapshotCount = sizeOf(map, "snapshot_count");
    s.compressionRatio = realOr(map, "compression_ratio", 0.0);
    return s;
}

Json RepositoryStats::toJson() const {
    Json j = Json::object();
    j["computed_at"] = computedAtMs;
    j["stored_bytes"] = storedBytes;
    j["uncompressed_bytes"] = uncompressedBytes;
    j["blob_count"] = blobCount;
    j["file_bytes"] = fileBytes;
    j["file_count"] = fileCount;
    j["snapshot_count"] = snapshotCount;
    j["compression_ratio"] = compressionRatio;
    return j;
}

RepositoryHealth RepositoryHealth::fromJson(const Json& map) {
    requireMap(map, "repository health");
    RepositoryHealth h;
    h.repoUid = json_read::text(map, "repo_uid");
    // An object here sets retention even when none of its rules is usable. No value stands for a
    // missing key or something that is not an object.
    if (const Json* r = member(map, "retention"); r && r->is_object())
        h.retention = RetentionRules::fromJson(*r);
    // The optional is assigned only after the reader has returned, so a throw halfway leaves it
    // empty and the stats below are still read.
    try {
        if (const Json* c = member(map, "last_check"); c && c->is_object())
            h.lastCheck = CheckRecord::fromJson(*c);
    } catch (const std::exception&) {
    }
    try {
        if (const Json* s = member(map, "stats"); s && s->is_object())
            h.stats = RepositoryStats::fromJson(*s);
    } catch (const std::exception&) {
    }
    return h;
}

Json RepositoryHealth::toJson() const {
    Json j = Json::object();
    j["repo_uid"] = repoUid.toStdString();
    // A part without a value gets no key, which reads back as no value.
    if (retention)
        j["retention"] = retention->toJson();
    if (lastCheck)
        j["last_check"] = lastCheck->toJson();
    if (stats)
        j["stats"] = stats->toJson();
    return j;
}
