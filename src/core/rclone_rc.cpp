#include "core/kestrune_core.h"

#include "model/json_read.h"
#include "statekit/guard.h"
#include "utils/console.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

// One call of rclone's remote-control API on an `rclone rcd` of its own,
// started for that call and ended after it. The request body travels over a
// unix socket, so what it carries (the secrets of a new remote) never shows
// on a command line. The socket lives in a folder only this user can enter,
// and the server asks for a user and password made up for this call, handed
// to it through its environment.

namespace {

constexpr int kConnectWithinMs = 15000;
constexpr int kRetryEveryMs = 20;
constexpr int kAnswerWithinMs = 120000;
constexpr int kStopWithinMs = 5000;
constexpr qsizetype kLongestAnswer = 16 * 1024 * 1024;

QString randomToken() {
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A unix socket path must fit in sockaddr_un (104 bytes on macOS, 108 on
// Linux); a long TMPDIR falls back to /tmp.
QString socketFolderTemplate() {
    const QString preferred = QDir::tempPath() + QStringLiteral("/kestrune-rc-XXXXXX");
    if ((preferred + QStringLiteral("/rc.sock")).toLocal8Bit().size() < 100)
        return preferred;
    return QStringLiteral("/tmp/kestrune-rc-XXXXXX");
}

// A call is over within its limits to connect, answer and stop; a folder
// older than this belongs to no call any more.
constexpr qint64 kLeftoverAfterMs = 10LL * 60 * 1000;

// Whether folder is a call's leftover: a real folder (not a link) of this
// user's, old enough, holding at most its socket, which nobody listens on.
bool isRcLeftover(const QString& folder) {
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
        return false;
    const QFileInfo info(folder);
    if (info.lastModified().msecsTo(QDateTime::currentDateTime()) < kLeftoverAfterMs)
        return false;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                       QDir::Hidden | QDir::System);
    if (entries.isEmpty())
        return true;
    if (entries != QStringList{QStringLiteral("rc.sock")})
        return false;
    QLocalSocket probe;
    probe.connectToServer(folder + QStringLiteral("/rc.sock"));
    const bool listened = probe.waitForConnected(200);
    probe.abort();
    return !listened;
}

class RcSession : public QObject {
public:
    RcSession(const QString& path, QByteArray body, std::function<void(const RcReply&)> done)
        : m_path(path), m_body(std::move(body)), m_done(std::move(done)),
          m_folder(socketFolderTemplate()), m_user(randomToken()), m_password(randomToken()) {
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, &RcSession::tryConnect);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &RcSession::onDeadline);
        connect(&m_socket, &QLocalSocket::connected, this, &RcSession::sendRequest);
        connect(&m_socket, &QLocalSocket::readyRead, this, &RcSession::readAnswer);
        connect(&m_socket, &QLocalSocket::disconnected, this, &RcSession::onDisconnected);
        connect(&m_socket, &QLocalSocket::errorOccurred, this, &RcSession::onSocketError);
    }

