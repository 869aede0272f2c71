// Plans run with nobody there, under what goes wrong at night: a keychain
// that does not answer, a window that waits for the run and is told to quit,
// messages on the local socket that are not ours, a tool too old, a disk that
// fills up, no store at all, and what a killed Kestrune leaves behind. The
// program is the assembled one, started as the system's timer starts it.

#include "await.h"
#include "plan_world.h"
#include "core/kestrune_core.h"
#include "keychain/credential_store.h"
#include "program_run.h"
#include "restic_repo.h"
#include "store_world.h"
#include "system/instance_channel.h"
#include "test_env.h"
#include "utils/format.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRunLimitMs = 120000;

// A copy of the bundle whose restic is the real one behind a script that
// notes each command in calls and, while the file hold exists, stops itself
// before a backup (SIGSTOP), so that the test has the run in hand however
// fast the machine is. rcloneScript, when given, stands in for rclone.
struct Bundle {
    QString executable;
    QString calls;
    QString hold;

    Bundle(const TestEnv& env, const QString& rcloneScript = {}) {
        const QString root = env.makeDir("Copy.app/Contents");
        QDir().mkpath(root + "/MacOS");
        QDir().mkpath(root + "/Resources");
        executable = root + "/MacOS/kestrune";
        EXPECT_TRUE(QFile::copy(KESTRUNE_EXECUTABLE, executable));
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::ExeOwner);
        calls = env.makeDir("notes") + "/restic-calls";
        hold = env.makeDir("hold") + "/hold";
        const QString restic = "echo \"$1\" >> '" + calls + "'\n" +
                               "if [ \"$1\" = backup ] && [ -e '" + hold +
                               "' ]; then kill -STOP $$; fi\n" + "exec '" +
                               TestEnv::resourcesDir() + "/restic' \"$@\"\n";
        script(root + "/Resources/restic", restic);
        if (rcloneScript.isEmpty())
            EXPECT_TRUE(
                QFile::link(TestEnv::resourcesDir() + "/rclone", root + "/Resources/rclone"));
        else
            script(root + "/Resources/rclone", rcloneScript);
    }
    static void script(const QString& path, const QString& body) {
        TestEnv::writeFile(path, ("#!/bin/sh\n" + body).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void holdBackups() const { TestEnv::writeFile(hold, "hold"); }
    QString resticCalls() const { return QString::fromUtf8(TestEnv::readFile(calls)); }
};

// A child of parent that has stopped itself (the held restic), or 0.
pid_t stoppedChildOf(qint64 parent) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QByteArray stat = TestEnv::readFile("/proc/" + entry + "/stat");
        // "pid (comm) state ppid ...": the name may hold spaces, so read after its ")".
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "T" && fields[1].toLongLong() == parent)
            return pid;
    }
    return 0;
}

// The held restic of a run: found once it has stopped itself, sent on when
// this goes (or at release()).
struct HeldRestic {
    pid_t pid = 0;
    explicit HeldRestic(const ProgramRun& run) {
        spinUntil([&] { return (pid = stoppedChildOf(run.process.processId())) != 0; }, 60000);
    }
    ~HeldRestic() { release(); }
    void release() {
        if (pid > 0)
            ::kill(pid, SIGCONT);
        pid = 0;
    }
};

// SIGTERM, as systemd or a logout sends it, to a program that still runs (a
// program gone already has no process id, and kill(0) would reach the test).
int terminate(ProgramRun& program) {
    return program.process.state() == QProcess::NotRunning ? program.finish() : program.terminate();
}

struct Kestrune : ProgramRun {
    Kestrune(const QString& executable, const QString& home, const QStringList& args, bool window)
        : ProgramRun(executable, home, args, window ? Display::Offscreen : Display::None) {}
};

// The plan world of the plan tests; a reopened store also settles the runs
// another process left behind, as start-up does.
struct PlanWorld : BackupPlanWorld {
    void reopen() {
        BackupPlanWorld::reopen();
        store->controller->settleStaleRuns();
    }
    int snapshotCount() const { return int(snapshotIds().size()); }
};

