#include "rclone_server.h"

#include "test_env.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>

int freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

namespace {

// pyftpdlib with the session's first folder set to a home below the root.
constexpr const char* kFtpWithHome = R"py(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, home, port, user, password = sys.argv[1:6]
class StartsAtHome(AbstractedFS):
    def __init__(self, r, handler):
        super().__init__(r, handler)
        self.cwd = home
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.abstracted_fs = StartsAtHome
FTPServer(("127.0.0.1", int(port)), FTPHandler).serve_forever()
)py";

} // namespace

RcloneServer::RcloneServer(const QString& protocol, const QString& folder, const QString& user,
                           const QString& pass, const QString& home) {
    m_port = freeLoopbackPort();
    QStringList args{QStringLiteral("serve"),
                     protocol,
                     folder,
                     QStringLiteral("--addr"),
                     QStringLiteral("127.0.0.1:%1").arg(m_port),
                     QStringLiteral("--user"),
                     user,
                     QStringLiteral("--pass"),
                     pass};
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (protocol == QLatin1String("ftp") && !home.isEmpty()) {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QString::fromUtf8(kFtpWithHome), folder,
                         QLatin1Char('/') + home, QString::number(m_port), user, pass});
    } else if (protocol == QLatin1String("ftp")) {
        // Debian's rclone has no "serve ftp"; pyftpdlib (a Debian package)
        // serves the folder instead, with one read-write user.
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("pyftpdlib"), QStringLiteral("-i"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(m_port), QStringLiteral("-d"), folder,
                         QStringLiteral("-u"), user, QStringLiteral("-P"), pass,
                         QStringLiteral("-w")});
    } else {
        m_process.start(TestEnv::resourcesDir() + QStringLiteral("/rclone"), args);
    }
    if (!m_process.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        if (socket.waitForConnected(200)) {
            m_ready = true;
            break;
        }
        QThread::msleep(100);
    }
    m_log = QString::fromUtf8(m_process.readAll());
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
