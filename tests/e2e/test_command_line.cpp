// The command line, read before any window exists: --version and --help
// answer with no display, a wrong option is said on standard error.
#include "app/command_line.h"
#include "version/app_version.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct Answer {
    // The exit code, or -1 after a crash or a kill. No test here expects -1, so a crash never
    // passes for an answer.
    int status = -1;
    QString out, err;
};

// The assembled program with no display at all and no HOME.
Answer run(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a value such as "offscreen" would let a window start with no
    // display and hide that one was needed.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME"})
        env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(KESTRUNE_EXECUTABLE, args);
    // A run still going after 20 s fails the test here but does not stop it, and QProcess's
    // destructor then kills the program.
    EXPECT_TRUE(p.waitForFinished(20000)) << args.join(' ').toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace

TEST(CommandLine, VersionAndHelpNeedNoDisplay) {
    // Takes "Kestrune 0.1.0" as well as "Kestrune 0.1.0-12-gabc1234-dirty", each with exactly one
    // line end.
    const QRegularExpression version("^Kestrune \\d+\\.\\d+\\.\\d+(-\\d+-g[0-9a-f]+)?(-dirty)?\n$");
    for (const char* option : {"--version", "-v"}) {
        const Answer a = run({option});
        EXPECT_EQ(a.status, 0) << a.err.toStdString();
        // The test has appVersion() built in, so both must come from the same build. The pattern
        // below catches text that agrees on both sides but is malformed, such as an empty version.
        EXPECT_EQ(a.out, "Kestrune " + appVersion() + "\n");
        EXPECT_TRUE(version.match(a.out).hasMatch()) << a.out.toStdString();
        EXPECT_EQ(a.err, "");
    }
    for (const char* option : {"--help", "-h"}) {
        const Answer a = run({option});
        EXPECT_EQ(a.status, 0) << a.err.toStdString();
        for (const char* says : {"Usage:", "--version", "--help", "--run-plan <id>", "rclone"})
            EXPECT_TRUE(a.out.contains(says)) << says << " in\n" << a.out.toStdString();
        // The window toolkit's own options work but are not offered.
        EXPECT_FALSE(a.out.contains("stylesheet")) << a.out.toStdString();
        EXPECT_EQ(a.err, "");
    }
}

TEST(CommandLine, AWrongCommandLineIsSaidOnStandardErrorWithStatus2) {
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"--version=3"}, "version"},
        {{"somewhere"}, "unexpected argument 'somewhere'"},
    };
    for (const auto& c : cases) {
        const Answer a = run(c.args);
        EXPECT_EQ(a.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(a.err.contains(c.says)) << a.err.toStdString();
        EXPECT_TRUE(a.err.contains("--help")) << a.err.toStdString();
        // Nothing goes to standard output, so a script that reads it never takes an error for an
        // answer.
        EXPECT_EQ(a.out, "");
    }
}

// What each command line starts, read in-process.
TEST(CommandLine, EachCommandLineStartsWhatItAsksFor) {
    using A = CommandLine::Action;
    // The toolkit's options must be passed over together with their values: in "-style fusion
    // --run-plan p-3", "fusion" must not count as an unexpected argument, nor hide the plan that
    // follows.
    const struct {
        QStringList args;
        A action;
        const char* planId;
    } cases[] = {
        {{}, A::Window, ""},
        {{"-style", "fusion"}, A::Window, ""},
        {{"-platform", "offscreen", "-reverse"}, A::Window, ""},
        {{"-session", "1234"}, A::Window, ""},
        {{"--run-plan", "p-1"}, A::RunPlan, "p-1"},
        {{"--run-plan=p-2"}, A::RunPlan, "p-2"},
        {{"-style", "fusion", "--run-plan", "p-3"}, A::RunPlan, "p-3"},
        // The plan run itself says the id is missing, with its own status.
        {{"--run-plan"}, A::RunPlan, ""},
        {{"--run-plan="}, A::RunPlan, ""},
        {{"--help", "--run-plan", "p"}, A::Help, ""},
        {{"--unknown", "--run-plan", "p"}, A::Wrong, ""},
    };
    for (const auto& c : cases) {
        // The program's name goes first, as in argv.
        const CommandLine line = readCommandLine(QStringList{"kestrune"} + c.args);
        EXPECT_EQ(line.action, c.action) << c.args.join(' ').toStdString();
        // Compared for every action: after --help or an unknown option the id stays empty,
        // although "p" follows --run-plan.
        EXPECT_EQ(line.planId, c.planId) << c.args.join(' ').toStdString();
    }
}
