// Many transfers and backups at once through the controller, with the real
// rclone and restic: each ends as it should (finished, or cancelled where the
// user stopped it), the store says the same, the data is where it belongs,
// both repositories stay sound and no tool is left behind. The event loop's
// delay meanwhile is measured and printed.

#include "await.h"
#include "core/kestrune_core.h"
#include "process_watch.h"
#include "rclone_server.h"
#include "restic_repo.h"
#include "state/global_state.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kTransfers = 20;
constexpr int kBackups = 5;
// Each rclone is held to this rate, so that the transfers overlap for a few
// seconds instead of finishing one after the other.
constexpr const char* kBandwidth = "1M";
// Transfers with these numbers go to the served remote, the rest to a folder.
bool toServer(int i) {
    return i % 4 == 1;
}

QByteArray randomBytes(qsizetype size) {
    std::vector<quint32> words(static_cast<size_t>(size / 4 + 1));
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

// Open descriptors and resident memory of this process, for a soak to show
// whether rounds leave anything behind.
int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// How late a 1 ms timer fires while the load runs: what a user would feel
// as a stuck window.
class LoopDelay {
public:
    LoopDelay() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_lateNs.push_back(std::max<qint64>(0, now - m_last - 1000000));
            m_last = now;
        });
    }
    void start() {
        m_lateNs.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double percentileMs(double p) const {
        if (m_lateNs.empty())
            return 0.0;
        std::vector<qint64> sorted = m_lateNs;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
        return static_cast<double>(sorted[at]) / 1e6;
    }
    size_t samples() const { return m_lateNs.size(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<qint64> m_lateNs;
};

struct Transfer {
    std::shared_ptr<CloudTask> task;
    QString source;
    QString arrived; // where the copy lands on disk
    bool cancel = false;
    bool ended = false;
    bool cancelSent = false;
    int64_t bytesAtCancel = 0;
};

struct Backup {
    std::shared_ptr<CloudBackup> task;
    int repo = 0;
    QString source;
    bool cancel = false;
    bool ended = false;
    bool cancelSent = false;
    double percentAtCancel = 0.0;
};

// What one round asks for: which transfers and which backups the user stops.
struct RoundPlan {
    const char* name;
    QSet<int> cancelledTransfers;
    QSet<int> cancelledBackups;
};

// A finished run: exit 0, no error, status 2, and the stored record agreeing.
template <typename Task>
void expectFinished(const Task& task, const Json* stored, const QString& what) {
    SCOPED_TRACE(what.toStdString());
    EXPECT_EQ(task.rxStatus.value(), 2);
    EXPECT_EQ(task.exitCode, std::optional<int>(0)) << task.lastError.toStdString();
    EXPECT_EQ(task.outcome(), TaskOutcome::Succeeded) << task.lastError.toStdString();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->value("exitCode", Json()), Json(0));
    EXPECT_TRUE(stored->value("lastError", Json()).is_null());
}

// A cancelled run, as the task cards decide it: not running, and the outcome
// the cancelled one, in memory and in the store.
template <typename Task>
void expectCancelled(const Task& task, const Json* stored, const QString& what) {
    SCOPED_TRACE(what.toStdString());
    EXPECT_EQ(task.rxStatus.value(), 2);
    EXPECT_EQ(task.outcome(), TaskOutcome::Cancelled)
        << "exit " << task.exitCode.value_or(-999) << ": " << task.lastError.toStdString();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->value("exitCode", Json()), Json(kCancelledExitCode));
    EXPECT_TRUE(stored->value("lastError", Json()).is_null());
}

class Load : public ::testing::Test {
protected:
    TestEnv env;
    QString storeDir = env.makeDir("Documents/Kestrune");
    std::shared_ptr<GlobalStateController> controller;
    std::optional<ScopedService<GlobalStateController>> registered;
    std::optional<RcloneServer> server;
    QString served;
    Repository repos[2];
    std::optional<ScopedEnvVar> bandwidth;

