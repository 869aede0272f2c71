#include "rclone_server.h"

#include "test_env.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpSocket>

#include <csignal>
#include <sys/types.h>

namespace {

// pyftpdlib with the session's first folder set to a home below the root.
constexpr const char* kFtpWithHome = R"py(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, home, user, password = sys.argv[1:5]
class StartsAtHome(AbstractedFS):
    def __init__(self, r, handler):
        super().__init__(r, handler)
        self.cwd = home
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.abstracted_fs = StartsAtHome
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print("listening on 127.0.0.1:%d" % server.socket.getsockname()[1], flush=True)
server.serve_forever()
)py";

} // namespace

RcloneServer::RcloneServer(const QString& protocol, const QString& folder, const QString& user,
                           const QString& pass, const QString& home) {
    // Port 0: the server binds a free port itself and says which, so no other
    // test can take it between a probe and the bind.
    const QString loopback = QStringLiteral("127.0.0.1");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (protocol == QLatin1String("ftp") && !home.isEmpty()) {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QString::fromUtf8(kFtpWithHome), folder,
                         QLatin1Char('/') + home, user, pass});
    } else if (protocol == QLatin1String("ftp")) {
        // Debian's rclone has no "serve ftp"; pyftpdlib (a Debian package)
        // serves the folder instead, with one read-write user.
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("pyftpdlib"), QStringLiteral("-i"),
                         loopback, QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("-d"),
                         folder, QStringLiteral("-u"), user, QStringLiteral("-P"), pass,
                         QStringLiteral("-w")});
    } else {
        m_process.start(TestEnv::resourcesDir() + QStringLiteral("/rclone"),
                        {QStringLiteral("serve"), protocol, folder, QStringLiteral("--addr"),
                         loopback + QStringLiteral(":0"), QStringLiteral("--user"), user,
                         QStringLiteral("--pass"), pass});
    }
    if (!m_process.waitForStarted(10000)) {
        m_log = m_process.errorString();
        return;
    }
    // Each says where it listens once it does: rclone "... started on
    // [http://127.0.0.1:PORT/]" or "... listening on 127.0.0.1:PORT",
    // pyftpdlib "starting FTP server on 127.0.0.1:PORT".
    static const QRegularExpression listening(QStringLiteral(R"(127\.0\.0\.1:(\d+))"));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        m_log += QString::fromUtf8(m_process.readAll());
        if (const auto m = listening.match(m_log); m.hasMatch()) {
            m_port = m.captured(1).toInt();
            break;
        }
    }
    if (m_port <= 0)
        return;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
    m_ready = socket.waitForConnected(5000);
}

void RcloneServer::pause() {
    if (m_process.processId() > 0)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void RcloneServer::resume() {
    if (m_process.processId() > 0)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

RcloneServer::~RcloneServer() {
    resume();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}
