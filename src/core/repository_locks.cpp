/*
 * Lists, judges and removes the locks of a restic repository, and words them for display. A
 * listing first asks restic for the lock ids, then LockReader fetches each lock with its own
 * restic run, and RepositoryLock::fromJson turns the JSON into a record with its stale mark
 * already set. Removal wraps restic's unlock between two listings and compares ids. Each step
 * starts from the callback of the one before, and a failed step ends the chain by passing its
 * error to done, which must be callable because it is not checked here.
 */
#include "core/repository_locks.h"

#include "core/kestrune_core.h"
#include "core/rfc3339.h"
#include "model/json_read.h"
#include "statekit/guard.h"
#include "utils/format.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <cerrno>
#include <memory>
#include <signal.h>

namespace {

// Reading a lock is one restic start each, and each opens the repository's
// key: a few at a time keep a pile of stale locks from taking the machine.
constexpr int kParallelReads = 3;

void runRestic(const Repository& repository, const QStringList& args, QObject* context,
               std::function<void(const ProcessResult&)> done) {
    runToCompletion(
        ToolCommand(KestruneCore::resticPath, args, KestruneCore::resticEnvironment(repository))
            .logged(),
        context, std::move(done));
}

QString resticFailure(const ProcessResult& run) {
    return failureText(run, QStringLiteral("restic"), KestruneCore::resticErrorText);
}

// Keeps only lines that are a full id of 64 lowercase hex digits once trimmed, so blank lines and
// any other text restic prints are dropped. No match gives an empty list, which callers treat as
// no locks.
QStringList lockIds(const QString& output) {
    static const QRegularExpression id(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    QStringList ids;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (id.match(line).hasMatch())
            ids << line;
    }
    return ids;
}

// The lock was removed between the listing and the reading: its holder ended.
bool lockWentAway(const ProcessResult& run) {
    const QString err = run.stderrText;
    return err.contains(QStringLiteral("no such file or directory"), Qt::CaseInsensitive) ||
           err.contains(QStringLiteral("not found"), Qt::CaseInsensitive) ||
           err.contains(QStringLiteral("does not exist"), Qt::CaseInsensitive);
}

bool processLivesHere(std::int64_t pid) {
    // What restic asks: can the process be signalled. Like restic, any
    // failure (also EPERM, another user's process) counts as gone.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing; it only checks that the process exists and may be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Reads the locks ids names, a few at a time, and hands them on in that order.
class LockReader : public std::enable_shared_from_this<LockReader> {
public:
    // m_read is sized from the member m_ids, not from the parameter, which has been moved from by
    // then. This depends on m_ids being declared before m_read, as members are initialised in
    // order of declaration.
    LockReader(Repository repository, QStringList ids, QObject* context,
               std::function<void(const Result<QList<RepositoryLock>>&)> done)
        : m_repository(std::move(repository)), m_ids(std::move(ids)), m_context(context),
          m_read(m_ids.size()), m_done(std::move(done)) {}

    void start() {
        if (m_ids.isEmpty()) {
            finish();
            return;
        }
        // With five ids this starts numbers 0, 1 and 2. Each finished read then starts at most one
        // more, so no more than kParallelReads run at once.
        for (int i = 0; i < kParallelReads && m_next < m_ids.size(); ++i)
            readNext();
    }

private:
    void readNext() {
        const qsizetype at = m_next++;
        const QString id = m_ids[at];
        // The callback holds this reference, which keeps the reader alive after
        // listRepositoryLocks has let go of its own. The object must therefore be owned by a
        // shared_ptr before start is called.
        auto self = shared_from_this();
        ++m_running;
        runRestic(m_repository,
                  {QStringLiteral("cat"), QStringLiteral("lock"), id, QStringLiteral("--no-lock")},
                  m_context, [self, at, id](const ProcessResult& run) { self->read(at, id, run); });
    }

    // Stores one result in the slot of its id, so the order of completion does not matter: if lock
    // 1 ends before lock 0, it still lands in m_read[1]. A lock that went away leaves its slot
    // empty and is no error.
    void read(qsizetype at, const QString& id, const ProcessResult& run) {
        --m_running;
        if (run.ok()) {
            const Result<RepositoryLock> lock =
                RepositoryLock::fromJson(id, run.stdoutText.toUtf8());
            if (lock)
                m_read[at] = lock.value();
            else if (m_error.isEmpty())
                m_error = QStringLiteral("Lock %1 does not read: %2").arg(id.left(8), lock.error());
        } else if (!(run.started() && lockWentAway(run)) && m_error.isEmpty()) {
            m_error = resticFailure(run);
        }
        // After an error no further reads begin, but those already running are waited for. Only
        // the last one to end finds m_running at 0 and calls finish, so done hears one result.
        if (m_next < m_ids.size() && m_error.isEmpty())
            readNext();
        else if (m_running == 0)
            finish();
    }

    void finish() {
        // One unreadable lock fails the whole listing, even if others were read; the first error
        // is the one reported.
        if (!m_error.isEmpty()) {
            m_done(Result<QList<RepositoryLock>>::failure(m_error));
            return;
        }
        QList<RepositoryLock> locks;
        for (const auto& lock : m_read)
            if (lock)
                locks << *lock;
        m_done(Result<QList<RepositoryLock>>::success(locks));
    }

    Repository m_repository;
    QStringList m_ids;
    QObject* m_context;
    QList<std::optional<RepositoryLock>> m_read;
    qsizetype m_next = 0;
    int m_running = 0;
    QString m_error;
    std::function<void(const Result<QList<RepositoryLock>>&)> m_done;
};

} // namespace

Result<RepositoryLock> RepositoryLock::fromJson(const QString& id, const QByteArray& json) {
    const Json map = json_read::parseOrDiscarded(json.constData(), json.constData() + json.size());
    try {
        json_read::requireMap(map);
        RepositoryLock lock;
        lock.id = id;
        const QByteArray time = json_read::text(map, "time").toUtf8();
        const auto ms = rfc3339Ms(std::string_view(time.constData(), size_t(time.size())));
        if (!ms)
            throw TypeError("\"time\" is not an RFC 3339 time");
        lock.timeMs = *ms;
        lock.exclusive =
            json_read::member(map, "exclusive") ? json_read::boolean(map, "exclusive") : false;
        lock.hostname = json_read::optionalText(map, "hostname");
        lock.username = json_read::optionalText(map, "username");
        // A missing pid becomes 0, which processLivesHere reports as gone, so such a lock from
        // this machine is stale at once. uid and gid stay unset instead, which keeps "not given"
        // apart from a number.
        lock.pid = json_read::truncatedOrNull(map, "pid").value_or(0);
        lock.uid = json_read::truncatedOrNull(map, "uid");
        lock.gid = json_read::truncatedOrNull(map, "gid");
        // Must come after timeMs, hostname and pid are filled in, because the judgement reads all
        // three.
        lock.stale = isStaleLock(lock);
        return Result<RepositoryLock>::success(std::move(lock));
    } catch (const TypeError& e) {
        return Result<RepositoryLock>::failure(QString::fromUtf8(e.what()));
    }
}

bool isStaleLock(const RepositoryLock& lock, std::int64_t nowMs, const QString& thisHost,
                 const std::function<bool(std::int64_t)>& processLives) {
    // Age is tested first and overrides the rest, so an old lock is stale whatever its host or
    // process. The limit itself is not past it: at exactly 1,800,000 ms the later tests still
    // decide. A time in the future gives a negative age and also goes on to them.
    if (nowMs - lock.timeMs > kStaleLockMs)
        return true;
    if (lock.hostname != thisHost)
        return false;
    return !processLives(lock.pid);
}

bool isStaleLock(const RepositoryLock& lock) {
    return isStaleLock(lock, QDateTime::currentMSecsSinceEpoch(), QSysInfo::machineHostName(),
                       processLivesHere);
}

bool isLockFailure(int exitCode, const QString& errorText) {
    // restic's exit code for "already locked" (0.17 and later); the words
    // for an older restic, or where only the task's last error was kept.
    if (exitCode == 11)
        return true;
    return errorText.contains(QStringLiteral("repository is already locked"),
                              Qt::CaseInsensitive) ||
           errorText.contains(QStringLiteral("unable to create lock"), Qt::CaseInsensitive);
}

bool isLockFailure(const ProcessResult& run) {
    // The exit code means something only if restic started, so a failed start is never taken for a
    // lock.
    return run.started() && isLockFailure(run.exitCode, run.stderrText);
}

void listRepositoryLocks(const Repository& repository, QObject* context,
                         std::function<void(const Result<QList<RepositoryLock>>&)> done) {
    // --no-lock: reading who holds the repository must not need it.
    runRestic(repository,
              {QStringLiteral("list"), QStringLiteral("locks"), QStringLiteral("--no-lock")},
              context, [repository, context, done](const ProcessResult& run) {
                  if (!run.ok()) {
                      done(Result<QList<RepositoryLock>>::failure(resticFailure(run)));
                      return;
                  }
                  // The reader is held only by this temporary and by the callbacks of its reads.
                  // With no ids, start finishes at once with an empty list.
                  std::make_shared<LockReader>(repository, lockIds(run.stdoutText), context, done)
                      ->start();
              });
}

void removeRepositoryLocks(const Repository& repository, bool all, QObject* context,
                           std::function<void(const Result<LockRemoval>&)> done) {
    // restic says how many it removed only when it removed some, in words;
    // the ids before and after tell it plainly, and which stayed.
    runRestic(repository,
              {QStringLiteral("list"), QStringLiteral("locks"), QStringLiteral("--no-lock")},
              context, [repository, all, context, done](const ProcessResult& listed) {
                  if (!listed.ok()) {
                      done(Result<LockRemoval>::failure(resticFailure(listed)));
                      return;
                  }
                  const QStringList before = lockIds(listed.stdoutText);
                  QStringList args{QStringLiteral("unlock")};
                  if (all)
                      args << QStringLiteral("--remove-all");
                  // Unlock runs even when the first listing was empty, as a lock may have appeared
                  // since.
                  runRestic(repository, args, context,
                            [repository, before, context, done](const ProcessResult& unlocked) {
                                if (!unlocked.ok()) {
                                    done(Result<LockRemoval>::failure(resticFailure(unlocked)));
                                    return;
                                }
                                listRepositoryLocks(
                                    repository, context,
                                    [before, done](const Result<QList<RepositoryLock>>& after) {
                                        // A failure here means that the remaining locks could not
                                        // be read; unlock has already run by then, so locks may be
                                        // gone despite the error.
                                        if (!after) {
                                            done(Result<LockRemoval>::failure(after.error()));
                                            return;
                                        }
                                        QSet<QString> still;
                                        for (const RepositoryLock& lock : after.value())
                                            still.insert(lock.id);
                                        LockRemoval removal;
                                        // Counts the earlier ids that are no longer there. With A,
                                        // B and C before and B and D after, removed is 2 and left
                                        // holds B and D. A lock whose holder released it in the
                                        // meantime counts as removed too, while a new one such as
                                        // D only shows up in left.
                                        for (const QString& id : before)
                                            removal.removed += still.contains(id) ? 0 : 1;
                                        removal.left = after.value();
                                        done(Result<LockRemoval>::success(removal));
                                    });
                            });
              });
}

QString lockHolderText(const RepositoryLock& lock, std::int64_t nowMs) {
    QStringList marks;
    if (lock.exclusive)
        marks << QStringLiteral("exclusive");
    if (lock.stale)
        marks << QStringLiteral("stale");
    const QString user = lock.username.isEmpty() ? QStringLiteral("someone") : lock.username;
    const QString host =
        lock.hostname.isEmpty() ? QStringLiteral("an unknown computer") : lock.hostname;
    QString text = QStringLiteral("Locked by %1 on %2, process %3, since %4")
                       .arg(user, host)
                       .arg(lock.pid)
                       .arg(ageText(nowMs - lock.timeMs));
    if (!marks.isEmpty())
        text += QStringLiteral(" (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    return text;
}
