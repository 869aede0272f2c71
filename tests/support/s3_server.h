#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// An S3 server on 127.0.0.1 for one test: s3rver (installed by the set-up
// script, since Debian's rclone has no "serve s3") over a data folder, with
// the given buckets. It checks the access key id (only kAccessKey exists),
// not the signature.
class S3Server {
public:
    static constexpr const char* kAccessKey = "S3RVER";
    static constexpr const char* kSecretKey = "S3RVER";

    S3Server(const QString& dataDir, const QStringList& buckets);
    ~S3Server();

    bool isReady() const { return m_port > 0; }
    int port() const { return m_port; }
    // What an S3 remote's "endpoint" is set to. An IP address, not
    // "localhost": with a host name rclone asks for <bucket>.localhost.
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString log() const { return m_log; }
    // Stores an object the way s3rver keeps them on disk.
    bool put(const QString& bucket, const QString& key, const QByteArray& bytes) const;

private:
    QProcess m_process;
    QString m_dataDir;
    int m_port = 0;
    QString m_log;
};