// Connects to a Kestrune's socket as another Kestrune would.
struct RawLine {
    QLocalSocket socket;
    QByteArray pending;
    bool connectTo(const QString& path) {
        return spinUntil(
            [&] {
                if (socket.state() == QLocalSocket::ConnectedState)
                    return true;
                socket.abort();
                socket.connectToServer(path);
                return socket.waitForConnected(200);
            },
            30000);
    }
    void send(const QByteArray& line) {
        socket.write(line + '\n');
        socket.flush();
    }
    // The next line the other end sends.
    QByteArray next(int ms = 30000) {
        spinUntil(
            [&] {
                pending += socket.readAll();
                return pending.contains('\n') || socket.state() != QLocalSocket::ConnectedState;
            },
            ms);
        const qsizetype nl = pending.indexOf('\n');
        if (nl < 0)
            return {};
        const QByteArray line = pending.left(nl);
        pending.remove(0, nl + 1);
        return line;
    }
};

// Malformed messages: each has a field the other end reads, of the wrong type.
const QByteArray kBadMessages[] = {
    R"({"op":1})",
    R"({"op":null})",
    R"({"op":["raise"]})",
    R"({"op":"run-plan","id":5})",
    R"({"op":"run-plan","id":"x","scheduled":"yes"})",
    R"({"op":"raise","ok":"no"})",
    R"({"role":{"window":true}})",
    R"([{"op":"raise"}])",
    R"("raise")",
    R"(not json at all)",
};

} // namespace

// The keychain does not answer (no session bus): the run fails in words,
// and no restic is started with an empty password.
TEST(UnattendedRuns, NoKeychainAnswerFailsTheRunInWordsAndStartsNoRestic) {
    PlanWorld w;
    Bundle bundle(w.env());
    w.release();
    const QString sentence = CredentialStore::unreadPasswordText("Vault");
    ASSERT_EQ(sentence,
              "The password of \u201CVault\u201D could not be read from the keychain: it is "
              "locked or not answering.");
    {
        ScopedEnvVar bus("DBUS_SESSION_BUS_ADDRESS",
                         QByteArray("unix:path=/nonexistent/kestrune-bus"));
        Kestrune run(bundle.executable, w.home(), {"--run-plan", w.plan.id}, false);
        EXPECT_EQ(run.finish(kRunLimitMs), 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(sentence)) << run.output.toStdString();
    }
    EXPECT_FALSE(bundle.resticCalls().contains("backup")) << bundle.resticCalls().toStdString();
    w.reopen();
    const PlanRun last = *w.stored()->lastRun;
    EXPECT_EQ(last.outcome, TaskOutcome::Failed);
    EXPECT_EQ(last.message, sentence);
    EXPECT_FALSE(w.stored()->failureSeen) << "the row and the tray call for attention";
    EXPECT_TRUE(w.store->controller->backups.isEmpty());
    EXPECT_EQ(w.snapshotCount(), 0);
}

namespace {

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct ServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& a, const ServiceSecret& s) {
    a.beginStructure();
    a << s.session << s.parameters << s.value << s.contentType;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ServiceSecret& s) {
    a.beginStructure();
    a >> s.session >> s.parameters >> s.value >> s.contentType;
    a.endStructure();
    return a;
}

} // namespace

Q_DECLARE_METATYPE(ServiceSecret)

