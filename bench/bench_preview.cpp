// Previews a copy of 100,000 small files to an empty target, so that rclone
// lists every file, and in the same run times `rclone ... --dry-run` alone
// with the same arguments. Prints the ratio of the two, for the runner alone
// and for the preview view (offscreen) that shows the rows, and how late a
// 1 ms timer fires while the rows stream in. Console lines go to standard
// output (send it to a file); the figures go to standard error.

#include "bench_support.h"
#include "components/transfer_preview_view.h"
#include "core/kestrune_core.h"
#include "core/transfer_preview.h"
#include "services/task_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 100000;
constexpr int kRounds = 3;

QString makeFolderOfSmallFiles(const QString& root) {
    const QString dir = root + QStringLiteral("/small%1k").arg(kFiles / 1000);
    if (QDir(dir).count() >= uint(kFiles) + 2)
        return dir;
    QDir().mkpath(dir);
    const QByteArray bytes("sixteen bytes..\n");
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray name =
            (dir + QStringLiteral("/s%1.txt").arg(i, 6, 10, QChar('0'))).toUtf8();
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            if (::write(fd, bytes.constData(), bytes.size()) != bytes.size())
                std::fprintf(stderr, "short write: %s\n", name.constData());
            ::close(fd);
        }
    }
    return dir;
}

double toolAlone(const QStringList& args, qsizetype* lines) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    qsizetype newlines = 0;
    QObject::connect(&p, &QProcess::readyReadStandardError,
                     [&] { newlines += p.readAllStandardError().count('\n'); });
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    p.start(KestruneCore::rclonePath, args);
    execWithin(loop, "rclone alone", kBenchWaitMs, &p);
    newlines += p.readAllStandardError().count('\n');
    *lines = newlines;
    return t.nsecsElapsed() / 1e9;
}

double runner(const CloudTask& task, qsizetype* count, LoopLateness& lateness) {
    QElapsedTimer t;
    QEventLoop loop;
    qsizetype entries = 0;
    lateness.start();
    t.start();
    previewTransfer(
        task, nullptr, [&](const QList<PreviewEntry>& batch) { entries += batch.size(); },
        [&](const ProcessResult&, const Result<void>& previewed) {
            if (!previewed)
                std::fprintf(stderr, "preview error: %s\n", qPrintable(previewed.error()));
            loop.quit();
        });
    execWithin(loop, "the preview runner");
    const double seconds = t.nsecsElapsed() / 1e9;
    lateness.stop();
    *count = entries;
    return seconds;
}

double view(const CloudTask& task, qsizetype* count, LoopLateness& lateness) {
    // A preview needs no store: a controller over none will do.
    TransferPreviewView preview(
        std::make_shared<TaskService>(std::make_shared<GlobalStateController>()));
    preview.resize(640, 460);
    preview.show();
    QElapsedTimer t;
    QEventLoop loop;
    QObject::connect(&preview, &TransferPreviewView::finished, &loop, [&](bool ok) {
        if (!ok)
            std::fprintf(stderr, "preview failed: %s\n", qPrintable(preview.errorText()));
        loop.quit();
    });
    lateness.start();
    t.start();
    preview.start(task);
    execWithin(loop, "the preview view");
    const double seconds = t.nsecsElapsed() / 1e9;
    lateness.stop();
    *count = preview.model()->rowCount();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    const QString root = QDir::tempPath() + "/kestrune-bench";
    qputenv("RCLONE_CONFIG", (root + "/preview-none.conf").toUtf8());
    const QString dir = makeFolderOfSmallFiles(root);
    // A target that does not exist: every file is one to copy.
    const QString target = root + "/preview-target-never-made";
    QDir(target).removeRecursively();
    const CloudTask task("bench", dir, target, 0, 0, {}, Stats{});
    const QStringList args = previewArguments(task);

    std::vector<double> tool, core, shown, coreLate, viewLate;
    qsizetype lines = 0, coreCount = 0, viewCount = 0;
    LoopLateness lateness;
    toolAlone(args, &lines); // warm the directory cache for every side
    for (int i = 0; i < kRounds; ++i) {
        tool.push_back(toolAlone(args, &lines));
        core.push_back(runner(task, &coreCount, lateness));
        coreLate.push_back(lateness.p99());
        shown.push_back(view(task, &viewCount, lateness));
        viewLate.push_back(lateness.p99());
    }
    const double t = median(tool), c = median(core), v = median(shown);
    std::fprintf(stderr, "preview of a copy of %d small files (median of %d rounds)\n", kFiles,
                 kRounds);
    std::fprintf(stderr, "  rclone --dry-run alone : %.3f s   (%lld log lines)\n", t,
                 static_cast<long long>(lines));
    std::fprintf(stderr, "  previewTransfer        : %.3f s   ratio %.3f   (%lld entries)\n", c,
                 c / t, static_cast<long long>(coreCount));
    std::fprintf(stderr,
                 "  TransferPreviewView    : %.3f s   ratio %.3f   (goal <= 1.2; %lld rows)\n", v,
                 v / t, static_cast<long long>(viewCount));
    std::fprintf(stderr,
                 "  event-loop delay p99   : %.2f ms runner, %.2f ms view   (goal <= 16 ms)\n",
                 median(coreLate), median(viewLate));
    return coreCount == kFiles && viewCount == kFiles ? 0 : 1;
}
