// Faulty output of rclone and restic through the program's own readers: a
// transfer, a backup and a restore run by the controller, a folder listing and
// a snapshot listing. A stand-in prints each fault between good lines of the
// tool's own format. Every run must end with an outcome (finished or failed as
// the exit code says, also in the store), the lines after a fault must still
// be read, and a line that never ends must not take the memory with it.

#include "await.h"
#include "core/kestrune_core.h"
#include "core/line_splitter.h"
#include "core/snapshot_index.h"
#include "process_watch.h"
#include "records.h"
#include "store_world.h"
#include "test_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// The line without a newline: ten times the longest line a reader keeps.
constexpr qsizetype kUnendedBytes = 10 * 1024 * 1024;
// How much more memory than before a run over that line may take at its peak.
constexpr qint64 kPeakGrowthBoundKiB = 64 * 1024;

using World = StoreWorld;

// ---- memory ----

// The peak resident memory of this process from start() on: the kernel's
// high-water mark is set back to the current size first.
class PeakMemory {
public:
    void start() {
#ifdef __GLIBC__
        // Memory freed earlier but still held by the allocator would hide
        // what the run takes.
        ::malloc_trim(0);
#endif
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        m_reset = refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
        refs.close();
        m_startKiB = selfStatusKiB("VmRSS:");
    }
    bool measured() const {
        return m_reset && m_startKiB > 0;
    }
    qint64 growthKiB() const {
        return selfStatusKiB("VmHWM:") - m_startKiB;
    }

private:
    bool m_reset = false;
    qint64 m_startKiB = 0;
};

void reportPeak(const char* path, const char* fault, const PeakMemory& peak) {
    std::fprintf(stderr, "[ memory ] %s, %s: peak grew by %.1f MiB\n", path, fault,
                 static_cast<double>(peak.growthKiB()) / 1024.0);
}

// ---- the faults ----

enum class Fault {
    Truncated,
    EndsMidLine,
    Unended,
    OnlyUnended,
    InvalidUtf8,
    NulBytes,
    HugeNumbers,
    WrongKinds,
    DeeplyNested
};

const char* nameOf(Fault f) {
    switch (f) {
    case Fault::Truncated:
        return "a truncated JSON line, then more";
    case Fault::EndsMidLine:
        return "the output ends inside a line";
    case Fault::Unended:
        return "10 MiB without a newline, then more";
    case Fault::OnlyUnended:
        return "nothing but 10 MiB without a newline";
    case Fault::InvalidUtf8:
        return "invalid UTF-8 in a name";
    case Fault::NulBytes:
        return "NUL bytes, then more";
    case Fault::HugeNumbers:
        return "numbers beyond 64 bits";
    case Fault::WrongKinds:
        return "values of the wrong kinds, then more";
    case Fault::DeeplyNested:
        return "a value nested 200,000 levels deep, then more";
    }
    return "?";
}

constexpr Fault kFaults[] = {Fault::Truncated,   Fault::EndsMidLine, Fault::Unended,
                             Fault::OnlyUnended, Fault::InvalidUtf8, Fault::NulBytes,
                             Fault::HugeNumbers, Fault::WrongKinds,  Fault::DeeplyNested};

// Nesting as deep as a line within the line limit allows, about: anything
// that walks a decoded value by recursion runs out of stack on it.
constexpr int kDeepLevels = 200000;

// How one tool writes what the program reads.
struct ToolFormat {
    int fd = 1; // the stream the program reads its lines from
    // A good line carrying the number n (the progress a test checks) and a name.
    std::function<QByteArray(int n, const QByteArray& name)> line;
    QList<QByteArray> hugeNumbers; // lines whose numbers do not fit in 64 bits
    QList<QByteArray> wrongKinds;  // lines of the right shape with wrong kinds of values
    QByteArray wrongKindsOnStderr; // for a tool that also reads its standard error
    // rclone's listing is one document: "[", elements joined by ",", "]".
    QByteArray head, separator = "\n", foot = "\n";
};

// What the stand-in prints for one fault, and what the program should make of it.
struct Output {
    QByteArray out, err;
    int exitCode = 0;
    int lastGood = 0;          // the number of the last good line, 0 when not checked
    qsizetype droppedLine = 0; // the length of a line that must be dropped
    bool bare = false;         // not even the tool's first line
};