namespace {

// Locks the session keyring's login collection, as a screen lock or a
// timeout does, and unlocks it again with its password when it goes (the
// keyring of the test session is unlocked with "kestrune-test" and the line
// break its input ends with).
class LockedKeyring {
public:
    LockedKeyring() {
        qDBusRegisterMetaType<ServiceSecret>();
        QDBusMessage opened =
            m_service.call("OpenSession", "plain", QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() == QDBusMessage::ReplyMessage && opened.arguments().size() == 2)
            m_session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
        const QDBusMessage locked =
            m_service.call("Lock", QVariant::fromValue(QList<QDBusObjectPath>{kLogin}));
        m_locked = locked.type() == QDBusMessage::ReplyMessage;
    }
    ~LockedKeyring() {
        QDBusInterface internal("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
        const ServiceSecret secret{m_session, {}, "kestrune-test\n", "text/plain"};
        const QDBusMessage r = internal.call(
            "UnlockWithMasterPassword", QVariant::fromValue(kLogin), QVariant::fromValue(secret));
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    }
    bool locked() const { return m_locked && !m_session.path().isEmpty(); }

private:
    inline static const QDBusObjectPath kLogin{"/org/freedesktop/secrets/collection/login"};
    QDBusInterface m_service{"org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service"};
    QDBusObjectPath m_session;
    bool m_locked = false;
};

} // namespace

// The keyring is locked, as it usually is at 3 a.m.: the read fails (nobody
// sees the unlock prompt), and the run fails in words without a restic.
TEST(UnattendedRuns, ALockedKeyringFailsTheRunInWordsAndStartsNoRestic) {
    PlanWorld w;
    Bundle bundle(w.env());
    w.release();
    {
        LockedKeyring keyring;
        ASSERT_TRUE(keyring.locked());
        Kestrune run(bundle.executable, w.home(), {"--run-plan", w.plan.id}, false);
        EXPECT_EQ(run.finish(kRunLimitMs), 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(CredentialStore::unreadPasswordText("Vault")))
            << run.output.toStdString();
    }
    EXPECT_FALSE(bundle.resticCalls().contains("backup")) << bundle.resticCalls().toStdString();
    w.reopen();
    EXPECT_EQ(w.stored()->lastRun->outcome, TaskOutcome::Failed);
    EXPECT_TRUE(w.store->controller->backups.isEmpty());
    // Unlocked again, the password reads as before.
    CredentialStore::Answer read;
    awaitDone([&](auto done) {
        CredentialStore::read(w.repo.uid, nullptr, [&read, done](const CredentialStore::Answer& r) {
            read = r;
            done();
        });
    });
    EXPECT_TRUE(read.ok()) << read.error.toStdString();
}

// In the window: a repository whose password could not be read at start.
TEST(UnattendedRuns, ABackupWithoutItsPasswordFailsInWordsAndRunsNoRestic) {
    PlanWorld w;
    Repository locked = w.repo;
    locked.password.clear();
    auto backup = std::make_shared<CloudBackup>(uuid(), timeNow(), QStringList{w.data}, QString(),
                                                locked, ResticProgress{}, 0);
    awaitDone([&](auto done) { w.store->controller->addAndRunCloudBackup(backup, done); });
    EXPECT_EQ(backup->outcome(), TaskOutcome::Failed);
    EXPECT_EQ(backup->lastError, CredentialStore::unreadPasswordText("Vault"));
    EXPECT_EQ(w.snapshotCount(), 0);
}

// Any other restic call with a repository whose password is missing (a
// listing, a size) is refused before restic starts.
TEST(UnattendedRuns, NoResticStartsWithAnEmptyPassword) {
    PlanWorld w;
    Repository locked = w.repo;
    locked.password.clear();
    ProcessResult result;
    awaitDone([&](auto done) {
        ToolHandlers handlers;
        handlers.ended = [&result, done](const ProcessResult& r) {
            result = r;
            done();
        };
        ToolRun::start({KestruneCore::resticPath,
                        {"snapshots", "--json"},
                        KestruneCore::resticEnvironment(locked)},
                       nullptr, std::move(handlers));
    });
    EXPECT_FALSE(result.started()) << result.stderrText.toStdString();
    EXPECT_TRUE(result.startError.contains("could not be read from the keychain"))
        << result.startError.toStdString();
}

// A window opened during a run waits for it; a SIGTERM ends the window at
// once, and the run goes on to its end.
TEST(UnattendedRuns, AWaitingWindowQuitsOnASignalAndThePlanGoesOn) {
    PlanWorld w;
    Bundle bundle(w.env());
    bundle.holdBackups();
    w.release();
    Kestrune run(bundle.executable, w.home(), {"--run-plan", w.plan.id}, false);
    HeldRestic held(run);
    ASSERT_NE(held.pid, 0) << run.output.toStdString();

    Kestrune window(bundle.executable, w.home(), {}, true);
    ASSERT_TRUE(window.waitForText("Waiting for the plan \u201CNotes nightly\u201D"))
        << window.output.toStdString();
    EXPECT_EQ(terminate(window), 0) << window.output.toStdString();
    EXPECT_FALSE(window.output.contains("config dump")) << "it never opened";
    // The run, held all along, was not touched.
    EXPECT_EQ(run.process.state(), QProcess::Running);
    held.release();
    EXPECT_EQ(run.finish(kRunLimitMs), 0) << run.output.toStdString();
    w.reopen();
    EXPECT_EQ(w.stored()->lastRun->outcome, TaskOutcome::Succeeded);
}

// The waiting window's "Stop the Plan" sends this; the run ends cancelled.
TEST(UnattendedRuns, AStopFromTheWaitingWindowEndsThePlanCancelled) {
    PlanWorld w;
    Bundle bundle(w.env());
    bundle.holdBackups();
    w.release();
    Kestrune run(bundle.executable, w.home(), {"--run-plan", w.plan.id}, false);
    HeldRestic held(run);
    ASSERT_NE(held.pid, 0) << run.output.toStdString();

    RawLine line;
    ASSERT_TRUE(line.connectTo(w.socketPath()));
    line.send(R"({"op":"hello","role":"window"})");
    EXPECT_TRUE(line.next().contains("\"role\":\"plan\""));
    line.send(R"({"op":"stop-plan"})");
    ASSERT_TRUE(run.waitForText("Stopped from the Kestrune window")) << run.output.toStdString();
    held.release();
    EXPECT_EQ(run.finish(kRunLimitMs), 5) << run.output.toStdString();
    w.reopen();
    EXPECT_EQ(w.stored()->lastRun->outcome, TaskOutcome::Cancelled)
        << w.stored()->lastRun->message.toStdString();
    ASSERT_EQ(w.store->controller->backups.size(), 1);
    EXPECT_EQ(w.store->controller->backups.at(0)->outcome(), TaskOutcome::Cancelled);
}

// The window's end of the socket: every malformed message is dropped, and
// the window still answers the next good one.
TEST(UnattendedRuns, TheWindowDropsMalformedMessages) {
    PlanWorld w;
    w.release();
    Kestrune window(KESTRUNE_EXECUTABLE, w.home(), {}, true);
    ASSERT_TRUE(window.waitForText("config dump")) << window.output.toStdString();
    RawLine line;
    ASSERT_TRUE(line.connectTo(w.socketPath()));
    for (const QByteArray& bad : kBadMessages)
        line.send(bad);
    line.send(R"({"op":"raise"})");
    // The first answer is the one to the good message: none of the others got one.
    EXPECT_EQ(line.next(), R"({"role":"window","ok":true})") << window.output.toStdString();
    EXPECT_EQ(window.process.state(), QProcess::Running) << window.output.toStdString();
    EXPECT_EQ(terminate(window), 0) << window.output.toStdString();
    EXPECT_EQ(window.output.count("Dropped a local message"), std::size(kBadMessages))
        << window.output.toStdString();
}

// The plan run's end: a window (this test) that answers with malformed
// messages. Each is dropped; the run asks again and takes the good answer,
// or, once the plan was accepted, says the window closed.
TEST(UnattendedRuns, APlanRunDropsMalformedAnswers) {
    PlanWorld w;
    w.release();
    InstanceServer server;
    ASSERT_EQ(server.listen(w.socketPath()), "");
    const struct {
        QList<QByteArray> first; // sent on the first connection, which then closes
        int status;
        const char* says;
    } cases[] = {
        {{R"({"role":1})"}, 2, "Refused by the test"},
        {{R"({"role":"window","accepted":"yes"})"}, 2, "Refused by the test"},
        {{R"({"role":"window","accepted":false,"error":7})"}, 2, "Refused by the test"},
        {{R"({"role":"window","accepted":false,"not_run":"true","error":"x"})"},
         2,
         "Refused by the test"},
        {{R"({"role":"window","accepted":true})", R"({"ended":5})"}, 5, "window closed"},
        {{R"({"role":"window","accepted":true})", R"({"ended":"finished"})"}, 5, "window closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.last().toStdString());
        int connection = 0;
        QObject context;
        QObject::connect(&server, &InstanceServer::connected, &context, [&](InstancePeer* peer) {
            const int n = ++connection;
            QObject::connect(peer, &InstancePeer::received, peer, [&c, n, peer](const Json&) {
                if (n == 1) {
                    for (const QByteArray& line : c.first)
                        peer->send(Json::parse(line.toStdString()));
                } else {
                    peer->send(Json{
                        {"role", "window"}, {"accepted", false}, {"error", "Refused by the test"}});
                }
                peer->close();
            });
        });
        Kestrune run(KESTRUNE_EXECUTABLE, w.home(), {"--run-plan", w.plan.id}, false);
        EXPECT_EQ(run.finish(kRunLimitMs), c.status) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.says)) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("Dropped a local message")) << run.output.toStdString();
    }
}

