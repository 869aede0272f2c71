// The Keep… dialog's preview over a repository of 2,000 snapshots (made once
// and cached): the time until the dialog shows the whole preview, as a ratio
// to `restic forget --dry-run --json` alone with the same rules, and how late
// the event loop runs meanwhile. Console lines go to standard output; figures
// to standard error.

#include "bench_support.h"
#include "core/kestrune_core.h"
#include "pages/backup/retention_dialog.h"
#include "services/services.h"
#include "state/global_state.h"
#include "statekit/service_locator.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTreeView>

#include <cstdio>

namespace {

constexpr int kRounds = 5;
constexpr int kHosts = 40;
constexpr int kPerHost = 50; // 40 × 50 = 2,000 snapshots
const QString kPassword = QStringLiteral("bench-password");

QProcessEnvironment resticEnv(const QString& repo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RESTIC_REPOSITORY", repo);
    env.insert("RESTIC_PASSWORD", kPassword);
    return env;
}

bool restic(const QString& repo, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(resticEnv(repo));
    p.start(KestruneCore::resticPath, args);
    p.write(input);
    p.closeWriteChannel();
    finishWithin(p, "making the repository");
    if (p.exitCode() != 0)
        std::fprintf(stderr, "restic %s: %s\n", qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
    return p.exitCode() == 0;
}

// 50 tiny backups of host h00 a day apart, then copies of them under 39 more
// host names: restic's rewrite makes a copy of each snapshot in one run,
// where 2,000 backups would each pay for the key derivation.
bool makeRepository(const QString& repo) {
    QDir(repo).removeRecursively();
    if (!restic(repo, {"init"}))
        return false;
    for (int i = 0; i < kPerHost; ++i) {
        const QString time = QDateTime(QDate(2024, 1, 1).addDays(i * 7), QTime(3, 0))
                                 .toString("yyyy-MM-dd HH:mm:ss");
        if (!restic(repo,
                    {"backup", "--quiet", "--stdin", "--stdin-filename", "note.txt", "--host",
                     "h00", "--time", time},
                    QByteArray::number(i)))
            return false;
    }
    for (int h = 1; h < kHosts; ++h)
        if (!restic(repo, {"rewrite", "--quiet", "--host", "h00", "--new-host",
                           QStringLiteral("h%1").arg(h, 2, 10, QChar('0'))}))
            return false;
    return true;
}

RetentionRules benchRules() {
    RetentionRules r;
    r.keepDaily = 7;
    r.keepWeekly = 4;
    r.keepMonthly = 6;
    return r;
}

double forgetAlone(const QString& repo, int* bytes) {
    QElapsedTimer t;
    QProcess p;
    p.setProcessEnvironment(resticEnv(repo));
    p.setStandardInputFile(QProcess::nullDevice());
    *bytes = 0;
    QObject::connect(&p, &QProcess::readyReadStandardOutput,
                     [&] { *bytes += int(p.readAllStandardOutput().size()); });
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    t.start();
    p.start(KestruneCore::resticPath, KestruneCore::retentionPreviewArguments(benchRules()));
    execWithin(loop, "restic forget --dry-run alone", kBenchWaitMs, &p);
    return t.nsecsElapsed() / 1e9;
}

// The repository service with the bench's rules saved for the repository:
// the dialog starts its preview as it opens, as for a repository with rules.
class RulesSaved : public RepositoryService {
public:
    using RepositoryService::RepositoryService;
    RepositoryHealth health(const QString& repoUid) const override {
        RepositoryHealth h;
        h.repoUid = repoUid;
        h.retention = benchRules();
        return h;
    }
};

struct Round {
    double seconds = 0;
    double lateP99 = 0;
    int snapshots = 0;
    int removed = 0;
};

Round preview(const Repository& repo) {
    Round r;
    auto services = Services::over(::find<GlobalStateController>());
    auto repositories = std::make_shared<RulesSaved>(::find<GlobalStateController>());
    LoopLateness late;
    QElapsedTimer clock;
    late.start();
    clock.start();
    auto* dialog = new RetentionDialog(repositories, services.tasks, repo);
    dialog->show();
    // Shown in full: the answer is in the list and the list has been painted.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dialog->previewIsCurrent())
            loop.quit();
    });
    poll.start(1);
    execWithin(loop, "the dialog's preview");
    dialog->list()->viewport()->repaint();
    r.seconds = clock.nsecsElapsed() / 1e9;
    late.stop();
    r.lateP99 = late.p99();
    r.snapshots = dialog->preview().snapshotCount();
    r.removed = dialog->preview().removalCount();
    if (r.snapshots == 0)
        std::fprintf(stderr, "the preview failed: %s\n", qPrintable(dialog->countText()));
    delete dialog;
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
                                                : QDir::tempPath() + "/kestrune-bench-keep";
    QDir().mkpath(root);
    qputenv("RESTIC_CACHE_DIR", (root + "/restic-cache").toUtf8());
    Repository repo;
    repo.uid = "bench";
    repo.name = "Bench";
    repo.path = root + "/retention-2000-repo";
    repo.password = kPassword;
    const QString made = root + "/retention-2000-repo.done";
    if (!QFile::exists(made)) {
        std::fprintf(stderr, "making a repository of %d snapshots under %s (once)\n",
                     kHosts * kPerHost, qPrintable(root));
        if (!makeRepository(repo.path))
            return 1;
        QFile mark(made);
        if (!mark.open(QIODevice::WriteOnly))
            return 1;
    }

    int bytes = 0;
    forgetAlone(repo.path, &bytes); // warm both sides
    preview(repo);
    std::vector<double> tool, shown, late;
    Round last;
    for (int i = 0; i < kRounds; ++i) {
        tool.push_back(forgetAlone(repo.path, &bytes));
        last = preview(repo);
        shown.push_back(last.seconds);
        late.push_back(last.lateP99);
    }
    const double t = median(tool), s = median(shown);
    std::fprintf(stderr,
                 "retention preview over %d snapshots, %d removed, %.1f MB of JSON (median of %d "
                 "rounds)\n",
                 last.snapshots, last.removed, bytes / 1e6, kRounds);
    std::fprintf(stderr, "  restic forget --dry-run alone : %.3f s\n", t);
    std::fprintf(stderr, "  dialog to the whole preview   : %.3f s   ratio %.3f   (goal <= 1.10)\n",
                 s, s / t);
    std::fprintf(stderr, "  event loop lateness, p99      : %.1f ms   (goal <= 16 ms)\n",
                 median(late));
    return 0;
}