// A good line of the tool's with one more member, "deep", holding arrays
// nested kDeepLevels levels.
QByteArray deeplyNested(const QByteArray& line) {
    QByteArray deep = QByteArray(R"("deep":)") + QByteArray(kDeepLevels, '[') +
                      QByteArray(kDeepLevels, ']') + ',';
    return line.left(1) + deep + line.mid(1);
}

QByteArray unendedLine() {
    return R"({"level":"info","msg":")" + QByteArray(kUnendedBytes, 'x');
}

Output outputFor(const ToolFormat& f, Fault fault) {
    const QByteArray before = f.line(1, "before"), after = f.line(2, "after");
    Output o;
    QList<QByteArray> lines{before};
    bool ended = true;
    switch (fault) {
    case Fault::Truncated: {
        const QByteArray cut = f.line(7, "cut");
        lines << cut.left(cut.size() / 2) << after;
        o.lastGood = 2;
        break;
    }
    case Fault::EndsMidLine:
        lines << after.left(after.size() / 2);
        ended = false;
        o.exitCode = 1;
        o.lastGood = 1;
        break;
    case Fault::Unended: {
        const QByteArray huge = unendedLine();
        lines << huge << after;
        o.lastGood = 2;
        o.droppedLine = huge.size() + (f.separator.startsWith(',') ? 1 : 0);
        break;
    }
    case Fault::OnlyUnended:
        (f.fd == 1 ? o.out : o.err) = unendedLine();
        o.droppedLine = (f.fd == 1 ? o.out : o.err).size();
        o.bare = true;
        return o;
    case Fault::InvalidUtf8:
        // The line itself is read: its stray bytes become U+FFFD.
        lines << after << f.line(3, "bad\xff\xfe(\xc3");
        o.lastGood = 3;
        break;
    case Fault::NulBytes:
        lines << f.line(5, QByteArray("nul\0name", 8)) << QByteArray(16, '\0') << after;
        o.lastGood = 2;
        break;
    case Fault::HugeNumbers:
        lines << f.hugeNumbers;
        break;
    case Fault::WrongKinds:
        lines << f.wrongKinds << after;
        o.err = f.wrongKindsOnStderr;
        o.exitCode = 2;
        o.lastGood = 2;
        break;
    case Fault::DeeplyNested: {
        const QByteArray deep = deeplyNested(f.line(3, "deep"));
        EXPECT_LT(deep.size(), LineBuffer::kLongestLine);
        lines << deep << after;
        o.lastGood = 2;
        break;
    }
    }
    QByteArray text = f.head + lines.join(f.separator);
    if (ended)
        text += f.foot;
    (f.fd == 1 ? o.out : o.err) += text;
    return o;
}

// The stand-in tool (tests/fixtures/faults/print-output.sh) set up to print
// one output; the files and variables go with it.
class StandIn {
public:
    StandIn(const TestEnv& env, const QString& name, const Output& o) {
        const QString dir = env.makeDir(QStringLiteral("standin-") + uuid());
        m_path = dir + QLatin1Char('/') + name;
        const QString script = QStringLiteral(KESTRUNE_FIXTURES_DIR "/faults/print-output.sh");
        EXPECT_TRUE(QFile::copy(script, m_path)) << script.toStdString();
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TestEnv::writeFile(dir + "/stdout", o.out);
        TestEnv::writeFile(dir + "/stderr", o.err);
        m_out.emplace("KESTRUNE_STANDIN_STDOUT", (dir + "/stdout").toUtf8());
        m_err.emplace("KESTRUNE_STANDIN_STDERR", (dir + "/stderr").toUtf8());
        m_exit.emplace("KESTRUNE_STANDIN_EXIT", QByteArray::number(o.exitCode));
    }
    QString path() const { return m_path; }

private:
    QString m_path;
    std::optional<ScopedEnvVar> m_out, m_err, m_exit;
};

