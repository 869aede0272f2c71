#pragma once

#include "await.h"
#include "core/kestrune_core.h"
#include "restic_templates.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

// A new restic repository at dir; false when restic refused.
inline bool initRepository(const QString& dir, const QString& password) {
    bool ok = false;
    awaitDone(
        [&](auto done) {
            KestruneCore::backupInit(KestruneCore::resticEnvironment(dir, password), nullptr,
                                     [&, done](const Result<void>& created) {
                                         ok = created.ok();
                                         done();
                                     });
        },
        120000);
    return ok;
}

// An empty repository at dir, a copy of the template t (restic_templates.h);
// the test fails with the reason when there is none.
inline bool copyEmptyRepository(const QString& dir, const ResticTemplate& t = kEmptyRepository) {
    QString error;
    const bool copied = copyResticTemplate(dir, t, &error);
    EXPECT_TRUE(copied) << error.toStdString();
    return copied;
}

// restic on the repository, outside the program; the test fails unless it
// exits with 0. Returns its standard output.
inline QString resticOk(const Repository& repo, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const EnvAdditions add = KestruneCore::resticEnvironment(repo);
    for (auto it = add.cbegin(); it != add.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(KestruneCore::resticPath, args);
    const bool ended = p.waitForFinished(120000);
    EXPECT_TRUE(ended && p.exitCode() == 0)
        << "restic " << args.join(' ').toStdString() << ": "
        << QString::fromUtf8(p.readAllStandardError()).toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// count files of 1 MiB of incompressible bytes in dir: enough that a backup
// of it is still running when a test stops it.
inline void writeRandomFiles(const QString& dir, int count) {
    QFile urandom(QStringLiteral("/dev/urandom"));
    ASSERT_TRUE(urandom.open(QIODevice::ReadOnly));
    for (int i = 0; i < count; ++i)
        TestEnv::writeFile(QStringLiteral("%1/f%2.bin").arg(dir).arg(i), urandom.read(1 << 20));
}

// A restic that holds a lock on a local repository, made by the time the
// constructor returns (pid() > 0 then). Shared: `restic backup --stdin`
// waiting on a standard input that stays open for as long as this lives.
// Exclusive: `restic check`, stopped (SIGSTOP) as soon as its lock is there,
// and let go on when this goes. kill() ends it with SIGKILL, which leaves its
// lock behind: a stale lock from a process that is gone.
class ResticLockHolder {
public:
    enum class Kind { Shared, Exclusive };

    explicit ResticLockHolder(const Repository& repo, Kind kind = Kind::Shared) : m_kind(kind) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const EnvAdditions add = KestruneCore::resticEnvironment(repo);
        for (auto it = add.cbegin(); it != add.cend(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        const QString locks = repo.path + QStringLiteral("/locks");
        // A check can end before it was seen holding its lock: try again.
        for (int attempt = 0; attempt < 5 && m_pid == 0; ++attempt) {
            const qsizetype before = lockCount(locks);
            m_process.start(KestruneCore::resticPath,
                            kind == Kind::Shared
                                ? QStringList{"backup", "--stdin", "-q"}
                                : QStringList{"check", "-q"});
            if (!m_process.waitForStarted(10000))
                return;
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 60000 && m_process.state() == QProcess::Running) {
                if (lockCount(locks) > before) {
                    if (kind == Kind::Exclusive)
                        ::kill(pid_t(m_process.processId()), SIGSTOP);
                    m_pid = m_process.processId();
                    break;
                }
                QThread::usleep(500);
            }
            if (m_pid == 0)
                m_process.waitForFinished(30000);
        }
    }
    ~ResticLockHolder() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // End of input, or let go: restic ends and removes its lock.
        if (m_kind == Kind::Exclusive)
            ::kill(pid_t(m_process.processId()), SIGCONT);
        else
            m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    ResticLockHolder(const ResticLockHolder&) = delete;
    ResticLockHolder& operator=(const ResticLockHolder&) = delete;

    qint64 pid() const { return m_pid; }
    void kill() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    // Whole lock files only: restic makes one read-only once it is written,
    // and skips a lock it cannot read.
    static qsizetype lockCount(const QString& locks) {
        qsizetype n = 0;
        for (const QFileInfo& f : QDir(locks).entryInfoList(QDir::Files))
            n += f.size() > 0 && !(f.permissions() & QFileDevice::WriteOwner) ? 1 : 0;
        return n;
    }
    Kind m_kind;
    QProcess m_process;
    qint64 m_pid = 0;
};
