// Opens a folder of 100,000 entries in a folder page (offscreen) and prints
// the time from the start of the listing to painted rows against `rclone
// lsjson` alone in the same run, how many rows a scroll paints, and the
// program's resident memory with the folder open.

#include "bench_support.h"
#include "core/kestrune_core.h"
#include "pages/folder/folder_page.h"
#include "services/remote_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTreeView>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 100000;

long rssKb() {
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    const QString root = QDir::tempPath() + "/kestrune-bench";
    const QString dir = makeFolderOfFiles(root, kEntries);
    // An alias remote for the folder, in a configuration of the benchmark's own.
    const QString conf = root + "/bench-rclone.conf";
    qputenv("RCLONE_CONFIG", conf.toUtf8());
    QProcess::execute(KestruneCore::rclonePath,
                      {"config", "create", "big", "alias", "remote", dir});

    timeLsjsonAlone(KestruneCore::rclonePath, "big:", kEntries); // warm the directory cache
    std::vector<double> tool, page, loadedAt;
    long paintedOnOpen = 0, paintedOnScroll = 0, rss = 0;
    int visibleRows = 0;
    for (int round = 0; round < 3; ++round) {
        tool.push_back(timeLsjsonAlone(KestruneCore::rclonePath, "big:", kEntries));
        QElapsedTimer t;
        t.start();
        // Listing needs no store: a controller over none will do.
        auto* stack = new FolderStack(
            std::make_shared<RemoteService>(std::make_shared<GlobalStateController>()), "big");
        stack->resize(1024, 708);
        stack->show();
        FolderPage* folder = stack->current();
        QEventLoop loop;
        const long before = FolderRowDelegate::paintedRows.load();
        // Rows are painted once the listing is in and the view has drawn.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (FolderRowDelegate::paintedRows.load() > before)
                loop.quit();
        });
        QObject::connect(folder, &FolderPage::loaded, &loop, [&] {
            loadedAt.push_back(t.nsecsElapsed() / 1e9);
            folder->view()->viewport()->repaint();
            if (FolderRowDelegate::paintedRows.load() > before)
                loop.quit();
        });
        poll.start(1);
        execWithin(loop, "the folder page's first rows");
        page.push_back(t.nsecsElapsed() / 1e9);
        paintedOnOpen = FolderRowDelegate::paintedRows.load() - before;
        visibleRows = folder->view()->viewport()->height() / 36 + 1;

        const long beforeScroll = FolderRowDelegate::paintedRows.load();
        QScrollBar* bar = folder->view()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        folder->view()->viewport()->repaint();
        paintedOnScroll = FolderRowDelegate::paintedRows.load() - beforeScroll;
        rss = rssKb();
        delete stack;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double t = median(tool), p = median(page);
    std::fprintf(stderr, "folder page with %d entries (median of 3 rounds)\n", kEntries);
    std::fprintf(stderr, "  rclone lsjson alone      : %.3f s\n", t);
    std::fprintf(stderr, "  listing to painted rows  : %.3f s   ratio %.3f   (goal <= 1.15)\n", p,
                 p / t);
    std::fprintf(stderr, "  listing in (no paint)    : %.3f s\n", median(loadedAt));
    std::fprintf(stderr, "  rows painted on open     : %ld   (about %d rows fit)\n", paintedOnOpen,
                 visibleRows);
    std::fprintf(stderr, "  rows painted by a scroll : %ld\n", paintedOnScroll);
    std::fprintf(stderr, "  resident memory, open    : %.1f MB   (goal <= 150 MB)\n", rss / 1024.0);
    return 0;
}
