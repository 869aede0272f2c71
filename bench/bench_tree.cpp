// Opens a remote's root of 100,000 entries in the remote tree (offscreen,
// 800 × 600) and prints the time from the click on the arrow to the first
// paint with the rows in, against `rclone lsjson` alone in the same run; how
// many rows that paint drew next to how many fit; and how late a 1 ms timer
// fires while the listing runs. Console lines go to standard output (send it
// to a file); the figures go to standard error.

#include "bench_support.h"
#include "components/remote_tree.h"
#include "services/remote_service.h"
#include "core/kestrune_core.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEntries = 100000;
constexpr int kRounds = 5;
const QString kRemote = QStringLiteral("tree");

// Stands in front of the tree's own delegate and counts the rows it draws.
class CountingDelegate : public QStyledItemDelegate {
public:
    CountingDelegate(QAbstractItemDelegate* inner, QObject* parent)
        : QStyledItemDelegate(parent), m_inner(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        ++painted;
        m_inner->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return m_inner->sizeHint(option, index);
    }
    mutable long painted = 0;

private:
    QAbstractItemDelegate* m_inner;
};

// The tree as the program shows it, telling when a paint of it has ended.
class WatchedTree : public RemoteTreeView {
public:
    using RemoteTreeView::RemoteTreeView;
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent* e) override {
        RemoteTreeView::paintEvent(e);
        if (painted)
            painted();
    }
};

struct TreeRound {
    double seconds = 0;
    double listedAt = 0; // when listingFinished came
    long paintedRows = 0;
    int fittingRows = 0;
    int rows = 0;
};

// From expanding the remote's root to the end of the first paint after its
// listing came in. The window is shown and painted before the clock starts.
TreeRound expandRoot(LoopLateness* lateness) {
    // Listing needs no store: a controller over none will do.
    RemoteTreeModel model(
        std::make_shared<RemoteService>(std::make_shared<GlobalStateController>()));
    model.setRemotes({RemoteConfig{kRemote, "alias", {}, {}, {}}});
    WatchedTree view(&model);
    auto* counting = new CountingDelegate(view.itemDelegate(), &view);
    view.setItemDelegate(counting);
    view.resize(800, 600);

    TreeRound round;
    bool listed = false;
    long paintedBefore = 0;
    QElapsedTimer t;
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] {
        std::fprintf(stderr, "no paint came (%s); painting by hand\n",
                     listed ? "after the listing" : "on show");
        view.viewport()->repaint();
    });
    view.painted = [&] { loop.quit(); };
    view.show();
    giveUp.start(2000);
    execWithin(loop, "the first paint");
    giveUp.stop();

    QObject::connect(&model, &RemoteTreeModel::listingFinished, &loop,
                     [&](const QModelIndex&, const QString& error) {
                         if (!error.isEmpty())
                             std::fprintf(stderr, "listing error: %s\n", qPrintable(error));
                         listed = true;
                         round.listedAt = t.nsecsElapsed() / 1e9;
                         paintedBefore = counting->painted;
                         giveUp.start(2000);
                     });
    view.painted = [&] {
        if (listed)
            loop.quit();
    };
    if (lateness)
        lateness->start();
    t.start();
    view.expand(model.index(0, 0));
    execWithin(loop, "the expanded listing");
    round.seconds = t.nsecsElapsed() / 1e9;
    if (lateness)
        lateness->stop();
    giveUp.stop();

    const QModelIndex root = model.index(0, 0);
    round.rows = model.rowCount(root);
    round.paintedRows = counting->painted - paintedBefore;
    const int rowHeight = round.rows > 0 ? view.visualRect(model.index(0, 0, root)).height() : 0;
    // A partly shown row at the bottom is painted too.
    round.fittingRows = rowHeight > 0 ? (view.viewport()->height() + rowHeight - 1) / rowHeight : 0;
    return round;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    const QString root = QDir::tempPath() + "/kestrune-bench";
    const QString dir = makeFolderOfFiles(root, kEntries);
    // An alias remote for the folder, in a configuration of the benchmark's own.
    const QString conf = root + "/tree-rclone.conf";
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(conf));
        return 1;
    }
    f.write(QStringLiteral("[%1]\ntype = alias\nremote = %2\n").arg(kRemote, dir).toUtf8());
    f.close();
    qputenv("RCLONE_CONFIG", conf.toUtf8());
    const QString location = kRemote + QLatin1Char(':');

    timeLsjsonAlone(KestruneCore::rclonePath, location,
                    kEntries); // warm the directory cache for both sides
    std::vector<double> tool, tree, listed, late;
    TreeRound last;
    LoopLateness lateness;
    for (int i = 0; i < kRounds; ++i) {
        tool.push_back(timeLsjsonAlone(KestruneCore::rclonePath, location, kEntries));
        last = expandRoot(nullptr);
        tree.push_back(last.seconds);
        listed.push_back(last.listedAt);
        // The timer's own wake-ups cost a little, so its rounds are not timed.
        expandRoot(&lateness);
        late.push_back(lateness.p99());
    }
    const double t = median(tool), v = median(tree);
    std::fprintf(stderr, "remote tree root of %d entries (median of %d rounds)\n", last.rows,
                 kRounds);
    std::fprintf(stderr, "  rclone lsjson alone      : %.3f s\n", t);
    std::fprintf(stderr, "  expand to painted rows   : %.3f s   ratio %.3f   (goal <= 1.15)\n", v,
                 v / t);
    std::fprintf(stderr, "  listing in (no paint)    : %.3f s\n", median(listed));
    std::fprintf(stderr, "  rows painted after list  : %ld   (%d rows fit in the viewport)\n",
                 last.paintedRows, last.fittingRows);
    std::fprintf(stderr, "  event-loop delay p99     : %.2f ms   (goal <= 16 ms)\n", median(late));
    return last.rows == kEntries ? 0 : 1;
}