// An rclone the window refuses to start with stops a plan run too.
TEST(UnattendedRuns, AnOldRcloneStopsAPlanRunInWords) {
    PlanWorld w;
    Bundle bundle(w.env(), "if [ \"$1\" = version ]; then echo 'rclone v1.40.0'; exit 0; fi\n"
                           "exec '" +
                               TestEnv::resourcesDir() + "/rclone' \"$@\"\n");
    w.release();
    Kestrune run(bundle.executable, w.home(), {"--run-plan", w.plan.id}, false);
    EXPECT_EQ(run.finish(kRunLimitMs), 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("version 1.40.0, which is too old"))
        << run.output.toStdString();
    EXPECT_FALSE(bundle.resticCalls().contains("backup"));
    w.reopen();
    EXPECT_EQ(w.stored()->lastRun->outcome, TaskOutcome::Failed);
    EXPECT_TRUE(w.stored()->lastRun->message.contains("too old"));
    EXPECT_TRUE(w.store->controller->backups.isEmpty());
}

// The disk fills while the backup runs: the backup's end cannot be written,
// the plan's can. The run fails in words, and the next start has the plan
// and its task say the same.
TEST(UnattendedRuns, AStoreWriteThatFailsIsTheRunsOutcomeAndTheNextStartAgrees) {
    PlanWorld w;
    {
        // Older backups make the backup box far bigger than the plan box.
        QStringList files;
        for (int i = 0; i < 20000; ++i)
            files << QStringLiteral("/home/someone/a folder with a long name/file %1.txt").arg(i);
        auto old = std::make_shared<CloudBackup>(uuid(), timeNow(), files, QString(), w.repo,
                                                 ResticProgress{}, 0);
        old->exitCode = 0;
        ASSERT_TRUE(w.store->controller->backupBox->put(old->backupId, old->toJson()));
    }
    Bundle bundle(w.env());
    bundle.holdBackups();
    w.release();
    // A file past the limit makes the kernel send SIGXFSZ; ignored, the write
    // fails with EFBIG instead. The program inherits that.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &before);
    Kestrune run(bundle.executable, w.home(), {"--run-plan", w.plan.id}, false);
    ::sigaction(SIGXFSZ, &before, nullptr);
    HeldRestic held(run);
    ASSERT_NE(held.pid, 0) << run.output.toStdString();

    // restic, started already, keeps its own limit; Kestrune gets one that
    // every file it writes stays under but the backup box.
    const QString store = w.home() + "/Documents/Kestrune/";
    const qint64 backupBox = QFileInfo(store + "backuptaskbox.nest").size();
    const qint64 limit = backupBox - 1;
    ASSERT_GT(limit, 4 * QFileInfo(w.home() + "/.config/Kestrune/logs/kestrune.log").size());
    ASSERT_GT(limit, 4 * QFileInfo(store + "planbox.nest").size());
    const struct rlimit lowered { rlim_t(limit), rlim_t(limit) };
    ASSERT_EQ(::prlimit(pid_t(run.process.processId()), RLIMIT_FSIZE, &lowered, nullptr), 0);
    held.release();

    EXPECT_EQ(run.finish(kRunLimitMs), 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("could not keep its record")) << run.output.toStdString();
    EXPECT_EQ(w.snapshotCount(), 1) << "the backup itself was made";
    w.reopen();
    const PlanRun last = *w.stored()->lastRun;
    EXPECT_EQ(last.outcome, TaskOutcome::Failed) << last.message.toStdString();
    const auto backups = w.store->controller->backups.items();
    const auto task = std::find_if(backups.begin(), backups.end(),
                                   [&](const auto& b) { return b->backupId == last.taskId; });
    ASSERT_NE(task, backups.end());
    EXPECT_EQ((*task)->outcome(), last.outcome) << (*task)->lastError.toStdString();
}

