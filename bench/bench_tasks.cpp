// The task list page (offscreen, 1000 × 720) over stored tasks.
//  1. 1,000 tasks of each kind are stored, loaded back, and the page opened:
//     the time from building the page to its first painted cards, against
//     the same page over empty lists (the floor of building any page).
//  2. 20 running transfers among them get a statistics block each second:
//     how late a 1 ms timer fires meanwhile (p99), the CPU each update costs
//     against decoding its statistics line (the floor: the program must read
//     the line anyway), and how much of the viewport each update repaints.
// Console lines go to standard output (send it to a file); figures go to
// standard error.

#include "bench_support.h"
#include "components/image_utils.h"
#include "components/load_view.h"
#include "model/cloud_task.h"
#include "pages/tasks/task_list_page.h"
#include "services/task_service.h"
#include "state/global_state.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kPerKind = 1000;
constexpr int kLive = 20;
constexpr int kRounds = 5;

QString uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Stats liveStats(int64_t tick, int i) {
    Stats s;
    s.bytes = 1048576 * (tick % 97) + i;
    s.totalBytes = 104857600;
    s.speed = 2100136 + tick;
    s.transfers = tick % 5;
    s.totalTransfers = 5;
    s.checks = 2;
    s.elapsedTime = static_cast<double>(tick);
    s.eta = 100 - tick % 100;
    for (int k = 0; k < 4; ++k) {
        Transferring t;
        t.name = QStringLiteral("photos/2024/holiday/IMG_%1.jpg").arg(tick * 4 + k);
        t.size = 20000000;
        t.percentage = tick % 100;
        s.transferring << t;
    }
    return s;
}

// Every kind of record, with every outcome, written to the store.
void storeTasks(GlobalStateController& c) {
    const int64_t codes[] = {0, 1, -15, -256};
    Repository repo;
    repo.uid = uuid();
    repo.name = QStringLiteral("Vault");
    repo.path = QStringLiteral("rclone:box:/vault");
    repo.remote = QStringLiteral("box");
    for (int i = 0; i < kPerKind; ++i) {
        const int code = static_cast<int>(codes[i % 4]);
        CloudTask t(uuid(), QStringLiteral("photos:/2024/%1").arg(i),
                    QStringLiteral("/Users/ann/Pictures/%1").arg(i), 0, i % 3, {}, liveStats(i, i));
        t.exitCode = code;
        t.lastError = code == 1 ? QStringLiteral("directory not found") : QString();
        c.taskBox->put(t.uuid, t.toJson());

        ResticProgress p;
        p.percentDone = 1;
        p.totalFiles = p.filesDone = p.filesRestored = 1200;
        p.totalBytes = p.bytesDone = p.bytesRestored = 734003200;
        QStringList files;
        for (int k = 0; k < 7; ++k)
            files << QStringLiteral("/Users/ann/Documents/project-%1/part-%2").arg(i).arg(k);
        CloudBackup b(uuid(), QStringLiteral("2024-03-05 09:07"), files, QString(), repo, p, 2);
        b.exitCode = code;
        c.backupBox->put(b.backupId, b.toJson());
        CloudRetore r(QStringLiteral("2024-03-05 09:07"), files, QString(),
                      QStringLiteral("/Users/ann/Restored"), uuid(), QStringLiteral("a1b2c3d4"), p,
                      2);
        r.exitCode = code;
        c.restoreBox->put(r.restoreId, r.toJson());
    }
}

// Calls done once the transfer list's viewport has been painted.
class PaintWatch : public QObject {
public:
    std::function<void(const QRect&)> painted;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && painted) {
            // Runs before the paint itself; the caller waits one more turn.
            painted(static_cast<QPaintEvent*>(e)->rect());
        }
        return false;
    }
};

