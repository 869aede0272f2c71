// What a plan run by the system's timer costs over the backup it makes:
// `kestrune --run-plan <id>` (no display: start, store, credential store,
// restic, records, exit) against the same `restic backup --json` alone, each
// into a fresh copy of one empty repository, over 10,000 files. Runs inside
// scripts/test-session.sh (a private session bus with a keyring), as the
// password comes from the credential store. Prints the medians and their ratio.

#include "bench_support.h"
#include "core/kestrune_core.h"
#include "state/global_state.h"
#include "statekit/global_settings.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

namespace {

constexpr int kFiles = 10000;
// An unset, non-numeric, zero or negative value of the variable falls back to 11, so there is at
// least one round and `median` gets a sample to pick.
const int kRounds = qEnvironmentVariableIntValue("KESTRUNE_BENCH_ROUNDS") > 0
                        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_ROUNDS")
                        : 11;
const QString kPassword = QStringLiteral("bench-plan-password");

// Runs one child to its end and stores its wall time, process start included, in `*ms`. The time
// is stored even when the child fails, so callers check the result before they use it. A crash
// counts as failure as well as a non-zero exit code.
bool run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
         qint64* ms) {
    QProcess p;
    p.setProcessEnvironment(env);
    // With the null device instead of pipes, this process has no output to read while the clock
    // runs, and the child cannot stall on a full pipe.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(kBenchWaitMs))
        benchFailed(qPrintable(program), kBenchWaitMs);
    *ms = clock.elapsed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The target has to go first: `cp -a` into a folder that exists would put the copy inside it, as
// repo/template, and leave the old repository in place.
bool copyTree(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
}

// Takes a copy, so the caller's samples keep their order. Eleven samples give index 5, the true
// middle; an even count gives the upper of the two middle values. The vector must not be empty.
qint64 median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString root = QDir::tempPath() + QStringLiteral("/kestrune-bench-plan");
    QDir(root).removeRecursively();
    const QString home = root + QStringLiteral("/home");
    const QString data = root + QStringLiteral("/data");
    const QString templateRepo = root + QStringLiteral("/template");
    const QString repo = root + QStringLiteral("/repo");
    QDir().mkpath(home + QStringLiteral("/Documents/Kestrune"));

    // 10,000 files of 1 to 8 KiB in 100 folders.
    auto* random = QRandomGenerator::global();
    for (int d = 0; d < 100; ++d) {
        const QString dir = data + QStringLiteral("/d%1").arg(d);
        QDir().mkpath(dir);
        for (int f = 0; f < kFiles / 100; ++f) {
            // Sizes run from 1024 to 8191 bytes. Random content keeps restic from deduplicating or
            // compressing the files away, so each backup has real data to store.
            QByteArray bytes(1024 + int(random->bounded(7 * 1024)), Qt::Uninitialized);
            random->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            QFile out(dir + QStringLiteral("/f%1.bin").arg(f));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                return 1;
        }
    }

    const QString bin = QStringLiteral(KESTRUNE_RESOURCES_DIR);
    const QString restic = bin + QStringLiteral("/restic");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Copied after HOME and the display variables are settled, so both sides share them. The
    // password is added only to this copy; the plan run gets `env`.
    QProcessEnvironment resticEnv = env;
    resticEnv.insert(QStringLiteral("RESTIC_PASSWORD"), kPassword);
    resticEnv.insert(QStringLiteral("RESTIC_REPOSITORY"), repo);
    qint64 ms = 0;
    {
        // Only the template is initialised. The timed runs write to copies of it, so it stays
        // empty for every round.
        QProcessEnvironment init = resticEnv;
        init.insert(QStringLiteral("RESTIC_REPOSITORY"), templateRepo);
        if (!run(restic, {QStringLiteral("init")}, init, &ms)) {
            std::fprintf(stderr, "FAILED: restic init\n");
            return 1;
        }
    }

    // The store: the repository (its password in the credential store) and
    // one backup plan of the folder into it.
    qputenv("HOME", home.toUtf8());
    // HOME is changed before the settings and the store are set up, so that this process and the
    // child look under the same home.
    put(std::make_shared<GlobalSettings>());
    KestruneCore::resticPath = restic;
    if (!TaskStoreManager::instance().init(home + QStringLiteral("/Documents/Kestrune")))
        return 1;
    Plan plan;
    {
        // The block ends the controller's life before the store is closed below.
        GlobalStateController controller;
        QEventLoop stored;
        QString problem;
        const Result<Repository> r = controller.addRepo(QStringLiteral("Bench"), kPassword, repo,
                                                QStringLiteral("local"), [&](const Result<void>& kept) {
                                                    problem = kept.error();
                                                    stored.quit();
                                                });
        execWithin(stored, "storing the password");
        // Two outcomes count here: the repository record returned at once, and the answer about
        // the password, which arrives through the callback.
        if (!r || !problem.isEmpty()) {
            std::fprintf(stderr, "FAILED: the repository could not be kept: %s\n",
                         qPrintable(problem));
            return 1;
        }
        // The id goes on the command line and later into a `pgrep` pattern, where braces would
        // have a special meaning.
        plan.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        plan.name = QStringLiteral("Bench");
        plan.repoUid = r.value().uid;
        plan.paths = {data};
        if (!controller.savePlan(plan))
            return 1;
    }
    // The plan run is a separate process that reads the plan from the store, so this one lets go
    // of it first.
    TaskStoreManager::instance().close();

    // Warm the page cache and both binaries once, untimed.
    copyTree(templateRepo, repo);
    run(restic, {QStringLiteral("backup"), data, QStringLiteral("--json")}, resticEnv, &ms);

    std::vector<qint64> alone, planned;
    // Both sides run in each round, so a slow spell of the machine tends to touch both. The
    // repository is replaced before each run, outside the timing; otherwise the second backup
    // would find its data already stored and finish too soon.
    for (int i = 0; i < kRounds; ++i) {
        copyTree(templateRepo, repo);
        if (!run(restic, {QStringLiteral("backup"), data, QStringLiteral("--json")}, resticEnv,
                 &ms)) {
            std::fprintf(stderr, "FAILED: restic backup\n");
            return 1;
        }
        alone.push_back(ms);
        copyTree(templateRepo, repo);
        if (!run(QStringLiteral(KESTRUNE_EXECUTABLE), {QStringLiteral("--run-plan"), plan.id}, env,
                 &ms)) {
            std::fprintf(stderr, "FAILED: kestrune --run-plan\n");
            return 1;
        }
        planned.push_back(ms);
    }
    const qint64 a = median(alone), p = median(planned);
    // For example, medians of 2000 ms and 2080 ms print a ratio of 1.040, within the goal.
    std::printf("plan run, %d files: restic backup alone %lld ms, kestrune --run-plan %lld ms "
                "(median of %d), ratio %.3f (goal <= 1.05)\n",
                kFiles, static_cast<long long>(a), static_cast<long long>(p), kRounds,
                double(p) / double(a));
    // Nothing of ours stays behind to wait for the next run.
    const int left = QProcess::execute(QStringLiteral("pgrep"),
                                       {QStringLiteral("-f"), QStringLiteral("--"),
                                        QStringLiteral("--run-plan ") + plan.id});
    // `pgrep` exits with 0 when it finds a match, so 0 means a process is still there.
    std::printf("processes left after the runs: %s\n", left == 0 ? "some (FAIL)" : "none");
    // Being set is enough, even to an empty value. A kept folder lasts until the next run, which
    // clears it at the start.
    if (qEnvironmentVariableIsSet("KESTRUNE_BENCH_KEEP"))
        std::printf("kept %s for plan %s\n", qPrintable(root), qPrintable(plan.id));
    else
        QDir(root).removeRecursively();
    // The ratio and the leftover check are only printed; neither changes the exit code.
    return 0;
}
