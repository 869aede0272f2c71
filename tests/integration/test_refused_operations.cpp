// Operations that cannot or must not reach their tool: every one answers,
// on the event loop, with words that say why, and leaves no tool behind.

#include "await.h"
#include "core/kestrune_core.h"
#include "core/transfer_preview.h"
#include "records.h"
#include "test_env.h"

#include <QFile>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kPassword = QStringLiteral("Kestrune-Secret-4711");

// What an operation answered: whether it counts as failed by its own
// measure, and its words.
struct Answer {
    // Set by answerOf when the callback arrives, whatever the operation filled in, so false means
    // that the wait ran out.
    bool answered = false;
    bool failed = false;
    QString error;
    // Last and false by default, so operations that return no run can leave it out of their
    // braces.
    bool handedARun = false; // the call gave back a run to stop
};

// Runs start (which hands its answer to the callback it is given) and waits
// for the answer; an answer from inside start() is a failure of its own.
Answer answerOf(const std::function<void(std::function<void(Answer)>)>& start) {
    // insideStart is true exactly while start runs. A callback in that window turns early on, and
    // the "or" keeps it on even if a second, later callback follows. After 30 seconds without an
    // answer the default one is returned, with answered still false.
    Answer answer;
    bool insideStart = false;
    bool early = false;
    EXPECT_TRUE(awaitDone(
        [&](auto done) {
            insideStart = true;
            start([&, done](Answer a) {
                early = early || insideStart;
                answer = a;
                answer.answered = true;
                done();
            });
            insideStart = false;
        },
        30000));
    EXPECT_FALSE(early) << "answered from inside the call";
    return answer;
}

// For operations that report through their task: only the outcome Failed counts as a failure, so a
// cancelled or otherwise ended task would not pass for one.
Answer taskAnswer(const QString& lastError, TaskOutcome outcome) {
    return {true, outcome == TaskOutcome::Failed, lastError};
}

using Operation = std::function<void(const TestEnv&, std::function<void(Answer)>)>;

// Nothing here initialises the folder, as the operations are expected to fail before restic could
// read it.
Repository repoIn(const TestEnv& env) {
    return testRepository(env.makeDir("repo"), kPassword);
}

std::shared_ptr<CloudRetore> restoreOf(const TestEnv& env, const QString& snapshotId) {
    return std::make_shared<CloudRetore>("2024-03-05 08:08", QStringList{}, "",
                                         env.makeDir("target"), uuid(), snapshotId,
                                         ResticProgress{}, 1);
}

// The operations that take a snapshot id, each with the id it is given.
Operation forgetting(const QString& id) {
    // The id is captured by value because the returned operation runs after this function has
    // ended.
    return [id](const TestEnv& env, auto answer) {
        KestruneCore::deleteRepo(repoIn(env), id, nullptr, [answer](const SnapshotRemoval& r) {
            answer({true, !r.removed, r.removed.error()});
        });
    };
}

Operation restoring(const QString& id) {
    return [id](const TestEnv& env, auto answer) {
        auto task = restoreOf(env, id);
        // The callback carries no result, so it reads the words and the outcome from the task.
        // Capturing the shared pointer keeps the task alive until then.
        KestruneCore::restore(task, repoIn(env), nullptr,
                              [task, answer] { answer(taskAnswer(task->lastError, task->outcome())); });
    };
}

Operation listingASnapshot(const QString& id) {
    return [id](const TestEnv& env, auto answer) {
        // Both counters are shared pointers because this lambda has returned by the time the
        // callbacks run. An answer counts as failed only if no batch of output came before it.
        auto batches = std::make_shared<int>(0);
        auto handed = std::make_shared<bool>(false);
        // The order matters here: the call returns, *handed records whether it gave back a run,
        // and only then does the event loop deliver the ending that reads it. A missing tool or a
        // refused id is answered by that same route.
        const QPointer<ToolRun> run = KestruneCore::listSnapshot(
            repoIn(env), id, nullptr, [batches](const QList<QByteArray>&) { ++*batches; },
            [batches, handed, answer](const ProcessResult& r) {
                answer({true, !r.ok() && *batches == 0, r.startError, *handed});
            });
        *handed = !run.isNull();
    };
}

