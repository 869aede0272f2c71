// Lists a local folder of 100,000 files through lsdPath and, in the same run,
// with `rclone lsjson` alone, and prints the ratio of the two and the memory
// the decoded listing takes per entry. The program's console lines go to
// standard output (send it to a file); the figures go to standard error.

#include "bench_support.h"
#include "core/kestrune_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 100000;
constexpr int kRounds = 5;

double program(const QString& dir, qsizetype* count, double* bytesPerEntry) {
    QElapsedTimer t;
    QList<FsEntity> result;
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    t.start();
    QEventLoop loop;
    KestruneCore::lsdPath(dir, nullptr, [&](const Result<QList<FsEntity>>& entries) {
        if (!entries)
            std::fprintf(stderr, "listing error: %s\n", qPrintable(entries.error()));
        else
            result = entries.value();
        loop.quit();
    });
    execWithin(loop, "the listing");
    const double seconds = t.nsecsElapsed() / 1e9;
    // Let the finished process object and its buffers go before measuring.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    const size_t after = mallinfo2().uordblks;
    *count = result.size();
    *bytesPerEntry = result.isEmpty() ? 0 : double(after - before) / double(result.size());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    const QString root =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/kestrune-bench";
    const QString dir = makeFolderOfFiles(root, kEntries);

    std::vector<double> tool, prog;
    qsizetype count = 0;
    double perEntry = 0;
    timeLsjsonAlone(KestruneCore::rclonePath, dir,
                    kEntries); // warm the directory cache for both sides
    for (int i = 0; i < kRounds; ++i) {
        tool.push_back(timeLsjsonAlone(KestruneCore::rclonePath, dir, kEntries));
        prog.push_back(program(dir, &count, &perEntry));
    }
    const double t = median(tool), p = median(prog);
    std::fprintf(stderr, "listing of %lld entries (median of %d rounds)\n",
                 static_cast<long long>(count), kRounds);
    std::fprintf(stderr, "  rclone lsjson alone : %.3f s\n", t);
    std::fprintf(stderr, "  lsdPath (whole)     : %.3f s\n", p);
    std::fprintf(stderr, "  ratio               : %.3f   (goal <= 1.05)\n", p / t);
    std::fprintf(stderr, "  memory per entry    : %.0f bytes   (goal <= 400)\n", perEntry);
    return count == kEntries ? 0 : 1;
}
