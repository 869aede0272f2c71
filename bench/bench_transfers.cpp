// Runs 20 slowed local transfers at once through the transfer runner while a
// 10 ms timer samples how late the event loop answers. Prints statistics lines
// handled per second, the program's own CPU time per line (children excluded)
// and the 99th-percentile event-loop delay. Console lines go to standard
// output (send it to a file); figures go to standard error.

#include "bench_support.h"
#include "core/kestrune_core.h"
#include "core/transfer_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kTransfers = 20;
constexpr int kFileBytes = 10 * 1024 * 1024;
// Steady state: every process has started and none has ended yet.
constexpr int kWindowStartMs = 2500, kWindowEndMs = 8500;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The handling cost alone: rclone's own log of one slowed transfer, captured
// once, then read again and again by the same reader the runner uses.
double handlingMicrosPerLine(const QString& root, long* statLines) {
    const QString src = root + "/replay-src";
    QDir().mkpath(src);
    QFile f(src + "/data.bin");
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(3 * 1024 * 1024, 'r'));
    f.close();
    CloudTask probe("replay", src, root + "/replay-dst", 0, 0, {}, Stats{});
    QString log;
    QEventLoop loop;
    runToCompletion(KestruneCore::rclonePath, KestruneCore::transferArguments(probe), nullptr,
                    [&](const ProcessResult& r) {
                        log = r.stderrText;
                        loop.quit();
                    });
    execWithin(loop, "the probe transfer");
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
    *statLines = 0;
    for (const QString& l : lines)
        *statLines += l.contains("\"stats\"");
    auto task = std::make_shared<CloudTask>("replay", src, root, 0, 0, QStringList{}, Stats{});
    constexpr int kRepeats = 300;
    // Console lines are part of the handling; they go where standard output goes.
    const double t0 = threadCpuSeconds();
    for (int i = 0; i < kRepeats; ++i) {
        TransferLogReader reader(task);
        for (const QString& l : lines)
            reader.piece(l + '\n');
        reader.finish();
    }
    const double spent = threadCpuSeconds() - t0;
    const long handled = long(lines.size()) * kRepeats;
    return handled ? spent / handled * 1e6 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    const QString root = QDir::tempPath() + "/kestrune-bench-transfers";
    QDir(root).removeRecursively();
    // Each transfer is slowed to 1 MiB/s, so it reports for about six seconds.
    qputenv("RCLONE_BWLIMIT", "1M");
    qputenv("RCLONE_CONFIG", (root + "/none.conf").toUtf8());

    std::vector<std::shared_ptr<CloudTask>> tasks;
    for (int i = 0; i < kTransfers; ++i) {
        const QString src = root + QString("/src%1").arg(i);
        QDir().mkpath(src);
        QFile f(src + "/data.bin");
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(kFileBytes, char('a' + i % 26)));
        f.close();
        tasks.push_back(std::make_shared<CloudTask>(
            QUuid::createUuid().toString(QUuid::WithoutBraces), src,
            root + QString("/dst%1").arg(i), 0, 0, QStringList{}, Stats{}));
    }

    long lines = 0;
    for (auto& t : tasks)
        QObject::connect(t->rxStats.notifier(), &ObservableNotifier::changed,
                         [&lines] { ++lines; });

    std::vector<double> delaysMs;
    double baselinePerSecond = 0;
    QElapsedTimer clock;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    qint64 last = 0;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        delaysMs.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
        last = now;
    });

    // The sampler alone first: its own CPU cost is taken off the figure below.
    clock.start();
    sampler.start(10);
    {
        QEventLoop idle;
        QTimer::singleShot(2000, &idle, &QEventLoop::quit);
        const double c0 = cpuSeconds();
        idle.exec();
        baselinePerSecond = (cpuSeconds() - c0) / 2.0;
    }
    delaysMs.clear();

    int running = kTransfers;
    QEventLoop loop;
    const double cpuBefore = cpuSeconds();
    clock.restart();
    last = 0;
    double windowCpu0 = 0, windowCpu1 = 0;
    long windowLines0 = 0, windowLines1 = 0;
    QTimer::singleShot(kWindowStartMs, [&] {
        windowCpu0 = cpuSeconds();
        windowLines0 = lines;
    });
    QTimer::singleShot(kWindowEndMs, [&] {
        windowCpu1 = cpuSeconds();
        windowLines1 = lines;
    });
    for (auto& t : tasks)
        KestruneCore::migrate(t, nullptr, [&] {
            if (--running == 0)
                loop.quit();
        });
    execWithin(loop, "the transfers");
    sampler.stop();
    const double wall = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;

    int ok = 0;
    for (auto& t : tasks)
        ok += t->outcome() == TaskOutcome::Succeeded && t->stats.bytes == kFileBytes;
    std::sort(delaysMs.begin(), delaysMs.end());
    const double p99 = delaysMs.empty() ? 0 : delaysMs[delaysMs.size() * 99 / 100];
    std::fprintf(stderr, "%d transfers at once, %d finished whole, %.1f s\n", kTransfers, ok, wall);
    std::fprintf(stderr, "  statistics lines handled : %ld (%.1f per second)\n", lines,
                 lines / wall);
    const long windowLines = windowLines1 - windowLines0;
    const double windowCpu =
        (windowCpu1 - windowCpu0) - baselinePerSecond * (kWindowEndMs - kWindowStartMs) / 1000.0;
    std::fprintf(stderr,
                 "  program CPU per line     : %.1f us   (steady state, %ld lines, sampler's own "
                 "CPU taken off; includes polling 60 pipes)\n",
                 windowLines > 0 ? std::max(0.0, windowCpu) / windowLines * 1e6 : 0.0, windowLines);
    std::fprintf(stderr,
                 "  whole run, CPU per line  : %.1f us   (process start-up and exit included)\n",
                 lines ? cpu / lines * 1e6 : 0.0);
    std::fprintf(stderr, "  event-loop delay p99     : %.2f ms   (goal <= 5 ms; %zu samples)\n",
                 p99, delaysMs.size());
    long replayStats = 0;
    const double perLine = handlingMicrosPerLine(root, &replayStats);
    std::fprintf(stderr,
                 "  handling CPU per line    : %.1f us   (goal <= 20 us; rclone's own log lines "
                 "read by the runner's reader, %ld of them statistics lines)\n",
                 perLine, replayStats);
    QDir(root).removeRecursively();
    return ok == kTransfers ? 0 : 1;
}
