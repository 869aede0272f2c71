/*
 * Starts real shells, rclone and restic as child processes and checks how they begin, what
 * environment and input they get, and that stopping them leaves nothing running. Answers come
 * through callbacks on the event loop, so a test starts a run, spins the loop until a flag or
 * result is set, and only then looks at process ids and exit codes. Process ids are collected
 * before a stop, because afterwards the run may no longer be there to ask. The tests that hang
 * tools on a frozen server also rely on g_server, which must be set before ownTools is used to
 * wait for an empty list.
 */
#include "await.h"
#include "core/kestrune_core.h"
#include "keychain/credential_store.h"
#include "process_watch.h"
#include "rclone_server.h"
#include "records.h"
#include "restic_repo.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// The inherited-files test creates its repository with this password, then expects restic to
// accept it and to refuse a different one.
const QString kPassword = QStringLiteral("typed-by-the-user-81");

Repository makeRepo(const QString& path) {
    return testRepository(path, kPassword);
}

// Turns the callback interface into a blocking call by spinning the event loop until the run has
// ended. If the wait fails, the expectation is recorded but the caller still gets a result, so
// callers check it themselves.
ProcessResult run(const QString& program, const QStringList& args, const EnvAdditions& env = {}) {
    ProcessResult result;
    EXPECT_TRUE(awaitDone([&](auto done) {
        runToCompletion(
            program, args, nullptr,
            [&, done](const ProcessResult& r) {
                result = r;
                done();
            },
            env);
    }));
    return result;
}

// The tools this test process runs, but for the test's own server.
qint64 g_server = 0;
QList<qint64> ownTools() {
    QList<qint64> tools;
    for (qint64 pid : toolsBelow(::getpid())) {
        // The server is a child of this process too. If it or its descendants were counted, the
        // list could not become empty while the server is up, and waiting for that would time out.
        if (pid != g_server && !descendantsOf(g_server).contains(pid))
            tools << pid;
    }
    return tools;
}

} // namespace

TEST(ToolRun, AStartFailureIsAValueThatArrivesAfterStartReturns) {
    bool ended = false;
    ProcessResult result;
    ToolHandlers handlers;
    handlers.ended = [&](const ProcessResult& r) {
        ended = true;
        result = r;
    };
    ToolRun::start(ToolCommand("/nonexistent/Kestrune.app/rclone", {"version"}), nullptr, handlers);
    // The event loop has not run since start() returned, so a flag set here could only come from a
    // handler called inside it. The spin below is what lets the failure arrive.
    EXPECT_FALSE(ended) << "answered from inside start()";
    ASSERT_TRUE(spinUntil([&] { return ended; }, 10000));
    EXPECT_FALSE(result.started());
    EXPECT_TRUE(result.startError.contains("no such file")) << result.startError.toStdString();
    EXPECT_TRUE(result.startError.contains("/nonexistent/Kestrune.app/rclone"));
}

TEST(ToolRun, ChildrenNeitherSeeInheritedResticFilesNorWaitForAPassword) {
    ScopedEnvVar passwordFile("RESTIC_PASSWORD_FILE", "/tmp/elsewhere-password");
    ScopedEnvVar passwordCommand("RESTIC_PASSWORD_COMMAND", "echo elsewhere");
    ScopedEnvVar repositoryFile("RESTIC_REPOSITORY_FILE", "/tmp/elsewhere-repository");
    ScopedEnvVar unrelated("KESTRUNE_UNRELATED", "kept");
    // The shell prints six fields separated by bars. In the expected "|||false|kept|ours" the
    // three inherited restic variables are empty, RCLONE_ASK_PASSWORD is "false" although this
    // test never sets it, the unrelated variable passes through, and the password comes from the
    // additions given to the run.
    const ProcessResult r = run(
        "/bin/sh",
        {"-c", "printf '%s|%s|%s|%s|%s|%s' \"$RESTIC_PASSWORD_FILE\" \"$RESTIC_PASSWORD_COMMAND\" "
               "\"$RESTIC_REPOSITORY_FILE\" \"$RCLONE_ASK_PASSWORD\" \"$KESTRUNE_UNRELATED\" "
               "\"$RESTIC_PASSWORD\""},
        {{"RESTIC_PASSWORD", "ours"}});
    ASSERT_TRUE(r.ok()) << r.startError.toStdString() << r.stderrText.toStdString();
    EXPECT_EQ(r.stdoutText, "|||false|kept|ours");
}

