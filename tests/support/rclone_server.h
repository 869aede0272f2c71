#pragma once

#include <QProcess>
#include <QString>

// `rclone serve <protocol>` of a local folder on 127.0.0.1, started for one
// test and stopped with it; for "ftp", which Debian's rclone cannot serve,
// pyftpdlib.
class RcloneServer {
public:
    // home (ftp only): a folder below folder where every session starts, as
    // on a server that puts its user in a home below the top of its tree.
    RcloneServer(const QString& protocol, const QString& folder, const QString& user,
                 const QString& pass, const QString& home = {});
    ~RcloneServer();

    bool isReady() const { return m_ready; }
    int port() const { return m_port; }
    QString log() const { return m_log; }
    // Freezes and thaws the server (SIGSTOP / SIGCONT): a client's requests
    // then hang, which keeps a tool talking to it running for as long as a
    // test needs.
    void pause();
    qint64 pid() const { return m_process.processId(); }
    void resume();

private:
    QProcess m_process;
    int m_port = 0;
    bool m_ready = false;
    QString m_log;
};
