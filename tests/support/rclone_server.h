#pragma once

#include <QProcess>
#include <QString>

// `rclone serve <protocol>` of a local folder on 127.0.0.1, started for one
// test and stopped with it.
class RcloneServer {
public:
    RcloneServer(const QString& protocol, const QString& folder, const QString& user,
                 const QString& pass);
    ~RcloneServer();

    bool isReady() const { return m_ready; }
    int port() const { return m_port; }
    QString log() const { return m_log; }

private:
    QProcess m_process;
    int m_port = 0;
    bool m_ready = false;
    QString m_log;
};

int freeLoopbackPort();
