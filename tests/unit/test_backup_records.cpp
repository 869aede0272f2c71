/*
 * Checks how repositories, snapshots, progress messages and backup and restore tasks turn into
 * JSON and back. Most tests start from a valid map, change one key and expect either a value or a
 * TypeError, which pins down which keys are required and which kinds are accepted. Written maps
 * are compared by key order as well as by content. Some readers print to the console, so their
 * calls run between CaptureStdout() and GetCapturedStdout(), which must come in pairs. Tests that
 * convert times set the local zone first, as the results depend on it.
 */
#include "core/kestrune_core.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "test_env.h"

#include <QByteArray>

#include <QDateTime>

#include <functional>

#include <gtest/gtest.h>

#include <ctime>

namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

// Returns the keys in the order the map holds them. The expected lists below are not alphabetical,
// so they rely on Json keeping insertion order instead of sorting.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// A snapshot as restic 0.18 prints it for a backup made by root: no uid, no gid.
const char* kRootSnapshot =
    R"({"time":"2026-12-15T03:39:53.63971171Z","tree":"1fed43b6","paths":["/home/ann/sample/bk/p1","/home/ann/sample/bk/p2"],"hostname":"vm","username":"root","program_version":"restic 0.18.0","summary":{"backup_start":"2026-12-15T03:39:53.63971171Z","backup_end":"2026-12-15T03:39:55.489673392Z","files_new":4,"files_changed":0,"files_unmodified":0,"dirs_new":7,"dirs_changed":0,"dirs_unmodified":0,"data_blobs":44,"tree_blobs":8,"data_added":60006560,"data_added_packed":60009111,"total_files_processed":4,"total_bytes_processed":60000012},"id":"f0b7a04edccb9043a4ca767551623d3c528dc43e1271ce0b5c0d88ca2bf103ec","short_id":"f0b7a04e"})";

// Serves both as input and as the expected output of toJson(), so it holds the six stored keys in
// their written order and no password.
Json repositoryMap() {
    return Json{{"uid", "6f1c1a52-8a34-4b8e-9d0e-2f3c2b1a0e11"},
                {"path", "rclone:gdrive:/Backups/Mac"},
                {"name", "Mac"},
                {"remote", "drive"},
                {"createTime", "2024-03-05 08:08"},
                {"subType", ""}};
}

} // namespace

TEST(Repository, ReadsWritesAndShowsItsPath) {
    Json map = repositoryMap();
    map["password"] = "s3cret";
    const Repository r = Repository::fromJson(map);
    EXPECT_EQ(r.password, "s3cret");
    EXPECT_EQ(r.remote, "drive");
    // The password never goes into the stored map.
    EXPECT_EQ(r.toJson(), repositoryMap());
    EXPECT_EQ(keysOf(r.toJson()),
              (std::vector<std::string>{"uid", "path", "name", "remote", "createTime", "subType"}));
    EXPECT_TRUE(Repository::fromJson(repositoryMap()).password.isEmpty());

    // showPath() drops a leading "rclone:" and keeps the rest untouched, including later colons:
    // "rclone:box:/a:b" gives "box:/a:b". A path without that prefix, such as a local folder,
    // gives empty text.
    const std::pair<const char*, const char*> paths[] = {
        {"rclone:gdrive:/Backups/Mac", "gdrive:/Backups/Mac"},
        {"rclone:gdrive:", "gdrive:"},
        {"/Users/ann/Backups", ""},
        {"rclone:box:/a:b", "box:/a:b"},
    };
    for (const auto& [path, shown] : paths) {
        Repository repo = r;
        repo.path = path;
        EXPECT_EQ(repo.showPath(), shown) << path;
    }
}

TEST(Repository, RejectsMissingOrNonTextValues) {
    for (const char* key : {"uid", "path", "name", "remote", "createTime", "subType"}) {
        // One value each of null, number and array: null is refused like any other wrong kind and
        // does not count as empty text. An empty string is fine, as subType shows in the base map.
        for (const Json& bad : {Json(nullptr), Json(3), Json::array()}) {
            Json map = repositoryMap();
            map[key] = bad;
            EXPECT_THROW(Repository::fromJson(map), TypeError) << key << " = " << bad.dump();
        }
        Json missing = repositoryMap();
        missing.erase(key);
        EXPECT_THROW(Repository::fromJson(missing), TypeError) << key;
    }
    Json map = repositoryMap();
    // The password may be left out, but when it is there it has to be text.
    map["password"] = 1234;
    EXPECT_THROW(Repository::fromJson(map), TypeError);
    // An array instead of a map must end in the same TypeError, so callers have a single kind of
    // failure to handle.
    EXPECT_THROW(Repository::fromJson(Json::array()), TypeError);
}

