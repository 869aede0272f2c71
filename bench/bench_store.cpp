// A box of 100,000 records, each the size of a real transfer task: put
// throughput, open-and-decode time against reading the file's bytes with
// `cat` in the same run, and the time to compact the whole box.

#include "bench_support.h"
#include "store/box.h"
#include "model/cloud_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRecords = 100000;

// The index goes into the byte count and the file name, so records differ yet stay close in
// length: i = 0 gives 1048576 and IMG_0.jpg, i = 99999 gives 1148575 and IMG_99999.jpg, four
// characters longer.
Json realisticTask(const QString& uuid, int i) {
    Stats s;
    s.bytes = 1048576 + i;
    s.totalBytes = 20000009;
    s.elapsedTime = 9.601830;
    s.speed = 2100136;
    s.transfers = 4;
    s.totalTransfers = 5;
    s.transferTime = 9.55;
    s.eta = 3;
    Transferring t;
    t.name = QStringLiteral("photos/2024/holiday/IMG_%1.jpg").arg(i);
    t.size = 20000000;
    t.percentage = 52;
    s.transferring << t;
    CloudTask task(uuid, QStringLiteral("photos:/2024/holiday"), QStringLiteral("backup:/archive"),
                   0, 0, {QStringLiteral("+ *.jpg"), QStringLiteral("- *")}, s);
    task.exitCode = 0;
    return task.toJson();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir = QDir::tempPath() + "/kestrune-bench-store";
    // Files left by an interrupted run would be loaded too and upset the record count and the
    // sizes, so the folder goes before the box is locked.
    QDir(dir).removeRecursively();
    auto locked = Box::lock(dir, "cloudTaskBox");
    // A failed lock is carried over as a failed load, so the one check below covers both and
    // load() runs only on a box that was obtained.
    const Result<void> loaded =
        locked ? locked.value()->load() : Result<void>::failure(locked.error());
    if (!loaded) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(loaded.error()));
        return 1;
    }
    auto box = std::move(locked).value();

    std::vector<QString> keys;
    std::vector<Json> values;
    keys.reserve(kRecords);
    values.reserve(kRecords);
    // Keys and records are made ahead of the timed loop, which keeps UUID generation and JSON
    // building out of the put figures.
    for (int i = 0; i < kRecords; ++i) {
        keys.push_back(QUuid::createUuid().toString(QUuid::WithoutBraces));
        values.push_back(realisticTask(keys.back(), i));
    }
    std::vector<double> putMicros;
    putMicros.reserve(kRecords);
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < kRecords; ++i) {
        QElapsedTimer t;
        t.start();
        box->put(keys[i], values[i]);
        // Nanoseconds become microseconds. The median of these hides a few slow puts, while the
        // overall rate from total includes them and the timing overhead.
        putMicros.push_back(t.nsecsElapsed() / 1e3);
    }
    const double putSeconds = total.nsecsElapsed() / 1e9;
    const QString path = box->dataPath();
    // Measured before the replacements below, while each key has been put once, so dividing by
    // kRecords gives the bytes of one record.
    const qint64 bytes = QFileInfo(path).size();

    // Enough replaced records for a real compaction, timed on its own.
    for (int i = 0; i < 10000; ++i)
        box->put(keys[i], values[i]);
    QElapsedTimer compactTimer;
    compactTimer.start();
    const bool compacted = box->compact().ok();
    const double compactSeconds = compactTimer.nsecsElapsed() / 1e9;
    // The first box is let go here because the loop below locks the same name in the same folder.
    box.reset();

    std::vector<double> catTimes, openTimes;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer c;
        // Started ahead of the process, so the cat time includes launching it.
        c.start();
        QProcess cat;
        cat.setStandardOutputFile(QProcess::nullDevice());
        cat.start("cat", {path});
        finishWithin(cat, "cat");
        catTimes.push_back(c.nsecsElapsed() / 1e9);

        QElapsedTimer o;
        o.start();
        auto again = Box::lock(dir, "cloudTaskBox").value();
        again->load();
        // Taken while the box is still open, so closing it at the end of the round is not counted.
        openTimes.push_back(o.nsecsElapsed() / 1e9);
        // The 10,000 replacements reused existing keys, so the count must still be 100,000.
        if (again->size() != size_t(kRecords))
            std::fprintf(stderr, "reopened with %zu records\n", again->size());
    }
    const double catT = median(catTimes), openT = median(openTimes);
    std::fprintf(stderr, "box of %d transfer-task records, %.1f MB (%.0f bytes a record)\n",
                 kRecords, bytes / 1e6, double(bytes) / kRecords);
    std::fprintf(stderr,
                 "  put, median          : %.1f us   (goal <= 50 us; %.0f puts/s overall)\n",
                 median(putMicros), kRecords / putSeconds);
    std::fprintf(stderr, "  cat of the file      : %.3f s\n", catT);
    std::fprintf(stderr,
                 "  open and decode      : %.3f s   ratio %.1f to cat   (goal <= 1 s and <= 10x)\n",
                 openT, openT / catT);
    std::fprintf(stderr, "  compaction           : %.3f s   (goal <= 1 s)%s\n", compactSeconds,
                 compacted ? "" : "  FAILED");
    QDir(dir).removeRecursively();
    return 0;
}
