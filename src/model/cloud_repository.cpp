/*
 * Reads repositories, snapshots and their summaries from JSON and writes them back, a repository
 * without its password. Each fromJson checks the map, then fills a default value key by key; a
 * snapshot hands its nested summary to Summary. Snapshot times go through localTime, where
 * parseStamp walks the text with one position that digits and expect move forward. Text that does
 * not parse as a stamp is kept as it came.
 */
#include "model/cloud_repository.h"

#include "statekit/guard.h"

#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>

using namespace json_read;

namespace {

// toStdString gives UTF-8, the encoding the JSON library expects in its strings.
Json textJson(const QString& s) {
    return Json(s.toStdString());
}

// An integer that restic leaves out when it is 0.
int64_t integerOrZero(const Json& map, const char* key) {
    // Only an absent key counts as 0; a key that is present goes through integer, whatever its
    // value.
    const Json* v = member(map, key);
    if (!v)
        return 0;
    return integer(map, key);
}

// Reads the digits of s from pos on; false when there are not exactly n.
bool digits(QStringView s, qsizetype& pos, int n, int& out) {
    // Checked before the loop so that s.at stays in range. On failure pos does not move, but out
    // may already hold part of a number.
    if (pos + n > s.size())
        return false;
    out = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(pos + i);
        // Compared with the ASCII digits because QChar::isDigit also accepts digits of other
        // scripts, for which subtracting '0' would give a wrong value.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        out = out * 10 + (c.unicode() - '0');
    }
    pos += n;
    return true;
}

// Moves pos only on a match, so a caller may ignore the result to skip an optional character.
bool expect(QStringView s, qsizetype& pos, char c) {
    if (pos >= s.size() || s.at(pos) != QLatin1Char(c))
        return false;
    ++pos;
    return true;
}

