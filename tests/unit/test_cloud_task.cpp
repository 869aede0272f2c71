/*
 * Pins down how the records of transfers, backups and restores are read from JSON, written back
 * and judged. A log line goes through CloudLog into Stats, and a CloudTask holds Stats of its own,
 * so the reading rules of Stats matter to both. Written records are compared as text or as a list
 * of keys, which makes the key order part of the format. A transfer's outcome has no key of its
 * own: it is worked out from the exit code and the error text, and the same pair can mean
 * different things for different kinds of task.
 */
#include "model/cloud_backup_task.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"

#include <gtest/gtest.h>

namespace {
Json parse(const char* text) {
    return Json::parse(text);
}

const char* kStatsLine =
    R"({"level":"info","msg":"x","source":"accounting/stats.go:482","stats":{"bytes":2125833,"checks":0,"deletedDirs":0,"deletes":0,"elapsedTime":1.067471431,"errors":0,"eta":null,"fatalError":false,"renames":0,"retryError":false,"speed":1234.9,"totalBytes":20000009,"totalChecks":0,"totalTransfers":5,"transferTime":1.05,"transferring":[{"bytes":2097152,"dstFs":"/dst","eta":null,"group":"global_stats","name":"big20m.bin","percentage":10,"size":20000000,"speed":0,"speedAvg":0,"srcFs":"/src"}],"transfers":4},"time":"2026-12-15T03:38:34.375+00:00"})";
} // namespace

TEST(CloudLog, ReadsAStatisticsLine) {
    const CloudLog log = CloudLog::fromJson(parse(kStatsLine));
    ASSERT_TRUE(log.stats.has_value());
    EXPECT_EQ(log.stats->bytes, 2125833);
    // The fraction is cut off, not rounded: 1234.9 becomes 1234, not 1235.
    EXPECT_EQ(log.stats->speed, 1234);
    EXPECT_FALSE(log.stats->eta.has_value());
    ASSERT_EQ(log.stats->transferring.size(), 1);
    EXPECT_EQ(log.stats->transferring[0].name, "big20m.bin");
    EXPECT_EQ(log.stats->transferring[0].percentage, 10);
    EXPECT_EQ(log.toJson().dump().find("\"stats\":null"), std::string::npos);
    const CloudLog plain =
        CloudLog::fromJson(parse(R"({"level":"info","msg":"m","source":"s","time":"t"})"));
    EXPECT_FALSE(plain.stats.has_value());
    EXPECT_EQ(plain.toJson().dump(),
              R"({"level":"info","msg":"m","source":"s","stats":null,"time":"t"})");
}

// At the top level a null counts as absent, while a number or list of the wrong kind throws.
// Entries of transferring are stricter about size: it must be there and be an integer, so 12.0 is
// refused although eta takes 12.7. A missing dstFs passes, but a number in its place does not.
TEST(Stats, FieldReadingRules) {
    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {R"({"eta": 12.7, "speed": 1234.9})", true},
        {R"({"bytes": "12"})", false},
        {R"({"transferring": [{"dstFs":"d","name":"n","size":12.0,"srcFs":"s","percentage":1}]})",
         false},
        {R"({"transferring": [{"dstFs":"d","name":"n","srcFs":"s","percentage":1}]})", false},
        {R"({"transferring": {}})", false},
        // What rclone 1.60 really prints for a file in flight: no srcFs or dstFs.
        {R"({"transferring": [{"bytes":1,"eta":null,"group":"g","name":"n","percentage":1,"size":8,"speed":1.5}]})",
         true},
        {R"({"transferring": [{"dstFs":1,"name":"n","size":1,"srcFs":"s","percentage":1}]})",
         false},
        {R"({"elapsedTime": "1"})", false},
        {R"({"eta": "soon"})", false},
        {R"({"transferring": null, "eta": null, "bytes": null})", true},
        {R"({"fatalError": "true", "retryError": true})", true},
    };
    for (const Case& c : cases) {
        if (c.ok)
            EXPECT_NO_THROW(Stats::fromJson(parse(c.json))) << c.json;
        else
            EXPECT_THROW(Stats::fromJson(parse(c.json)), TypeError) << c.json;
    }
    // A flag given as the string "true" does not throw, as a number given as a string does, but it
    // reads as false.
    const Stats s =
        Stats::fromJson(parse(R"({"eta": 12.7, "fatalError": "true", "retryError": true})"));
    EXPECT_EQ(s.eta, 12);
    EXPECT_FALSE(s.fatalError);
    EXPECT_TRUE(s.retryError);
    EXPECT_TRUE(s.transferring.isEmpty());
}

