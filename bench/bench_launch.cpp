// How long Kestrune takes from launch to its first frame, and until the
// remote list is filled, against the same launch with every tool call
// answered at once: a copy of the bundle whose rclone and restic are tiny
// scripts printing what the real ones printed (the floor: everything but
// the tools' own time). Warm launches, interleaved, in one private HOME each
// with two alias remotes, on the X display given in KESTRUNE_BENCH_DISPLAY
// (bench/run.sh starts Xvfb). The program says when it got there on standard
// error (KESTRUNE_TRACE_STARTUP=1); the clock is this process's, from just
// before the launch. Prints the medians and their ratio.

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// A missing, zero, negative or non-numeric value reads as at most 0 and falls back to 10, so there
// is at least one measured round for median() to work on.
const int kRounds = qEnvironmentVariableIntValue("KESTRUNE_BENCH_ROUNDS") > 0
                        ? qEnvironmentVariableIntValue("KESTRUNE_BENCH_ROUNDS")
                        : 10;
// Rounds run first whose times are dropped. With the default of 10, each program is launched 12
// times and the last 10 count.
constexpr int kWarmUp = 2;

// Times in milliseconds from just before the process is started. -1 means the mark has not been
// seen, which launch() uses both to keep the first sighting and to tell a failed launch.
struct Launch {
    qint64 firstFrameMs = -1;
    qint64 remotesMs = -1;
};

// Sorts its own copy, so the caller's order stays. With an even count the two middle values are
// averaged in whole milliseconds: 300 and 305 give 302. The list must not be empty.
qint64 median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Makes the parent folders as needed and returns false if the file can't be opened or is written
// short. Existing content is replaced.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    // Closed before it is made executable and used, so the buffered bytes are on their way to the
    // file and Linux does not refuse to run it as still open for writing.
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

// Runs a tool to its end and returns its standard output as text. main() uses it to record the
// real tools' answers before the floor's scripts are written.
QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    finishWithin(p, qPrintable(program), 60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Starts from this process's environment and overrides what would lead a launch to the user's own
// files or screen. Real and floor launches get the same settings apart from the home folder.
QProcessEnvironment environmentFor(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    // rclone prefers this variable to its default location, so an inherited value would otherwise
    // win over the configuration written into the private home.
    env.insert(QStringLiteral("RCLONE_CONFIG"), home + QStringLiteral("/.config/rclone/rclone.conf"));
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("KESTRUNE_BENCH_DISPLAY"));
    // Without a given authority file, an inherited XAUTHORITY stays as it is.
    if (const QString xauth = qEnvironmentVariable("KESTRUNE_BENCH_XAUTHORITY"); !xauth.isEmpty())
        env.insert(QStringLiteral("XAUTHORITY"), xauth);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // launch() finds its two moments by searching standard error for the startup lines this turns
    // on.
    env.insert(QStringLiteral("KESTRUNE_TRACE_STARTUP"), QStringLiteral("1"));
    env.insert(QStringLiteral("KESTRUNE_NO_DIALOGS"), QStringLiteral("1"));
    return env;
}

