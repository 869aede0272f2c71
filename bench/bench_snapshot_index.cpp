// Lists a snapshot of 1,000,000 empty files in 50,000 folders through
// listSnapshot into a SnapshotIndex and, in the same run, with `restic ls
// --json` alone, and prints the ratio of the two, how soon the first entry is
// in the index, what the index holds per entry, and how long a search over
// all names takes per keystroke. The repository is made once (that takes some
// minutes) and kept for later runs. Console lines go to standard output;
// figures to standard error.

#include "bench_support.h"
#include "snapshot_tree.h"
#include "core/kestrune_core.h"
#include "core/snapshot_index.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Odd, so the middle round is a measured one. In each round restic alone and the program run one
// after the other, so a slow spell of the machine tends to reach both sides of the ratio.
constexpr int kRounds = 3;
constexpr int kSampleLines = 200000; // for the decoder comparison
const QString kPassword = QStringLiteral("bench-password");

// Starts from the process's own environment, so the RESTIC_CACHE_DIR that main sets reaches each
// restic started here. Repository and password go in as variables, which keeps them out of the
// argument list.
QProcessEnvironment resticEnv(const QString& repo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RESTIC_REPOSITORY", repo);
    env.insert("RESTIC_PASSWORD", kPassword);
    return env;
}

// Runs restic to its end and tells whether it succeeded. Standard output is taken only after the
// process has ended, so this suits runs that print little; the timed listing reads its output as
// it comes. With the null device as input, restic cannot sit waiting for an answer.
bool resticOk(const QString& repo, const QStringList& args, const QString& workDir = {},
              QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessEnvironment(resticEnv(repo));
    p.setStandardInputFile(QProcess::nullDevice());
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(KestruneCore::resticPath, args);
    finishWithin(p, "restic");
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitCode() != 0)
        std::fprintf(stderr, "restic %s: %s\n", qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
    // The exit code means nothing after a crash, so the exit status has to be normal as well.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The repository with its one snapshot, made once; the snapshot's id.
QString makeRepository(const QString& root) {
    const QString repo = root + "/snapshot-1m-repo";
    const QString mark = repo + ".id";
    // The mark file holds the snapshot's id and is written last, so a mark beside an existing
    // repository stands for a finished one. Anything less is deleted and made again from the
    // start.
    QFile done(mark);
    if (QDir(repo).exists() && done.open(QIODevice::ReadOnly))
        return QString::fromLatin1(done.readAll()).trimmed();
    // A run that was broken off can leave a repository without a mark, and restic refuses to init
    // over an existing one.
    QDir(repo).removeRecursively();
    const QString src = root + "/snapshot-1m-src";
    QDir(src).removeRecursively();
    QElapsedTimer t;
    t.start();
    std::fprintf(stderr, "making %d files in %d folders in %s ...\n", kFolders * kFilesPerFolder,
                 kFolders, qPrintable(src));
    makeTree(src);
    std::fprintf(stderr, "  %.0f s; backing them up into %s ...\n", t.elapsed() / 1e3,
                 qPrintable(repo));
    QByteArray out;
    // The backup runs only if init succeeded. On failure the id stays empty, no mark is written,
    // and main gives up.
    if (!resticOk(repo, {"init", "-q"}) ||
        !resticOk(repo, {"backup", "--json", "-q", "."}, src, &out))
        return {};
    QString id;
    for (const QByteArray& line : out.split('\n')) {
        // Parsing without exceptions gives a discarded value for text that isn't JSON, such as the
        // empty piece after the last newline, and is_object() then skips it. The id comes from the
        // summary message alone.
        const Json json =
            Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (json.is_object() && json.value("message_type", "") == "summary")
            id = QString::fromStdString(json.value("snapshot_id", ""));
    }
    std::fprintf(stderr, "  %.0f s; snapshot %s\n", t.elapsed() / 1e3, qPrintable(id));
    QDir(src).removeRecursively(); // the repository is all later runs need
    // Opening for writing works because the attempt to read either failed or was skipped when the
    // folder was missing, so the file is still closed.
    if (!id.isEmpty() && done.open(QIODevice::WriteOnly))
        done.write(id.toLatin1());
    return id;
}

// One run of either side, so that main can compare them field by field. A firstMs of 0 means that
// nothing has arrived yet.
struct Timing {
    double seconds = 0;
    double firstMs = 0; // restic alone: its first byte; the program: its first node indexed
    qsizetype lines = 0;
};

// restic alone, its output read and thrown away as it arrives.
Timing resticAlone(const QString& repo, const QString& id) {
    Timing r;
    QElapsedTimer t;
    QProcess p;
    p.setProcessEnvironment(resticEnv(repo));
    p.setStandardInputFile(QProcess::nullDevice());
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray bytes = p.readAllStandardOutput();
        if (r.firstMs == 0 && !bytes.isEmpty())
            r.firstMs = t.nsecsElapsed() / 1e6;
        // A chunk can end in the middle of a line; counting newlines gives the right total
        // wherever the output is cut.
        r.lines += bytes.count('\n');
    });
    QEventLoop loop;
    // Connected before the start, so the end of the process can't be missed.
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    t.start();
    p.start(KestruneCore::resticPath, {"ls", "--json", id});
    execWithin(loop, "restic ls alone", kBenchWaitMs, &p);
    r.seconds = t.nsecsElapsed() / 1e9;
    return r;
}

