#pragma once

#include "model/json_read.h"
#include "statekit/result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The one line between Kestrune processes of one user over one task store:
// a local socket whose file is private to the user (no access for group or
// others, in a 0700 directory), and whose peer's user id is checked on every
// connection, on both ends.
// Messages are JSON objects, one per line, both ways.

// Why message is not one of ours, or "": every field the two ends read
// ("op", "id", "role", "plan", "state", "error" as text; "scheduled",
// "accepted", "not_run", "ok" as true or false; "ended" as a plan's run) must
// be of its type where it is present. Both ends drop such a message before
// anyone reads it.
QString instanceMessageProblem(const Json& message);

// The socket's path for a store directory: in a private folder (0700) of
// the user's runtime directory (XDG_RUNTIME_DIR), named after a hash of the
// store's path, and short enough for a socket address (under 104 bytes);
// where the runtime directory is missing or too long, in the user's cache
// folder (no other user can make it first, as one could a name in /tmp); only
// where that too is too long, in /tmp/kestrune-<uid>, which listen() refuses
// when it is not the user's own private folder.
// Two spellings of one directory give one path.
QString instanceSocketPath(const QString& storeDirectory);

// One connection as the server sees it.
class InstancePeer : public QObject {
    Q_OBJECT
public:
    explicit InstancePeer(QLocalSocket* socket, QObject* parent = nullptr);
    void send(const Json& message);
    void close();
    bool isOpen() const;

signals:
    void received(const Json& message);
    void closed();

private:
    QLocalSocket* m_socket;
    QByteArray m_pending;
};

class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;
    // Listens at path; a socket file left by a process that is gone is
    // removed first; a failure says why not. Whoever listens holds a lock
    // file beside the socket until it stops, so two processes starting at
    // once cannot both take the path.
    Result<void> listen(const QString& path);
    QString path() const;

signals:
    // A connection from a process of the same user; the peer lives until it
    // closes (the server deletes it then).
    void connected(InstancePeer* peer);

private:
    QLocalServer* m_server;
    int m_lockFd = -1;
};

// The client side.
class InstanceClient : public QObject {
    Q_OBJECT
public:
    explicit InstanceClient(QObject* parent = nullptr);
    // Connects, waiting at most timeoutMs; false when no one listens there,
    // or when the one listening is another user.
    bool connectTo(const QString& path, int timeoutMs = 1000);
    void send(const Json& message);
    // Waits for the next message, at most timeoutMs (for callers without an
    // event loop of their own); nothing when none came or the line closed.
    std::optional<Json> waitForMessage(int timeoutMs);
    bool isOpen() const;

signals:
    void received(const Json& message);
    void closed();

private:
    QLocalSocket* m_socket;
    QByteArray m_pending;
    QList<Json> m_queue;
};