TEST(UnattendedRuns, APlanRunWithNoStoreMakesNone) {
    TestEnv env;
    Kestrune run(KESTRUNE_EXECUTABLE, env.home(), {"--run-plan", uuid()}, false);
    EXPECT_EQ(run.finish(kRunLimitMs), 2) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("no plan with the id")) << run.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(env.home() + "/Documents/Kestrune"));
}

// A run handed to the window and then stopped says that it was stopped,
// not that the window closed; the plan goes on in the window.
TEST(UnattendedRuns, AHandedOverRunThatIsStoppedSaysSo) {
    PlanWorld w;
    Bundle bundle(w.env());
    bundle.holdBackups();
    w.release();
    Kestrune window(bundle.executable, w.home(), {}, true);
    ASSERT_TRUE(window.waitForText("config dump")) << window.output.toStdString();
    Kestrune run(bundle.executable, w.home(), {"--run-plan", w.plan.id}, false);
    ASSERT_TRUE(run.waitForText("runs in the open Kestrune window")) << run.output.toStdString();
    HeldRestic held(window);
    ASSERT_NE(held.pid, 0) << window.output.toStdString();
    EXPECT_EQ(terminate(run), 5) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("stopped before the plan ended")) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("window closed")) << run.output.toStdString();
    held.release();
    EXPECT_EQ(terminate(window), 0) << window.output.toStdString();
}