TEST(BackupSnapshot, ConvertsTimesToLocalTime) {
    struct Case {
        const char* zone;
        const char* stamp;
        const char* local;
    };
    // The stamp's offset is taken off first, then the local one is added: 07:08 at +02:00 is 05:08
    // UTC, which is 10:38 in Kolkata at +05:30. The date may change on the way, as 02:30 UTC is
    // 22:30 the day before in New York in summer. Seconds are cut off, not rounded, so 03:39:53
    // stays at minute 39.
    const Case cases[] = {
        {"Europe/Berlin", "2024-03-05T07:08:09.123456789+00:00", "2024-03-05 08:08"},
        {"Europe/Berlin", "2026-12-15T03:39:53.63971171Z", "2026-12-15 04:39"},
        {"Europe/Berlin", "2024-07-01T12:00:00Z", "2024-07-01 14:00"}, // summer time
        {"America/New_York", "2024-07-01T02:30:00.5Z", "2024-06-30 22:30"},
        {"Asia/Kolkata", "2024-03-05T07:08:09+02:00", "2024-03-05 10:38"},
        {"UTC", "2024-01-01T01:30:00-05:30", "2024-01-01 07:00"},
        {"UTC", "2024-03-05T07:08:09+0100", "2024-03-05 06:08"},
        {"UTC", "2024-03-05 07:08:09Z", "2024-03-05 07:08"},
        {"Europe/Berlin", "2024-03-05T07:08:09", "2024-03-05 07:08"}, // no zone: local already
        // Not a time stamp: kept as printed.
        {"UTC", "yesterday", "yesterday"},
        {"UTC", "", ""},
        {"UTC", "2024-02-30T10:00:00Z", "2024-02-30T10:00:00Z"},
        {"UTC", "2024-03-05T25:00:00Z", "2024-03-05T25:00:00Z"},
        {"UTC", "2024-03-05T07:08:09.Z", "2024-03-05T07:08:09.Z"},
        {"UTC", "2024-03-05T07:08:09Z trailing", "2024-03-05T07:08:09Z trailing"},
        {"UTC", "2024-03-05T07:08:09+25:00", "2024-03-05T07:08:09+25:00"},
    };
    for (const Case& c : cases) {
        // The zone is set anew for each case and has to be in place before the conversion, which
        // reads the local zone.
        LocalZone zone(c.zone);
        EXPECT_EQ(BackupSnapshot::localTime(c.stamp), c.local) << c.zone << " " << c.stamp;
    }
    LocalZone zone("Europe/Berlin");
    Json map = parse(kRootSnapshot);
    // Shows that fromJson() passes the time through the same conversion, so the stored field is
    // already local and cut to the minute.
    map["time"] = "2024-03-05T07:08:09.123456789+00:00";
    EXPECT_EQ(BackupSnapshot::fromJson(map).time, "2024-03-05 08:08");
}

TEST(BackupSnapshot, ReadsRestic018Output) {
    // With UTC as the local zone the expected time is the printed one without its seconds,
    // whatever the machine's own zone.
    LocalZone zone("UTC");
    const BackupSnapshot s = BackupSnapshot::fromJson(parse(kRootSnapshot));
    EXPECT_EQ(s.time, "2026-12-15 03:39");
    EXPECT_EQ(s.paths, (QStringList{"/home/ann/sample/bk/p1", "/home/ann/sample/bk/p2"}));
    EXPECT_EQ(s.uid, 0); // left out by restic for root
    EXPECT_EQ(s.gid, 0);
    EXPECT_EQ(s.summary.totalBytesProcessed, 60000012);
    // Unlike the snapshot's own time, the times within the summary stay as printed, nanoseconds
    // and all. That is what lets the summary be written back unchanged.
    EXPECT_EQ(s.summary.backupEnd, "2026-12-15T03:39:55.489673392Z");
    EXPECT_EQ(s.shortId, "f0b7a04e");

    // Writing is not a plain echo: uid and gid appear with 0 although the input lacked them, and
    // they take their place after username.
    const Json written = s.toJson();
    EXPECT_EQ(keysOf(written),
              (std::vector<std::string>{"time", "tree", "paths", "hostname", "username", "uid",
                                        "gid", "program_version", "summary", "id", "short_id"}));
    // The summary writes back exactly what it read, in restic's order.
    EXPECT_EQ(written["summary"], parse(kRootSnapshot)["summary"]);
    EXPECT_EQ(written["uid"], 0);
}

