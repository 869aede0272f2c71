/*
 * Feeds cleanToolLines the error output of rclone and restic, as plain log lines, JSON lines or a
 * mix of both, and compares the whole text it returns with what a user should see.
 */
#include "utils/tool_text.h"

#include <gtest/gtest.h>

namespace {

// What rclone and restic really write on standard error when they fail (the
// paths are a test machine's), and what of it is worth showing behind
// "Details".
TEST(CleanToolLines, KeepsTheToolsWordsAndDropsTheirNoise) {
    // Each row is one complete run's output, because some rules need more than a single line. In
    // the first row the "Local file system" line comes twice and is shown once, while "Attempt
    // 1/3" and "Attempt 2/3" differ and both stay. A "Usage:" line drops itself and all that
    // follows. Three line ends in a row shrink to one blank line, and blank lines at the end go.
    const struct {
        const char* what;
        // Inside the raw literals \n is two characters, a JSON escape that becomes a line break
        // only once the message is decoded. The separate "\n" literals are the real line ends
        // between log lines. Moving one into the other would change what is tested.
        QString stderrText;
        // What stays depends on the kind of line. JSON errors and warnings become "object:
        // message", or the message alone when there is no object; info and status lines vanish, as
        // does a plain NOTICE. The "Fatal: " tag is removed but "Error: " is kept. A plain line
        // without a level, such as "Failed to copy", loses only its time stamp. Where nothing is
        // worth showing, the result is empty.
        QString shown;
    } cases[] = {
        {"rclone, plain log: stamps and level tags go, each attempt's line once",
         "2026/12/15 03:39:02 ERROR : Local file system at /home/ann/nosuchsrc: error reading "
         "source root directory: directory not found\n"
         "2026/12/15 03:39:02 ERROR : Attempt 1/3 failed with 1 errors and: directory not found\n"
         "2026/12/15 03:39:02 ERROR : Local file system at /home/ann/nosuchsrc: error reading "
         "source root directory: directory not found\n"
         "2026/12/15 03:39:02 ERROR : Attempt 2/3 failed with 1 errors and: directory not found\n"
         "2026/12/15 03:39:02 Failed to copy: directory not found\n",
         "Local file system at /home/ann/nosuchsrc: error reading source root directory: "
         "directory not found\n"
         "Attempt 1/3 failed with 1 errors and: directory not found\n"
         "Attempt 2/3 failed with 1 errors and: directory not found\n"
         "Failed to copy: directory not found"},
        {"rclone, JSON log: the message with its object; info lines and time stamps go",
         R"({"level":"error","msg":"error reading source root directory: directory not found","object":"Local file system at /home/ann/nosuchsrc","objectType":"*local.Fs","source":"march/march.go:413","time":"2026-12-15T03:39:02.090553+00:00"})"
         "\n"
         R"({"level":"warning","msg":"Can't follow symlink without -L/--copy-links","object":"link.txt","objectType":"*local.Object","source":"local/local.go:1006","time":"2026-12-15T03:41:06.68169+00:00"})"
         "\n"
         R"({"level":"info","msg":"\nTransferred:   \t  0 B / 0 B, -, 0 B/s, ETA -\nErrors:  1\n","source":"accounting/stats.go:549","time":"2026-12-15T03:39:02.092+00:00"})"
         "\n",
         "Local file system at /home/ann/nosuchsrc: error reading source root directory: "
         "directory not found\n"
         "link.txt: Can't follow symlink without -L/--copy-links"},
        {"rclone, usage text after the error is cut off",
         "Error: couldn't find backend for type \"nosuchtype\"\nUsage:\n  rclone config create "
         "name type [key value]* [flags]\n\nFlags:\n      --all   Ask the full set\n",
         "Error: couldn't find backend for type \"nosuchtype\""},
        {"rclone, a notice alone leaves nothing",
         "2026/12/15 03:37:39 NOTICE: Config file \"/home/ann/rclone.conf\" not found - using "
         "defaults\n",
         ""},
        {"restic, plain: the Fatal tag goes, its words and the location stay",
         "Fatal: repository does not exist: unable to open config file: stat "
         "/home/ann/norepo/config: no such file or directory\n"
         "Is there a repository at the following location?\n/home/ann/norepo\n",
         "repository does not exist: unable to open config file: stat /home/ann/norepo/config: "
         "no such file or directory\n"
         "Is there a repository at the following location?\n/home/ann/norepo"},
        {"restic, JSON exit error: its message, line by line",
         R"({"message_type":"exit_error","code":10,"message":"Fatal: repository does not exist: unable to open config file: stat /home/ann/norepo/config: no such file or directory\nIs there a repository at the following location?\n/home/ann/norepo"})"
         "\n",
         "repository does not exist: unable to open config file: stat /home/ann/norepo/config: "
         "no such file or directory\n"
         "Is there a repository at the following location?\n/home/ann/norepo"},
        {"restic relaying rclone: the relay's prefix and rclone's stamp go",
         "rclone: 2026/12/15 03:40:53 Failed to create file system for \"nosuchremote:/x\": "
         "didn't find section in config file\n"
         R"({"message_type":"exit_error","code":1,"message":"Fatal: unable to open repository at rclone:nosuchremote:/x: error talking HTTP to rclone: exit status 1"})"
         "\n",
         "Failed to create file system for \"nosuchremote:/x\": didn't find section in config "
         "file\n"
         "unable to open repository at rclone:nosuchremote:/x: error talking HTTP to rclone: exit "
         "status 1"},
        {"restic, a line that is no log at all stays as it is",
         "Ignoring \"deadbeef\": no matching ID found for prefix \"deadbeef\"\n",
         "Ignoring \"deadbeef\": no matching ID found for prefix \"deadbeef\""},
        {"restic, progress lines say nothing of a failure; its warning stays",
         R"({"message_type":"status","percent_done":1,"total_files":2,"files_done":2})"
         "\n/home/ann/bk/nonexistent does not exist, skipping\n",
         "/home/ann/bk/nonexistent does not exist, skipping"},
        {"Windows line ends and blank runs are tidied",
         "first\r\n\r\n\r\nsecond\r\n\r\n", "first\n\nsecond"},
    };
    for (const auto& c : cases) {
        // The row's description is printed with a failure, which is the only way to tell the rows
        // apart in this loop.
        SCOPED_TRACE(c.what);
        const QString shown = cleanToolLines(c.stderrText);
        // Compares the full text, so the order of lines and the missing line end after the last
        // one are checked as well. As std::string, a mismatch is printed readably.
        EXPECT_EQ(shown.toStdString(), c.shown.toStdString());
    }
}

} // namespace