// A Kestrune killed during a remote-control call leaves its private folder;
// the next start removes such folders, and only those.
TEST(UnattendedRuns, FoldersLeftByRemoteControlCallsGoAtStart) {
    TestEnv env;
    const QString tmp = env.makeDir("tmp");
    ScopedEnvVar tmpdir("TMPDIR", tmp.toUtf8());
    auto folder = [&](const QString& name, bool old, const QByteArray& file = {}) {
        const QString path = tmp + "/" + name;
        EXPECT_TRUE(QDir().mkpath(path));
        ::chmod(QFile::encodeName(path).constData(), 0700);
        if (!file.isEmpty())
            TestEnv::writeFile(path + "/" + file, "x");
        if (old) {
            const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0},
                                                {::time(nullptr) - 3600, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hourAgo, 0), 0);
        }
        return path;
    };
    const QString left = folder("kestrune-rc-aB3xY9", true);
    const QString leftWithSocket = folder("kestrune-rc-Qq7Zz1", true, "rc.sock");
    const QString fresh = folder("kestrune-rc-n0W1sh", false);
    const QString foreign = folder("kestrune-rc-0ther5", true, "notes.txt");
    Kestrune window(KESTRUNE_EXECUTABLE, env.home(), {}, true);
    ASSERT_TRUE(
        window.waitForText("Removed a folder left by an earlier Kestrune: " + leftWithSocket))
        << window.output.toStdString();
    ASSERT_TRUE(window.waitForText("Removed a folder left by an earlier Kestrune: " + left))
        << window.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_FALSE(QFileInfo::exists(leftWithSocket));
    EXPECT_TRUE(QFileInfo::exists(fresh)) << "a call may be using it";
    EXPECT_TRUE(QFileInfo::exists(foreign + "/notes.txt")) << "not what a call leaves";
    EXPECT_EQ(terminate(window), 0) << window.output.toStdString();
}

// Without a runtime directory the socket lives in a folder of the user's
// own cache, private to the user, never in a name under /tmp that another
// user could take first.
TEST(UnattendedRuns, WithoutARuntimeDirectoryTheSocketFolderIsTheUsersOwn) {
    TestEnv env;
    ScopedEnvVar runtime("XDG_RUNTIME_DIR", std::nullopt);
    const QString path = instanceSocketPath(env.home() + "/Documents/Kestrune");
    const QString folder = QFileInfo(path).absolutePath();
    EXPECT_TRUE(folder.startsWith(env.home() + "/")) << folder.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    InstanceServer server;
    EXPECT_EQ(server.listen(path), "");
}
