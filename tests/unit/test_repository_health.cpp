// Reading restic's locks and sizes: when a lock is stale, when a failed run
// failed on a lock, and what restic's stats JSON gives.

#include "core/kestrune_core.h"
#include "core/repository_locks.h"
#include "core/repository_stats.h"
#include "utils/format.h"

#include <gtest/gtest.h>

namespace {

// One minute in milliseconds, the unit of the ages and times below.
constexpr std::int64_t kMinute = 60 * 1000;

// Builds a lock from its age, so that the cases can state ages while the lock itself holds a point
// in time. The other fields keep their defaults.
RepositoryLock lockOn(const QString& host, std::int64_t pid, std::int64_t ageMs,
                      std::int64_t nowMs) {
    RepositoryLock lock;
    lock.hostname = host;
    lock.pid = pid;
    lock.timeMs = nowMs - ageMs;
    return lock;
}

} // namespace

// restic's own judgement: too old anywhere, or gone on this host; a young
// lock from another host cannot be judged here and is kept.
TEST(RepositoryLocks, StaleAsResticJudgesIt) {
    // A fixed now, passed to isStaleLock together with the process check below, so that the
    // outcome hangs neither on the real clock nor on what runs on the test machine.
    const std::int64_t now = 1'800'000'000'000;
    const auto lives = [](std::int64_t pid) { return pid == 100; };
    // The limit itself is not yet too old: 30 minutes are 1,800,000 ms and pass, one millisecond
    // more does not. Age counts even against a living process, so pid 100 on this host is stale at
    // 31 minutes. A pid says something only on the lock's own host: 200 is gone here, but proves
    // nothing about "elsewhere".
    struct Case {
        const char* what;
        QString host;
        std::int64_t pid;
        std::int64_t ageMs;
        bool stale;
    } cases[] = {
        {"young, here, process living", "here", 100, 1 * kMinute, false},
        {"young, here, process gone", "here", 200, 1 * kMinute, true},
        {"young, elsewhere, pid unknown here", "elsewhere", 200, 1 * kMinute, false},
        {"exactly 30 minutes, elsewhere", "elsewhere", 200, 30 * kMinute, false},
        {"older than 30 minutes, elsewhere", "elsewhere", 200, 30 * kMinute + 1, true},
        {"older than 30 minutes, here, process living", "here", 100, 31 * kMinute, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isStaleLock(lockOn(c.host, c.pid, c.ageMs, now), now, "here", lives), c.stale);
    }
}

// Exit code 11, or restic's words as the page and a task keep them.
TEST(RepositoryLocks, LockFailuresAreToldFromOtherFailures) {
    // restic 0.18's standard error of a forget that met a backup's lock.
    const QString forgetError =
        "repo already locked, waiting up to 0s for the lock\n"
        "unable to create lock in backend: repository is already locked by PID 28133 on vm by "
        "root (UID 0, GID 0)\n"
        "lock was created at 2026-12-16 06:49:05 (5.368471011s ago)\n"
        "storage ID d78a5fe1\n"
        "the `unlock` command can be used to remove stale locks\n";
    // What a page gets: restic's words, now the whole lock message, not its last line.
    const QString words = KestruneCore::resticErrorText(forgetError);
    // The waiting notice on the first line is dropped. The message begins at the failure itself
    // and keeps its four lines, without the final newline.
    EXPECT_TRUE(words.startsWith("unable to create lock in backend: repository is already locked "
                                 "by PID 28133"))
        << words.toStdString();
    EXPECT_TRUE(words.endsWith("the `unlock` command can be used to remove stale locks"));
    EXPECT_FALSE(words.contains("waiting up to"));

    // Either sign is enough: code 11 with no text, or restic's words with another code, as in the
    // second row, where -1 tells nothing. Both "locked by" and "locked exclusively by" must be
    // recognised.
    struct Case {
        const char* what;
        int exitCode;
        QString text;
        bool locked;
    } cases[] = {
        {"exit code 11 alone", 11, "", true},
        {"restic's words of a forget", -1, words, true},
        {"an exclusive lock, in a task's last error", 1,
         "unable to create lock in backend: repository is already locked exclusively by PID 7 "
         "on vm by root (UID 0, GID 0)",
         true},
        {"wrong password", 12, "Fatal: wrong password or no key found", false},
        {"no repository", 10, "Fatal: repository does not exist", false},
        {"a plain failure", 1, "Fatal: unable to open config file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isLockFailure(c.exitCode, c.text), c.locked);
    }
    // A process that never started has no exit code worth reading, so startError outweighs the 11
    // set here.
    ProcessResult notStarted;
    notStarted.startError = "Cannot start restic";
    notStarted.exitCode = 11;
    EXPECT_FALSE(isLockFailure(notStarted));
    // The raw standard error goes in here, waiting notice included. Code 1 does not point to a
    // lock, so the words must decide.
    ProcessResult run;
    run.exitCode = 1;
    run.stderrText = forgetError;
    EXPECT_TRUE(isLockFailure(run));
}

// `restic cat lock` prints no uid or gid when they are 0.
TEST(RepositoryLocks, ReadsResticsLockJson) {
    // The lock's JSON does not carry its id, so the caller passes it in beside the text.
    const QString id(64, QLatin1Char('a'));
    const auto root = RepositoryLock::fromJson(
        id, R"({"time":"2026-12-16T06:49:05.961457741Z","exclusive":false,"hostname":"vm",)"
            R"("username":"root","pid":28133})");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->id, id);
    // The fraction is brought down to milliseconds: .961457741 gives the closing 961.
    EXPECT_EQ(root->timeMs, 1797403745961);
    EXPECT_FALSE(root->exclusive);
    EXPECT_EQ(root->hostname, "vm");
    EXPECT_EQ(root->username, "root");
    EXPECT_EQ(root->pid, 28133);
    EXPECT_FALSE(root->uid);
    EXPECT_FALSE(root->gid);

    const auto user = RepositoryLock::fromJson(
        id, R"({"time":"2026-12-16T07:49:05+01:00","exclusive":true,"hostname":"laptop",)"
            R"("username":"ada","pid":9,"uid":1000,"gid":1001})");
    ASSERT_TRUE(user);
    // 07:49:05 at +01:00 is 06:49:05 UTC, the same second as the lock above, so only the last
    // three digits differ: 000 instead of 961.
    EXPECT_EQ(user->timeMs, 1797403745000);
    EXPECT_TRUE(user->exclusive);
    EXPECT_EQ(user->uid, 1000);
    EXPECT_EQ(user->gid, 1001);

    // The third text is well formed but has no time, without which no age can be worked out. The
    // last has a good time but a pid of the wrong type: a field that is present and unreadable is
    // an error, unlike an absent uid.
    for (const char* broken : {"", "[]", R"({"exclusive":true})", R"({"time":"yesterday"})",
                               R"({"time":"2026-12-16T06:49:05Z","pid":"nine"})"}) {
        SCOPED_TRACE(broken);
        const Result<RepositoryLock> lock = RepositoryLock::fromJson(id, broken);
        EXPECT_FALSE(lock);
        EXPECT_FALSE(lock.error().isEmpty());
    }
}