TEST(BackupSnapshot, TypeErrors) {
    struct Case {
        const char* name;
        // Changes a fresh copy of the valid snapshot in one respect, so a throw can only be due to
        // that change.
        std::function<void(Json&)> change;
        bool ok;
    };
    // Integers are strict: 501.0 is refused although it is a whole number, and so is null. Leaving
    // uid out is allowed, though, as the base snapshot does. An empty paths list passes while a
    // missing one does not, and unknown keys are ignored.
    const Case cases[] = {
        {"uid 501", [](Json& m) { m["uid"] = 501; }, true},
        {"uid 501.0", [](Json& m) { m["uid"] = 501.0; }, false},
        {"gid as text", [](Json& m) { m["gid"] = "20"; }, false},
        {"uid null", [](Json& m) { m["uid"] = nullptr; }, false},
        {"empty paths", [](Json& m) { m["paths"] = Json::array(); }, true},
        {"number among paths",
         [](Json& m) {
             m["paths"] = Json::array({"/a", 3});
         },
         false},
        {"no paths", [](Json& m) { m.erase("paths"); }, false},
        {"no summary", [](Json& m) { m.erase("summary"); }, false},
        {"summary not a map", [](Json& m) { m["summary"] = Json::array(); }, false},
        {"summary without data_added", [](Json& m) { m["summary"].erase("data_added"); }, false},
        {"summary counter as real", [](Json& m) { m["summary"]["files_new"] = 4.0; }, false},
        {"no short_id", [](Json& m) { m.erase("short_id"); }, false},
        {"time as number", [](Json& m) { m["time"] = 1700000000; }, false},
        {"no program_version", [](Json& m) { m.erase("program_version"); }, false},
        {"extra keys (tags)", [](Json& m) { m["tags"] = Json::array({"t1"}); }, true},
    };
    for (const Case& c : cases) {
        // Parsed again for each case, or the keys erased by one case would be missing in the next.
        Json map = parse(kRootSnapshot);
        c.change(map);
        if (c.ok)
            EXPECT_NO_THROW(BackupSnapshot::fromJson(map)) << c.name;
        else
            EXPECT_THROW(BackupSnapshot::fromJson(map), TypeError) << c.name;
    }
    // The accepted case above only shows that nothing is thrown; this one shows that the value
    // arrives and is not replaced by the default 0.
    EXPECT_EQ(BackupSnapshot::fromJson([] {
                  Json m = parse(kRootSnapshot);
                  m["uid"] = 501;
                  return m;
              }())
                  .uid,
              501);
}