// Comparing: the id on either side is checked.
Operation comparing(const QString& from, const QString& to) {
    return [from, to](const TestEnv& env, auto answer) {
        auto handed = std::make_shared<bool>(false);
        const QPointer<ToolRun> run = KestruneCore::diffSnapshots(
            repoIn(env), from, to, nullptr,
            [](const QList<QByteArray>&) { ADD_FAILURE() << "output from nowhere"; },
            [handed, answer](const ProcessResult& r) {
                answer({true, !r.ok(), r.startError, *handed});
            });
        *handed = !run.isNull();
    };
}

Operation listingFolders(const QString& id) {
    // Asks for the root folder only; the folder is valid, which leaves the id as the one reason
    // for a refusal.
    return [id](const TestEnv& env, auto answer) {
        auto handed = std::make_shared<bool>(false);
        const QPointer<ToolRun> run = KestruneCore::listFolders(
            repoIn(env), id, {QStringLiteral("/")}, nullptr,
            [](const QList<QByteArray>&) { ADD_FAILURE() << "output from nowhere"; },
            [handed, answer](const ProcessResult& r) {
                answer({true, !r.ok(), r.startError, *handed});
            });
        *handed = !run.isNull();
    };
}

} // namespace

// Each operation with its tool missing: the start error, which names the
// path the program tried, is what the user gets.
TEST(MissingTool, EveryOperationAnswersWithTheStartError) {
    struct Case {
        const char* name;
        // Decides which of the two tool paths is pointed at a missing file, and which name the
        // error must begin with.
        const char* tool;
        Operation run;
    };
    const Case cases[] = {
        {"list remotes", "rclone",
         [](const TestEnv&, auto answer) {
             KestruneCore::listRemotes(nullptr, [answer](const RemoteListResult& r) {
                 answer({true, !r && !r.error().isEmpty(), r.error()});
             });
         }},
        {"list a folder", "rclone",
         [](const TestEnv&, auto answer) {
             KestruneCore::lsdPath("x:", nullptr, [answer](const Result<QList<FsEntity>>& r) {
                 answer({true, !r, r.error()});
             });
         }},
        {"add a remote", "rclone",
         [](const TestEnv&, auto answer) {
             KestruneCore::addRemote("n", "local", {}, std::nullopt, nullptr,
                                     [answer](const Result<void>& r) {
                                         answer({true, !r, r.error()});
                                     });
         }},
        {"transfer", "rclone",
         [](const TestEnv&, auto answer) {
             auto task = std::make_shared<CloudTask>(uuid(), "a:", "b:", 0, 0, QStringList{}, Stats{});
             KestruneCore::migrate(task, nullptr, [task, answer] {
                 // By the time the task reports its end it must already be off the list of active
                 // processes, or a transfer that never started would still be shown as running.
                 EXPECT_FALSE(KestruneCore::activeProcesses().contains(task->uuid));
                 answer(taskAnswer(task->lastError, task->outcome()));
             });
         }},
        {"preview a transfer", "rclone",
         [](const TestEnv&, auto answer) {
             previewTransfer(
                 CloudTask("u", "a:", "b:", 0, 0, {}, Stats{}), nullptr,
                 [](const QList<PreviewEntry>&) { ADD_FAILURE() << "entries from nowhere"; },
                 [answer](const ProcessResult& r, const Result<void>& previewed) {
                     // Two values are checked together: the process result tells that nothing
                     // started, and the preview's own result carries the words for the user.
                     answer({true, !r.started(), previewed.error()});
                 });
         }},
        {"create a repository", "restic",
         [](const TestEnv& env, auto answer) {
             KestruneCore::backupInit(KestruneCore::resticEnvironment(repoIn(env)), nullptr,
                                      [answer](const Result<void>& created) {
                                          answer({true, !created, created.error()});
                                      });
         }},
        {"open a repository", "restic",
         [](const TestEnv& env, auto answer) {
             KestruneCore::openRepo(env.makeDir("repo"), kPassword, nullptr,
                                    [answer](const RepositoryOpening& o) {
                                        // An opening has more than a plain success or error to
                                        // report, so the outcome is compared with Failed by name.
                                        answer({true,
                                                o.outcome == RepositoryOpening::Outcome::Failed,
                                                o.error});
                                    });
         }},
        {"list snapshots", "restic",
         [](const TestEnv& env, auto answer) {
             auto errors = std::make_shared<QStringList>();
             KestruneCore::listRepo(
                 repoIn(env), nullptr, [errors](const QString& e) { *errors << e; },
                 [](const QString&) { ADD_FAILURE() << "output from nowhere"; },
                 [errors, answer](const ProcessResult& r) {
                     // The start error reaches both the error callback and the final result.
                     // Comparing with a list of exactly one entry catches it being sent twice as
                     // well as not at all.
                     EXPECT_EQ(*errors, QStringList{r.startError}) << "told once";
                     answer({true, !r.started(), r.startError});
                 });
         }},
        {"back up", "restic",
         [](const TestEnv& env, auto answer) {
             auto task = std::make_shared<CloudBackup>(uuid(), "2024-03-05 08:08",
                                                       QStringList{env.makeDir("src")}, "",
                                                       repoIn(env), ResticProgress{}, 1);
             KestruneCore::backup(task, nullptr, [task, answer] {
                 answer(taskAnswer(task->lastError, task->outcome()));
             });
         }},
        {"restore", "restic", restoring("0123abcd")},
        {"forget a snapshot", "restic", forgetting("0123abcd")},
        {"list a snapshot", "restic", listingASnapshot("0123abcd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        // The folder exists but the file in it does not. The conditional below yields a reference
        // to one of the two static paths, so the assignment changes only the tool this case needs;
        // with rclone the error must start with "Cannot start rclone" and contain this path.
        const QString missing = env.makeDir("none") + "/" + c.tool;
        (QString(c.tool) == "rclone" ? KestruneCore::rclonePath : KestruneCore::resticPath) =
            missing;
        const Answer a = answerOf([&](auto answer) { c.run(env, answer); });
        ASSERT_TRUE(a.answered);
        EXPECT_TRUE(a.failed) << a.error.toStdString();
        EXPECT_TRUE(a.error.startsWith(QString("Cannot start ") + c.tool)) << a.error.toStdString();
        EXPECT_TRUE(a.error.contains(missing)) << a.error.toStdString();
        EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    }
}

// What is not a snapshot id could reach restic as one of its options, or
// name a group of snapshots: every operation that takes one refuses it
// before restic runs.
TEST(NotASnapshotId, NeverReachesRestic) {
    TestEnv env;
    // A stand-in that would leave a mark if it were ever started.
    const QString mark = env.makeDir("marks") + "/started";
    // The script's only act is to create the mark file, so a single start during the whole test
    // can be seen at the end.
    KestruneCore::resticPath = env.writeScript("restic", QStringLiteral("touch '%1'\n").arg(mark));
    const struct {
        const char* name;
        // Builds the operation for a given id. The comparisons need a small wrapper because they
        // take two ids: the other side gets the well-formed 0123abcd, so the refusal must be about
        // the id under test.
        std::function<Operation(const QString&)> with;
    } operations[] = {
        {"forget", forgetting},
        {"restore", restoring},
        {"list", listingASnapshot},
        {"list folders", listingFolders},
        {"compare from", [](const QString& id) { return comparing(id, "0123abcd"); }},
        {"compare to", [](const QString& id) { return comparing("0123abcd", id); }}};
    for (const auto& operation : operations) {
        // Six operations with eight ids make 48 attempts. "latest" is a word restic itself
        // understands, "0123g" is one letter away from hexadecimal, and "abc\n" catches a pattern
        // ending in $, which also matches before a final newline.
        for (const char* id :
             {"", "latest", "--help", "--prune", "-o=x", "abc def", "0123g", "abc\n"}) {
            SCOPED_TRACE(std::string(operation.name) + " of \"" + id + "\"");
            const Answer a = answerOf([&](auto answer) { operation.with(id)(env, answer); });
            ASSERT_TRUE(a.answered);
            EXPECT_TRUE(a.failed);
            // The whole message is compared, with the id quoted unchanged: "latest" gives "latest"
            // in quotes followed by the reason, and the empty id gives a pair of empty quotes.
            EXPECT_EQ(a.error, QString("\"%1\" is not a snapshot id").arg(QString::fromUtf8(id)));
            // A refused call must hand back a null run, as there is no process to stop. For
            // operations that return none, this holds by default.
            EXPECT_FALSE(a.handedARun);
        }
    }
    // Checked once after all the attempts, since the mark stays in place whichever of them left
    // it.
    EXPECT_FALSE(QFile::exists(mark));
}