    void SetUp() override {
        TaskStoreManager::instance().close();
        ASSERT_EQ(TaskStoreManager::instance().init(storeDir).error(), "");
        controller = std::make_shared<GlobalStateController>();
        registered.emplace(controller);

        // Started before the limit is set: only the transfers are slowed.
        served = env.makeDir("served");
        server.emplace("webdav", served, "ann", "pw");
        ASSERT_TRUE(server->isReady()) << server->log().toStdString();
        // key=value: an obscured password may begin with "-", which rclone would
        // take for a flag.
        rcloneOk({"config", "create", "dav", "webdav",
                  QString("url=http://127.0.0.1:%1/").arg(server->port()), "user=ann",
                  "pass=" + rcloneOk({"obscure", "pw"}).trimmed()});

        // Two repositories of their own ids and passwords.
        const ResticTemplate templates[2] = {kEmptyRepository, kOtherEmptyRepository};
        const QString passwords[2] = {templatePassword(templates[0]),
                                      templatePassword(templates[1])};
        for (int r = 0; r < 2; ++r) {
            const QString dir = env.makeDir(QString("repo%1").arg(r));
            ASSERT_TRUE(copyEmptyRepository(dir, templates[r]));
            QString stored = "not called";
            ASSERT_TRUE(awaitDone([&](auto done) {
                repos[r] = controller->addRepo(QString("load %1").arg(r), passwords[r], dir,
                                               "local", [&, done](const Result<void>& r) {
                                                   stored = r.error();
                                                   done();
                                               }).value();
            }));
            ASSERT_EQ(stored, "");
        }
        bandwidth.emplace("RCLONE_BWLIMIT", QByteArray(kBandwidth));
    }

    void TearDown() override {
        bandwidth.reset();
        server.reset();
        registered.reset();
        controller.reset();
        TaskStoreManager::instance().close();
    }

    // As after a restart: the store read again by a fresh controller.
    void reopen() {
        registered.reset();
        controller.reset();
        TaskStoreManager& store = TaskStoreManager::instance();
        store.close();
        ASSERT_EQ(store.init(storeDir).error(), "");
        controller = std::make_shared<GlobalStateController>();
        controller->tasks.assign(store.getTaskList());
        controller->backups.assign(store.getBackupList());
        registered.emplace(controller);
    }

    static int rounds() {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue("KESTRUNE_LOAD_ROUNDS", &ok);
        return ok && n > 0 ? n : 1;
    }

    QList<Transfer> makeTransfers(int round, const RoundPlan& plan) {
        QList<Transfer> out;
        for (int i = 0; i < kTransfers; ++i) {
            Transfer t;
            t.cancel = plan.cancelledTransfers.contains(i);
            t.source = env.makeDir(QString("r%1/t%2/src").arg(round).arg(i));
            // About two seconds at the limit; one to be stopped gets enough
            // that it is still going when its first statistics arrive.
            TestEnv::writeFile(t.source + "/a.bin", randomBytes((1 << 20) + i * 4099));
            TestEnv::writeFile(t.source + "/sub/deeper/c.bin", randomBytes(700 * 1024 + i));
            TestEnv::writeFile(t.source + QString("/sub/note %1.txt").arg(i),
                               QString("transfer %1 of round %2\n").arg(i).arg(round).toUtf8());
            if (t.cancel)
                TestEnv::writeFile(t.source + "/big.bin", randomBytes(8 << 20));
            QString dest;
            if (toServer(i)) {
                const QString inside = QString("r%1-t%2").arg(round).arg(i);
                dest = "dav:/" + inside;
                t.arrived = served + "/" + inside;
            } else {
                dest = env.makeDir(QString("r%1/t%2/dest").arg(round).arg(i));
                t.arrived = dest;
            }
            t.task =
                std::make_shared<CloudTask>(uuid(), t.source, dest, 0, 0, QStringList{}, Stats{});
            out << t;
        }
        return out;
    }

    QList<Backup> makeBackups(int round, const RoundPlan& plan) {
        QList<Backup> out;
        for (int i = 0; i < kBackups; ++i) {
            Backup b;
            b.cancel = plan.cancelledBackups.contains(i);
            b.repo = i % 2;
            b.source = env.makeDir(QString("r%1/b%2").arg(round).arg(i));
            // One to be stopped half-way gets enough incompressible data that
            // restic is still at it when the stop arrives.
            writeRandomFiles(b.source, b.cancel ? 256 : 4);
            TestEnv::writeFile(b.source + "/note.txt",
                               QString("backup %1 of round %2\n").arg(i).arg(round).toUtf8());
            b.task =
                std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07", QStringList{b.source}, "",
                                              repos[b.repo], ResticProgress{}, 0);
            out << b;
        }
        return out;
    }

    void runRound(int round, const RoundPlan& plan);
};

