// The snapshot browser page over the snapshot of 1,000,000 files that
// bench_snapshot_index makes and caches: how soon the first rows are painted
// after restic's first node reaches the program, how late the event loop runs
// while the listing streams and a user types a search, the time to the whole
// tree as a ratio to `restic ls --json` alone, and the cost of a search
// keystroke as the page does it (index search and the hits list filled).
// Console lines go to standard output; figures to standard error.

#include "bench_support.h"
#include "components/error_label.h"
#include "core/kestrune_core.h"
#include "pages/backup/snapshot_browser_page.h"
#include "services/services.h"
#include "state/global_state.h"
#include "statekit/service_locator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTreeView>

#include <cstdio>

namespace {

constexpr int kRounds = 3;
const QString kPassword = QStringLiteral("bench-password");
const QString kTyped = QStringLiteral("Budget-77");

double resticAlone(const QString& repo, const QString& id) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RESTIC_REPOSITORY", repo);
    env.insert("RESTIC_PASSWORD", kPassword);
    QElapsedTimer t;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { p.readAllStandardOutput(); });
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    t.start();
    p.start(KestruneCore::resticPath, {"ls", "--json", id});
    execWithin(loop, "restic ls alone", kBenchWaitMs, &p);
    return t.nsecsElapsed() / 1e9;
}

// Notes when the tree's viewport is first painted with rows in it.
class PaintWatch : public QObject {
public:
    PaintWatch(QTreeView* tree, const QElapsedTimer& clock) : m_tree(tree), m_clock(clock) {
        tree->viewport()->installEventFilter(this);
    }
    double firstRowsMs = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && firstRowsMs == 0 && m_tree->model()->rowCount() > 0)
            firstRowsMs = m_clock.nsecsElapsed() / 1e6;
        return false;
    }

private:
    QTreeView* m_tree;
    const QElapsedTimer& m_clock;
};

// Runs the event loop until the page's listing has ended.
void waitForListing(const SnapshotBrowserPage& page) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!page.isListing())
            loop.quit();
    });
    poll.start(5);
    execWithin(loop, "the page's listing");
}

struct Round {
    double seconds = 0;
    double firstNodeMs = 0;
    double firstRowsMs = 0;
    double lateP99 = 0;
    int nodes = 0;
};

