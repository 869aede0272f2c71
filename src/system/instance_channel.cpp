#include "system/instance_channel.h"

#include "utils/console.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A line longer than this is no message of ours.
constexpr qsizetype kLongestLine = 1 << 20;

// The peer's user id, where the system tells it.
std::optional<uid_t> peerUid(qintptr fd) {
#if defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
        return cred.uid;
    return std::nullopt;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(fd), &uid, &gid) == 0)
        return uid;
    return std::nullopt;
#endif
}

// Splits what came into whole lines and decodes each; a line that is no
// JSON object is dropped.
QList<Json> takeMessages(QByteArray& pending, bool* tooLong) {
    QList<Json> out;
    qsizetype start = 0;
    for (qsizetype nl; (nl = pending.indexOf('\n', start)) >= 0; start = nl + 1) {
        const QByteArray line = pending.mid(start, nl - start);
        Json j = json_read::parseOrDiscarded(line.constData(), line.constData() + line.size());
        if (j.is_object())
            out << std::move(j);
    }
    pending.remove(0, start);
    *tooLong = pending.size() > kLongestLine;
    return out;
}

QByteArray encode(const Json& message) {
    return QByteArray::fromStdString(message.dump()) + '\n';
}

} // namespace

QString instanceSocketPath(const QString& storeDirectory) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/kestrune-") + QString::number(::getuid());
    QDir().mkpath(base);
    QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray hash =
        QCryptographicHash::hash(QDir::cleanPath(QDir(storeDirectory).absolutePath()).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return base + QStringLiteral("/kestrune-") + QString::fromLatin1(hash) +
           QStringLiteral(".sock");
}

InstancePeer::InstancePeer(QLocalSocket* socket, QObject* parent)
    : QObject(parent), m_socket(socket) {
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, [this] {
        m_pending += m_socket->readAll();
        bool tooLong = false;
        for (const Json& m : takeMessages(m_pending, &tooLong))
            emit received(m);
        if (tooLong)
            close();
    });
    connect(socket, &QLocalSocket::disconnected, this, &InstancePeer::closed);
}

void InstancePeer::send(const Json& message) {
    if (m_socket->state() == QLocalSocket::ConnectedState) {
        m_socket->write(encode(message));
        m_socket->flush();
    }
}

void InstancePeer::close() {
    m_socket->disconnectFromServer();
}

bool InstancePeer::isOpen() const {
    return m_socket->state() == QLocalSocket::ConnectedState;
}

InstanceServer::InstanceServer(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            const auto uid = peerUid(socket->socketDescriptor());
            if (!uid || *uid != ::getuid()) {
                consoleLine(QStringLiteral("Refused a local connection from another user"));
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto* peer = new InstancePeer(socket, this);
            connect(peer, &InstancePeer::closed, peer, &QObject::deleteLater);
            emit connected(peer);
        }
    });
}

InstanceServer::~InstanceServer() = default;

QString InstanceServer::listen(const QString& path) {
    if (m_server->listen(path))
        return {};
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Someone answering there is a living instance; a file no one
        // answers on was left by one that is gone.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500))
            return QStringLiteral("Another Kestrune already listens at %1").arg(path);
        QLocalServer::removeServer(path);
        if (m_server->listen(path))
            return {};
    }
    return QStringLiteral("Cannot listen at %1: %2").arg(path, m_server->errorString());
}

QString InstanceServer::path() const {
    return m_server->fullServerName();
}

InstanceClient::InstanceClient(QObject* parent)
    : QObject(parent), m_socket(new QLocalSocket(this)) {
    connect(m_socket, &QLocalSocket::readyRead, this, [this] {
        m_pending += m_socket->readAll();
        bool tooLong = false;
        for (const Json& m : takeMessages(m_pending, &tooLong)) {
            m_queue << m;
            emit received(m);
        }
        if (tooLong)
            m_socket->abort();
    });
    connect(m_socket, &QLocalSocket::disconnected, this, &InstanceClient::closed);
}

bool InstanceClient::connectTo(const QString& path, int timeoutMs) {
    m_socket->connectToServer(path);
    return m_socket->waitForConnected(timeoutMs);
}

void InstanceClient::send(const Json& message) {
    if (m_socket->state() == QLocalSocket::ConnectedState) {
        m_socket->write(encode(message));
        m_socket->flush();
    }
}

std::optional<Json> InstanceClient::waitForMessage(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (m_queue.isEmpty()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || m_socket->state() != QLocalSocket::ConnectedState)
            break;
        m_socket->waitForReadyRead(int(left));
    }
    if (m_queue.isEmpty())
        return std::nullopt;
    return m_queue.takeFirst();
}

bool InstanceClient::isOpen() const {
    return m_socket->state() == QLocalSocket::ConnectedState;
}
