#pragma once

#include "core/process.h"
#include "model/cloud_repository.h"
#include "statekit/result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// One lock file in a repository, as `restic cat lock` prints it. restic
// leaves out uid and gid when they are 0.
struct RepositoryLock {
    QString id;              // restic's storage id (64 hex digits)
    std::int64_t timeMs = 0; // made, or last refreshed by its living holder
    bool exclusive = false;
    QString hostname;
    QString username;
    std::int64_t pid = 0;
    std::optional<std::int64_t> uid;
    std::optional<std::int64_t> gid;
    // Whether `restic unlock` would remove it, judged when it was read.
    bool stale = false;

    // The lock's JSON; nullopt (with why in error) when it does not read.
    static std::optional<RepositoryLock> fromJson(const QString& id, const QByteArray& json,
                                                  QString* error = nullptr);
};

// restic calls a lock stale once it is this old: a living holder refreshes
// its lock every 5 minutes.
inline constexpr std::int64_t kStaleLockMs = 30 * 60 * 1000;

// The way restic judges a lock: stale when older than kStaleLockMs, or made on
// thisHost by a process that is gone. A lock from another host is never stale
// before its time, as nobody here can tell whether its holder lives.
bool isStaleLock(const RepositoryLock& lock, std::int64_t nowMs, const QString& thisHost,
                 const std::function<bool(std::int64_t pid)>& processLives);
// The same now, on this machine.
bool isStaleLock(const RepositoryLock& lock);

// Whether a restic run failed because the repository is locked: exit code
// 11, or restic's words say so. Maintenance, backups and the repository page
// all ask this. exitCode -1 when only the words are known.
bool isLockFailure(int exitCode, const QString& errorText);
inline bool isLockFailure(const QString& errorText) {
    return isLockFailure(-1, errorText);
}
bool isLockFailure(const ProcessResult& run);

// The locks in the repository, with their holders. Read without taking a
// lock, so this works while the repository is locked exclusively. A lock
// that goes while it is read (its holder ended) is left out.
void listRepositoryLocks(const Repository& repository, QObject* context,
                         std::function<void(const Result<QList<RepositoryLock>>&)> done);

// "Locked by root on vm, process 4711, since 5 minutes": one holder, with
// "(exclusive)" and "(stale)" where they apply. nowMs is the time it is read.
QString lockHolderText(const RepositoryLock& lock, std::int64_t nowMs);

// What `restic unlock` did: how many locks it removed, and those still there.
struct LockRemoval {
    int removed = 0;
    QList<RepositoryLock> left;
};

// `restic unlock`: the stale locks go, those of living processes stay; with
// all, `restic unlock --remove-all`, every lock goes. A failure is restic's
// words.
void removeRepositoryLocks(const Repository& repository, bool all, QObject* context,
                           std::function<void(const Result<LockRemoval>&)> done);