// "yyyy-MM-ddTHH:mm[:ss[.fraction]][Z|±HH[:]MM]", also with a blank for the
// T; a stamp without zone is local time. Any number of fractional digits is
// accepted: minutes are all we show.
std::optional<QDateTime> parseStamp(QStringView s) {
    qsizetype pos = 0;
    // Only second needs a start value, as a stamp may leave it out. The other fields are filled by
    // digits, or the function has returned before they are read.
    int year, month, day, hour, minute, second = 0;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
        !expect(s, pos, '-') || !digits(s, pos, 2, day))
        return std::nullopt;
    if (pos >= s.size() || (s.at(pos) != QLatin1Char('T') && s.at(pos) != QLatin1Char('t') &&
                            s.at(pos) != QLatin1Char(' ')))
        return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute))
        return std::nullopt;
    if (pos < s.size() && s.at(pos) == QLatin1Char(':')) {
        ++pos;
        if (!digits(s, pos, 2, second))
            return std::nullopt;
        if (pos < s.size() && (s.at(pos) == QLatin1Char('.') || s.at(pos) == QLatin1Char(','))) {
            ++pos;
            const qsizetype start = pos;
            // The fraction is skipped, not stored, so its length cannot overflow anything. A
            // separator with no digit after it, as in "12:30:05.", makes the stamp invalid.
            while (pos < s.size() && s.at(pos).isDigit() && s.at(pos).unicode() < 128)
                ++pos;
            if (pos == start)
                return std::nullopt;
        }
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // digits checks just the form, so impossible values are caught here: 2023-02-30, 24:00, and
    // also a leap second such as 23:59:60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (pos == s.size())
        return QDateTime(date, time, Qt::LocalTime);
    int offsetSeconds = 0;
    const QChar zone = s.at(pos);
    if (zone == QLatin1Char('Z') || zone == QLatin1Char('z')) {
        ++pos;
    } else if (zone == QLatin1Char('+') || zone == QLatin1Char('-')) {
        ++pos;
        int oh, om;
        if (!digits(s, pos, 2, oh))
            return std::nullopt;
        // The result is ignored on purpose: "+05:30" and "+0530" both leave pos at the minutes.
        expect(s, pos, ':');
        if (!digits(s, pos, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // The sign applies to hours and minutes together, so "-00:30" gives -1800 although its
        // hour part is 0.
        offsetSeconds = (oh * 60 + om) * 60 * (zone == QLatin1Char('-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the text invalid instead of being dropped.
    if (pos != s.size())
        return std::nullopt;
    // The offset is subtracted to get UTC: 2024-03-05T01:30+05:30 has an offset of 19800 seconds
    // and becomes 20:00 UTC on March 4.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace

// ---- Repository ----

Repository Repository::fromJson(const Json& map) {
    requireMap(map);
    Repository r;
    r.uid = text(map, "uid");
    r.path = text(map, "path");
    r.name = text(map, "name");
    r.remote = text(map, "remote");
    r.createTime = text(map, "createTime");
    r.subType = text(map, "subType");
    // Read with optionalText because toJson does not write this key; the other six keys are read
    // with text.
    r.password = optionalText(map, "password");
    return r;
}

Json Repository::toJson() const {
    Json j = Json::object();
    j["uid"] = textJson(uid);
    j["path"] = textJson(path);
    j["name"] = textJson(name);
    j["remote"] = textJson(remote);
    j["createTime"] = textJson(createTime);
    j["subType"] = textJson(subType);
    return j;
}

bool Repository::isOnRemote(const QString& remoteName) const {
    // The closing colon keeps remote "photos" from matching "rclone:photos2:backup". The check for
    // an empty name is needed because the prefix would otherwise be "rclone::".
    return !remoteName.isEmpty() &&
           path.startsWith(QStringLiteral("rclone:") + remoteName + QLatin1Char(':'));
}

QString Repository::showPath() const {
    // Cuts at the first colon only, so "rclone:photos:backup" becomes "photos:backup".
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : path.mid(colon + 1);
}

// ---- Summary ----

Summary Summary::fromJson(const Json& map) {
    requireMap(map, "Map<String, dynamic>");
    Summary s;
    s.backupStart = text(map, "backup_start");
    s.backupEnd = text(map, "backup_end");
    s.filesNew = integer(map, "files_new");
    s.filesChanged = integer(map, "files_changed");
    s.filesUnmodified = integer(map, "files_unmodified");
    s.dirsNew = integer(map, "dirs_new");
    s.dirsChanged = integer(map, "dirs_changed");
    s.dirsUnmodified = integer(map, "dirs_unmodified");
    s.dataBlobs = integer(map, "data_blobs");
    s.treeBlobs = integer(map, "tree_blobs");
    s.dataAdded = integer(map, "data_added");
    s.dataAddedPacked = integer(map, "data_added_packed");
    s.totalFilesProcessed = integer(map, "total_files_processed");
    s.totalBytesProcessed = integer(map, "total_bytes_processed");
    return s;
}

Json Summary::toJson() const {
    Json j = Json::object();
    j["backup_start"] = textJson(backupStart);
    j["backup_end"] = textJson(backupEnd);
    j["files_new"] = filesNew;
    j["files_changed"] = filesChanged;
    j["files_unmodified"] = filesUnmodified;
    j["dirs_new"] = dirsNew;
    j["dirs_changed"] = dirsChanged;
    j["dirs_unmodified"] = dirsUnmodified;
    j["data_blobs"] = dataBlobs;
    j["tree_blobs"] = treeBlobs;
    j["data_added"] = dataAdded;
    j["data_added_packed"] = dataAddedPacked;
    j["total_files_processed"] = totalFilesProcessed;
    j["total_bytes_processed"] = totalBytesProcessed;
    return j;
}

// ---- BackupSnapshot ----

QString BackupSnapshot::localTime(const QString& stamp) {
    const std::optional<QDateTime> t = parseStamp(stamp);
    // parseStamp validates the date and the time separately, so the combined value is tested here
    // as well.
    if (!t || !t->isValid())
        return stamp;
    return t->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

BackupSnapshot BackupSnapshot::fromJson(const Json& map) {
    requireMap(map);
    BackupSnapshot s;
    // Reading a snapshot that toJson wrote is harmless: "2024-03-05 07:09" has no zone, so
    // parseStamp takes it as local time and the same text comes out.
    s.time = localTime(text(map, "time"));
    s.tree = text(map, "tree");
    const Json* paths = member(map, "paths");
    if (!paths)
        fail("paths", "List<dynamic>", paths);
    s.paths = textList(*paths, "paths");
    s.hostname = text(map, "hostname");
    s.username = text(map, "username");
    // restic leaves both out when they are 0 (snapshots made by root).
    s.uid = integerOrZero(map, "uid");
    s.gid = integerOrZero(map, "gid");
    s.programVersion = text(map, "program_version");
    const Json* summary = member(map, "summary");
    if (!summary || !summary->is_object())
        fail("summary", "Map<String, dynamic>", summary);
    s.summary = Summary::fromJson(*summary);
    s.id = text(map, "id");
    s.shortId = text(map, "short_id");
    return s;
}

Json BackupSnapshot::toJson() const {
    Json j = Json::object();
    j["time"] = textJson(time);
    j["tree"] = textJson(tree);
    Json list = Json::array();
    for (const QString& p : paths)
        list.push_back(textJson(p));
    j["paths"] = std::move(list);
    j["hostname"] = textJson(hostname);
    j["username"] = textJson(username);
    // Written even when 0, unlike in restic's own output; integerOrZero reads both forms to the
    // same value.
    j["uid"] = uid;
    j["gid"] = gid;
    j["program_version"] = textJson(programVersion);
    j["summary"] = summary.toJson();
    j["id"] = textJson(id);
    j["short_id"] = textJson(shortId);
    return j;
}
