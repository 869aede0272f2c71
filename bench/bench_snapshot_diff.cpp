// The page of changes between two snapshots of 1,000,000 files: the snapshot
// bench_snapshot_index makes, and a second one of the same tree made again
// with a few thousand files added, removed and changed (made once, kept for
// later runs). Prints the time of `restic diff --json` alone, the time of the
// page to its last row as a ratio to it, what the changes hold in memory per
// changed path, and how late the event loop runs meanwhile. Console lines go
// to standard output; figures to standard error.

#include "bench_support.h"
#include "core/kestrune_core.h"
#include "pages/backup/snapshot_diff_page.h"
#include "services/services.h"
#include "snapshot_tree.h"
#include "state/global_state.h"
#include "statekit/service_locator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTreeView>

#include <cstdio>

namespace {

constexpr int kRounds = 3;
// Of every 500 files of the tree: one gets a new file beside it, one goes,
// one gets content (2,000 of each).
constexpr int kEvery = 500;
const QString kPassword = QStringLiteral("bench-password");

QProcessEnvironment resticEnv(const QString& repo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RESTIC_REPOSITORY", repo);
    env.insert("RESTIC_PASSWORD", kPassword);
    return env;
}

// The second snapshot, made once: the same tree in the same place (restic
// takes the first snapshot as its parent), with the changes.
QString makeSecondSnapshot(const QString& root) {
    const QString repo = root + "/snapshot-1m-repo";
    QFile mark(repo + ".diff-id");
    if (mark.open(QIODevice::ReadOnly))
        return QString::fromLatin1(mark.readAll()).trimmed();
    const QString src = root + "/snapshot-1m-src";
    QDir(src).removeRecursively();
    QElapsedTimer t;
    t.start();
    std::fprintf(stderr, "making the tree again with changes in %s ...\n", qPrintable(src));
    makeTree(src, [](const QString& folder, int file) {
        const QString name = treeFileName(folder, file);
        if (file % kEvery == 3)
            (void)QFile(name + ".new").open(QIODevice::WriteOnly);
        else if (file % kEvery == 7)
            QFile::remove(name);
        else if (file % kEvery == 11) {
            QFile f(name);
            if (f.open(QIODevice::WriteOnly))
                f.write(QByteArray("changed ") + QByteArray::number(file));
        }
    });
    std::fprintf(stderr, "  %.0f s; backing it up ...\n", t.elapsed() / 1e3);
    QProcess p;
    p.setProcessEnvironment(resticEnv(repo));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setWorkingDirectory(src);
    p.start(KestruneCore::resticPath, {"backup", "--json", "-q", "."});
    finishWithin(p, "restic backup");
    QString id;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const Json json =
            Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (json.is_object() && json.value("message_type", "") == "summary")
            id = QString::fromStdString(json.value("snapshot_id", ""));
    }
    if (id.isEmpty())
        std::fprintf(stderr, "backup failed: %s\n", p.readAllStandardError().constData());
    std::fprintf(stderr, "  %.0f s; snapshot %s\n", t.elapsed() / 1e3, qPrintable(id));
    QDir(src).removeRecursively();
    if (!id.isEmpty() && mark.open(QIODevice::WriteOnly))
        mark.write(id.toLatin1());
    return id;
}

// restic alone, its output read and thrown away as it arrives; the lines it printed.
double resticAlone(const QString& repo, const QString& from, const QString& to, qsizetype* lines) {
    QElapsedTimer t;
    QProcess p;
    p.setProcessEnvironment(resticEnv(repo));
    p.setStandardInputFile(QProcess::nullDevice());
    qsizetype count = 0;
    QObject::connect(&p, &QProcess::readyReadStandardOutput,
                     [&] { count += p.readAllStandardOutput().count('\n'); });
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    t.start();
    p.start(KestruneCore::resticPath, {"diff", "--json", from, to});
    execWithin(loop, "restic diff alone", kBenchWaitMs, &p);
    count += p.readAllStandardOutput().count('\n');
    *lines = count;
    return t.nsecsElapsed() / 1e9;
}