TEST(ToolRun, StandardInputIsNeverTheProgramsOwn) {
    // Our own standard input is a pipe nobody writes to or closes: a child
    // that inherited it would wait forever.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Keeps a copy of the real standard input, so that it can be put back for the tests that
    // follow in this process.
    const int saved = ::dup(0);
    ::dup2(fds[0], 0);
    // cat ends only at end of file. The write end of the pipe has to stay open until this returns:
    // closing it earlier would give even an inherited pipe an end of file, and the check would
    // prove nothing.
    const ProcessResult r = run("/bin/cat", {});
    ::dup2(saved, 0);
    ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.stdoutText, "");

    // Input that is given reaches the child, then end of file.
    ProcessResult fed;
    ASSERT_TRUE(awaitDone([&](auto done) {
        runToCompletion(
            "/bin/cat", {}, nullptr,
            [&, done](const ProcessResult& x) {
                fed = x;
                done();
            },
            {}, QByteArray("secret\n"));
    }));
    EXPECT_EQ(fed.stdoutText, "secret\n");
}

TEST(ToolRun, TerminateEndsTheToolAndWhatItStarted) {
    QString output;
    bool ended = false;
    ProcessResult result;
    ToolHandlers handlers;
    handlers.output = [&](const QString& piece) { output += piece; };
    handlers.ended = [&](const ProcessResult& r) {
        result = r;
        ended = true;
    };
    // The shell puts sleep in the background, prints its process id through $! and stays alive in
    // wait, so there are two generations to end.
    QPointer<ToolRun> tool = ToolRun::start(
        ToolCommand("/bin/sh", {"-c", "sleep 60 & echo $!; wait"}), nullptr, handlers);
    // Output may arrive in pieces. Waiting for the newline makes sure the whole number is there:
    // "123" out of "12345\n" would parse as a different process.
    ASSERT_TRUE(spinUntil([&] { return output.contains('\n'); }, 10000));
    const qint64 grandchild = output.trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(tool);
    const qint64 child = tool->processId();
    tool->terminate();
    ASSERT_TRUE(spinUntil([&] { return ended; }, 10000));
    // A death by signal is reported as the negative signal number, so SIGTERM, 15 on Linux, gives
    // -15.
    EXPECT_EQ(result.exitCode, -SIGTERM);
    EXPECT_TRUE(processGone(child));
    // The ending reported above is that of the shell alone, so the shell must be gone at once,
    // while its child is given up to 5 seconds to disappear.
    EXPECT_TRUE(spinUntil([&] { return processGone(grandchild); }, 5000))
        << "the tool's own child outlived it";
}

