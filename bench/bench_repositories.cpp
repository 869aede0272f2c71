// Lists a restic repository of at least 500 real snapshots through listRepo
// and, in the same run, with `restic snapshots --json` alone, and prints the
// time the program spends decoding the list as a share of restic's own wall
// time. The repository is made once (a few backups, then copied back and forth
// between two repositories with fresh tags until it is big enough) and kept
// for later runs. Console lines go to standard output; figures to standard error.

#include "bench_support.h"
#include "core/kestrune_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSnapshots = 500;
constexpr int kRounds = 5;
const QString kPassword = QStringLiteral("bench-password");

struct Run {
    int code = -1;
    QByteArray out;
    double seconds = 0;
};

Run restic(const QString& repo, const QStringList& args, const QString& fromRepo = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RESTIC_REPOSITORY", repo);
    env.insert("RESTIC_PASSWORD", kPassword);
    if (!fromRepo.isEmpty()) {
        env.insert("RESTIC_FROM_REPOSITORY", fromRepo);
        env.insert("RESTIC_FROM_PASSWORD", kPassword);
    }
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(KestruneCore::resticPath, args);
    finishWithin(p, "restic");
    Run r;
    r.seconds = t.nsecsElapsed() / 1e9;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    if (r.code != 0)
        std::fprintf(stderr, "restic %s: %s\n", qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
    return r;
}

size_t countSnapshots(const QString& repo) {
    const Run r = restic(repo, {"snapshots", "--json"});
    const Json j = Json::parse(r.out.constData(), r.out.constData() + r.out.size(), nullptr, false);
    return j.is_array() ? j.size() : 0;
}

QString makeRepository(const QString& root) {
    const QString a = root + "/restic-a", b = root + "/restic-b";
    if (QDir(a).exists() && countSnapshots(a) >= kSnapshots)
        return a;
    QDir(a).removeRecursively();
    QDir(b).removeRecursively();
    std::fprintf(stderr, "making a repository of %d snapshots in %s ...\n", kSnapshots,
                 qPrintable(a));
    const QString src = root + "/restic-src";
    QDir().mkpath(src + "/docs/deeper");
    restic(a, {"init", "-q"});
    restic(b, {"init", "-q", "--copy-chunker-params"}, a);
    for (int i = 0; i < 8; ++i) {
        QFile f(src + QString("/docs/deeper/file%1.txt").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(1000 + i, 'x'));
        f.close();
        restic(a, {"backup", "-q", "--host", QString("host%1").arg(i), src});
    }
    // Each round copies every snapshot of a that b lacks, then retags all of
    // b so that copying back adds them all to a again: a doubles.
    for (int round = 0; countSnapshots(a) < kSnapshots; ++round) {
        restic(b, {"copy", "-q"}, a);
        restic(b, {"tag", "-q", "--set", QString("round%1").arg(round)});
        restic(a, {"copy", "-q"}, b);
    }
    return a;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KestruneCore::resticPath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/restic");
    KestruneCore::rclonePath = QStringLiteral(KESTRUNE_RESOURCES_DIR "/rclone");
    KestruneCore::binPath = QStringLiteral(KESTRUNE_RESOURCES_DIR);
    const QString root = argc > 1 && argv[1][0] ? QString::fromLocal8Bit(argv[1])
                                                : QDir::tempPath() + "/kestrune-bench";
    QDir().mkpath(root);
    qputenv("RESTIC_CACHE_DIR", (root + "/restic-cache").toUtf8());

    Repository repo;
    repo.uid = "bench";
    repo.path = makeRepository(root);
    repo.password = kPassword;

    std::vector<double> tool, whole, decode;
    qsizetype count = 0, bytes = 0;
    int pieces = 0;
    QString error;
    restic(repo.path, {"snapshots", "--json"}); // warm the cache for both sides
    for (int i = 0; i < kRounds; ++i) {
        tool.push_back(restic(repo.path, {"snapshots", "--json"}).seconds);

        ProcessResult run;
        pieces = 0;
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        KestruneCore::listRepo(
            repo, nullptr, [](const QString&) {}, [&](const QString&) { ++pieces; },
            [&](const ProcessResult& r) {
                run = r;
                loop.quit();
            });
        execWithin(loop, "the snapshot list");
        QElapsedTimer d;
        d.start();
        const QList<BackupSnapshot> snapshots =
            KestruneCore::parseSnapshots(run.stdoutText, &error);
        decode.push_back(d.nsecsElapsed() / 1e9);
        whole.push_back(t.nsecsElapsed() / 1e9);
        count = snapshots.size();
        bytes = run.stdoutText.size();
    }
    const double t = median(tool), w = median(whole), d = median(decode);
    std::fprintf(
        stderr,
        "snapshot list of %lld snapshots, %lld characters in %d pieces (median of %d rounds)\n",
        static_cast<long long>(count), static_cast<long long>(bytes), pieces, kRounds);
    std::fprintf(stderr, "  restic snapshots --json alone : %.3f s\n", t);
    std::fprintf(stderr, "  listRepo + decode (whole)     : %.3f s   ratio %.3f\n", w, w / t);
    std::fprintf(stderr,
                 "  decode (parseSnapshots)       : %.4f s   share %.2f %%   (goal <= 5 %%)\n", d,
                 100.0 * d / t);
    if (!error.isEmpty())
        std::fprintf(stderr, "  decode error: %s\n", qPrintable(error));
    return count >= kSnapshots && error.isEmpty() ? 0 : 1;
}