// Builds the page and waits for the first painting of what its transfer
// tab shows: the cards, or over empty lists the line saying how tasks come
// to be there (the list itself is not shown then, so it is never painted).
// Seconds.
double openPage() {
    QElapsedTimer t;
    t.start();
    TaskListPage page(std::make_shared<TaskService>(::find<GlobalStateController>()));
    page.resize(1000, 720);
    PaintWatch watch;
    page.transfers()->list()->viewport()->installEventFilter(&watch);
    page.transfers()->body()->emptyLabel()->installEventFilter(&watch);
    bool seen = false;
    watch.painted = [&](const QRect&) { seen = true; };
    page.show();
    QElapsedTimer giveUp;
    giveUp.start();
    while (!seen && giveUp.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!seen) {
        std::fprintf(stderr, "FAILED: the task list page was not painted within 10 s\n");
        std::exit(1);
    }
    // The paint that was announced has now run too.
    QApplication::processEvents();
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ImageUtils::setAssetRoot(QStringLiteral(KESTRUNE_RESOURCES_DIR));
    QTemporaryDir dir;
    TaskStoreManager& store = TaskStoreManager::instance();
    if (!store.init(dir.path())) {
        std::fprintf(stderr, "cannot open a store in %s\n", qPrintable(dir.path()));
        return 1;
    }
    auto controller = std::make_shared<GlobalStateController>();
    put(controller);
    storeTasks(*controller);

    // 1. Opening the page.
    std::vector<double> empty, full;
    for (int i = 0; i < kRounds; ++i)
        empty.push_back(openPage());
    QElapsedTimer loading;
    loading.start();
    controller->tasks.assign(store.getTaskList());
    controller->backups.assign(store.getBackupList());
    controller->restores.assign(store.getRestoreList());
    const double loaded = loading.nsecsElapsed() / 1e9;
    for (int i = 0; i < kRounds; ++i)
        full.push_back(openPage());
    const double e = median(empty), f = median(full);
    std::fprintf(stderr,
                 "task list page over %d transfers, %d backups and %d restores (median of %d)\n",
                 kPerKind, kPerKind, kPerKind, kRounds);
    std::fprintf(stderr, "  records loaded from the store : %.1f ms (not part of opening)\n",
                 loaded * 1e3);
    std::fprintf(stderr, "  open, empty lists (floor)     : %.1f ms\n", e * 1e3);
    std::fprintf(stderr,
                 "  open to painted cards         : %.1f ms   ratio %.2f   (goal <= 100 ms)\n",
                 f * 1e3, f / e);

    // 2. Twenty live transfers on top of the thousand.
    std::vector<std::shared_ptr<CloudTask>> live;
    for (int i = 0; i < kLive; ++i) {
        auto t = std::make_shared<CloudTask>(uuid(), QStringLiteral("photos:/live/%1").arg(i),
                                             QStringLiteral("/Users/ann/live/%1").arg(i), 0, 0,
                                             QStringList{}, Stats{});
        t->updateTaskStatus(1);
        controller->tasks.append(t);
        live.push_back(t);
    }
    TaskListPage page(std::make_shared<TaskService>(::find<GlobalStateController>()));
    page.resize(1000, 720);
    page.show();
    page.transfers()->expandedIndex.set(0); // one card open, its files changing
    QApplication::processEvents();
    PaintWatch watch;
    QWidget* viewport = page.transfers()->list()->viewport();
    viewport->installEventFilter(&watch);
    long long paintedPixels = 0;
    watch.painted = [&](const QRect& r) {
        paintedPixels += static_cast<long long>(r.width()) * r.height();
    };

    // Idle CPU with the lateness timer alone, then the same span with updates.
    constexpr int kSeconds = 5;
    LoopLateness lateness;
    QEventLoop loop;
    auto span = [&](bool updates) {
        int64_t tick = 0;
        QTimer feeder;
        feeder.setInterval(1000 / kLive); // each task once a second, spread out
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const int i = static_cast<int>(tick % kLive);
            live[i]->setStats(liveStats(++tick, i));
        });
        if (updates)
            feeder.start();
        const double cpu0 = cpuSeconds();
        lateness.start();
        QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        lateness.stop();
        return std::make_pair(cpuSeconds() - cpu0, tick);
    };
    const auto [idleCpu, idleTicks] = span(false);
    (void)idleTicks;
    const double idleP99 = lateness.p99();
    paintedPixels = 0;
    const auto [busyCpu, updates] = span(true);
    const double busyP99 = lateness.p99();
    const double perUpdateUs =
        (busyCpu - idleCpu) / static_cast<double>(std::max<int64_t>(1, updates)) * 1e6;

    // The floor: decoding the statistics line of each update.
    Json sample = Json::object();
    sample["level"] = "info";
    sample["msg"] = "Transferred";
    sample["source"] = "accounting/stats.go:482";
    sample["time"] = "2024-03-05T09:07:11.601830+01:00";
    sample["stats"] = liveStats(7, 1).toJson();
    const std::string line = sample.dump();
    QElapsedTimer decode;
    const int kDecodes = 20000;
    decode.start();
    int64_t sink = 0;
    for (int i = 0; i < kDecodes; ++i)
        sink += CloudLog::fromJson(Json::parse(line)).stats->bytes;
    const double decodeUs = decode.nsecsElapsed() / 1e3 / kDecodes;
    const double viewportPixels = static_cast<double>(viewport->width()) * viewport->height();

    std::fprintf(stderr, "%d live transfers, each updated once a second for %d s (%lld updates)\n",
                 kLive, kSeconds, static_cast<long long>(updates));
    std::fprintf(stderr,
                 "  event-loop delay p99          : %.2f ms (idle %.2f ms)   (goal <= 16 ms)\n",
                 busyP99, idleP99);
    std::fprintf(
        stderr,
        "  CPU per statistics update     : %.1f us   ratio %.1f to decoding its line (%.1f us)\n",
        perUpdateUs, perUpdateUs / decodeUs, decodeUs);
    std::fprintf(stderr, "  repainted per update          : %.1f%% of the viewport\n",
                 100.0 * static_cast<double>(paintedPixels) /
                     static_cast<double>(std::max<int64_t>(1, updates)) / viewportPixels);
    (void)sink;
    ServiceLocator::remove<GlobalStateController>();
    return 0;
}