// One launch: until the remote list is filled, then SIGTERM and the end.
Launch launch(const QString& executable, const QString& home) {
    QProcess p;
    p.setProcessEnvironment(environmentFor(home));
    // Nothing here reads standard output, so it is discarded rather than collected in memory.
    p.setStandardOutputFile(QProcess::nullDevice());
    Launch l;
    QByteArray seen;
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&p, &QProcess::readyReadStandardError, &loop, [&] {
        // Output arrives in arbitrary pieces, so it is gathered and searched as a whole: a mark
        // split over two reads is still found. The text also serves as the failure message.
        seen += p.readAllStandardError();
        if (l.firstFrameMs < 0 && seen.contains("startup: first frame"))
            l.firstFrameMs = clock.elapsed();
        // Only this mark ends the wait. If both marks arrive in one read, both get practically the
        // same time.
        if (l.remotesMs < 0 && seen.contains("startup: remotes filled")) {
            l.remotesMs = clock.elapsed();
            loop.quit();
        }
    });
    // A program that exits early ends the wait too, and the check for missing times below then
    // reports it.
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    // Started before the process, so the cost of creating it is part of both figures.
    clock.start();
    p.start(executable, {});
    execWithin(loop, "a launch", 60000, &p);
    p.terminate();
    // Waiting for the end keeps this instance from running into the next launch and slowing it.
    finishWithin(p, "the end of a launch", 30000);
    // Either time still at -1 stops the whole benchmark with code 2, so no median is made from a
    // partial launch.
    if (l.firstFrameMs < 0 || l.remotesMs < 0) {
        std::fprintf(stderr, "FAILED: the launch did not reach its first frame and remote list:\n%s\n",
                     seen.constData());
        std::exit(2);
    }
    return l;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("KESTRUNE_BENCH_DISPLAY")) {
        std::fprintf(stderr, "bench_launch: set KESTRUNE_BENCH_DISPLAY to an X display "
                             "(bench/run.sh starts one)\n");
        return 2;
    }
    const QString root = QDir::tempPath() + QStringLiteral("/kestrune-bench-launch");
    // Leftovers of a kept or broken run must go first: QFile::copy refuses to overwrite an
    // existing file, and cp would put Resources inside an existing folder of that name.
    QDir(root).removeRecursively();
    // Symbolic links are resolved, so the floor gets a copy of the program file itself and the
    // resources are looked up beside its real location.
    const QString realExe = QFileInfo(QStringLiteral(KESTRUNE_EXECUTABLE)).canonicalFilePath();
    const QString resources = QFileInfo(realExe).absolutePath() + QStringLiteral("/../Resources");
    const QString rclone = QFileInfo(resources + QStringLiteral("/rclone")).canonicalFilePath();
    const QString restic = QFileInfo(resources + QStringLiteral("/restic")).canonicalFilePath();

    // Two homes alike: two alias remotes over local folders.
    const QString realHome = root + QStringLiteral("/home-real");
    const QString floorHome = root + QStringLiteral("/home-floor");
    // Both homes name the same two target folders under the root. Making those folders again in
    // the second pass does no harm, as mkpath succeeds on an existing path.
    for (const QString& home : {realHome, floorHome}) {
        QDir().mkpath(home + QStringLiteral("/Documents/Kestrune"));
        QDir().mkpath(root + QStringLiteral("/ann"));
        QDir().mkpath(root + QStringLiteral("/vault"));
        if (!writeFile(home + QStringLiteral("/.config/rclone/rclone.conf"),
                       QStringLiteral("[ann.box]\ntype = alias\nremote = %1/ann\n\n"
                                      "[vault]\ntype = alias\nremote = %1/vault\n")
                           .arg(root)
                           .toUtf8()))
            return 1;
    }

    // The floor's bundle: the same program and resources; tools that print
    // what the real ones print, at once.
    const QString floorBundle = root + QStringLiteral("/Floor.app/Contents");
    // Keeps the layout of MacOS next to Resources, the same relation by which this benchmark finds
    // the real tools.
    const QString floorExe = floorBundle + QStringLiteral("/MacOS/kestrune");
    QDir().mkpath(floorBundle + QStringLiteral("/MacOS"));
    if (!QFile::copy(realExe, floorExe))
        return 1;
    QFile::setPermissions(floorExe, QFile::ReadOwner | QFile::ExeOwner);
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), resources,
                                                 floorBundle + QStringLiteral("/Resources")}) != 0)
        return 1;
    // The answers are recorded with the floor's home, so the configuration path that `config file`
    // prints is the one floor launches use.
    const QProcessEnvironment floorEnv = environmentFor(floorHome);
    const QString answers = root + QStringLiteral("/answers");
    const QString rcloneVersion = run(rclone, {QStringLiteral("version")}, floorEnv);
    const QString resticVersion = run(restic, {QStringLiteral("version")}, floorEnv);
    const QString configFile = run(rclone, {QStringLiteral("config"), QStringLiteral("file")}, floorEnv);
    const QString dump = run(rclone, {QStringLiteral("config"), QStringLiteral("dump")}, floorEnv);
    if (!writeFile(answers + QStringLiteral("/rclone-version"), rcloneVersion.toUtf8()) ||
        !writeFile(answers + QStringLiteral("/restic-version"), resticVersion.toUtf8()) ||
        !writeFile(answers + QStringLiteral("/config-file"), configFile.toUtf8()) ||
        !writeFile(answers + QStringLiteral("/config-dump"), dump.toUtf8()))
        return 1;
    // The template is filled in two steps: the inner text gets the answers folder first, then
    // takes the place of %1 here. A call matching no branch prints nothing and exits with 0.
    const QString stand = QStringLiteral("#!/bin/sh\ncase \"$1 $2\" in\n%1esac\n");
    // A bare `version` leaves $2 empty, so the tested text is "version " with a trailing space,
    // and the star also lets further arguments through. exec replaces the shell with cat, which
    // saves a process per call.
    const QString rcloneScript =
        stand.arg(QStringLiteral("\"version \"*) exec cat '%1/rclone-version' ;;\n"
                                 "\"config file\") exec cat '%1/config-file' ;;\n"
                                 "\"config dump\") exec cat '%1/config-dump' ;;\n")
                      .arg(answers));
    const QString resticScript =
        stand.arg(QStringLiteral("\"version \"*) exec cat '%1/restic-version' ;;\n").arg(answers));
    // cp -a keeps symbolic links as links. Removing the entries first means that writing the
    // scripts makes new files instead of following a link and overwriting the real tool.
    QFile::remove(floorBundle + QStringLiteral("/Resources/rclone"));
    QFile::remove(floorBundle + QStringLiteral("/Resources/restic"));
    if (!writeFile(floorBundle + QStringLiteral("/Resources/rclone"), rcloneScript.toUtf8(), true) ||
        !writeFile(floorBundle + QStringLiteral("/Resources/restic"), resticScript.toUtf8(), true))
        return 1;

    // The first launches of each fill the page cache and the kept versions.
    std::vector<qint64> realFrame, floorFrame, realRemotes, floorRemotes;
    // Real and floor launches alternate, so a slow drift in the machine's load falls on both sides
    // alike.
    for (int round = 0; round < kWarmUp + kRounds; ++round) {
        const Launch real = launch(realExe, realHome);
        const Launch floor = launch(floorExe, floorHome);
        if (round < kWarmUp)
            continue;
        realFrame.push_back(real.firstFrameMs);
        floorFrame.push_back(floor.firstFrameMs);
        realRemotes.push_back(real.remotesMs);
        floorRemotes.push_back(floor.remotesMs);
    }
    // Each median is taken on its own, so the first frame and the remote list may come from
    // different rounds.
    const qint64 frame = median(realFrame), frameFloor = median(floorFrame);
    const qint64 remotes = median(realRemotes), remotesFloor = median(floorRemotes);
    std::printf("launch: %d warm launches each, interleaved, two alias remotes\n", kRounds);
    // The floor is raised to at least 1 ms so the ratio never divides by zero. The goals are only
    // printed: missing them does not change the exit code.
    std::printf("launch to first frame: median %lld ms, floor (tools answered at once) %lld ms, "
                "ratio %.2f (goal: at most 300 ms and 1.30)\n",
                static_cast<long long>(frame), static_cast<long long>(frameFloor),
                double(frame) / double(qMax<qint64>(1, frameFloor)));
    std::printf("launch to remote list filled: median %lld ms, floor %lld ms, ratio %.2f\n",
                static_cast<long long>(remotes), static_cast<long long>(remotesFloor),
                double(remotes) / double(qMax<qint64>(1, remotesFloor)));
    std::fflush(stdout);
    // A value set but empty counts as unset here, and the folder is removed.
    if (qEnvironmentVariableIsEmpty("KESTRUNE_BENCH_KEEP"))
        QDir(root).removeRecursively();
    return 0;
}
