#include "await.h"
#include "core/kestrune_core.h"
#include "records.h"
#include "restic_repo.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("Selection-Secret-2718");

std::shared_ptr<CloudRetore> restoreTask(const QString& shortId, const QString& target,
                                         const QStringList& includes) {
    auto task = std::make_shared<CloudRetore>("2024-03-05 08:08", includes, "", target,
                                              QUuid::createUuid().toString(QUuid::WithoutBraces),
                                              shortId, ResticProgress{}, 1);
    task->includes = includes;
    return task;
}

void runRestore(const std::shared_ptr<CloudRetore>& task, const Repository& repo) {
    ASSERT_TRUE(
        awaitDone([&](auto done) { KestruneCore::restore(task, repo, nullptr, done); }, 120000));
}

// Backs folders up into repo and returns the new snapshot's short id.
QString backUp(const Repository& repo, const QStringList& folders) {
    auto task =
        std::make_shared<CloudBackup>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                      "2024-03-05 08:08", folders, "", repo, ResticProgress{}, 1);
    EXPECT_TRUE(awaitDone([&](auto done) { KestruneCore::backup(task, nullptr, done); }, 120000));
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    ProcessResult listing;
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::listRepo(
            repo, nullptr, [](const QString&) {}, [](const QString&) {},
            [&, done](const ProcessResult& r) {
                listing = r;
                done();
            });
    }));
    const QList<BackupSnapshot> snapshots = KestruneCore::parseSnapshots(listing.stdoutText);
    EXPECT_EQ(snapshots.size(), 1) << listing.stderrText.toStdString();
    return snapshots.value(0).shortId;
}

// What a restore of the chosen snapshot paths must leave in its target: the
// files of source at or under them, at their snapshot paths.
QMap<QString, QByteArray> expectedUnder(const QString& source, const QStringList& chosen) {
    QMap<QString, QByteArray> out;
    const QMap<QString, QByteArray> all = TestEnv::filesBelow(source);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QString path = source + QLatin1Char('/') + it.key();
        for (const QString& c : chosen) {
            if (path == c || path.startsWith(c + QLatin1Char('/'))) {
                out.insert(path.mid(1), it.value());
                break;
            }
        }
    }
    return out;
}

QStringList includeFilesIn(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("kestrune-include-*")}, QDir::Files);
}

} // namespace

