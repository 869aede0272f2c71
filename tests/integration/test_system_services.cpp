#include "await.h"
#include "notification_sink.h"
#include "system/desktop_notice.h"
#include "system/network_wait.h"
#include "system/sleep_guard.h"
#include "test_env.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// logind cannot run in the test machine. This one stands in for it on the
// test's session bus (the guard is pointed there by KESTRUNE_LOGIND_BUS):
// it records each Inhibit and hands out the write end of a pipe, whose read
// end shows when the last copy of the inhibitor closes.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Call {
        QString what, who, why, mode;
    };

    FakeLogind() {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                            QStringLiteral("fake-logind"));
        if (!bus.isConnected() ||
            !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                QDBusConnection::ExportAllSlots) ||
            !bus.registerService(QStringLiteral("org.freedesktop.login1")))
            ADD_FAILURE() << "cannot stand in for logind on the session bus";
    }
    ~FakeLogind() override {
        {
            QDBusConnection bus(QStringLiteral("fake-logind"));
            bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        if (readEnd >= 0)
            ::close(readEnd);
    }

    QList<Call> calls;
    int readEnd = -1;

    // Whether every write end is closed (the reader sees the end of the pipe).
    bool released(int waitMs) const {
        pollfd p{readEnd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return false;
        char byte;
        return ::read(readEnd, &byte, 1) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        calls.append({what, who, why, mode});
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        readEnd = fds[0];
        QDBusUnixFileDescriptor handed(fds[1]); // a copy of its own
        ::close(fds[1]);
        return handed;
    }
};

namespace {

// The guard's call blocks until logind answers, and the stand-in answers on
// this thread's event loop: the guard is asked for from another thread.
std::unique_ptr<SleepGuard> acquireBeside(const QString& who, const QString& why) {
    auto pending = std::async(std::launch::async, [&] { return SleepGuard::acquire(who, why); });
    spinUntil(
        [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000);
    return pending.get();
}

const QString kMaySleep = QStringLiteral("The machine may sleep during this run: ");

TEST(SleepGuard, HoldsLogindsInhibitorUntilItGoes) {
    ScopedEnvVar bus("KESTRUNE_LOGIND_BUS", QByteArray("session"));
    FakeLogind logind;

    auto guard =
        acquireBeside(QStringLiteral("Kestrune"), QStringLiteral("Running the plan “Photos”"));
    ASSERT_TRUE(guard->held()) << guard->problem().toStdString();
    EXPECT_EQ(guard->problem().toStdString(), "");
    ASSERT_EQ(logind.calls.size(), 1);
    EXPECT_EQ(logind.calls[0].what.toStdString(), "sleep");
    EXPECT_EQ(logind.calls[0].who.toStdString(), "Kestrune");
    EXPECT_EQ(logind.calls[0].why.toStdString(), "Running the plan “Photos”");
    EXPECT_EQ(logind.calls[0].mode.toStdString(), "block");

    // A tool started during the run must not inherit the inhibitor, or it
    // would keep the machine awake after the run.
    QProcess tool;
    tool.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(tool.waitForStarted(5000));

    EXPECT_FALSE(logind.released(300)) << "the inhibitor was let go while the guard lives";
    guard.reset();
    EXPECT_TRUE(logind.released(5000)) << "the inhibitor outlived the guard";
    tool.kill();
    tool.waitForFinished(5000);
}

TEST(SleepGuard, WithoutLogindTheRunGoesOnAndTheLogSaysWhy) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        std::optional<QByteArray> logindBus;
        const char* because;
    };
    const Case cases[] = {
        {"no system bus", std::nullopt, "there is no system bus"},
        {"a bus without logind", QByteArray("session"), "logind did not grant a sleep inhibitor"},
    };
    ScopedEnvVar systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                           "unix:path=" + QFile::encodeName(dir.path()) + "/no-bus");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvVar bus("KESTRUNE_LOGIND_BUS", c.logindBus);
        QElapsedTimer clock;
        clock.start();
        auto guard = SleepGuard::acquire(QStringLiteral("Kestrune"), QStringLiteral("a test"));
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_FALSE(guard->held());
        const QString problem = guard->problem();
        EXPECT_TRUE(problem.startsWith(kMaySleep + QLatin1String(c.because)))
            << problem.toStdString();
    }
}

// done's calls, as they came.
struct Outcome {
    int calls = 0;
    bool reachable = false;
    qint64 waited = -1;
    QString why;
    NetworkWait::Done recorder() {
        return [this](bool r, qint64 w, const QString& y) {
            ++calls;
            reachable = r;
            waited = w;
            why = y;
        };
    }
};

