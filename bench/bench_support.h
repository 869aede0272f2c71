#pragma once

// Shared by the benchmarks: a folder of empty files made once and reused.

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// How long a benchmark waits for one run to end. A run that never ends fails
// the benchmark, loudly, instead of hanging it.
inline constexpr int kBenchWaitMs = 300000;

[[noreturn]] inline void benchFailed(const char* what, int limitMs) {
    std::fprintf(stderr, "FAILED: %s did not end within %d s\n", what, limitMs / 1000);
    std::fflush(stderr);
    // The tools the program started go with it (their parent-death signal).
    std::exit(2);
}

// loop.exec() for at most limitMs; process, if given, is killed on the way out.
inline void execWithin(QEventLoop& loop, const char* what, int limitMs = kBenchWaitMs,
                       QProcess* process = nullptr) {
    QTimer limit;
    limit.setSingleShot(true);
    bool late = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        late = true;
        loop.quit();
    });
    limit.start(limitMs);
    loop.exec();
    if (!late)
        return;
    if (process)
        process->kill();
    benchFailed(what, limitMs);
}

// p.waitForFinished() for at most limitMs (a process that never started
// returns at once, as before).
inline void finishWithin(QProcess& p, const char* what, int limitMs = kBenchWaitMs) {
    if (p.waitForFinished(limitMs) || p.state() == QProcess::NotRunning)
        return;
    p.kill();
    p.waitForFinished(5000);
    benchFailed(what, limitMs);
}

inline QString makeFolderOfFiles(const QString& root, int entries) {
    const QString dir = root + QStringLiteral("/big%1k").arg(entries / 1000);
    if (QDir(dir).count() >= uint(entries) + 2)
        return dir;
    QDir().mkpath(dir);
    for (int i = 0; i < entries; ++i) {
        const QByteArray name =
            (dir + QStringLiteral("/f%1.txt").arg(i, 6, 10, QChar('0'))).toUtf8();
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    return dir;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// How late a 1 ms timer fires while something runs; the 99th percentile.
class LoopLateness {
public:
    LoopLateness() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_delaysMs.push_back(std::max(0.0, (now - m_last) / 1e6 - 1.0));
            m_last = now;
        });
    }
    void start() {
        m_delaysMs.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start(1);
    }
    void stop() { m_timer.stop(); }
    double p99() const {
        std::vector<double> d = m_delaysMs;
        std::sort(d.begin(), d.end());
        return d.empty() ? 0 : d[d.size() * 99 / 100];
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_delaysMs;
};

// The tool's own time: `rclone lsjson <location> --max-depth 1` alone, its
// output read as the program reads it. Warns when the output is shorter than
// expectedEntries entries could be.
inline double timeLsjsonAlone(const QString& rclone, const QString& location, int expectedEntries) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    QByteArray out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput,
                     [&] { out += p.readAllStandardOutput(); });
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    p.start(rclone, {QStringLiteral("lsjson"), location, QStringLiteral("--max-depth"),
                     QStringLiteral("1")});
    execWithin(loop, "rclone lsjson alone", kBenchWaitMs, &p);
    out += p.readAllStandardOutput();
    if (out.size() < qsizetype(expectedEntries) * 100)
        std::fprintf(stderr, "unexpectedly short output: %lld bytes\n",
                     static_cast<long long>(out.size()));
    return t.nsecsElapsed() / 1e9;
}
