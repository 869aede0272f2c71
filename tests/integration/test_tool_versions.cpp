#include "await.h"
#include "core/tool_versions.h"
#include "test_env.h"

#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The callback stores the answer before it calls done(), so the value is complete when the wait
// ends.
ToolVersionAnswer ask(const QString& tool) {
    QObject context;
    ToolVersionAnswer answer;
    EXPECT_TRUE(awaitDone([&](auto done) {
        ToolVersions::ask(tool, &context, [&, done](const ToolVersionAnswer& a) {
            answer = a;
            done();
        });
    }));
    return answer;
}

void writeScript(const QString& path, const QByteArray& body) {
    TestEnv::writeExecutable(path, "#!/bin/sh\n" + body);
}

// The path is set through static functions and would outlast a test, so the destructor replaces
// it. Declared after env, this object goes first, while env still exists.
struct CacheFile {
    explicit CacheFile(const QString& path) { ToolVersions::setCacheFile(path); }
    ~CacheFile() { ToolVersions::setCacheFile({}); }
};

} // namespace

// A launch with the same binaries asks neither tool; any change to the
// binary (rewritten, touched, replaced by a copy) asks again, and so does a
// file that does not read.
TEST(ToolVersions, KeptPerBinaryAndAskedAgainWhenItChanges) {
    TestEnv env;
    const QString cache = env.home() + "/.config/Kestrune/tool-versions.json";
    CacheFile kept(cache);
    const QString restic = env.makeDir("bin") + "/restic";
    ASSERT_TRUE(QFile::copy(TestEnv::resourcesDir() + "/restic", restic));

    ToolVersionAnswer first = ask(restic);
    EXPECT_FALSE(first.fromCache);
    EXPECT_TRUE(first.problem.isEmpty()) << first.problem.toStdString();
    EXPECT_TRUE(first.line.startsWith("restic 0.")) << first.line.toStdString();
    ASSERT_TRUE(QFile::exists(cache));

    ToolVersionAnswer again = ask(restic);
    EXPECT_TRUE(again.fromCache);
    EXPECT_EQ(again.line, first.line);
    EXPECT_EQ(ToolVersions::known(restic)->line, first.line);

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"its time changed (an upgrade in place)",
         [&] {
             // Set by name: a binary that has just run may not be opened
             // for writing (ETXTBSY on some kernels for a while after exit).
             const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(restic).constData(), times, 0), 0)
                 << std::strerror(errno);
         }},
        {"replaced by a copy of the same size",
         [&] {
             ASSERT_TRUE(QFile::copy(restic, restic + ".new"));
             QFile::remove(restic);
             ASSERT_TRUE(QFile::rename(restic + ".new", restic));
         }},
        {"the file of kept answers is damaged",
         [&] { TestEnv::writeFile(cache, "{\"tools\": [1, "); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.make());
        const ToolVersionAnswer asked = ask(restic);
        EXPECT_FALSE(asked.fromCache);
        EXPECT_EQ(asked.line, first.line);
        EXPECT_TRUE(ask(restic).fromCache);
    }
}

// A tool that fails or says nothing is never kept: the next launch asks it
// again, and its reason is said in words.
TEST(ToolVersions, AFailedAnswerIsNotKept) {
    TestEnv env;
    CacheFile kept(env.home() + "/.config/Kestrune/tool-versions.json");
    const QString dir = env.makeDir("bin");
    struct Case {
        const char* name;
        QByteArray body;
        QString said;
    };
    const Case cases[] = {
        {"exits with an error", "echo 'cannot execute binary file' >&2\nexit 126\n",
         "exit status 126"},
        {"prints nothing", "exit 0\n", "version failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers into cases, so the difference is its index: tool-0, then tool-1.
        const QString tool = dir + "/tool-" + QString::number(&c - cases);
        writeScript(tool, c.body);
        // The second round would report fromCache if the first had kept its failure.
        for (int launch = 0; launch < 2; ++launch) {
            const ToolVersionAnswer a = ask(tool);
            EXPECT_FALSE(a.fromCache);
            EXPECT_TRUE(a.line.isEmpty());
            EXPECT_TRUE(a.problem.contains(c.said)) << a.problem.toStdString();
        }
        EXPECT_FALSE(ToolVersions::known(tool));
    }
    const ToolVersionAnswer missing = ask(dir + "/nothing-here");
    EXPECT_FALSE(missing.problem.isEmpty());
}