// Both stats modes together; the ratio is the files' size over the stored size.
TEST(RepositoryStats, DecodesBothModes) {
    // total_size occurs in both texts with different meanings: here it is the stored bytes, in the
    // second text the size of the files. The order of the two arguments therefore matters.
    const QString raw =
        R"({"total_size":1308,"total_uncompressed_size":302340,"compression_ratio":231.1,)"
        R"("compression_progress":100,"compression_space_saving":99.5,"total_blob_count":7,)"
        R"("snapshots_count":1})"
        "\n";
    const QString files = R"({"total_size":300000,"total_file_count":6,"snapshots_count":1})"
                          "\n";
    const auto stats = decodeRepositoryStats(raw, files);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->storedBytes, 1308);
    EXPECT_EQ(stats->uncompressedBytes, 302340);
    EXPECT_EQ(stats->blobCount, 7);
    EXPECT_EQ(stats->fileBytes, 300000);
    EXPECT_EQ(stats->fileCount, 6);
    EXPECT_EQ(stats->snapshotCount, 1);
    // Taken from the JSON as printed, not worked out again: 302340 / 1308 would be about 231.147.
    EXPECT_DOUBLE_EQ(stats->compressionRatio, 231.1);
    // This ratio is worked out, from the files' size and not the uncompressed size: 300000 / 1308
    // is about 229.36.
    EXPECT_DOUBLE_EQ(stats->savingRatio(), 300000.0 / 1308.0);

    // An empty repository: restic leaves out what is 0; no ratio.
    const auto empty = decodeRepositoryStats(R"({"total_size":0,"snapshots_count":0})",
                                             R"({"total_size":0,"snapshots_count":0})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->storedBytes, 0);
    EXPECT_EQ(empty->fileCount, 0);
    EXPECT_EQ(empty->compressionRatio, 0.0);
    // With nothing stored the divisor is 0, so the result is a plain 0 and not what 0.0 / 0.0
    // would give.
    EXPECT_EQ(empty->savingRatio(), 0.0);

    // A failure in either text fails the whole. An absent count reads as 0, as above, but a
    // total_size that is a string is refused.
    for (const auto& [rawText, filesText] : {std::pair<QString, QString>{"", files},
                                             {raw, "scanning..."},
                                             {raw, R"({"total_size":"big"})"}}) {
        SCOPED_TRACE(rawText.toStdString() + " / " + filesText.toStdString());
        const Result<RepositoryStats> stats = decodeRepositoryStats(rawText, filesText);
        EXPECT_FALSE(stats);
        EXPECT_FALSE(stats.error().isEmpty());
    }
}

TEST(RepositoryLocks, AgeInWords) {
    // The unit changes at 60 seconds, 60 minutes and 48 hours, so 47 hours are not yet told in
    // days. Parts of a unit are cut off: 59999 ms give 59 seconds. A negative age, as when another
    // host's clock runs ahead, reads as 0 seconds.
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {-5000, "0 seconds"},
        {1000, "1 second"},
        {59999, "59 seconds"},
        {60000, "1 minute"},
        {5 * kMinute, "5 minutes"},
        {60 * kMinute, "1 hour"},
        {47 * 60 * kMinute, "47 hours"},
        {48 * 60 * kMinute, "2 days"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ageText(c.ms), c.text) << c.ms;
}