void Load::runRound(int round, const RoundPlan& plan) {
    QList<Transfer> transfers = makeTransfers(round, plan);
    QList<Backup> backups = makeBackups(round, plan);
    ASSERT_FALSE(HasFatalFailure());

    // The user's stops, made from the event loop as the task pages make them:
    // a transfer once its statistics show bytes moved, the backup once
    // restic reports a share done (and a good part of it, so that packs are
    // already written when it stops).
    QTimer stopper;
    stopper.setInterval(10);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        for (Transfer& t : transfers) {
            if (t.cancel && !t.cancelSent && !t.ended && t.task->stats.bytes > 0) {
                t.cancelSent = true;
                t.bytesAtCancel = t.task->stats.bytes;
                KestruneCore::cancelTask(t.task->uuid);
            }
        }
        for (Backup& b : backups) {
            if (b.cancel && !b.cancelSent && !b.ended && b.task->stats.percentDone >= 0.25) {
                b.percentAtCancel = b.task->stats.percentDone;
                b.cancelSent = KestruneCore::cancelResticTask(b.task->backupId);
                EXPECT_TRUE(b.cancelSent) << "the running backup was not found to stop";
            }
        }
    });

    LoopDelay delay;
    QElapsedTimer clock;
    clock.start();
    stopper.start();
    for (Transfer& t : transfers)
        controller->addAndRunCloudTask(t.task, [&t] { t.ended = true; });
    for (Backup& b : backups)
        controller->addAndRunCloudBackup(b.task, [&b] { b.ended = true; });
    // Starting them all is one block of the event loop, counted apart; the
    // delay is measured while they run.
    const qint64 startingMs = clock.elapsed();
    delay.start();
    const bool allEnded = spinUntil(
        [&] {
            return std::all_of(transfers.begin(), transfers.end(),
                               [](const Transfer& t) { return t.ended; }) &&
                   std::all_of(backups.begin(), backups.end(),
                               [](const Backup& b) { return b.ended; });
        },
        240000);
    stopper.stop();
    delay.stop();
    const double runSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
    ASSERT_TRUE(allEnded) << "not every run ended";

    // Nothing of the tools stays: neither in the runner's registry nor below
    // this process (the served remote aside).
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> leftover = descendantsOf(self);
    leftover.removeAll(server->pid());
    for (qint64 p : descendantsOf(server->pid()))
        leftover.removeAll(p);
    for (qint64 p : leftover)
        ADD_FAILURE() << "left running: " << p << " " << processName(p).toStdString();

    int finished[2] = {0, 0}, cancelled[2] = {0, 0}; // transfers, backups
    for (int i = 0; i < transfers.size(); ++i) {
        const Transfer& t = transfers[i];
        const QString what = QString("transfer %1 to %2").arg(i).arg(t.task->dest);
        const Json* stored = controller->taskBox->get(t.task->uuid);
        if (t.cancel) {
            EXPECT_TRUE(t.cancelSent) << what.toStdString() << " ended before it could be stopped";
            expectCancelled(*t.task, stored, what);
            cancelled[0] += t.task->outcome() == TaskOutcome::Cancelled;
            continue;
        }
        expectFinished(*t.task, stored, what);
        finished[0] += t.task->outcome() == TaskOutcome::Succeeded;
        const QMap<QString, QByteArray> sent = TestEnv::filesBelow(t.source), got = TestEnv::filesBelow(t.arrived);
        EXPECT_EQ(got.keys(), sent.keys()) << what.toStdString();
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            EXPECT_TRUE(got.value(it.key()) == it.value())
                << what.toStdString() << ": " << it.key().toStdString() << " differs";
        EXPECT_EQ(t.task->stats.transfers, sent.size()) << what.toStdString();
    }

    // Each finished backup has exactly one snapshot of its folder, and the
    // snapshot lists its files; a stopped one has none.
    QList<BackupSnapshot> snapshots[2];
    for (int r = 0; r < 2; ++r) {
        QString error;
        snapshots[r] = KestruneCore::parseSnapshots(
            resticOk(repos[r], {"snapshots", "--json", "--no-lock"}), &error);
        EXPECT_EQ(error, "");
    }
    for (int i = 0; i < backups.size(); ++i) {
        const Backup& b = backups[i];
        const QString what = QString("backup %1 into repository %2").arg(i).arg(b.repo);
        const Json* stored = controller->backupBox->get(b.task->backupId);
        if (stored) {
            EXPECT_EQ(stored->value("status", Json()), Json(2)) << what.toStdString();
        }
        QList<BackupSnapshot> mine;
        for (const BackupSnapshot& s : snapshots[b.repo])
            if (s.paths == QStringList{b.source})
                mine << s;
        if (b.cancel) {
            EXPECT_TRUE(b.cancelSent) << what.toStdString() << " ended before it could be stopped";
            expectCancelled(*b.task, stored, what);
            cancelled[1] += b.task->outcome() == TaskOutcome::Cancelled;
            EXPECT_TRUE(mine.isEmpty()) << what.toStdString() << " left a snapshot";
            continue;
        }
        expectFinished(*b.task, stored, what);
        finished[1] += b.task->outcome() == TaskOutcome::Succeeded;
        ASSERT_EQ(mine.size(), 1) << what.toStdString();
        const QStringList listed =
            resticOk(repos[b.repo], {"ls", "--no-lock", mine.at(0).id}).split('\n');
        for (const QString& file : TestEnv::filesBelow(b.source).keys())
            EXPECT_TRUE(listed.contains(b.source + "/" + file))
                << what.toStdString() << ": " << file.toStdString() << " not in the snapshot";
    }

    // Both repositories are whole, also where a backup was stopped.
    for (int r = 0; r < 2; ++r)
        resticOk(repos[r], {"check"});

    // A restart reads the same outcomes back from the store.
    QHash<QString, TaskOutcome> expected;
    for (const Transfer& t : transfers)
        expected.insert(t.task->uuid, t.task->outcome());
    for (const Backup& b : backups)
        expected.insert(b.task->backupId, b.task->outcome());
    reopen();
    for (const auto& t : controller->tasks) {
        if (expected.contains(t->uuid)) {
            EXPECT_EQ(t->outcome(), expected.take(t->uuid))
                << "after a restart: transfer from " << t->src.toStdString();
        }
    }
    for (const auto& b : controller->backups) {
        if (expected.contains(b->backupId)) {
            EXPECT_EQ(b->outcome(), expected.take(b->backupId))
                << "after a restart: backup of " << b->files.join(' ').toStdString();
        }
    }
    EXPECT_TRUE(expected.isEmpty()) << expected.size() << " tasks missing after a restart";

    int stoppedBytes = 0;
    double stoppedShare = 0.0;
    for (const Transfer& t : transfers)
        stoppedBytes = std::max<int>(stoppedBytes, static_cast<int>(t.bytesAtCancel));
    for (const Backup& b : backups)
        stoppedShare = std::max(stoppedShare, b.percentAtCancel);
    std::printf("[load] %s round %d: transfers %d finished, %d cancelled of %d; backups %d "
                "finished, %d cancelled of %d; loop delay p50 %.2f ms, p99 %.2f ms, max %.1f ms "
                "(%zu ticks); starting all took %lld ms; all ended in %.1f s",
                plan.name, round, finished[0], cancelled[0], kTransfers, finished[1], cancelled[1],
                kBackups, delay.percentileMs(0.50), delay.percentileMs(0.99),
                delay.percentileMs(1.0), delay.samples(), static_cast<long long>(startingMs),
                runSeconds);
    if (!plan.cancelledBackups.isEmpty())
        std::printf("; backup stopped at %.0f %%, transfers at up to %d bytes",
                    stoppedShare * 100.0, stoppedBytes);
    std::printf("; %d descriptors open, %lld KiB resident\n", openDescriptors(),
                static_cast<long long>(selfStatusKiB("VmRSS:")));
    std::fflush(stdout);

    // A soak's next round starts from clean disks.
    for (const Transfer& t : transfers) {
        QDir(QFileInfo(t.source).path()).removeRecursively();
        if (t.arrived.startsWith(served))
            QDir(t.arrived).removeRecursively();
    }
    for (const Backup& b : backups)
        QDir(b.source).removeRecursively();
}

} // namespace

TEST_F(Load, TwentyTransfersAndFiveBackupsAtOnceAllFinish) {
    for (int round = 1; round <= rounds() && !HasFailure(); ++round)
        runRound(round, {"all run", {}, {}});
}

TEST_F(Load, CancelsAmongTheLoadStopOnlyTheirOwnTasks) {
    for (int round = 1; round <= rounds() && !HasFailure(); ++round)
        runRound(round, {"with cancels", {2, 9, 14}, {0}});
}