// The console of one run, and whether it said a line was dropped.
class Console {
public:
    Console() { testing::internal::CaptureStdout(); }
    ~Console() {
        if (!m_taken)
            testing::internal::GetCapturedStdout();
    }
    std::string take() {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};

std::string droppedText(qsizetype length) {
    return "Dropped a line of " + std::to_string(length) + " bytes";
}

// ---- the tools' formats ----

ToolFormat rcloneLog() {
    ToolFormat f;
    f.fd = 2;
    f.line = [](int n, const QByteArray& name) {
        return R"({"level":"info","msg":"s","source":"accounting/stats.go:482","stats":{"bytes":)" +
               QByteArray::number(n) +
               R"(,"totalBytes":100,"transferring":[{"dstFs":"d","name":")" + name +
               R"(","size":1,"srcFs":"s","percentage":5}]},"time":"t"})";
    };
    f.hugeNumbers = {
        // Beyond what a double holds: not JSON that can be read.
        R"({"level":"info","msg":"s","source":"x","stats":{"bytes":1e400},"time":"t"})",
        R"({"level":"info","msg":"s","source":"x","stats":{"bytes":18446744073709551615,)"
        R"("totalBytes":123456789012345678901234567890,"checks":-99999999999999999999,)"
        R"("speed":9223372036854775808,"transfers":18446744073709551616},"time":"t"})",
    };
    f.wrongKinds = {
        R"({"level":"info","msg":"s","source":"x","stats":{"bytes":"12"},"time":"t"})",
        R"({"level":"info","msg":"s","source":"x","stats":[12],"time":"t"})",
        R"({"level":"info","msg":"s","source":"x","stats":{"bytes":7,"transferring":{"name":"a"}},"time":"t"})",
        R"({"level":"info","msg":"s","source":"x","stats":{"bytes":7,"transferring":[null]},"time":"t"})",
        R"({"level":"info","msg":"s","source":"x","stats":{"bytes":7,"eta":"soon","fatalError":"yes"},"time":"t"})",
        R"({"level":null,"msg":["m"],"source":1,"stats":null,"time":{}})",
        R"({"level":"error","msg":{"text":"x"},"source":"x","time":"t"})",
        "null",
        "[]",
        "42",
        R"("text")",
    };
    return f;
}

ToolFormat resticStatus(bool restore) {
    ToolFormat f;
    f.line = [restore](int n, const QByteArray& name) {
        if (restore)
            return R"({"message_type":"status","percent_done":0.5,"total_files":4,)"
                   R"("files_restored":1,"total_bytes":100,"bytes_restored":)" +
                   QByteArray::number(n) + "}";
        return R"({"message_type":"status","percent_done":0.5,"total_files":4,"files_done":1,)"
               R"("total_bytes":100,"bytes_done":)" +
               QByteArray::number(n) + R"(,"current_files":["/data/)" + name + R"("]})";
    };
    f.hugeNumbers = {
        R"({"message_type":"status","percent_done":1e400,"bytes_done":1})",
        R"({"message_type":"status","percent_done":0.5,"total_files":18446744073709551616,)"
        R"("files_done":-99999999999999999999,"total_bytes":123456789012345678901234567890,)"
        R"("bytes_done":18446744073709551615,"bytes_restored":18446744073709551615})",
    };
    f.wrongKinds = {
        R"({"message_type":"status","percent_done":"50%","bytes_done":7,"bytes_restored":7})",
        R"({"message_type":"status","bytes_done":7,"bytes_restored":7,"current_files":{"a":1}})",
        R"({"message_type":"status","bytes_done":7,"bytes_restored":7,"current_files":[1,null]})",
        R"({"message_type":["status"],"bytes_done":7,"bytes_restored":7})",
        R"({"message_type":"status","percent_done":null,"bytes_done":null,"bytes_restored":null})",
        R"({"message_type":"summary","total_files_processed":"4","total_bytes_processed":[1]})",
        "null",
        "[1]",
        R"("status")",
        "3",
    };
    f.wrongKindsOnStderr = R"({"message_type":"error","error":"x","item":5})"
                           "\n"
                           R"({"message_type":"exit_error","code":"1","message":{"x":1}})"
                           "\n";
    return f;
}

