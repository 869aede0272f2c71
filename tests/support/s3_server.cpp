/*
 * Runs s3rver as a child process over a data folder and learns its port from the line it prints
 * once it listens. When the start fails or takes too long the port stays 0, and the log keeps the
 * error or the output read so far. Objects are written straight into the data folder, with no
 * request to the server.
 */
#include "s3_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

S3Server::S3Server(const QString& dataDir, const QStringList& buckets) : m_dataDir(dataDir) {
    // Port 0: s3rver picks a free one and says which.
    QStringList args{QStringLiteral("-d"), dataDir, QStringLiteral("-a"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QStringLiteral("0"),
                     QStringLiteral("-s")};
    for (const QString& bucket : buckets)
        args << QStringLiteral("--configure-bucket") << bucket;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(KESTRUNE_S3RVER), args);
    if (!m_process.waitForStarted(10000)) {
        m_log = m_process.errorString();
        return;
    }
    static const QRegularExpression listening(
        QStringLiteral(R"(S3rver listening on 127\.0\.0\.1:(\d+))"));
    QDeadlineTimer deadline(30000);
    // A process that exits early ends this wait at once instead of using up the 30 seconds.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        m_log += QString::fromUtf8(m_process.readAll());
        if (const auto m = listening.match(m_log); m.hasMatch()) {
            m_port = m.captured(1).toInt();
            return;
        }
    }
}

S3Server::~S3Server() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool S3Server::put(const QString& bucket, const QString& key, const QByteArray& bytes) const {
    // A key may hold slashes: "a/b.txt" in bucket "x" becomes x/a/b.txt._S3rver_object below the
    // data folder, so the folders in between are made first.
    const QString path = m_dataDir + QLatin1Char('/') + bucket + QLatin1Char('/') + key +
                         QStringLiteral("._S3rver_object");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