TEST(NetworkWait, WaitsForReachabilityUpToTheLimit) {
    struct Case {
        const char* what;
        bool atStart;
        int becomesReachableAfterMs; // -1: never
        int limitMs;
        bool reachable;
        qint64 atLeastMs, atMostMs;
        const char* why;
    };
    const Case cases[] = {
        {"reachable at once", true, -1, 10000, true, 0, 1000, ""},
        {"reachable after a while", false, 300, 10000, true, 300, 5000, ""},
        {"never reachable", false, -1, 1000, false, 1000, 5000,
         "The network was not reachable for 1 second."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QObject context;
        bool reachableNow = c.atStart;
        Outcome got;
        NetworkWait* wait = NetworkWait::start(
            c.limitMs, &context, [&] { return reachableNow; }, got.recorder());
        EXPECT_EQ(got.calls, 0) << "done ran inside start";
        if (c.becomesReachableAfterMs >= 0)
            QTimer::singleShot(c.becomesReachableAfterMs, wait, [&, wait] {
                reachableNow = true;
                wait->recheck();
            });
        ASSERT_TRUE(spinUntil([&] { return got.calls > 0; }, 20000));
        spinUntil([] { return false; }, 100); // room for a second call
        EXPECT_EQ(got.calls, 1);
        EXPECT_EQ(got.reachable, c.reachable);
        EXPECT_GE(got.waited, c.atLeastMs);
        EXPECT_LE(got.waited, c.atMostMs);
        EXPECT_EQ(got.why.toStdString(), c.why);
    }
}

TEST(NetworkWait, NothingIsCalledOnceTheContextIsGone) {
    Outcome got;
    bool reachableNow = false;
    QPointer<NetworkWait> wait;
    {
        QObject context;
        wait = NetworkWait::start(
            200, &context, [&] { return reachableNow; }, got.recorder());
    }
    EXPECT_TRUE(wait.isNull()) << "the wait outlived its context";
    reachableNow = true;
    spinUntil([] { return false; }, 500);
    EXPECT_EQ(got.calls, 0);

    // The same through waitForNetwork, whatever this machine reports.
    {
        QObject context;
        waitForNetwork(200, &context, got.recorder());
    }
    spinUntil([] { return false; }, 500);
    EXPECT_EQ(got.calls, 0);
}

TEST(NetworkWait, TheSystemsAnswerComesOnceFromTheEventLoop) {
    // Whether a backend reports reachability here depends on the machine;
    // either way done comes once, after waitForNetwork returned, and a "not
    // reachable" only at the limit and with words.
    QObject context;
    Outcome got;
    waitForNetwork(1500, &context, got.recorder());
    EXPECT_EQ(got.calls, 0) << "done ran inside waitForNetwork";
    ASSERT_TRUE(spinUntil([&] { return got.calls > 0; }, 10000));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(got.calls, 1);
    if (got.reachable) {
        EXPECT_EQ(got.why.toStdString(), "");
    } else {
        EXPECT_GE(got.waited, 1500);
        EXPECT_EQ(got.why.toStdString(), "The network was not reachable for 1 second.");
    }
}

// The notice's call blocks until the server answers, and the sink answers on
// this thread: the notice is sent from another thread.
QString noticeBeside(const QString& title, const QString& body, bool urgent) {
    auto pending = std::async(std::launch::async,
                              [&] { return sendDesktopNotice(title, body, urgent).error(); });
    spinUntil(
        [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000);
    return pending.get();
}

TEST(DesktopNotice, ReachesTheServerWithSummaryBodyAndUrgency) {
    NotificationSink sink;
    ASSERT_TRUE(sink.registered());
    struct Case {
        const char* what;
        QString title, body;
        bool urgent;
        QString sentBody;
        int urgency;
    };
    const Case cases[] = {
        {"a failure is urgent", QStringLiteral("Plan “Photos” failed"),
         QStringLiteral("The repository is locked by host1 (PID 12)"), true,
         QStringLiteral("The repository is locked by host1 (PID 12)"), 2},
        {"a success is normal", QStringLiteral("Plan “Photos” finished"),
         QStringLiteral("12 files, 3.4 MiB"), false, QStringLiteral("12 files, 3.4 MiB"), 1},
        {"markup stays literal", QStringLiteral("Plan <b> failed"), QStringLiteral("<i>x</i> & y"),
         true, QStringLiteral("&lt;i&gt;x&lt;/i&gt; &amp; y"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(noticeBeside(c.title, c.body, c.urgent).toStdString(), "");
    }
    // Each call returned after its answer: all have arrived.
    ASSERT_EQ(sink.received().size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const NotificationSink::Received& got = sink.received()[qsizetype(i)];
        EXPECT_EQ(got.appName.toStdString(), "Kestrune");
        EXPECT_EQ(got.summary.toStdString(), cases[i].title.toStdString());
        EXPECT_EQ(got.body.toStdString(), cases[i].sentBody.toStdString());
        EXPECT_STREQ(got.urgency.metaType().name(), QMetaType::fromType<uchar>().name());
        EXPECT_EQ(got.urgency.toInt(), cases[i].urgency);
    }
}

TEST(DesktopNotice, AMissingOrSilentServerCostsAMomentAndIsToldInWords) {
    QElapsedTimer clock;
    clock.start();
    const QString missing =
        sendDesktopNotice(QStringLiteral("Plan failed"), QStringLiteral("x"), true).error();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(missing.toStdString(),
              "No notification was shown: the desktop has no notification service.");

    // A server that takes no call (here: one whose thread is busy) is waited
    // for only briefly.
    NotificationSink sink;
    ASSERT_TRUE(sink.registered());
    clock.restart();
    const QString silent =
        sendDesktopNotice(QStringLiteral("Plan failed"), QStringLiteral("y"), true).error();
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(silent.toStdString(),
              "No notification was shown: the notification service did not answer within 2 s.");
}

} // namespace

#include "test_system_services.moc"