ToolFormat rcloneListing() {
    ToolFormat f;
    f.line = [](int n, const QByteArray& name) {
        return R"({"Path":")" + name + R"(","Name":")" + name + R"(","Size":)" +
               QByteArray::number(n) +
               R"(,"MimeType":"text/plain","ModTime":"2024-03-05T08:01:09Z","IsDir":false})";
    };
    auto sized = [](const char* name, const char* size) {
        return QByteArray(R"({"Path":")") + name + R"(","Name":")" + name + R"(","Size":)" + size +
               R"(,"MimeType":"text/plain","ModTime":"2024-03-05T08:01:09Z","IsDir":false})";
    };
    f.hugeNumbers = {sized("max64", "18446744073709551615"), sized("above", "9223372036854775808"),
                     sized("thirty", "123456789012345678901234567890"),
                     sized("negative", "-99999999999999999999")};
    f.wrongKinds = {
        R"({"Path":1,"Name":"a","Size":1,"MimeType":"m","ModTime":"t","IsDir":false})",
        R"({"Path":"a","Name":"a","Size":"1","MimeType":"m","ModTime":"t","IsDir":"no"})",
    };
    f.head = "[\n";
    f.separator = ",\n";
    f.foot = "\n]\n";
    return f;
}

ToolFormat resticLs() {
    ToolFormat f;
    auto node = [](const QByteArray& name, const QByteArray& size) {
        return R"({"name":")" + name + R"(","type":"file","path":"/data/)" + name + R"(","size":)" +
               size +
               R"(,"mtime":"2024-03-05T08:01:09Z","message_type":"node","struct_type":"node"})";
    };
    f.line = [node](int n, const QByteArray& name) { return node(name, QByteArray::number(n)); };
    f.hugeNumbers = {node("max64", "18446744073709551615"), node("two64", "18446744073709551616"),
                     node("nineteen", "19000000000000000000"),
                     node("thirty", "123456789012345678901234567890"),
                     node("negative", "-99999999999999999999")};
    f.wrongKinds = {
        R"({"name":"w1","type":"file","path":["/data/w1"],"size":1,"message_type":"node","struct_type":"node"})",
        R"({"name":"w2","type":7,"path":"/data/w2","size":"1","mtime":[],"message_type":"node","struct_type":"node"})",
        R"({"name":"w3","path":"/data/w3","size":{"a":1},"message_type":"node","struct_type":"node"})",
        R"({"name":"w4","path":"/data/w4","message_type":"node","struct_type":null})",
        "null",
        "[]",
    };
    f.head = R"({"time":"2024-03-05T08:01:09Z","tree":"ab","paths":["/data"],)"
             R"("id":"0123abcd0123abcd","short_id":"0123abcd","message_type":"snapshot",)"
             R"("struct_type":"snapshot"})"
             "\n";
    return f;
}

// ---- what every run must show ----

template <typename Task> void expectAnOutcome(const Task& task, const Output& o) {
    EXPECT_EQ(task.rxStatus.value(), 2) << "still running";
    ASSERT_TRUE(task.exitCode.has_value());
    EXPECT_EQ(*task.exitCode, o.exitCode);
    EXPECT_EQ(task.outcome(), o.exitCode == 0 ? TaskOutcome::Succeeded : TaskOutcome::Failed);
    if (o.exitCode != 0) {
        EXPECT_FALSE(task.lastError.isEmpty());
    }
    EXPECT_LE(task.lastError.size(), LineBuffer::kLongestLine) << "a dropped line became the error";
}

// The stored record says how the run ended, not that it was cut short.
// (A transfer's record keeps the status it was created with.)
void expectRecord(Box* box, const QString& key, const Output& o, bool storesStatus = true) {
    const Json* record = box->get(key);
    ASSERT_NE(record, nullptr);
    if (storesStatus) {
        EXPECT_EQ(record->value("status", Json()), 2);
    }
    EXPECT_EQ(record->value("exitCode", Json()), o.exitCode);
}

void expectDropped(const std::string& console, const Output& o) {
    if (o.droppedLine > 0) {
        EXPECT_NE(console.find(droppedText(o.droppedLine)), std::string::npos)
            << "no console line says the long line was dropped";
    }
}

void expectBounded(const char* path, Fault fault, const PeakMemory& peak, const Output& o) {
    if (o.droppedLine == 0)
        return;
    ASSERT_TRUE(peak.measured()) << "the high-water mark could not be set back";
    reportPeak(path, nameOf(fault), peak);
    EXPECT_LT(peak.growthKiB(), kPeakGrowthBoundKiB);
}

template <typename Run> bool runToEnd(Run run) {
    return awaitDone([&](auto done) { run(done); }, 120000);
}

// The controller's runners, each through every fault, by one procedure.
struct Runner {
    const char* name;
    const char* tool;
    ToolFormat format;
    // Runs one task through the controller to its end and checks what it
    // shows: its outcome, its record and the counts of its own kind.
    std::function<void(World&, Fault, const Output&)> run;
    // The outcomes of the records of its kind, as the controller holds them.
    std::function<QList<TaskOutcome>(World&)> stored;
};

QList<Runner> runners() {
    return {
        {"transfer", "rclone", rcloneLog(),
         [](World& world, Fault fault, const Output& o) {
             auto task =
                 std::make_shared<CloudTask>(uuid(), "src:", "dest:", 0, 0, QStringList{}, Stats{});
             ASSERT_TRUE(
                 runToEnd([&](auto done) { world.controller->addAndRunCloudTask(task, done); }))
                 << "the transfer never ended";
             expectAnOutcome(*task, o);
             expectRecord(world.controller->taskBox, task->uuid, o, false);
             if (fault == Fault::HugeNumbers) {
                 // Clamped to the 64-bit range, never wrapped around to a negative count.
                 EXPECT_EQ(task->stats.bytes, kMax);
                 EXPECT_EQ(task->stats.totalBytes, kMax);
                 EXPECT_EQ(task->stats.checks, kMin);
                 EXPECT_EQ(task->stats.speed, kMax);
                 EXPECT_EQ(task->stats.transfers, kMax);
             } else {
                 EXPECT_EQ(task->stats.bytes, o.lastGood);
             }
             if (fault == Fault::InvalidUtf8) {
                 ASSERT_EQ(task->stats.transferring.size(), 1);
                 EXPECT_TRUE(task->stats.transferring.at(0).name.contains(QChar(0xFFFD)));
             }
         },
         [](World& world) {
             QList<TaskOutcome> out;
             for (const auto& task : world.controller->tasks)
                 out << task->outcome();
             return out;
         }},
        {"backup", "restic", resticStatus(false),
         [](World& world, Fault fault, const Output& o) {
             const Repository repo = testRepository(world.env.makeDir("repo-" + uuid()), "pw");
             auto backup = std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07",
                                                         QStringList{world.env.makeDir("data")},
                                                         "", repo, ResticProgress{}, 0);
             ASSERT_TRUE(runToEnd([&](auto done) {
                 world.controller->addAndRunCloudBackup(backup, done);
             })) << "the backup never ended";
             expectAnOutcome(*backup, o);
             expectRecord(world.controller->backupBox, backup->backupId, o);
             if (fault == Fault::HugeNumbers) {
                 EXPECT_DOUBLE_EQ(backup->stats.bytesDone, 18446744073709551615.0);
                 EXPECT_DOUBLE_EQ(backup->stats.totalBytes, 123456789012345678901234567890.0);
             } else {
                 EXPECT_EQ(backup->stats.bytesDone, o.lastGood);
             }
             if (fault == Fault::InvalidUtf8) {
                 ASSERT_EQ(backup->stats.currentFiles.size(), 1);
                 EXPECT_TRUE(backup->stats.currentFiles.at(0).contains(QChar(0xFFFD)));
             }
         },
         [](World& world) {
             QList<TaskOutcome> out;
             for (const auto& backup : world.controller->backups)
                 out << backup->outcome();
             return out;
         }},
        {"restore", "restic", resticStatus(true),
         [](World& world, Fault fault, const Output& o) {
             const Repository repo = testRepository(world.env.makeDir("repo-" + uuid()), "pw");
             auto restore = std::make_shared<CloudRetore>(
                 "2024-03-05 09:08", QStringList{}, "", world.env.makeDir("target-" + uuid()),
                 uuid(), "0123abcd", ResticProgress{}, 0);
             ASSERT_TRUE(runToEnd([&](auto done) {
                 world.controller->addRestoreTask(restore, repo, done);
             })) << "the restore never ended";
             expectAnOutcome(*restore, o);
             expectRecord(world.controller->restoreBox, restore->restoreId, o);
             if (fault == Fault::HugeNumbers) {
                 EXPECT_DOUBLE_EQ(restore->stats.bytesRestored, 18446744073709551615.0);
             } else {
                 EXPECT_EQ(restore->stats.bytesRestored, o.lastGood);
             }
         },
         [](World& world) {
             QList<TaskOutcome> out;
             for (const auto& restore : world.controller->restores)
                 out << restore->outcome();
             return out;
         }},
    };
}

} // namespace

