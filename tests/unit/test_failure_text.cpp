// How a failed tool run is worded: the start error, else what the tool said,
// else how it ended. The tools' own readers are the ones the program uses.

#include "core/kestrune_core.h"
#include "core/process.h"
#include "model/cloud_task.h"

#include <gtest/gtest.h>

namespace {

// A run that got as far as an exit code; startError keeps its default, so the wording has to come
// from the tool's text or the code. A negative code stands for a signal: -9 is worded as signal 9.
ProcessResult ran(int exitCode, const QString& standardError = {}) {
    ProcessResult r;
    r.exitCode = exitCode;
    r.stderrText = standardError;
    return r;
}

// The exit code is -1 as there was no run to give one, so the start error has to be looked at
// before it.
ProcessResult notStarted(const QString& why, const QString& standardError = {}) {
    ProcessResult r = ran(-1, standardError);
    r.startError = why;
    return r;
}

} // namespace

TEST(FailureText, StartErrorThenToolTextThenHowItEnded) {
    using Reader = std::function<QString(const QString&)>;
    const Reader rclone = KestruneCore::rcloneErrorText;
    const Reader restic = KestruneCore::resticErrorText;
    const QString cannot = "Cannot start restic (/nowhere/restic): No such file or directory";
    struct Case {
        const char* what;
        ProcessResult run;
        // Names the tool in the fallback wording, as in "rclone ended with code 3"; a text that
        // was found is expected without it.
        QString tool;
        Reader reader;
        QString expected;
    };
    // A reader that finds nothing, as with the status line, leads on to the exit code. The line
    // break inside restic's message and the time stamp before rclone's ERROR are gone from the
    // expected text. The nullptr row makes an empty std::function, which must be tested before it
    // is called.
    const Case cases[] = {
        {"a start error wins, even over text on standard error",
         notStarted(cannot, "Fatal: something"), "restic", restic, cannot},
        {"restic's exit_error line",
         ran(12, "{\"message_type\":\"exit_error\",\"code\":12,\"message\":\"Fatal: wrong "
                 "password or no key found\\n\"}\n"),
         "restic", restic, "Fatal: wrong password or no key found"},
        {"restic's last plain line", ran(1, "reading a\nFatal: unable to open config file\n"),
         "restic", restic, "Fatal: unable to open config file"},
        {"rclone's error without its time stamp",
         ran(3, "2026/12/15 09:43:52 ERROR : x: directory not found\n"), "rclone", rclone,
         "ERROR : x: directory not found"},
        {"a silent tool: its exit code", ran(3), "rclone", rclone, "rclone ended with code 3"},
        {"only JSON that is no error", ran(1, "{\"message_type\":\"status\"}\n"), "restic", restic,
         "restic ended with code 1"},
        {"killed", ran(-9), "restic", restic, "restic was stopped by signal 9"},
        {"stopped by a cancel", ran(kCancelledExitCode), "rclone", rclone,
         "rclone was stopped by signal 15"},
        {"a reader of the tool's log, not of standard error",
         ran(1, "ignored"), "rclone", [](const QString&) { return QString("from the log"); },
         "from the log"},
        {"no reader", ran(2, "ignored"), "rclone", nullptr, "rclone ended with code 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureText(c.run, c.tool, c.reader), c.expected);
    }
}