TEST(RestoreSelection, ChosenPathsArriveAndNothingElse) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repos") + "/r", kPassword);
    ASSERT_TRUE(initRepository(repo.path, kPassword));
    const QString src = env.makeDir("source");
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char>(b);
    // Each chosen name has a neighbour its pattern would also match if its
    // glob characters were read as such, or if a folder matched by prefix.
    const QMap<QString, QByteArray> files = {
        {"a[1].txt", "bracketed"},
        {"a1.txt", "what an unescaped [1] matches"},
        {"-rf.txt", "dash first"},
        {QString::fromUtf8("Ünïcode 日本/with space/deep note.txt"), "deep"},
        {QString::fromUtf8("Ünïcode 日本/top.bin"), everyByte},
        {QString::fromUtf8("Ünïcode 日本 two/other.txt"), "prefix sibling"},
        {"star*.txt", "star"},
        {"starry.txt", "what an unescaped * matches"},
        {"set[ab]/in.txt", "class folder"},
        {"seta/in.txt", "what an unescaped class matches"},
        {"back\\slash?.txt", "backslash and question mark"},
        {"back\\slashx.txt", "what an unescaped ? matches"},
        {"nested/one/two/three.txt", "three"},
        {"nested/one/keep.txt", "stays in the snapshot"},
    };
    for (auto it = files.begin(); it != files.end(); ++it)
        TestEnv::writeFile(src + "/" + it.key(), it.value());
    const QString snapshot = backUp(repo, {src});
    ASSERT_FALSE(snapshot.isEmpty());

    struct Case {
        const char* name;
        QStringList chosen; // relative to src
        int expectedFiles;
    };
    const Case cases[] = {
        {"two files and a folder", {"a[1].txt", "-rf.txt", QString::fromUtf8("Ünïcode 日本")}, 4},
        {"glob characters are literal", {"star*.txt", "set[ab]", "back\\slash?.txt"}, 3},
        {"one file deep in a folder", {"nested/one/two/three.txt"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList chosen;
        for (const QString& rel : c.chosen)
            chosen << src + "/" + rel;
        const QString target = env.makeDir(QStringLiteral("target%1").arg(++n));
        auto task = restoreTask(snapshot, target, chosen);
        const QStringList args = KestruneCore::restoreArguments(*task);
        EXPECT_EQ(args.filter(QRegularExpression("^--include=/")).size(), chosen.size());
        runRestore(task, repo);
        EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
        const QMap<QString, QByteArray> expected = expectedUnder(src, chosen);
        EXPECT_EQ(expected.size(), c.expectedFiles);
        EXPECT_EQ(TestEnv::filesBelow(target), expected);
    }

    // A relative path would match that name in every folder: never run.
    const QString target = env.makeDir("relative");
    auto relative = restoreTask(snapshot, target, {src + "/a1.txt", "a[1].txt"});
    runRestore(relative, repo);
    EXPECT_FALSE(relative->exitCode.has_value());
    EXPECT_EQ(relative->outcome(), TaskOutcome::Failed);
    EXPECT_TRUE(relative->lastError.contains("a[1].txt")) << relative->lastError.toStdString();
    EXPECT_TRUE(TestEnv::filesBelow(target).isEmpty());

    // No includes: the whole snapshot, as before.
    const QString whole = env.makeDir("whole");
    auto all = restoreTask(snapshot, whole, {});
    runRestore(all, repo);
    EXPECT_EQ(all->outcome(), TaskOutcome::Succeeded) << all->lastError.toStdString();
    EXPECT_EQ(TestEnv::filesBelow(whole).size(), files.size());
}

TEST(RestoreSelection, ThousandsOfPathsGoThroughAFile) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repos") + "/r", kPassword);
    ASSERT_TRUE(initRepository(repo.path, kPassword));
    const QString src = env.makeDir("many");
    // Names restic's file reader would change if written as they are: a
    // dollar (variables are expanded), white space at the end (lines are
    // trimmed), glob characters, and a line break (one line cannot hold it).
    const QStringList odd = {"cost $HOME %1.txt", "ends in space %1 ", "tab %1\t",
                             "odd[%1]*?.txt",     "#%1 hash",          "new\nline %1.txt"};
    QStringList chosen;
    for (int i = 0; i < 5000; ++i) {
        const QString name = i % 500 == 0 ? odd[(i / 500) % odd.size()].arg(i)
                                          : QStringLiteral("file %1.txt").arg(i);
        const QString path = QStringLiteral("%1/batch %2/%3").arg(src).arg(i / 100).arg(name);
        TestEnv::writeFile(path, QByteArray::number(i).repeated(i % 7 + 1));
        chosen << path;
    }
    // Left out: a neighbour in every batch and a folder of its own.
    for (int b = 0; b < 50; ++b)
        TestEnv::writeFile(QStringLiteral("%1/batch %2/skip.txt").arg(src).arg(b), "skip");
    TestEnv::writeFile(src + "/unchosen/file 1.txt", "skip");
    const QString snapshot = backUp(repo, {src});
    ASSERT_FALSE(snapshot.isEmpty());

    const QString tmp = env.makeDir("tmp");
    ScopedEnvVar tmpdir("TMPDIR", tmp.toUtf8());
    const QString target = env.makeDir("target");
    auto task = restoreTask(snapshot, target, chosen);
    const QStringList args = KestruneCore::restoreArguments(*task, "/x/list");
    EXPECT_TRUE(args.contains("--include-file=/x/list"));
    EXPECT_EQ(args.filter("--include=").size(), 1) << "the path with a line break";

    QStringList whileRunning;
    QByteArray listed;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::restore(task, repo, nullptr, done);
            whileRunning = includeFilesIn(tmp);
            if (!whileRunning.isEmpty())
                listed = TestEnv::readFile(tmp + "/" + whileRunning[0]);
        },
        120000));
    EXPECT_EQ(whileRunning.size(), 1);
    EXPECT_EQ(listed, KestruneCore::includeFileText(chosen));
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    const QMap<QString, QByteArray> restored = TestEnv::filesBelow(target);
    EXPECT_EQ(restored.size(), 5000);
    EXPECT_EQ(restored, expectedUnder(src, chosen));
    EXPECT_TRUE(includeFilesIn(tmp).isEmpty()) << includeFilesIn(tmp).join(", ").toStdString();

    // Nobody left to hear the end: the list still goes once restic is gone.
    auto context = std::make_unique<QObject>();
    auto abandoned = restoreTask(snapshot, env.makeDir("target2"), chosen);
    KestruneCore::restore(abandoned, repo, context.get(), [] { ADD_FAILURE() << "not heard"; });
    EXPECT_EQ(includeFilesIn(tmp).size(), 1);
    context.reset();
    EXPECT_TRUE(spinUntil([&] { return includeFilesIn(tmp).isEmpty(); }, 20000));
}