// One case per runner, so that each has its own time limit and they may
// run side by side.
class BadOutputOfARunner : public ::testing::TestWithParam<int> {};

TEST_P(BadOutputOfARunner, EndsAndReadsOnAfterEachFault) {
    const Runner runner = runners().at(GetParam());
    World world;
    for (Fault fault : kFaults) {
        SCOPED_TRACE(nameOf(fault));
        const Output o = outputFor(runner.format, fault);
        StandIn standIn(world.env, runner.tool, o);
        (QString(runner.tool) == "rclone" ? KestruneCore::rclonePath : KestruneCore::resticPath) =
            standIn.path();
        Console console;
        PeakMemory peak;
        peak.start();
        runner.run(world, fault, o);
        if (HasFatalFailure())
            return;
        expectBounded(runner.name, fault, peak, o);
        expectDropped(console.take(), o);
    }
    // Every record, odd strings and all, reads back after a restart.
    world.restart();
    const QList<TaskOutcome> stored = runner.stored(world);
    EXPECT_EQ(stored.size(), qsizetype(std::size(kFaults)));
    for (TaskOutcome outcome : stored)
        EXPECT_NE(outcome, TaskOutcome::Unknown);
}

INSTANTIATE_TEST_SUITE_P(BadOutput, BadOutputOfARunner, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(runners().at(info.param).name);
                         });