// Keys come in byte order, which puts transferTime before transferring. An unknown eta is written
// as null rather than left out, and the two times print as 0.0 because they are floating point,
// unlike speed.
TEST(Stats, WritesKeysInOrder) {
    const Stats zero;
    EXPECT_EQ(zero.toJson().dump(),
              R"({"bytes":0,"checks":0,"deletedDirs":0,"deletes":0,"elapsedTime":0.0,"errors":0,)"
              R"("eta":null,"fatalError":false,"renames":0,"retryError":false,"speed":0,)"
              R"("totalBytes":0,"totalChecks":0,"totalTransfers":0,"transferTime":0.0,)"
              R"("transferring":[],"transfers":0})");
}

TEST(CloudTask, RoundTripAndTolerantReading) {
    CloudTask task("6f1c0d7e-3a52-4d1b-9d3c-2b1f0e9a8c7d", "photos:/2020", "backup:/archive", 0, 1,
                   {"+ *.jpg", "- *"}, Stats{});
    task.exitCode = 3;
    task.lastError = "directory not found";
    const Json j = task.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // The order is compared too: Json keeps keys as they were inserted, so reordering the writes
    // in toJson fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"uuid", "src", "dest", "status", "type", "stats",
                                              "filters", "exitCode", "lastError"}));
    const auto back = CloudTask::fromJson(j);
    EXPECT_EQ(back->uuid, task.uuid);
    EXPECT_EQ(back->filters, task.filters);
    EXPECT_EQ(back->stats, task.stats);
    EXPECT_EQ(back->type, 1);
    EXPECT_EQ(back->rxStatus.value(), 0);
    // With both outcome keys lost the result would be Unknown, so Failed shows that at least one
    // came through.
    EXPECT_EQ(back->outcome(), TaskOutcome::Failed);

    // Older records: no filters, null filters, no status, no outcome keys.
    const auto old = CloudTask::fromJson(
        parse(R"({"uuid":"u","src":"a:","dest":"b:","type":0,"stats":{},"filters":null})"));
    EXPECT_TRUE(old->filters.isEmpty());
    EXPECT_EQ(old->status, 0);
    EXPECT_EQ(old->outcome(), TaskOutcome::Unknown);
    // stats must be there, unlike filters and status. type must be a JSON integer, so 0.0 is
    // refused, and src must be a string.
    EXPECT_THROW(CloudTask::fromJson(parse(R"({"uuid":"u","src":"a:","dest":"b:","type":0})")),
                 TypeError);
    EXPECT_THROW(
        CloudTask::fromJson(parse(R"({"uuid":"u","src":"a:","dest":"b:","type":0.0,"stats":{}})")),
        TypeError);
    EXPECT_THROW(
        CloudTask::fromJson(parse(R"({"uuid":"u","src":1,"dest":"b:","type":0,"stats":{}})")),
        TypeError);
}

// What the server did is a key of its own, written only once known: older
// records read as nothing known, and a value of the wrong kind costs nothing.
TEST(CloudTask, ServerWorkIsAnOptionalKey) {
    CloudTask task("u", "a:x/", "b:", 0, 1, {}, Stats{});
    EXPECT_FALSE(task.toJson().contains("done"));
    task.work = TransferWork::forNewRun(); // a run was read: its zeros are counts
    EXPECT_EQ(task.toJson().at("done").dump(),
              R"({"serverSideCopies":0,"serverSideMoves":0,"folderMoves":0})");
    // The fourth value says that the counts are known. It is not written, because the presence of
    // the key stands for it, and reading the key sets it again.
    task.work = {1, 2, 3, true};
    const Json j = task.toJson();
    EXPECT_EQ(j.at("done").dump(), R"({"serverSideCopies":1,"serverSideMoves":2,"folderMoves":3})");
    EXPECT_EQ(CloudTask::fromJson(j)->work, task.work);
    // Not a map: not counted; a map with counts of the wrong kind: counted, as none.
    const struct {
        const char* done;
        TransferWork read;
    } cases[] = {
        {"null", {}},
        {R"("many")", {}},
        {"[1]", {}},
        {R"({"serverSideCopies":"1","serverSideMoves":-2,"folderMoves":1.5})", {0, 0, 0, true}},
    };
    for (const auto& [done, expected] : cases) {
        SCOPED_TRACE(done);
        // done is spliced in as raw JSON, so a case can hold any kind of value. In the last one a
        // string, a negative number and a fraction each read as 0, but the map itself still makes
        // the work count as known.
        const std::string record =
            std::string(R"({"uuid":"u","src":"a:","dest":"b:","type":1,"stats":{},"done":)") +
            done + "}";
        const auto read = CloudTask::fromJson(parse(record.c_str()));
        EXPECT_EQ(read->work, expected);
    }
}