// openTop: the user opens every top folder as it appears, so that tens of
// thousands of rows are laid out while the listing streams.
Round browse(const Repository& repo, const BackupSnapshot& snapshot, bool openTop) {
    Round r;
    QElapsedTimer clock;
    clock.start();
    const Services services = Services::over(::find<GlobalStateController>());
    SnapshotBrowserPage page(services.repositories, services.tasks, repo, snapshot);
    PaintWatch paints(page.tree(), clock);
    page.resize(1000, 700);
    page.show();

    // A 1 ms timer: how late the loop runs, and when the first node is in.
    std::vector<double> delays;
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        delays.push_back(std::max(0.0, (now - last) / 1e6 - 1.0));
        last = now;
        if (r.firstNodeMs == 0 && page.model()->snapshot().count() > 0)
            r.firstNodeMs = now / 1e6;
    });
    tick.start(1);
    // A user typing the search while the listing streams, a key every 250 ms.
    int typed = 0;
    QTimer keys;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        if (typed < kTyped.size())
            page.searchField()->insert(kTyped.mid(typed++, 1));
    });
    keys.start(250);
    QTimer opener;
    QObject::connect(&opener, &QTimer::timeout, [&] {
        QAbstractItemModel* m = page.tree()->model();
        for (int row = 0; row < m->rowCount(); ++row)
            page.tree()->expand(m->index(row, 0));
    });
    if (openTop)
        opener.start(200);

    waitForListing(page);
    r.seconds = clock.nsecsElapsed() / 1e9;
    tick.stop();
    std::sort(delays.begin(), delays.end());
    r.lateP99 = delays.empty() ? 0 : delays[delays.size() * 99 / 100];
    r.firstRowsMs = paints.firstRowsMs;
    r.nodes = page.model()->snapshot().count();
    if (!page.problem()->isHidden())
        std::fprintf(stderr, "listing failed\n");
    return r;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KestruneCore::resticPath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/restic");
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    KestruneCore::binPath = QStringLiteral(KESTRUNE_RESOURCES_DIR);
    put(std::make_shared<GlobalStateController>()); // the page restores through it
    const QString root = argc > 1 && argv[1][0] ? QString::fromLocal8Bit(argv[1])
                                                : QDir::tempPath() + "/kestrune-bench";
    qputenv("RESTIC_CACHE_DIR", (root + "/restic-cache").toUtf8());
    QFile mark(root + "/snapshot-1m-repo.id");
    if (!mark.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "run bench_snapshot_index first: it makes the snapshot\n");
        return 1;
    }
    Repository repo;
    repo.uid = "bench";
    repo.path = root + "/snapshot-1m-repo";
    repo.password = kPassword;
    BackupSnapshot snapshot;
    snapshot.id = QString::fromLatin1(mark.readAll()).trimmed();
    snapshot.shortId = snapshot.id.left(8);

    resticAlone(repo.path, snapshot.id); // warm both sides
    std::vector<double> tool, whole, firstNode, firstRows, late, openLate;
    int nodes = 0;
    for (int i = 0; i < kRounds; ++i) {
        tool.push_back(resticAlone(repo.path, snapshot.id));
        openLate.push_back(browse(repo, snapshot, true).lateP99);
        const Round r = browse(repo, snapshot, false);
        whole.push_back(r.seconds);
        firstNode.push_back(r.firstNodeMs);
        firstRows.push_back(r.firstRowsMs - r.firstNodeMs);
        late.push_back(r.lateP99);
        nodes = r.nodes;
    }
    const double t = median(tool), w = median(whole);
    std::fprintf(stderr, "snapshot browser page over %d entries (median of %d rounds)\n", nodes,
                 kRounds);
    std::fprintf(stderr, "  restic ls --json alone        : %.3f s\n", t);
    std::fprintf(stderr, "  page to the whole tree        : %.3f s   ratio %.3f   (goal <= 1.15)\n",
                 w, w / t);
    std::fprintf(stderr,
                 "  first rows painted            : %.1f ms after the first node was in "
                 "(%.1f ms after opening)   (goal <= 500 ms)\n",
                 median(firstRows), median(firstNode) + median(firstRows));
    std::fprintf(stderr,
                 "  event loop lateness, p99      : %.1f ms while streaming and typing a search   "
                 "(goal <= 16 ms)\n",
                 median(late));
    std::fprintf(stderr,
                 "  the same, every top folder open: %.1f ms p99 (%d folders of 1,000 rows laid "
                 "out as they fill)\n",
                 median(openLate), 50);

    // The page's own search over the complete tree, key by key.
    const Services services = Services::over(::find<GlobalStateController>());
    SnapshotBrowserPage page(services.repositories, services.tasks, repo, snapshot);
    page.resize(1000, 700);
    page.show();
    waitForListing(page);
    std::vector<double> keystrokes;
    for (qsizetype n = 1; n <= kTyped.size(); ++n) {
        QElapsedTimer k;
        k.start();
        page.search(kTyped.left(n));
        QCoreApplication::processEvents(); // the hits list laid out and painted
        keystrokes.push_back(k.nsecsElapsed() / 1e6);
    }
    std::fprintf(stderr,
                 "  search keystroke, hits shown  : median %.2f ms, slowest %.2f ms over %d "
                 "names   (goal <= 50 ms)\n",
                 median(keystrokes), *std::max_element(keystrokes.begin(), keystrokes.end()),
                 page.model()->snapshot().count());
    return nodes == 1050000 ? 0 : 1;
}