    void begin() {
        if (!m_folder.isValid()) {
            fail(QStringLiteral("Kestrune could not make a private folder to talk to rclone: ") +
                 m_folder.errorString());
            return;
        }
        // QTemporaryDir makes it 0700 already; say so rather than rely on it.
        QFile::setPermissions(m_folder.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_socketPath = m_folder.path() + QStringLiteral("/rc.sock");

        EnvAdditions env{{QStringLiteral("RCLONE_RC_USER"), m_user},
                         {QStringLiteral("RCLONE_RC_PASS"), m_password},
                         // Whatever the user's shell says, this server
                         // serves nothing else and asks for the password.
                         {QStringLiteral("RCLONE_RC_NO_AUTH"), QStringLiteral("false")},
                         {QStringLiteral("RCLONE_RC_SERVE"), QStringLiteral("false")},
                         {QStringLiteral("RCLONE_RC_WEB_GUI"), QStringLiteral("false")}};
        ToolCommand command(KestruneCore::rclonePath,
                            {QStringLiteral("rcd"), QStringLiteral("--rc-addr"),
                             QStringLiteral("unix://") + m_socketPath},
                            env);
        command.keepingOutput();
        ToolHandlers handlers;
        handlers.ended = [this](const ProcessResult& r) { onServerEnded(r); };
        m_server = ToolRun::start(command, this, std::move(handlers));
        m_deadline.start(kConnectWithinMs);
        m_retry.start(kRetryEveryMs);
    }

private:
    void tryConnect() {
        if (m_stage != Stage::Connecting)
            return;
        if (!QFile::exists(m_socketPath)) {
            m_retry.start(kRetryEveryMs);
            return;
        }
        m_socket.connectToServer(m_socketPath);
    }

    void sendRequest() {
        if (m_stage != Stage::Connecting)
            return;
        m_stage = Stage::Asking;
        m_deadline.start(kAnswerWithinMs);
        const QByteArray credentials = (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64();
        // HTTP/1.0: the answer ends when rclone closes the connection, and is
        // never sent in chunks.
        QByteArray request = "POST /" + m_path.toUtf8() +
                             " HTTP/1.0\r\n"
                             "Host: localhost\r\n"
                             "Authorization: Basic " +
                             credentials +
                             "\r\n"
                             "Content-Type: application/json\r\n"
                             "Content-Length: " +
                             QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
        m_socket.write(request);
        m_socket.flush();
    }

    void readAnswer() {
        m_answer += m_socket.readAll();
        if (m_answer.size() > kLongestAnswer) {
            fail(QStringLiteral("rclone's answer was too long to read."));
            m_socket.abort();
        }
    }

    void onDisconnected() {
        if (m_stage != Stage::Asking)
            return;
        readAnswer();
        if (m_stage != Stage::Asking)
            return;
        answered(parse(m_answer));
    }

    void onSocketError(QLocalSocket::LocalSocketError error) {
        if (m_stage == Stage::Connecting) {
            // Not listening yet (or the file is there a moment before the
            // server accepts): try again until the deadline.
            m_socket.abort();
            m_retry.start(kRetryEveryMs);
            return;
        }
        if (m_stage == Stage::Asking && error != QLocalSocket::PeerClosedError) {
            fail(QStringLiteral("The connection to rclone broke off: ") + m_socket.errorString());
            m_socket.abort();
        }
    }

    void onDeadline() {
        if (m_stage == Stage::Connecting)
            fail(QStringLiteral("rclone's configuration service did not start within %1 seconds.")
                     .arg(kConnectWithinMs / 1000));
        else if (m_stage == Stage::Asking)
            fail(QStringLiteral("rclone did not answer within %1 seconds.")
                     .arg(kAnswerWithinMs / 1000));
        else
            deliver(); // the server did not end when asked; going takes it along
    }

    static RcReply parse(const QByteArray& answer) {
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        const QByteArray statusLine = answer.left(answer.indexOf("\r\n"));
        const QList<QByteArray> status = statusLine.split(' ');
        if (headEnd < 0 || status.size() < 2 || !statusLine.startsWith("HTTP/"))
            return RcReply::failure(QStringLiteral("rclone gave no readable answer."));
        const QByteArray text = answer.mid(headEnd + 4);
        Json body;
        try {
            body = Json::parse(text.constData(), text.constData() + text.size());
        } catch (const std::exception&) {
            body = Json();
        }
        if (status.at(1).toInt() == 200 && body.is_object())
            return RcReply::success(std::move(body));
        // An error answer repeats the whole request, secrets included: only
        // its "error" is kept.
        QString error;
        if (body.is_object() && body.contains("error") && body["error"].is_string())
            error = json_read::toQString(body["error"].get<std::string>());
        return RcReply::failure(
            error.isEmpty()
                ? QStringLiteral("rclone answered \"%1\".").arg(QString::fromLatin1(statusLine))
                : error);
    }

    void answered(const RcReply& reply) {
        m_reply = reply;
        m_stage = Stage::Stopping;
        m_deadline.start(kStopWithinMs);
        if (m_server)
            m_server->terminate();
        else
            deliver();
    }

    void fail(const QString& error) {
        if (m_stage == Stage::Stopping || m_stage == Stage::Done)
            return;
        answered(RcReply::failure(error));
    }

    void onServerEnded(const ProcessResult& r) {
        if (m_stage == Stage::Stopping) {
            deliver();
            return;
        }
        // Ended before it answered: its own words say why.
        QString why;
        if (r.started())
            why = KestruneCore::encryptedConfigProblem(r.stderrText);
        if (why.isEmpty())
            why = failureText(r, QStringLiteral("rclone"), KestruneCore::rcloneErrorText);
        m_server = nullptr;
        m_socket.abort();
        fail(why);
    }

    void deliver() {
        if (m_stage == Stage::Done)
            return;
        m_stage = Stage::Done;
        m_retry.stop();
        m_deadline.stop();
        m_socket.abort();
        auto done = std::move(m_done);
        const RcReply reply = m_reply;
        // Going ends a server that is still there and removes the folder
        // with its socket.
        deleteLater();
        if (done)
            done(reply);
    }

    enum class Stage { Connecting, Asking, Stopping, Done };

    QString m_path;
    QByteArray m_body;
    std::function<void(const RcReply&)> m_done;
    QTemporaryDir m_folder;
    QString m_user;
    QString m_password;
    QString m_socketPath;
    QPointer<ToolRun> m_server;
    QLocalSocket m_socket;
    QTimer m_retry;
    QTimer m_deadline;
    QByteArray m_answer;
    RcReply m_reply = RcReply::failure({});
    Stage m_stage = Stage::Connecting;
};

} // namespace

int KestruneCore::removeRcLeftovers() {
    QStringList places{QDir::tempPath()};
    if (QDir::tempPath() != QStringLiteral("/tmp"))
        places << QStringLiteral("/tmp");
    int removed = 0;
    for (const QString& place : places) {
        const QStringList names =
            QDir(place).entryList({QStringLiteral("kestrune-rc-??????")},
                                  QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QString folder = place + QLatin1Char('/') + name;
            if (!isRcLeftover(folder))
                continue;
            QFile::remove(folder + QStringLiteral("/rc.sock"));
            if (QDir().rmdir(folder)) {
                consoleLine(QStringLiteral("Removed a folder left by an earlier Kestrune: ") +
                            folder);
                ++removed;
            }
        }
    }
    return removed;
}

void KestruneCore::rcloneRc(const QString& path, const Json& input, QObject* context,
                            std::function<void(const RcReply&)> done) {
    const std::string body = input.dump();
    auto* session = new RcSession(path, QByteArray(body.data(), qsizetype(body.size())),
                                  whileAlive(context, std::move(done)));
    // From the event loop, as every answer of the engine comes.
    QTimer::singleShot(0, session, [session] { session->begin(); });
}