TEST(RestoreSelection, ArgumentForms) {
    struct PatternCase {
        QString path, argument, line;
    };
    const PatternCase patterns[] = {
        {"/d/plain.txt", "/d/plain.txt", "/d/plain.txt"},
        {"/d/a[1].txt", "/d/a\\[1\\].txt", "/d/a\\[1\\].txt"},
        {"/d/*/?", "/d/\\*/\\?", "/d/\\*/\\?"},
        {"/d/back\\slash", "/d/back\\\\slash", "/d/back\\\\slash"},
        {"/d/$HOME", "/d/$HOME", "/d/$$HOME"},
        {"/d/end ", "/d/end ", "/d/end[ ]"},
        {"/d/tab\t", "/d/tab\t", "/d/tab[\t]"},
        {"/d/in side/-x", "/d/in side/-x", "/d/in side/-x"},
        {QString::fromUtf8("/d/日本"), QString::fromUtf8("/d/日本"), QString::fromUtf8("/d/日本")},
    };
    for (const PatternCase& c : patterns) {
        EXPECT_EQ(KestruneCore::includePattern(c.path), c.argument) << c.path.toStdString();
        EXPECT_EQ(KestruneCore::includeFileText({c.path}), (c.line + "\n").toUtf8())
            << c.path.toStdString();
    }
    EXPECT_EQ(KestruneCore::includeFileText({"/a", "/new\nline", "/b"}), "/a\n/b\n");

    // Up to the limit on the command line; beyond it, the file.
    const QStringList head{"restore", "0a1b2c3d", "--target", "/t", "--json"};
    struct CountCase {
        int count;
        QString file;
        int onCommandLine;
        bool throughFile;
    };
    const CountCase counts[] = {
        {0, "/l", 0, false},  {1, "/l", 1, false},   {100, "/l", 100, false},
        {101, "/l", 0, true}, {5000, "/l", 0, true}, {101, "", 101, false},
    };
    for (const CountCase& c : counts) {
        QStringList includes;
        for (int i = 0; i < c.count; ++i)
            includes << QStringLiteral("/p/%1").arg(i);
        auto task = restoreTask("0a1b2c3d", "/t", includes);
        const QStringList args = KestruneCore::restoreArguments(*task, c.file);
        SCOPED_TRACE(c.count);
        EXPECT_EQ(args.mid(0, head.size()), head);
        EXPECT_EQ(args.filter(QRegularExpression("^--include=")).size(), c.onCommandLine);
        EXPECT_EQ(args.contains("--include-file=/l"), c.throughFile);
        EXPECT_EQ(args.size(), head.size() + c.onCommandLine + (c.throughFile ? 1 : 0));
    }
}

TEST(RestoreSelection, RecordRoundTrip) {
    const Json base = restoreTask("0a1b2c3d", "/t", {})->toJson();
    ASSERT_FALSE(base.contains("includes"));
    struct Case {
        const char* name;
        std::optional<Json> stored; // the "includes" value, nullopt: no key
        QStringList read;
    };
    const Case cases[] = {
        {"no key", std::nullopt, {}},
        {"paths",
         Json::array({"/a b/c[1].txt", "/\xc3\xbc", "-x"}),
         {"/a b/c[1].txt", QString::fromUtf8("/ü"), "-x"}},
        {"null", Json(nullptr), {}},
        {"a text", Json("/a"), {}},
        {"a map", Json::object({{"a", "/a"}}), {}},
        {"a number among paths", Json::array({"/a", 1}), {}},
        {"empty list", Json::array(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json stored = base;
        if (c.stored)
            stored["includes"] = *c.stored;
        std::shared_ptr<CloudRetore> read;
        ASSERT_NO_THROW(read = CloudRetore::fromJson(stored));
        EXPECT_EQ(read->includes, c.read);
        // Written back: the key only for a choice, right after "files".
        const Json written = read->toJson();
        if (c.read.isEmpty()) {
            EXPECT_EQ(written, base);
            continue;
        }
        std::vector<std::string> keys, expectedKeys;
        for (auto it = written.begin(); it != written.end(); ++it)
            keys.push_back(it.key());
        for (auto it = base.begin(); it != base.end(); ++it) {
            expectedKeys.push_back(it.key());
            if (it.key() == "files")
                expectedKeys.push_back("includes");
        }
        EXPECT_EQ(keys, expectedKeys);
        EXPECT_EQ(CloudRetore::fromJson(written)->includes, c.read);
    }
}