TEST(BackupSnapshot, ParsesAWholeListSkippingBadElements) {
    const std::string good = kRootSnapshot;
    QString error;
    // The same snapshot twice gives two entries, so equal ids are not merged. The line break after
    // the list is accepted.
    auto list = KestruneCore::parseSnapshots(
        QString::fromStdString("[" + good + "," + good + "]\n"), &error);
    EXPECT_EQ(list.size(), 2);
    EXPECT_TRUE(error.isEmpty());
    // An empty list is a valid answer: no snapshots and no error, unlike the broken text further
    // down, which gives no snapshots and an error.
    EXPECT_TRUE(KestruneCore::parseSnapshots("[]\n", &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());

    Json bad = parse(kRootSnapshot);
    // A fraction in uid makes this one element fail with a TypeError; the good one after it must
    // still be read, and the error text names the key at fault.
    bad["uid"] = 1.5;
    list = KestruneCore::parseSnapshots(QString::fromStdString("[" + bad.dump() + "," + good + "]"),
                                        &error);
    EXPECT_EQ(list.size(), 1);
    EXPECT_TRUE(error.contains("uid")) << error.toStdString();

    // Cleared so that the message from the previous call cannot satisfy the check below.
    error.clear();
    // The closing bracket is missing, so the text is not JSON at all. Nothing is kept then, not
    // even the complete element in it.
    EXPECT_TRUE(KestruneCore::parseSnapshots("[" + QString::fromStdString(good), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(ResticProgress, ReadsMessagesAsRealNumbers) {
    struct Case {
        const char* json;
        // When false, reading must throw and the expected values after it are not looked at.
        bool ok;
        double percent;
        double totalFiles;
        double filesDone;
        const char* type;
    };
    // Missing keys and null both read as 0 or empty text here, in contrast to the snapshot's
    // strict fields. A value of a wrong kind still throws, including a single number within
    // current_files.
    const Case cases[] = {
        {R"({"message_type":"status","percent_done":0.25,"total_files":10,"files_done":3})", true,
         0.25, 10, 3, "status"},
        // restic prints 0 and 1 as integers, tiny shares in exponent form.
        {R"({"message_type":"status","percent_done":1,"total_files":4})", true, 1, 4, 0, "status"},
        {R"({"message_type":"status","percent_done":6.6666653333336e-8})", true, 6.6666653333336e-8,
         0, 0, "status"},
        {R"({"percent_done":0.5})", true, 0.5, 0, 0, ""},
        {R"({"message_type":null,"current_files":null,"files_done":null})", true, 0, 0, 0, ""},
        {R"({"message_type":"status","total_files":"10"})", false, 0, 0, 0, ""},
        {R"({"message_type":3})", false, 0, 0, 0, ""},
        {R"({"current_files":["a",1]})", false, 0, 0, 0, ""},
        {R"({"current_files":"a"})", false, 0, 0, 0, ""},
    };
    // Called without its second argument, fromJson() prints what it converts. The output is caught
    // for the whole loop and searched afterwards.
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        if (!c.ok) {
            EXPECT_THROW(ResticProgress::fromJson(parse(c.json)), TypeError) << c.json;
            continue;
        }
        const ResticProgress p = ResticProgress::fromJson(parse(c.json));
        // Exact comparison of doubles is fine here, because nothing is calculated: both sides come
        // from the same decimal text.
        EXPECT_EQ(p.percentDone, c.percent) << c.json;
        EXPECT_EQ(p.totalFiles, c.totalFiles) << c.json;
        EXPECT_EQ(p.filesDone, c.filesDone) << c.json;
        EXPECT_EQ(p.messageType, c.type) << c.json;
        // None of the accepted cases names a file, so the list must be empty both when the key is
        // missing and when it is null.
        EXPECT_TRUE(p.currentFiles.isEmpty());
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("要转化的数据: {\"message_type\":\"status\",\"percent_done\":0.25"),
              std::string::npos);

    const ResticProgress p = ResticProgress::fromJson(
        parse(R"({"message_type":"status","percent_done":0.25,"total_files":10,"files_done":3})"),
        false);
    // Counters are held as real numbers, so 10 is read and written back as 10.0, and those missing
    // in the input are written as 0.0. The key order is part of the comparison, as the whole text
    // is compared.
    EXPECT_EQ(
        p.toJson().dump(),
        R"({"message_type":"status","percent_done":0.25,"total_files":10.0,"files_done":3.0,"total_bytes":0.0,"bytes_done":0.0,"current_files":[],"files_restored":0.0,"bytes_restored":0.0})");
    // A file name with an escaped newline, tab, backslash and quote survives.
    const ResticProgress named = ResticProgress::fromJson(
        parse(R"({"current_files":["/w/new\nline\ttab\\back\"quote ü.bin"]})"), false);
    EXPECT_EQ(named.currentFiles,
              QStringList{QString::fromUtf8("/w/new\nline\ttab\\back\"quote ü.bin")});
    // Reading the written form must give an equal object, which shows that escaping on the way out
    // undoes the unescaping on the way in.
    EXPECT_EQ(ResticProgress::fromJson(named.toJson(), false), named);
}

TEST(BackupTasks, JsonFormsAndStatus) {
    Json repo = repositoryMap();
    repo["password"] = "never-stored";
    // The repository is read with its password, so the task holds it in memory and the checks
    // below can show that it does not get into the task's JSON.
    CloudBackup backup("b-1", "2024-03-05 08:08", {"/Users/ann/Documents", "/Users/ann/Pictures"},
                       "", Repository::fromJson(repo), ResticProgress{}, 0);
    Json j = backup.toJson();
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"backup_id", "repo", "files", "create_time", "finish_time",
                                        "status", "stats", "exitCode", "lastError"}));
    EXPECT_EQ(j["finish_time"], "");
    EXPECT_EQ(j["status"], 0);
    // The nested map equals the one without a password; the search below then covers the whole
    // text, in case it turned up under another key.
    EXPECT_EQ(j["repo"], repositoryMap());
    EXPECT_EQ(j.dump().find("never-stored"), std::string::npos);
    // A default-made progress has the type "status", while a message read without message_type has
    // an empty one, as the progress test shows.
    EXPECT_EQ(j["stats"]["message_type"], "status");

    int notified = 0;
    QObject::connect(backup.rxStatus.notifier(), &ObservableNotifier::changed, [&] { ++notified; });
    // updateStatus() must keep two places in step: the plain status that toJson() writes and the
    // observable one that listeners follow. One call gives exactly one notification.
    backup.updateStatus(2);
    EXPECT_EQ(backup.toJson()["status"], 2);
    EXPECT_EQ(backup.rxStatus.value(), 2);
    EXPECT_EQ(notified, 1);

    // An ended task with exit code 1 counts as failed. Status 2 alone does not tell how the run
    // went, so the outcome needs the exit code as well.
    backup.exitCode = 1;
    backup.lastError = "Fatal: wrong password or no key found";
    testing::internal::CaptureStdout();
    auto again = CloudBackup::fromJson(backup.toJson());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // reading a backup task is quiet
    EXPECT_EQ(again->toJson(), backup.toJson());
    EXPECT_EQ(again->outcome(), TaskOutcome::Failed);
    // The observable copy has to be filled while reading, or a listener would see empty progress
    // for a task loaded from storage.
    EXPECT_EQ(again->rxStats.value(), again->stats);

    // Status is more lenient than a snapshot's uid: left out it becomes 0, and a real number is
    // cut to its whole part, so 2.9 gives 2. Text is still refused.
    Json noStatus = backup.toJson();
    noStatus.erase("status");
    EXPECT_EQ(CloudBackup::fromJson(noStatus)->status, 0);
    noStatus["status"] = 2.9;
    EXPECT_EQ(CloudBackup::fromJson(noStatus)->status, 2);
    // These keys are required; removing one at a time from a complete map shows that each is
    // checked by itself.
    for (const char* key : {"repo", "stats", "backup_id", "files", "create_time", "finish_time"}) {
        Json missing = backup.toJson();
        missing.erase(key);
        EXPECT_THROW(CloudBackup::fromJson(missing), TypeError) << key;
    }
    Json badStatus = backup.toJson();
    badStatus["status"] = "2";
    EXPECT_THROW(CloudBackup::fromJson(badStatus), TypeError);

    CloudRetore restore("2024-03-05 08:08", {"/a", "/b"}, "", "/Users/ann/Restore", "r-1",
                        "4bd6e1c3", ResticProgress{}, 0);
    j = restore.toJson();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"restore_id", "snapshot_id", "files",
                                                   "create_time", "finish_time", "status", "stats",
                                                   "path", "exitCode", "lastError"}));
    // Gives the restore a status other than its initial 0, so the comparison after reading back
    // would notice if the status were lost.
    restore.updateStatus(2);
    testing::internal::CaptureStdout();
    auto readBack = CloudRetore::fromJson(restore.toJson());
    const std::string console = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix. Reading a restore prints its map, whereas reading a backup prints nothing.
    EXPECT_EQ(console.rfind("restore is {\"restore_id\":\"r-1\"", 0), 0u) << console;
    EXPECT_EQ(readBack->toJson(), restore.toJson());
    for (const char* key : {"stats", "restore_id", "path", "snapshot_id", "files", "create_time"}) {
        Json missing = restore.toJson();
        missing.erase(key);
        EXPECT_THROW(CloudRetore::fromJson(missing), TypeError) << key;
    }
}