// Every way a run is stopped ends with the child gone: a tool deaf to the
// signal gets SIGKILL once the grace period is over, never before.
TEST(ToolRun, EveryStopEndsEvenAToolThatIgnoresIt) {
    // A signal ignored with an empty trap stays ignored across exec, so the sleep is as deaf as
    // the shell was. exec also keeps the process id, so the id read later is that of the sleep
    // itself.
    const QString deaf = "trap '' TERM INT; echo ready; exec sleep 60";
    const QString plain = "echo ready; exec sleep 60";
    struct Case {
        const char* name;
        QString script;
        std::optional<int> timeLimitMs;
        std::function<void(ToolRun&)> stop; // none: the time limit stops it
        int exitCode;
        // Bounds on the measured time until the ending. They count from the stop call where there
        // is one, otherwise from just before the start. An interrupt with 500 ms against a deaf
        // tool must take at least 500 + grace, since both waits have to pass before SIGKILL.
        int atLeastMs, atMostMs;
        bool timedOut;
    };
    const int grace = ToolRun::kKillAfterMs;
    const Case cases[] = {
        {"terminate", plain, {}, [](ToolRun& t) { t.terminate(); }, -SIGTERM, 0, 2000, false},
        {"terminate, SIGTERM ignored",
         deaf,
         {},
         [](ToolRun& t) { t.terminate(); },
         -SIGKILL,
         grace,
         grace + 3000,
         false},
        {"interrupt, SIGINT and SIGTERM ignored",
         deaf,
         {},
         [](ToolRun& t) { t.interrupt(500); },
         -SIGKILL,
         500 + grace,
         500 + grace + 3000,
         false},
        {"time limit", plain, 500, {}, -SIGTERM, 500, 3000, true},
        {"time limit, SIGTERM ignored",
         deaf,
         500,
         {},
         -SIGKILL,
         500 + grace,
         500 + grace + 3000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        std::optional<ProcessResult> result;
        ToolHandlers handlers;
        handlers.output = [&](const QString& piece) { output += piece; };
        handlers.ended = [&](const ProcessResult& r) { result = r; };
        ToolCommand command("/bin/sh", {"-c", c.script});
        if (c.timeLimitMs)
            command.withTimeLimit(*c.timeLimitMs);
        QElapsedTimer clock;
        // Started before the tool, so a 500 ms time limit cannot appear to run out early. Cases
        // with a stop function restart it below, which leaves the shell's start-up out of their
        // figures.
        clock.start();
        QPointer<ToolRun> tool = ToolRun::start(command, nullptr, handlers);
        // "ready" is printed after the trap is set. A signal sent sooner could end the deaf script
        // with SIGTERM and spoil the case.
        ASSERT_TRUE(spinUntil([&] { return output.contains("ready"); }, 10000));
        const qint64 pid = tool->processId();
        if (c.stop) {
            clock.restart();
            c.stop(*tool);
        }
        // Waits 5 seconds beyond the upper bound, so a run that ends late is reported with its
        // elapsed time by the check below and not just as a failed wait.
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, c.atMostMs + 5000));
        EXPECT_GE(clock.elapsed(), c.atLeastMs);
        EXPECT_LE(clock.elapsed(), c.atMostMs);
        EXPECT_EQ(result->exitCode, c.exitCode);
        EXPECT_EQ(result->timedOut, c.timedOut);
        EXPECT_TRUE(processGone(pid));
    }
}

TEST(ToolRun, TerminateAllEndsEveryChildEvenOneThatIgnoresSigterm) {
    int endings = 0;
    QString output;
    ToolHandlers handlers;
    handlers.ended = [&](const ProcessResult&) { ++endings; };
    // The copy keeps the ended handler, so both runs count into the same variable; only the deaf
    // one also collects output.
    ToolHandlers deafHandlers = handlers;
    deafHandlers.output = [&](const QString& piece) { output += piece; };
    QList<QPointer<ToolRun>> runs{
        ToolRun::start(ToolCommand("/bin/sleep", {"60"}), nullptr, handlers),
        ToolRun::start(ToolCommand("/bin/sh", {"-c", "trap '' TERM; echo ready; sleep 60"}),
                       nullptr, deafHandlers)};
    // The second one says "ready" once its trap is set: only SIGKILL ends it.
    ASSERT_TRUE(spinUntil([&] { return output.contains("ready"); }, 10000));
    ASSERT_EQ(ToolRun::livingProcessIds().size(), 2);
    // Copied before the stop, because the list of living processes would no longer name them
    // afterwards.
    const QList<qint64> pids = ToolRun::livingProcessIds();
    ToolRun::terminateAll(500);
    for (qint64 pid : pids)
        EXPECT_TRUE(spinUntil([&] { return processGone(pid); }, 5000)) << pid;
    // The condition is never true, so this simply runs the event loop for 200 ms and gives a late
    // handler its chance to be counted.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(endings, 0) << "a handler ran while the program was on its way out";
}

