#include "system/instance_channel.h"

#include "model/plan.h"
#include "utils/console.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
// JSON object, or whose fields are not of their type, is logged and dropped.
QList<Json> takeMessages(QByteArray& pending, bool* tooLong) {
    QList<Json> out;
    qsizetype start = 0;
    for (qsizetype nl; (nl = pending.indexOf('\n', start)) >= 0; start = nl + 1) {
        const QByteArray line = pending.mid(start, nl - start);
        Json j = json_read::parseOrDiscarded(line.constData(), line.constData() + line.size());
        const QString problem =
            j.is_object() ? instanceMessageProblem(j) : QStringLiteral("it is no JSON object");
        if (problem.isEmpty())
            out << std::move(j);
        else
            consoleLine(QStringLiteral("Dropped a local message: ") + problem);
    }
    pending.remove(0, start);
    *tooLong = pending.size() > kLongestLine;
    return out;
}

QByteArray encode(const Json& message) {
    return QByteArray::fromStdString(message.dump()) + '\n';
}

// sun_path holds 104 bytes on macOS (108 on Linux), the final NUL included.
constexpr qsizetype kLongestSocketPath = 104;

// Makes folder if it is missing, private to the user; one that is there
// already is tightened to 0700 when it is ours.
void makePrivateFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(path.constData(), 0700);
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
}

// Why a socket in folder would not be private, or "". A folder in /tmp can
// have been made by someone else before us.
QString folderProblem(const QString& folder) {
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("Cannot use the folder %1: %2")
            .arg(folder, QString::fromLocal8Bit(::strerror(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QStringLiteral("The folder %1 is not a folder of this user's; Kestrune does not "
                              "listen there.")
            .arg(folder);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("The folder %1 is open to other users; Kestrune does not listen "
                              "there.")
            .arg(folder);
    return {};
}

QString errnoText() {
    return QString::fromLocal8Bit(::strerror(errno));
}

} // namespace

QString instanceMessageProblem(const Json& message) {
    struct Field {
        const char* key;
        Json::value_t type;
    };
    static constexpr Field kFields[] = {
        {"op", Json::value_t::string},         {"id", Json::value_t::string},
        {"role", Json::value_t::string},       {"plan", Json::value_t::string},
        {"state", Json::value_t::string},      {"error", Json::value_t::string},
        {"scheduled", Json::value_t::boolean}, {"accepted", Json::value_t::boolean},
        {"not_run", Json::value_t::boolean},   {"ok", Json::value_t::boolean},
        {"ended", Json::value_t::object},
    };
    if (!message.is_object())
        return QStringLiteral("it is no JSON object");
    for (const Field& f : kFields) {
        const auto it = message.find(f.key);
        if (it == message.end() || it->type() == f.type)
            continue;
        return QStringLiteral("its field \"%1\" is %2, not %3")
            .arg(QLatin1String(f.key), QLatin1String(it->type_name()),
                 QLatin1String(Json(f.type).type_name()));
    }
    if (const auto ended = message.find("ended"); ended != message.end()) {
        try {
            PlanRun::fromJson(*ended);
        } catch (const std::exception& e) {
            return QStringLiteral("its field \"ended\" is no plan run: %1")
                .arg(QString::fromUtf8(e.what()));
        }
    }
    return {};
}

QString instanceSocketPath(const QString& storeDirectory) {
    // The directory as it is on disk, so that "a/b/", "a/x/../b" and a link
    // to it share one socket; one not made yet by its spelling, cleaned.
    QString store = QFileInfo(storeDirectory).canonicalFilePath();
    if (store.isEmpty())
        store = QDir::cleanPath(QDir(storeDirectory).absolutePath());
    const QString name =
        QString::fromLatin1(
            QCryptographicHash::hash(store.toUtf8(), QCryptographicHash::Sha256).toHex().left(16)) +
        QStringLiteral(".sock");

    // The runtime directory is the user's own. Without one, a folder of the
    // user's cache, which no other user can make first (a name in /tmp could
    // be taken by anyone); whichever it is, listen() checks owner and mode.
    auto fits = [&](const QString& folder) {
        return !folder.isEmpty() && (folder + u'/' + name).toUtf8().size() < kLongestSocketPath;
    };
    const QString runtime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                                ? QString()
                                : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString folder = runtime.isEmpty() ? QString() : runtime + QStringLiteral("/kestrune");
    if (!fits(folder)) {
        const QString cache =
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        folder = cache.isEmpty() ? QString() : cache + QStringLiteral("/kestrune/run");
    }
    if (!fits(folder)) {
        const QString home = QDir::homePath();
        folder = home + QStringLiteral("/.kestrune-run");
    }
    if (!fits(folder))
        folder = QDir::tempPath() + QStringLiteral("/kestrune-") + QString::number(::getuid());
    makePrivateFolder(folder);
    return folder + u'/' + name;
}

InstancePeer::InstancePeer(QLocalSocket* socket, QObject* parent)
    : QObject(parent), m_socket(socket) {
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, [this] {
        m_pending += m_socket->readAll();
        bool tooLong = false;
        for (const Json& m : takeMessages(m_pending, &tooLong))
            emit received(m);
        if (tooLong) {
            m_pending.clear();
            m_socket->abort();
        }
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

InstanceServer::~InstanceServer() {
    // The socket file goes before the lock: a successor that takes the lock
    // must not see its own socket removed by us.
    m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

Result<void> InstanceServer::listen(const QString& path) {
    if (m_server->isListening())
        return Result<void>::failure(
            QStringLiteral("Already listening at %1").arg(m_server->fullServerName()));
    if (const QString problem = folderProblem(QFileInfo(path).absolutePath()); !problem.isEmpty())
        return Result<void>::failure(problem);

    // QLocalServer, made private to the user, binds in a folder of its own
    // and renames the socket into place, over any file there, even that of a
    // living instance. So who may listen is settled by a lock, which the
    // system releases when its holder dies however it dies; closed on exec,
    // so that no tool we start keeps it after us.
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".lock"));
    const int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return Result<void>::failure(
            QStringLiteral("Cannot listen at %1: %2").arg(path, errnoText()));
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        const QString why = errnoText();
        ::close(lockFd);
        if (held)
            return Result<void>::failure(
                QStringLiteral("Another Kestrune already listens at %1").arg(path));
        return Result<void>::failure(QStringLiteral("Cannot listen at %1: %2").arg(path, why));
    }
    // Whatever socket file is there now was left by a process that is gone.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        ::close(lockFd);
        return Result<void>::failure(
            QStringLiteral("Cannot listen at %1: %2").arg(path, m_server->errorString()));
    }
    m_lockFd = lockFd;
    return Result<void>::success();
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
        if (tooLong) {
            m_pending.clear();
            m_socket->abort();
        }
    });
    connect(m_socket, &QLocalSocket::disconnected, this, &InstanceClient::closed);
}

bool InstanceClient::connectTo(const QString& path, int timeoutMs) {
    m_socket->connectToServer(path);
    if (!m_socket->waitForConnected(timeoutMs))
        return false;
    // A socket in a shared folder could be another user's: tell them nothing.
    const auto uid = peerUid(m_socket->socketDescriptor());
    if (!uid || *uid != ::getuid()) {
        consoleLine(QStringLiteral("Refused a local server of another user at %1").arg(path));
        m_socket->abort();
        return false;
    }
    return true;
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