// The keys added since records were first stored: written after the others
// and only when known, read back as written, and a value of another kind
// reads as unknown instead of costing the record.
TEST(TaskRecords, CreationAndRunTimesAndNamesAreOptionalKeys) {
    // Three different values, so that two fields swapped in writing or reading would fail the
    // comparison.
    RunTimes times;
    times.createdAt = 1709626020000;
    times.startedAt = 1709626021000;
    times.endedAt = 1709626086000;
    CloudTask transfer("u", "a:", "b:", 2, 0, {}, Stats{});
    transfer.times = times;
    CloudBackup backup("b-1", "2024-03-05 08:08", {"/a"}, "", Repository::fromJson(repositoryMap()),
                       ResticProgress{}, 2);
    backup.times = times;
    backup.snapshotId = "4bd6e1c3aa";
    CloudRetore restore("2024-03-05 08:08", {"/a"}, "", "/r", "r-1", "4bd6e1c3", ResticProgress{},
                        2);
    restore.times = times;
    restore.repoUid = "uid-1";
    restore.repoName = "Vault";
    const std::vector<std::string> timeKeys{"createdAt", "startedAt", "endedAt"};
    // The three record types have no common reader here, so each case brings its own, reduced to
    // the times. The added keys are listed in the order they must be written.
    const struct {
        Json json;
        std::vector<std::string> added;
        std::function<RunTimes(const Json&)> read;
    } cases[] = {
        {transfer.toJson(), timeKeys, [](const Json& j) { return CloudTask::fromJson(j)->times; }},
        {backup.toJson(),
         {"createdAt", "startedAt", "endedAt", "snapshot_id"},
         [](const Json& j) { return CloudBackup::fromJson(j)->times; }},
        {restore.toJson(),
         {"createdAt", "startedAt", "endedAt", "repo_uid", "repo_name"},
         [](const Json& j) { return CloudRetore::fromJson(j)->times; }},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> keys = keysOf(c.json);
        // Makes sure that the step back from the end below stays within the vector.
        ASSERT_GE(keys.size(), c.added.size());
        // Takes as many keys from the end as were added, for instance the last four of a backup,
        // and so checks both their place and their order.
        EXPECT_EQ(
            std::vector<std::string>(keys.end() - static_cast<long>(c.added.size()), keys.end()),
            c.added);
        EXPECT_EQ(c.read(c.json), times);
        // Two of the times get a wrong kind, text and a fraction, and the third stays valid. It
        // must survive, so the fields are judged one by one and not as a group.
        Json odd = c.json;
        odd["createdAt"] = "yesterday";
        odd["startedAt"] = 1.5;
        // Only keeps the restore's printed map out of the test output; the text itself is dropped.
        testing::internal::CaptureStdout();
        const RunTimes read = c.read(odd);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(read.createdAt);
        EXPECT_FALSE(read.startedAt);
        EXPECT_EQ(read.endedAt, times.endedAt);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(CloudBackup::fromJson(backup.toJson())->snapshotId, "4bd6e1c3aa");
    const auto r = CloudRetore::fromJson(restore.toJson());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r->repoUid, "uid-1");
    EXPECT_EQ(r->repoName, "Vault");
    // An older backup or restore is dated by its create_time text.
    CloudBackup old("b-2", "2024-03-05 08:08", {"/a"}, "", Repository{}, ResticProgress{}, 2);
    EXPECT_EQ(old.creationTime(), QDateTime(QDate(2024, 3, 5), QTime(8, 8)).toMSecsSinceEpoch());
    // Text that is not a date gives no creation time at all instead of a made-up one such as 0.
    old.createTime = "soon";
    EXPECT_FALSE(old.creationTime());
}

// One password sits in a nested map and one in a map within a list, so masking has to go down
// through both. Other values stay readable, and a map without a password comes out as its plain
// JSON text.
TEST(ConsoleText, MasksPasswordsAnywhereInAMap) {
    Json map =
        parse(R"({"a":1,"repo":{"password":"hunter2","path":"/r"},"list":[{"password":"x2"}]})");
    const QString text = consoleText(map);
    EXPECT_FALSE(text.contains("hunter2"));
    EXPECT_FALSE(text.contains("x2"));
    EXPECT_TRUE(text.contains("\"path\":\"/r\""));
    EXPECT_EQ(consoleText(parse(R"({"b":"c"})")), R"({"b":"c"})");
}
