#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <csignal>
#include <sys/types.h>

// What /proc says about processes, for tests that check no tool is left.

// The parent and state of pid, from /proc/<pid>/stat; false when pid is gone.
inline bool procStat(qint64 pid, qint64* parent, char* state) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = f.readAll();
    // The command name is in parentheses and may hold spaces.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return false;
    if (state)
        *state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    if (parent)
        *parent = fields.at(1).toLongLong();
    return true;
}

// Gone, or only a zombie waiting to be reaped: it runs no more.
inline bool processGone(qint64 pid) {
    char state = '?';
    return !procStat(pid, nullptr, &state) || state == 'Z' || state == 'X';
}

// A "<field> <n> kB" line of this process's /proc/self/status, such as
// "VmRSS:", in KiB; -1 when it cannot be read.
inline qint64 selfStatusKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline QString processName(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// Every living (not zombie) process below pid.
inline QList<qint64> descendantsOf(qint64 pid) {
    QList<std::pair<qint64, qint64>> all; // pid, parent
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 p = entry.toLongLong(&numeric);
        qint64 parent = 0;
        char state = '?';
        if (numeric && procStat(p, &parent, &state) && state != 'Z')
            all.append({p, parent});
    }
    QList<qint64> found;
    QList<qint64> frontier{pid};
    while (!frontier.isEmpty()) {
        const qint64 current = frontier.takeFirst();
        for (const auto& [p, parent] : all) {
            if (parent == current && !found.contains(p)) {
                found << p;
                frontier << p;
            }
        }
    }
    return found;
}

// The living processes below pid whose name is one of names.
inline QList<qint64> toolsBelow(qint64 pid, const QStringList& names = {"rclone", "restic"}) {
    QList<qint64> tools;
    for (qint64 p : descendantsOf(pid)) {
        if (names.contains(processName(p)))
            tools << p;
    }
    return tools;
}

// Every restic below pid has started the rclone it reaches an rclone:
// repository through; restic starts it a moment after itself.
inline bool everyResticHasItsRclone(qint64 pid) {
    for (qint64 restic : toolsBelow(pid, {"restic"})) {
        if (toolsBelow(restic, {"rclone"}).isEmpty())
            return false;
    }
    return true;
}