// Each operation starts a real tool that hangs on a frozen server; its
// context is destroyed while the tool runs. The callback must never run, and
// no tool may be left.
TEST(ToolRun, AnOperationWhoseContextIsDestroyedEndsItsToolAndStaysSilent) {
    TestEnv env;
    const QString served = env.makeDir("served");
    RcloneServer server("webdav", served, "ann", "pw");
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();
    g_server = server.pid();
    rcloneOk({"config", "create", "dav", "webdav", "url",
              QString("http://127.0.0.1:%1/").arg(server.port()), "vendor", "other", "user", "ann",
              "pass", "pw"});
    // The repository is reached through the dav remote, while its files are copied straight into
    // the served folder on the next line, so setting it up needs no restic run.
    const Repository repo = testRepository("rclone:dav:repo", templatePassword());
    ASSERT_TRUE(copyEmptyRepository(served + "/repo"));
    const QString src = env.makeDir("src");
    TestEnv::writeFile(src + "/a.bin", QByteArray(256 * 1024, 'k'));

    struct Case {
        const char* name;
        std::function<void(QObject* context, bool* called)> start;
    };
    const Case cases[] = {
        {"lsdPath",
         [](QObject* c, bool* called) {
             KestruneCore::lsdPath("dav:", c, [called](const auto&) { *called = true; });
         }},
        {"migrate",
         [&](QObject* c, bool* called) {
             auto task =
                 std::make_shared<CloudTask>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                             src, "dav:/out", 0, 0, QStringList{}, Stats{});
             KestruneCore::migrate(task, c, [called] { *called = true; });
         }},
        {"backup",
         [&](QObject* c, bool* called) {
             auto task = std::make_shared<CloudBackup>("b1", "2024-03-05 08:08", QStringList{src},
                                                       "", repo, ResticProgress{}, 1);
             KestruneCore::backup(task, c, [called] { *called = true; });
         }},
        {"listRepo",
         [&](QObject* c, bool* called) {
             KestruneCore::listRepo(
                 repo, c, [called](const QString&) { *called = true; },
                 [called](const QString&) { *called = true; },
                 [called](const ProcessResult&) { *called = true; });
         }},
    };

    // Frozen only after the set-up and kept so for all the cases: a tool that could finish by
    // itself would make the callback legitimate.
    server.pause();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool called = false;
        auto* context = new QObject;
        c.start(context, &called);
        // A restic on this repository starts an rclone of its own. Waiting until that exists means
        // the context is destroyed with both generations running, not halfway through the start.
        ASSERT_TRUE(spinUntil(
            [] { return !ownTools().isEmpty() && everyResticHasItsRclone(::getpid()); }, 10000));
        const QList<qint64> tools = ownTools();
        delete context;
        EXPECT_TRUE(spinUntil([] { return ownTools().isEmpty(); }, 10000))
            << "left running: " << ownTools().size();
        for (qint64 pid : tools)
            EXPECT_TRUE(processGone(pid)) << pid;
        // A callback that was already queued gets 300 ms to show itself while the flag it writes
        // to is still in scope.
        spinUntil([] { return false; }, 300);
        EXPECT_FALSE(called);
    }
    server.resume();

    // The credential store under the same guard: the answer comes from the
    // Secret Service over D-Bus, so it cannot arrive before the loop runs.
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(awaitDone([&](auto done) {
        CredentialStore::store(uid, "pw", nullptr, [done](const auto& r) {
            EXPECT_TRUE(r.ok()) << r.error.toStdString();
            done();
        });
    }));
    // Held by a shared pointer that the callback copies, so an answer arriving late would still
    // write to living memory.
    auto calls = std::make_shared<int>(0);
    auto* context = new QObject;
    CredentialStore::read(uid, context, [calls](const auto&) { ++*calls; });
    delete context;
    auto control = std::make_shared<int>(0);
    // Issued after the destroyed one and with no context to lose. Its answer shows that the store
    // does respond; without it, a count of zero might only mean that nothing had arrived yet.
    CredentialStore::read(uid, nullptr, [control](const auto&) { ++*control; });
    ASSERT_TRUE(spinUntil([&] { return *control == 1; }, 20000))
        << "the control read never answered";
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(*calls, 0);
    CredentialStore::remove(uid, nullptr, {});
}

