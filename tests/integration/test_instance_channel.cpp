#include "await.h"
#include "system/instance_channel.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The peer's user id is checked on both ends; exercising a refusal needs a
// second user account, which the test machine does not have.

namespace {

// Every test gets a runtime directory of its own, as the session has one.
class InstanceChannel : public ::testing::Test {
protected:
    InstanceChannel() : m_runtime("XDG_RUNTIME_DIR", std::nullopt) {
        QDir().mkpath(m_dir.path() + QStringLiteral("/runtime"));
        QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_runtime.set(QFile::encodeName(m_dir.path() + QStringLiteral("/runtime")));
    }
    QString runtime() const { return m_dir.path() + QStringLiteral("/runtime"); }
    QString store(const QString& name = QStringLiteral("store")) const {
        const QString path = m_dir.path() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir m_dir;
    ScopedEnvVar m_runtime;
};

// Collects the peers a server hands out and what each receives.
struct Accepted {
    explicit Accepted(InstanceServer& server) {
        QObject::connect(&server, &InstanceServer::connected, &server, [this](InstancePeer* peer) {
            peers << peer;
            QObject::connect(peer, &InstancePeer::received, peer,
                             [this](const Json& m) { messages << m; });
            QObject::connect(peer, &InstancePeer::closed, peer, [this] { ++closed; });
        });
    }
    QList<QPointer<InstancePeer>> peers;
    QList<Json> messages;
    int closed = 0;
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode;
}

// A socket file as a killed process leaves it: bound, then closed, never
// removed.
void leaveDeadSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(size_t(name.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

// Connects a client and has one message reach the server: the path is
// served, and by this server.
void expectServed(const QString& path, InstanceServer& server) {
    Accepted accepted(server);
    InstanceClient client;
    ASSERT_TRUE(client.connectTo(path));
    client.send(Json{{"ping", 1}});
    ASSERT_TRUE(spinUntil([&] { return !accepted.messages.isEmpty(); }, 5000));
    EXPECT_EQ(accepted.messages[0], (Json{{"ping", 1}}));
}

TEST_F(InstanceChannel, MessagesGoBothWaysInOrder) {
    const QString path = instanceSocketPath(store());
    InstanceServer server;
    ASSERT_EQ(server.listen(path).error().toStdString(), "");
    Accepted accepted(server);

    InstanceClient client;
    QList<Json> signalled;
    QObject::connect(&client, &InstanceClient::received, &client,
                     [&](const Json& m) { signalled << m; });
    ASSERT_TRUE(client.connectTo(path));
    client.send(Json{{"kind", "run-plan"}, {"plan", "Photos “daily”"}});

    ASSERT_TRUE(spinUntil([&] { return !accepted.messages.isEmpty(); }, 5000));
    ASSERT_EQ(accepted.peers.size(), 1);
    EXPECT_EQ(accepted.messages[0], (Json{{"kind", "run-plan"}, {"plan", "Photos “daily”"}}));

    InstancePeer* peer = accepted.peers[0];
    ASSERT_TRUE(peer->isOpen());
    peer->send(Json{{"kind", "started"}});
    peer->send(Json{{"kind", "ended"}, {"outcome", 0}});

    // A caller without an event loop of its own reads them by waiting.
    const auto first = client.waitForMessage(5000);
    const auto second = client.waitForMessage(5000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, (Json{{"kind", "started"}}));
    EXPECT_EQ(*second, (Json{{"kind", "ended"}, {"outcome", 0}}));
    ASSERT_EQ(signalled.size(), 2);
    EXPECT_EQ(signalled[0], *first);

    // Once the server closes, a wait ends at once rather than at its limit,
    // and the server has let the peer go.
    peer->close();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client.waitForMessage(10000).has_value());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(client.isOpen());
    EXPECT_TRUE(spinUntil([&] { return accepted.peers[0].isNull(); }, 5000))
        << "the server keeps a closed peer";
}

TEST_F(InstanceChannel, AMessageFromAClientThatHasGoneStillArrives) {
    // A second launch says "show the window" and exits before the running
    // one has even accepted it.
    const QString path = instanceSocketPath(store());
    InstanceServer server;
    ASSERT_EQ(server.listen(path).error().toStdString(), "");
    Accepted accepted(server);
    {
        InstanceClient client;
        ASSERT_TRUE(client.connectTo(path));
        client.send(Json{{"kind", "show"}});
    }
    ASSERT_TRUE(spinUntil([&] { return accepted.closed == 1; }, 5000));
    EXPECT_EQ(accepted.messages, QList<Json>{(Json{{"kind", "show"}})});
    EXPECT_TRUE(spinUntil([&] { return accepted.peers[0].isNull(); }, 5000));
}

TEST_F(InstanceChannel, ASocketLeftByAProcessThatIsGoneIsTakenOver) {
    const QString path = instanceSocketPath(store());
    struct Case {
        const char* what;
        bool deadSocket;  // a socket file nobody listens on
        bool endedServer; // a server that ended before (its lock file stays)
    };
    const Case cases[] = {
        {"a socket file of a killed process", true, false},
        {"the lock file of a server that ended", false, true},
        {"both", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.endedServer) {
            InstanceServer earlier;
            ASSERT_EQ(earlier.listen(path).error().toStdString(), "");
        }
        if (c.deadSocket)
            leaveDeadSocket(path);
        InstanceServer server;
        ASSERT_EQ(server.listen(path).error().toStdString(), "");
        expectServed(path, server);
    }
}

TEST_F(InstanceChannel, ASecondListenerIsRefusedInWordsAndTheFirstKeepsThePath) {
    const QString path = instanceSocketPath(store());
    InstanceServer first;
    ASSERT_EQ(first.listen(path).error().toStdString(), "");
    {
        InstanceServer second;
        const QString why = second.listen(path).error();
        EXPECT_TRUE(why.startsWith(QStringLiteral("Another Kestrune already listens at ")))
            << why.toStdString();
        // The same server asked twice is refused too, and keeps listening.
        EXPECT_FALSE(first.listen(path).error().isEmpty());
    }
    // The refused one, gone, took nothing with it: the file is the first's.
    expectServed(path, first);
}

TEST_F(InstanceChannel, TheSocketAndItsFolderArePrivate) {
    // A folder made before, open to all, is tightened.
    QDir().mkpath(runtime() + QStringLiteral("/kestrune"));
    ::chmod(QFile::encodeName(runtime() + QStringLiteral("/kestrune")).constData(), 0755);

    const QString path = instanceSocketPath(store());
    InstanceServer server;
    ASSERT_EQ(server.listen(path).error().toStdString(), "");
    const mode_t folder = modeOf(QFileInfo(path).absolutePath());
    const mode_t socket = modeOf(path);
    EXPECT_TRUE(S_ISDIR(folder));
    EXPECT_EQ(folder & 0777, 0700u) << QString::number(folder & 0777, 8).toStdString();
    EXPECT_TRUE(S_ISSOCK(socket));
    EXPECT_EQ(socket & 077, 0u) << "others may connect: "
                                << QString::number(socket & 0777, 8).toStdString();
}

TEST_F(InstanceChannel, OverlongOrBrokenLinesCostTheConnectionNotTheProcess) {
    const QString path = instanceSocketPath(store());
    InstanceServer server;
    ASSERT_EQ(server.listen(path).error().toStdString(), "");
    Accepted accepted(server);

    // Lines that are no message are skipped; the line after them is read.
    QLocalSocket raw;
    raw.connectToServer(path);
    ASSERT_TRUE(raw.waitForConnected(5000));
    raw.write("not json\n[1, 2]\n{\"kind\": \"show\"}\n");
    ASSERT_TRUE(spinUntil([&] { return !accepted.messages.isEmpty(); }, 5000));
    EXPECT_EQ(accepted.messages, QList<Json>{(Json{{"kind", "show"}})});

    // 2 MiB without a newline: the server cuts the line and lives on.
    raw.write(QByteArray(2 << 20, 'x'));
    EXPECT_TRUE(spinUntil([&] { return raw.state() == QLocalSocket::UnconnectedState; }, 10000))
        << "the server kept reading an endless line";
    EXPECT_EQ(accepted.closed, 1);
    EXPECT_TRUE(spinUntil([&] { return accepted.peers[0].isNull(); }, 5000));
    expectServed(path, server);

    // The client side likewise, against a server that talks no end.
    const QString other = m_dir.path() + QStringLiteral("/raw.sock");
    QLocalServer talker;
    ASSERT_TRUE(talker.listen(other));
    InstanceClient client;
    bool clientClosed = false;
    QObject::connect(&client, &InstanceClient::closed, &client, [&] { clientClosed = true; });
    ASSERT_TRUE(client.connectTo(other));
    ASSERT_TRUE(spinUntil([&] { return talker.hasPendingConnections(); }, 5000));
    QLocalSocket* endless = talker.nextPendingConnection();
    endless->write(QByteArray(2 << 20, 'y'));
    EXPECT_TRUE(spinUntil([&] { return clientClosed; }, 10000))
        << "the client kept reading an endless line";
    EXPECT_FALSE(client.isOpen());
    EXPECT_FALSE(client.waitForMessage(10000).has_value());
}

TEST_F(InstanceChannel, OnePathPerStoreHoweverItIsSpelled) {
    const QString photos = store(QStringLiteral("photos"));
    const QString work = store(QStringLiteral("work"));
    const QString link = m_dir.path() + QStringLiteral("/link-to-photos");
    ASSERT_TRUE(QFile::link(photos, link));

    const QString path = instanceSocketPath(photos);
    EXPECT_TRUE(path.startsWith(runtime() + u'/')) << path.toStdString();
    struct Spelling {
        const char* what;
        QString directory;
    };
    const Spelling same[] = {
        {"a trailing slash", photos + u'/'},
        {"a step up and back", work + QStringLiteral("/../photos")},
        {"a doubled slash", m_dir.path() + QStringLiteral("//photos")},
        {"a link to it", link},
    };
    for (const Spelling& s : same)
        EXPECT_EQ(instanceSocketPath(s.directory).toStdString(), path.toStdString()) << s.what;
    EXPECT_NE(instanceSocketPath(work), path);
    // A store not made yet has its own path, the same before and after.
    const QString later = m_dir.path() + QStringLiteral("/later");
    const QString before = instanceSocketPath(later + QStringLiteral("/"));
    QDir().mkpath(later);
    EXPECT_EQ(instanceSocketPath(later), before);
    EXPECT_NE(before, path);
}

TEST_F(InstanceChannel, ALongRuntimeDirectoryFallsBackToAShortPrivatePath) {
    // Socket addresses hold at most 103 bytes and a NUL on macOS.
    QString deep = m_dir.path() + QStringLiteral("/runtime-of-a-user-with-a-very-long-name");
    while (deep.toUtf8().size() < 100)
        deep += QStringLiteral("/deeper");
    QDir().mkpath(deep);
    QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_runtime.set(QFile::encodeName(deep));
    // Whichever of the user's own places the fallback is (the cache, the
    // home, the temporary folder), it is one of this test's and nobody
    // else's: never the machine's /tmp.
    const QString own = m_dir.path() + QStringLiteral("/own");
    ScopedEnvVar tmp("TMPDIR", QFile::encodeName(own + QStringLiteral("/t")));
    ScopedEnvVar cache("XDG_CACHE_HOME", QFile::encodeName(own + QStringLiteral("/c")));
    ScopedEnvVar home("HOME", QFile::encodeName(own + QStringLiteral("/h")));
    for (const char* folder : {"t", "c", "h"})
        QDir().mkpath(own + u'/' + QLatin1String(folder));

    const QString path = instanceSocketPath(store());
    const QString fallback = QFileInfo(path).absolutePath();
    EXPECT_LT(path.toUtf8().size(), 104) << path.toStdString();
    EXPECT_TRUE(fallback.startsWith(own + u'/')) << fallback.toStdString();
    EXPECT_EQ(modeOf(fallback) & 0777, 0700u);
    EXPECT_NE(instanceSocketPath(store(QStringLiteral("other"))), path);
    {
        InstanceServer server;
        ASSERT_EQ(server.listen(path).error().toStdString(), "");
        expectServed(path, server);
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "the socket file stayed";
    QFile::remove(path + QStringLiteral(".lock"));
}

} // namespace