// The program's way: listSnapshot feeding a fresh index.
Timing program(const Repository& repo, const QString& id, std::unique_ptr<SnapshotIndex>* kept,
               QList<QByteArray>* sample, double* lateP99) {
    // The callbacks below hold references to these locals, so the function stays in its event loop
    // until the listing reports its result.
    auto index = std::make_unique<SnapshotIndex>();
    Timing r;
    QElapsedTimer t;
    LoopLateness lateness;
    QEventLoop loop;
    ProcessResult run;
    t.start();
    lateness.start();
    KestruneCore::listSnapshot(
        repo, id, nullptr,
        [&](const QList<QByteArray>& lines) {
            // Counts each line, including those that addLine doesn't take as a node, because main
            // compares this total with the newlines of restic alone.
            r.lines += lines.size();
            for (const QByteArray& line : lines) {
                if (index->addLine(line) && r.firstMs == 0)
                    r.firstMs = t.nsecsElapsed() / 1e6;
            }
            // The size is tested before a whole batch is added, so the sample can end above the
            // limit: 199,000 lines and a batch of 5,000 make 204,000.
            if (sample && sample->size() < kSampleLines)
                *sample += lines;
        },
        [&](const ProcessResult& result) {
            run = result;
            loop.quit();
        });
    execWithin(loop, "the snapshot listing");
    r.seconds = t.nsecsElapsed() / 1e9;
    lateness.stop();
    *lateP99 = lateness.p99();
    // A failed listing still hands over its partial index; the counts checked at the end of main
    // make the run fail.
    if (run.exitCode != 0)
        std::fprintf(stderr, "listing failed: %s\n", qPrintable(run.stderrText));
    *kept = std::move(index);
    return r;
}

// VmRSS or VmHWM of this process, in MiB.
double statusMiB(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Read in one go, since files under /proc report a size of 0 and a loop on atEnd() would stop
    // at once.
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Skips the field and the tab after it, then takes the number before the unit: "VmRSS:", a
        // tab and "524288 kB" give 524288 / 1024 = 512 MiB.
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
    }
    return 0;
}