TEST(ResticEnvironment, InheritedPasswordAndRepositoryFilesAreNotUsed) {
    TestEnv env;
    const QString other = env.makeDir("other") + "/password";
    TestEnv::writeFile(other, "not-the-users-password\n");
    const QString otherRepo = env.makeDir("other") + "/repository";
    // The other repository is just a folder, and the password file holds a wrong password, so
    // picking up any of these inherited values would make the listing below fail.
    TestEnv::writeFile(otherRepo, (env.makeDir("other-repo") + "\n").toUtf8());
    ScopedEnvVar passwordFile("RESTIC_PASSWORD_FILE", other.toUtf8());
    ScopedEnvVar repositoryFile("RESTIC_REPOSITORY_FILE", otherRepo.toUtf8());
    ScopedEnvVar passwordCommand("RESTIC_PASSWORD_COMMAND", "echo not-the-users-password");

    const Repository repo = makeRepo(env.makeDir("repos") + "/main");
    ASSERT_TRUE(initRepository(repo.path, kPassword));
    ProcessResult listed;
    ASSERT_TRUE(awaitDone([&](auto done) {
        KestruneCore::listRepo(repo, nullptr, {}, {}, [&, done](const ProcessResult& r) {
            listed = r;
            done();
        });
    }));
    EXPECT_EQ(listed.exitCode, 0) << listed.stderrText.toStdString();
    EXPECT_EQ(listed.stdoutText.trimmed(), "[]");

    // The repository opens with the password the user typed, and only with it.
    passwordFile.set(std::nullopt);
    // With the three variables unset, the two runs that follow differ only in the password passed
    // to resticEnvironment.
    repositoryFile.set(std::nullopt);
    passwordCommand.set(std::nullopt);
    const QString restic = TestEnv::resourcesDir() + "/restic";
    EXPECT_EQ(run(restic, {"cat", "config"}, KestruneCore::resticEnvironment(repo.path, kPassword))
                  .exitCode,
              0);
    // The counterpart to the check above: if restic opened the repository with any password, the
    // success there would say nothing.
    EXPECT_NE(run(restic, {"cat", "config"},
                  KestruneCore::resticEnvironment(repo.path, "not-the-users-password"))
                  .exitCode,
              0);
}

TEST(RcloneConfiguration, AnEncryptedOneIsReportedAtOnceNotWaitedOn) {
    TestEnv env;
    // Both variables are removed, since a password or password command from the surrounding
    // environment could unlock the configuration and hide the error under test.
    ScopedEnvVar configPass("RCLONE_CONFIG_PASS", std::nullopt);
    ScopedEnvVar passwordCommand("RCLONE_PASSWORD_COMMAND", std::nullopt);
    // QFile::copy does not overwrite, so an existing configuration has to go first.
    QFile::remove(env.configFile());
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRUNE_FIXTURES_DIR) + "/encrypted-rclone.conf",
                            env.configFile()));

    // Begins as a failure whose text lacks the word "encrypted", so a callback that never ran
    // cannot satisfy the checks below.
    RemoteListResult result = RemoteListResult::failure("not called");
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::listRemotes(nullptr, [&, done](const RemoteListResult& r) {
                result = r;
                done();
            });
        },
        20000))
        << "rclone waited for a password";
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error().contains("encrypted")) << result.error().toStdString();
    EXPECT_TRUE(result.error().contains("RCLONE_CONFIG_PASS")) << result.error().toStdString();

    // With its password supplied, the same configuration lists its remote.
    configPass.set(TestEnv::readFile(QStringLiteral(KESTRUNE_FIXTURES_DIR) +
                                     "/encrypted-rclone.password")
                       .trimmed());
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::listRemotes(nullptr, [&, done](const RemoteListResult& r) {
                result = r;
                done();
            });
        },
        20000));
    EXPECT_EQ(result.error(), "");
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.value().size(), 1);
}