struct Round {
    double seconds = 0;
    double lateP99 = 0;
    int changes = 0;
    int rows = 0;
    double bytesPerChange = 0;
    bool failed = false;
};

// The page from its making to its last row shown.
Round page(const Repository& repo, const BackupSnapshot& from, const BackupSnapshot& to) {
    Round r;
    QElapsedTimer clock;
    clock.start();
    LoopLateness lateness;
    lateness.start();
    const Services services = Services::over(::find<GlobalStateController>());
    SnapshotDiffPage page(services.repositories, repo, from, to);
    page.resize(1000, 700);
    page.show();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!page.isComparing() && page.list()->model()->rowCount() == page.model()->diff().count())
            loop.quit();
    });
    poll.start(1);
    execWithin(loop, "the page's comparison");
    r.seconds = clock.nsecsElapsed() / 1e9;
    lateness.stop();
    r.lateP99 = lateness.p99();
    r.changes = page.model()->diff().count();
    r.rows = page.list()->model()->rowCount();
    r.bytesPerChange = double(page.model()->memoryBytes()) / std::max(1, r.changes);
    r.failed = page.model()->diff().statistics() == std::nullopt;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KestruneCore::resticPath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/restic");
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    KestruneCore::binPath = QStringLiteral(KESTRUNE_RESOURCES_DIR);
    put(std::make_shared<GlobalStateController>());
    const QString root = argc > 1 && argv[1][0] ? QString::fromLocal8Bit(argv[1])
                                                : QDir::tempPath() + "/kestrune-bench";
    qputenv("RESTIC_CACHE_DIR", (root + "/restic-cache").toUtf8());
    QFile first(root + "/snapshot-1m-repo.id");
    if (!first.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "run bench_snapshot_index first: it makes the first snapshot\n");
        return 1;
    }
    Repository repo;
    repo.uid = "bench";
    repo.path = root + "/snapshot-1m-repo";
    repo.password = kPassword;
    BackupSnapshot from, to;
    from.id = QString::fromLatin1(first.readAll()).trimmed();
    to.id = makeSecondSnapshot(root);
    if (to.id.isEmpty())
        return 1;
    from.shortId = from.id.left(8);
    to.shortId = to.id.left(8);

    qsizetype lines = 0;
    resticAlone(repo.path, from.id, to.id, &lines); // warm both sides
    std::vector<double> tool, whole, late, perChange;
    Round last;
    for (int i = 0; i < kRounds; ++i) {
        tool.push_back(resticAlone(repo.path, from.id, to.id, &lines));
        last = page(repo, from, to);
        whole.push_back(last.seconds);
        late.push_back(last.lateP99);
        perChange.push_back(last.bytesPerChange);
    }
    const double t = median(tool), w = median(whole);
    std::fprintf(stderr,
                 "snapshot comparison of two snapshots of %d nodes: %d changes (median of %d "
                 "rounds)\n",
                 kFolders + kFolders * kFilesPerFolder, last.changes, kRounds);
    std::fprintf(stderr, "  restic diff --json alone     : %.3f s\n", t);
    std::fprintf(stderr, "  page to the last row         : %.3f s   ratio %.3f   (goal <= 1.10)\n",
                 w, w / t);
    std::fprintf(stderr,
                 "  changes in memory            : %.1f bytes per changed path, paths included "
                 "(goal <= 100 beyond the rows in view)\n",
                 median(perChange));
    std::fprintf(stderr, "  event loop lateness, p99     : %.1f ms   (goal <= 16 ms)\n",
                 median(late));
    // restic prints one line per change and its statistics line.
    const bool complete = !last.failed && last.rows == last.changes && lines == last.changes + 1;
    if (!complete)
        std::fprintf(stderr, "  INCOMPLETE: %d rows, %d changes, restic printed %lld lines\n",
                     last.rows, last.changes, static_cast<long long>(lines));
    return complete ? 0 : 1;
}
