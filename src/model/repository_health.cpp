#include "model/repository_health.h"

#include <QRegularExpression>

using namespace json_read;

namespace {

Json textJson(const QString& s) { return s.toStdString(); }

int countOr(const Json& map, const char* key) {
    const std::optional<int64_t> n = truncatedOrNull(map, key);
    return n && *n > 0 && *n <= std::numeric_limits<int>::max() ? int(*n) : 0;
}

} // namespace

QStringList RetentionRules::arguments() const {
    QStringList args;
    const auto count = [&args](const char* flag, int n) {
        if (n > 0)
            args << QString::fromLatin1(flag) << QString::number(n);
    };
    count("--keep-last", keepLast);
    count("--keep-hourly", keepHourly);
    count("--keep-daily", keepDaily);
    count("--keep-weekly", keepWeekly);
    count("--keep-monthly", keepMonthly);
    count("--keep-yearly", keepYearly);
    if (!keepWithin.isEmpty())
        args << QStringLiteral("--keep-within") << keepWithin;
    args << QStringLiteral("--group-by")
         << (groupBy == RetentionGrouping::Paths ? QStringLiteral("paths")
                                                 : QStringLiteral("host,paths"));
    return args;
}

bool RetentionRules::isEmpty() const {
    return keepLast <= 0 && keepHourly <= 0 && keepDaily <= 0 && keepWeekly <= 0 &&
           keepMonthly <= 0 && keepYearly <= 0 && keepWithin.isEmpty();
}

bool RetentionRules::isDuration(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(?:[0-9]+[ymdh])+$"));
    return form.match(text).hasMatch();
}

RetentionRules RetentionRules::fromJson(const Json& map) {
    requireMap(map);
    RetentionRules r;
    r.keepLast = countOr(map, "keepLast");
    r.keepHourly = countOr(map, "keepHourly");
    r.keepDaily = countOr(map, "keepDaily");
    r.keepWeekly = countOr(map, "keepWeekly");
    r.keepMonthly = countOr(map, "keepMonthly");
    r.keepYearly = countOr(map, "keepYearly");
    const QString within = optionalText(map, "keepWithin");
    r.keepWithin = isDuration(within) ? within : QString();
    r.groupBy = optionalText(map, "groupBy") == QLatin1String("paths")
                    ? RetentionGrouping::Paths
                    : RetentionGrouping::HostAndPaths;
    return r;
}

Json RetentionRules::toJson() const {
    Json j = Json::object();
    j["keepLast"] = keepLast;
    j["keepHourly"] = keepHourly;
    j["keepDaily"] = keepDaily;
    j["keepWeekly"] = keepWeekly;
    j["keepMonthly"] = keepMonthly;
    j["keepYearly"] = keepYearly;
    j["keepWithin"] = textJson(keepWithin);
    j["groupBy"] = groupBy == RetentionGrouping::Paths ? "paths" : "host,paths";
    return j;
}

CheckRecord CheckRecord::fromJson(const Json& map) {
    requireMap(map);
    CheckRecord c;
    c.endedAtMs = integer(map, "endedAtMs");
    const int64_t outcome = integer(map, "outcome");
    c.outcome = outcome == 0 ? Outcome::NoErrors : outcome == 1 ? Outcome::Errors : Outcome::Failed;
    c.readDataSubset = optionalText(map, "readDataSubset");
    c.text = optionalText(map, "text");
    return c;
}

Json CheckRecord::toJson() const {
    Json j = Json::object();
    j["endedAtMs"] = endedAtMs;
    j["outcome"] = int(outcome);
    j["readDataSubset"] = textJson(readDataSubset);
    j["text"] = textJson(text);
    return j;
}

RepositoryStats RepositoryStats::fromJson(const Json& map) {
    requireMap(map);
    RepositoryStats s;
    s.computedAtMs = integer(map, "computedAtMs");
    s.storedBytes = integer(map, "storedBytes");
    s.uncompressedBytes = integer(map, "uncompressedBytes");
    s.blobCount = integer(map, "blobCount");
    s.fileBytes = integer(map, "fileBytes");
    s.fileCount = integer(map, "fileCount");
    s.snapshotCount = integer(map, "snapshotCount");
    s.compressionRatio = realOr(map, "compressionRatio", 0.0);
    return s;
}

Json RepositoryStats::toJson() const {
    Json j = Json::object();
    j["computedAtMs"] = computedAtMs;
    j["storedBytes"] = storedBytes;
    j["uncompressedBytes"] = uncompressedBytes;
    j["blobCount"] = blobCount;
    j["fileBytes"] = fileBytes;
    j["fileCount"] = fileCount;
    j["snapshotCount"] = snapshotCount;
    j["compressionRatio"] = compressionRatio;
    return j;
}

RepositoryHealth RepositoryHealth::fromJson(const Json& map) {
    requireMap(map);
    RepositoryHealth h;
    h.repoUid = text(map, "repoUid");
    const auto part = [&map](const char* key, auto read) {
        const Json* v = member(map, key);
        using T = decltype(read(*v));
        if (!v || v->is_null())
            return std::optional<T>();
        try {
            return std::optional<T>(read(*v));
        } catch (const TypeError&) {
            return std::optional<T>();
        }
    };
    h.retention = part("retention", [](const Json& v) { return RetentionRules::fromJson(v); });
    h.lastCheck = part("lastCheck", [](const Json& v) { return CheckRecord::fromJson(v); });
    h.stats = part("stats", [](const Json& v) { return RepositoryStats::fromJson(v); });
    return h;
}

Json RepositoryHealth::toJson() const {
    Json j = Json::object();
    j["repoUid"] = textJson(repoUid);
    if (retention)
        j["retention"] = retention->toJson();
    if (lastCheck)
        j["lastCheck"] = lastCheck->toJson();
    if (stats)
        j["stats"] = stats->toJson();
    return j;
}