// rclone's listing is one document: a fault in it fails the whole listing
// with an error, and only what decodes as a whole is shown.
TEST(BadOutput, FolderListingAnswersAfterEachFault) {
    TestEnv env;
    const ToolFormat format = rcloneListing();
    struct Expected {
        Fault fault;
        QStringList names; // empty: the listing fails with an error
    };
    const Expected table[] = {
        {Fault::Truncated, {}},
        {Fault::EndsMidLine, {}},
        {Fault::Unended, {}},
        {Fault::OnlyUnended, {}},
        {Fault::InvalidUtf8,
         {"before", "after", QString::fromUtf8("bad\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd")}},
        {Fault::NulBytes, {}},
        {Fault::HugeNumbers, {"before", "max64", "above", "thirty", "negative"}},
        {Fault::WrongKinds, {}},
        {Fault::DeeplyNested, {}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(nameOf(e.fault));
        const Output o = outputFor(format, e.fault);
        StandIn standIn(env, "rclone", o);
        KestruneCore::rclonePath = standIn.path();
        QList<FsEntity> entries;
        QString error = "not called";
        Console console;
        PeakMemory peak;
        peak.start();
        ASSERT_TRUE(runToEnd([&](auto done) {
            KestruneCore::lsdPath("remote:", nullptr,
                                  [&, done](const Result<QList<FsEntity>>& list) {
                                      entries = list ? list.value() : QList<FsEntity>{};
                                      error = list.error();
                                      done();
                                  });
        })) << "the listing never answered";
        if (o.droppedLine > 0) {
            // The whole document is kept until rclone has exited, by design;
            // still within the bound.
            ASSERT_TRUE(peak.measured());
            reportPeak("folder listing", nameOf(e.fault), peak);
            EXPECT_LT(peak.growthKiB(), kPeakGrowthBoundKiB);
        }
        console.take();
        EXPECT_EQ(entryNames(entries), e.names);
        if (e.names.isEmpty()) {
            EXPECT_FALSE(error.isEmpty());
        } else {
            EXPECT_EQ(error, "");
        }
        EXPECT_LE(error.size(), 2000) << "an error nobody can read";
        if (o.droppedLine > 0) {
            EXPECT_TRUE(error.contains("it is no listing")) << error.toStdString();
        }
        if (e.fault == Fault::EndsMidLine) {
            EXPECT_EQ(error, "rclone lsjson ended with code 1");
        }
        if (e.fault == Fault::HugeNumbers && entries.size() == 5) {
            EXPECT_EQ(entries.at(1).Size, kMax);
            EXPECT_EQ(entries.at(2).Size, kMax);
            EXPECT_EQ(entries.at(3).Size, kMax);
            EXPECT_EQ(entries.at(4).Size, kMin);
        }
    }
}

TEST(BadOutput, SnapshotListingReadsOnAfterEachFault) {
    TestEnv env;
    const ToolFormat format = resticLs();
    const Repository repo = testRepository(env.makeDir("repo"), "pw");
    for (Fault fault : kFaults) {
        SCOPED_TRACE(nameOf(fault));
        const Output o = outputFor(format, fault);
        StandIn standIn(env, "restic", o);
        KestruneCore::resticPath = standIn.path();
        SnapshotIndex index;
        ProcessResult run;
        Console console;
        PeakMemory peak;
        peak.start();
        ASSERT_TRUE(runToEnd([&](auto done) {
            KestruneCore::listSnapshot(
                repo, "0123abcd", nullptr,
                [&](const QList<QByteArray>& lines) {
                    for (const QByteArray& line : lines)
                        index.addLine(line);
                },
                [&, done](const ProcessResult& r) {
                    run = r;
                    done();
                });
        })) << "the listing never ended";
        if (o.droppedLine > 0) {
            ASSERT_TRUE(peak.measured());
            reportPeak("snapshot listing", nameOf(fault), peak);
            EXPECT_LT(peak.growthKiB(), kPeakGrowthBoundKiB);
        }
        const std::string said = console.take();
        if (o.droppedLine > 0) {
            EXPECT_NE(said.find("restic ls: dropped a line longer than"), std::string::npos);
        }
        EXPECT_EQ(run.exitCode, o.exitCode);
        if (o.bare) {
            EXPECT_EQ(index.count(), 0);
            continue;
        }
        EXPECT_EQ(index.snapshotId(), "0123abcd0123abcd");
        auto sizeAt = [&](const char* path) -> std::optional<int64_t> {
            const int node = index.findPath(QString::fromUtf8(path));
            if (node < 0)
                return std::nullopt;
            return index.size(node);
        };
        EXPECT_EQ(sizeAt("/data/before"), 1);
        if (fault == Fault::HugeNumbers) {
            // Clamped, never wrapped: 2^64 must not read as 0, nor 1.9e19 as 5.5e17.
            EXPECT_EQ(sizeAt("/data/max64"), kMax);
            EXPECT_EQ(sizeAt("/data/two64"), kMax);
            EXPECT_EQ(sizeAt("/data/nineteen"), kMax);
            EXPECT_EQ(sizeAt("/data/thirty"), kMax);
            EXPECT_LT(sizeAt("/data/negative").value_or(0), 0);
        } else if (o.lastGood == 3) {
            // The name with stray bytes is there, shown with U+FFFD.
            bool found = false;
            for (int n = 1; n <= index.count(); ++n)
                found = found || index.name(n).contains(QChar(0xFFFD));
            EXPECT_TRUE(found);
            EXPECT_EQ(sizeAt("/data/after"), 2);
        } else if (o.lastGood == 2) {
            EXPECT_EQ(sizeAt("/data/after"), 2);
        }
        EXPECT_EQ(sizeAt("/data/w1"), std::nullopt) << "a node whose path is not text";
    }
}

// The limit itself, in-process: a line of kLongestLine bytes is kept,
// one byte more is dropped with a console line naming its length, and
// the next line is read, wherever the pieces are cut.
TEST(BadOutput, LineBufferDropsOnlyLinesBeyondTheLimit) {
    const qsizetype limit = LineBuffer::kLongestLine;
    const QString longest(limit, QLatin1Char('a'));
    const QString tooLong(limit + 1, QLatin1Char('b'));
    struct Case {
        const char* name;
        QString stream;
        QList<qsizetype> cuts; // piece sizes; the rest goes in one last piece
        QStringList lines;
        qsizetype dropped;
    };
    const Case cases[] = {
        {"the longest kept line", longest + "\nnext\n", {}, {longest, "next"}, 0},
        {"one character more, in one piece", tooLong + "\nnext\n", {}, {"next"}, limit + 1},
        {"one character more, in small pieces",
         "first\n" + tooLong + "\nnext\n",
         {3, 4096, 4096, limit - 5000},
         {"first", "next"},
         limit + 1},
        {"newline right after the limit passed",
         tooLong + "\r\nnext",
         {limit + 1, 1},
         {"next"},
         limit + 2},
        {"output ends inside the long line", "first\n" + tooLong, {6, 10}, {"first"}, limit + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineBuffer buffer;
        QStringList lines;
        auto take = [&](const QString& line) { lines << line; };
        Console console;
        qsizetype at = 0;
        for (qsizetype size : c.cuts) {
            buffer.feed(c.stream.mid(at, size), take);
            at += size;
        }
        buffer.feed(c.stream.mid(at), take);
        buffer.finish(take);
        const std::string said = console.take();
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(buffer.isEmpty());
        if (c.dropped > 0) {
            EXPECT_NE(said.find(droppedText(c.dropped)), std::string::npos) << said.substr(0, 200);
        } else {
            EXPECT_EQ(said.find("Dropped a line"), std::string::npos);
        }
    }
}