// updateTaskStatus changes only the observed value, and the same value again is not announced: two
// calls with 2 notify once. toJson writes the stored status, which stays 0.
TEST(CloudTask, StatusObservableIsSeparateFromStoredStatus) {
    CloudTask task("u", "a:", "b:", 0, 0, {}, Stats{});
    int notified = 0;
    QObject::connect(task.rxStatus.notifier(), &ObservableNotifier::changed, [&] { ++notified; });
    task.updateTaskStatus(2);
    task.updateTaskStatus(2);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(task.rxStatus.value(), 2);
    EXPECT_EQ(task.toJson()["status"], 0);
}

// A text decides over a missing or a cancelled exit code: no code with "cannot start" is a
// failure, and so is a cancelled run that left a message. The cancelled code counts as Cancelled
// when no text came with it.
TEST(CloudTask, Outcomes) {
    EXPECT_EQ(outcomeOf(std::nullopt, ""), TaskOutcome::Unknown);
    EXPECT_EQ(outcomeOf(std::nullopt, "cannot start"), TaskOutcome::Failed);
    EXPECT_EQ(outcomeOf(0, ""), TaskOutcome::Succeeded);
    EXPECT_EQ(outcomeOf(kCancelledExitCode, ""), TaskOutcome::Cancelled);
    EXPECT_EQ(outcomeOf(kCancelledExitCode, "stopped by signal 15"), TaskOutcome::Failed);
    EXPECT_EQ(outcomeOf(3, "directory not found"), TaskOutcome::Failed);
}

// One rule for every kind: exit 0 with a text finished with warnings; 3 is
// restic backup's "snapshot made, some source data not read", but rclone's
// "directory not found" and a failed restore.
TEST(CloudTask, FinishedWithWarningsByKind) {
    struct Case {
        std::optional<int> exit;
        const char* error;
        TaskOutcome transfer, backup, restore;
    };
    using O = TaskOutcome;
    // An exit code of 3 softens to warnings for the backup alone, with or without a text; a code
    // of 1 fails for all three kinds.
    const Case cases[] = {
        {0, "", O::Succeeded, O::Succeeded, O::Succeeded},
        {0, "Not backed up: /a does not exist", O::FinishedWithWarnings, O::FinishedWithWarnings,
         O::FinishedWithWarnings},
        {3, "Not backed up: /b: permission denied", O::Failed, O::FinishedWithWarnings, O::Failed},
        {3, "", O::Failed, O::FinishedWithWarnings, O::Failed},
        {1, "Fatal: wrong password", O::Failed, O::Failed, O::Failed},
        {kCancelledExitCode, "", O::Cancelled, O::Cancelled, O::Cancelled},
        {kInterruptedExitCode, kInterruptedError, O::Interrupted, O::Interrupted, O::Interrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.exit.value_or(-1)) + " " + c.error);
        CloudTask t("u", "a:", "b:", 2, 0, {}, Stats{});
        CloudBackup b("b", "t", {"/a"}, "", Repository{}, ResticProgress{}, 2);
        CloudRetore r("t", {}, "", "/t", "r", "4bd6e1c3", ResticProgress{}, 2);
        // All three records get the same code and text, so a difference in outcome comes from the
        // kind alone.
        t.exitCode = b.exitCode = r.exitCode = c.exit;
        t.lastError = b.lastError = r.lastError = c.error;
        EXPECT_EQ(t.outcome(), c.transfer);
        EXPECT_EQ(b.outcome(), c.backup);
        EXPECT_EQ(r.outcome(), c.restore);
        // Kept in the record's own keys: read back, the same.
        EXPECT_EQ(CloudBackup::fromJson(b.toJson())->outcome(), c.backup);
    }
}