// Drops any result of the call, so callers pass what they need out through captures.
double msOf(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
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
    // Must come before the first restic run, because resticEnv copies the environment at each
    // call.
    qputenv("RESTIC_CACHE_DIR", (root + "/restic-cache").toUtf8());

    Repository repo;
    repo.uid = "bench";
    repo.path = root + "/snapshot-1m-repo";
    repo.password = kPassword;
    const QString id = makeRepository(root);
    if (id.isEmpty()) {
        std::fprintf(stderr, "no snapshot to list\n");
        return 1;
    }

    // Taken after the repository is made, so that work isn't counted as growth from listing.
    const double rssBefore = statusMiB("VmRSS:");
    std::vector<double> tool, whole, toolFirst, first, late;
    std::unique_ptr<SnapshotIndex> index;
    QList<QByteArray> sample;
    qsizetype toolLines = 0, lines = 0;
    resticAlone(repo.path, id); // warm the cache and the page cache for both sides
    for (int i = 0; i < kRounds; ++i) {
        const Timing a = resticAlone(repo.path, id);
        tool.push_back(a.seconds);
        toolFirst.push_back(a.firstMs);
        toolLines = a.lines;
        // Frees the last round's index before the next is built; otherwise two would be in memory
        // at once and raise the peak printed below.
        index.reset();
        double lateP99 = 0;
        // Only the first round collects sample lines.
        const Timing b = program(repo, id, &index, i == 0 ? &sample : nullptr, &lateP99);
        whole.push_back(b.seconds);
        first.push_back(b.firstMs);
        late.push_back(lateP99);
        lines = b.lines;
    }
    // Includes the sample lines still held, not just the index.
    const double rssAfter = statusMiB("VmRSS:");
    const double t = median(tool), w = median(whole);
    std::fprintf(stderr, "snapshot of %d entries, %lld lines (median of %d rounds)\n",
                 index->count(), static_cast<long long>(lines), kRounds);
    if (lines != toolLines)
        std::fprintf(stderr, "  LINE COUNTS DIFFER: restic alone printed %lld\n",
                     static_cast<long long>(toolLines));
    std::fprintf(stderr, "  restic ls --json alone       : %.3f s\n", t);
    std::fprintf(stderr, "  listSnapshot + SnapshotIndex : %.3f s   ratio %.3f   (goal <= 1.15)\n",
                 w, w / t);
    std::fprintf(stderr,
                 "  first node indexed           : %.1f ms after start; restic's first byte "
                 "(alone) %.1f ms; difference %.1f ms\n",
                 median(first), median(toolFirst), median(first) - median(toolFirst));
    std::fprintf(stderr, "  event loop lateness, p99     : %.1f ms\n", median(late));
    std::fprintf(stderr,
                 "  index memory                 : %.1f MiB, %.1f bytes per node   (goal <= 150)\n",
                 index->memoryBytes() / 1048576.0, double(index->memoryBytes()) / index->count());
    std::fprintf(
        stderr,
        "  process resident             : %.0f MiB (%.0f MiB before listing, peak %.0f MiB)\n",
        rssAfter, rssBefore, statusMiB("VmHWM:"));

    // Typing a name key by key, then a text that is nowhere (the longest scan).
    const QString typed = QStringLiteral("Budget-77");
    // Searches "B", "Bu" and so on up to the whole name, nine in all; hits keeps the count of the
    // last one.
    std::vector<double> keystrokes;
    size_t hits = 0;
    for (qsizetype n = 1; n <= typed.size(); ++n)
        keystrokes.push_back(msOf([&] { hits = index->search(typed.left(n), 1000).size(); }));
    std::vector<double> nowhere;
    for (int i = 0; i < 5; ++i)
        nowhere.push_back(msOf([&] { index->search(QStringLiteral("zqx"), 1000); }));
    std::fprintf(stderr,
                 "  search, per keystroke        : median %.2f ms, slowest %.2f ms (\"%s\": %zu "
                 "hits); no hit in all names %.2f ms   (goal <= 50)\n",
                 median(keystrokes), *std::max_element(keystrokes.begin(), keystrokes.end()),
                 qPrintable(typed), hits, median(nowhere));

    // Why the index reads lines itself instead of through the JSON library.
    SnapshotIndex scratch;
    const double ownMs = msOf([&] {
        for (const QByteArray& line : std::as_const(sample))
            scratch.addLine(line);
    });
    // Also a check: each sampled line has to parse as an object for the run to pass.
    size_t objects = 0;
    const double libraryMs = msOf([&] {
        for (const QByteArray& line : std::as_const(sample))
            objects += Json::parse(line.constData(), line.constData() + line.size(), nullptr, false)
                           .is_object();
    });
    // Milliseconds times 1000 over lines: 100 ms for 200,000 lines is 0.5 us each.
    std::fprintf(stderr,
                 "  decoding %lld lines           : index %.3f us/line (all of addLine); "
                 "nlohmann parse alone %.3f us/line\n",
                 static_cast<long long>(sample.size()), 1000.0 * ownMs / sample.size(),
                 1000.0 * libraryMs / sample.size());

    // Folders are nodes too: 50,000 + 1,000,000 = 1,050,000.
    const bool complete = index->count() == kFolders + kFolders * kFilesPerFolder;
    if (!complete)
        std::fprintf(stderr, "  INCOMPLETE: expected %d nodes\n",
                     kFolders + kFolders * kFilesPerFolder);
    // Only completeness decides the exit code; a missed time or memory goal shows in the figures
    // alone.
    return complete && lines == toolLines && objects == size_t(sample.size()) ? 0 : 1;
}
