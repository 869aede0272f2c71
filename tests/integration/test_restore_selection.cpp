/*
 * Backs up files written for the test with the real restic, restores some of them and compares
 * what lands in the target with what was chosen; the last two tests run no restic and check only
 * the arguments, the include list and the JSON record of a restore. A run goes through the helpers
 * in a fixed order: copy an empty repository, write the source files, back them up for a snapshot
 * id, build a task for that id and wait for its end. Chosen paths are absolute, and restic
 * rebuilds the whole path below the target, so /x/src/a is expected at target/x/src/a. Each test
 * that runs restic has its own TestEnv and repository, which matters because the backup helper
 * expects exactly one snapshot.
 */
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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString kPassword = templatePassword();

// Builds the task without running it, so the argument and record tests can use it too. Empty
// includes stand for the whole snapshot.
std::shared_ptr<CloudRetore> restoreTask(const QString& shortId, const QString& target,
                                         const QStringList& includes) {
    auto task = std::make_shared<CloudRetore>("2024-03-05 08:08", includes, "", target,
                                              QUuid::createUuid().toString(QUuid::WithoutBraces),
                                              shortId, ResticProgress{}, 1);
    // Set in addition to the list handed to the constructor: the record keeps "files" and
    // "includes" as two separate keys, and the choice is read back from this one.
    task->includes = includes;
    return task;
}

// Returns once the restore has called done, or fails after 120 seconds. ASSERT_TRUE leaves only
// this helper, not the calling test, so callers still have to check the task's outcome.
void runRestore(const std::shared_ptr<CloudRetore>& task, const Repository& repo) {
    ASSERT_TRUE(
        awaitDone([&](auto done) { KestruneCore::restore(task, repo, nullptr, done); }, 120000));
}

// Backs folders up into repo and returns the new snapshot's short id.
QString backUp(const Repository& repo, const QStringList& folders) {
    auto task =
        std::make_shared<CloudBackup>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                      "2024-03-05 08:08", folders, "", repo, ResticProgress{}, 1);
    // The backup has to be over before the listing starts, or its snapshot would not be in it. The
    // checks here are EXPECT rather than ASSERT because a function that returns a value cannot use
    // ASSERT.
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
    // Exactly one snapshot, so this works once per repository: after a second backup, entry 0
    // might not be the new one.
    EXPECT_EQ(snapshots.size(), 1) << listing.stderrText.toStdString();
    // value(0) gives a default snapshot instead of crashing on an empty list; callers therefore
    // assert that the id is not empty before they restore.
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
            // The slash added to the chosen path keeps siblings out: choosing "/s/ab" takes
            // "/s/ab/x" but not "/s/ab two/x". A chosen file matches by equality.
            if (path == c || path.startsWith(c + QLatin1Char('/'))) {
                // Drops the leading slash, since the listing of the target that this is compared
                // with has relative paths: "/s/ab/x" becomes "s/ab/x".
                out.insert(path.mid(1), it.value());
                break;
            }
        }
    }
    return out;
}

// Gives bare file names, so a caller that wants to read one has to put dir in front.
QStringList includeFilesIn(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("kestrune-include-*")}, QDir::Files);
}

} // namespace

// Restores three choices from one snapshot and compares the whole target each time, so a file too
// many fails as surely as a missing one. Then come a choice that must be refused and a restore
// without any choice.
TEST(RestoreSelection, ChosenPathsArriveAndNothingElse) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repos") + "/r", kPassword);
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    const QString src = env.makeDir("source");
    QByteArray everyByte;
    // All 256 byte values, NUL and line breaks included, so contents handled as text on the way
    // would show up as a difference.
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
        // Counted by hand as a check on expectedUnder itself, which could otherwise agree with an
        // empty target. The first case has 4: two single files plus the two below the chosen
        // folder, without the one in its "two" sibling.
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
        // A new target for each case (target1, target2, ...), because files left by an earlier
        // case would count as wrongly restored.
        const QString target = env.makeDir(QStringLiteral("target%1").arg(++n));
        auto task = restoreTask(snapshot, target, chosen);
        const QStringList args = KestruneCore::restoreArguments(*task);
        // One pattern per chosen path, each still starting with a slash after escaping.
        EXPECT_EQ(args.filter(QRegularExpression("^--include=/")).size(), chosen.size());
        runRestore(task, repo);
        EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
        const QMap<QString, QByteArray> expected = expectedUnder(src, chosen);
        EXPECT_EQ(expected.size(), c.expectedFiles);
        EXPECT_EQ(TestEnv::filesBelow(target), expected);
    }

    // A relative path would match that name in every folder: never run.
    const QString target = env.makeDir("relative");
    // The first path is absolute and in the snapshot, yet the single relative one refuses the
    // whole restore: no exit code is set, the error names the bad path and the target stays empty.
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

// Writes bytes to a file whose path is taken byte for byte, whatever its
// encoding.
void writeRawFile(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    // The contents are a few bytes, so one write has to take them all; a short count is a failure.
    EXPECT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
}

// The marker tells a file that cannot be opened from an empty one, which gives empty bytes.
QByteArray readRawFile(const QByteArray& path) {
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(fd);
    return out;
}

// The files below dir by their raw paths relative to it: Qt's own listing
// cannot open a folder whose name is not UTF-8.
QList<QByteArray> rawFilesBelow(const QByteArray& dir, const QByteArray& prefix = {}) {
    // dir is the full path to open, while prefix collects the part below the first folder that
    // goes into the result. Folders themselves are not listed, so an empty one leaves no trace,
    // and a folder that cannot be opened gives an empty list. The order is whatever readdir
    // delivers; callers sort before they compare.
    QList<QByteArray> out;
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        // Without this the recursion would enter the same folder, or its parent, again and again.
        if (name == "." || name == "..")
            continue;
        const QByteArray path = dir + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link to a folder is listed as an entry and not
        // entered.
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            out += rawFilesBelow(path, prefix + name + "/");
        else
            out << prefix + name;
    }
    ::closedir(d);
    return out;
}

// A chosen path as the snapshot browser has it: from restic's listing, where
// each byte of a name that is not UTF-8 reads as U+FFFD.
QString listedPath(const Repository& repo, const QString& snapshot, const QString& ending) {
    const QString out = resticOk(repo, {"ls", snapshot, "--json"});
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QByteArray utf8 = line.toUtf8();
        // Parses with exceptions off: a line that is not JSON gives a discarded value, which is no
        // object and so ends up as an empty path below. The bytes are kept in a variable because
        // the parser is given pointers into them.
        const Json j =
            Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
        const QString path = QString::fromStdString(j.is_object() ? j.value("path", "") : "");
        if (path.endsWith(ending))
            return path;
    }
    // Nothing ended that way. The caller notices because an empty path has no U+FFFD in it.
    return {};
}

// A name that is not UTF-8 is restored through a pattern that matches it; a
// chosen path restic never reaches ends the restore with a warning naming it,
// never as a plain "finished".
TEST(RestoreSelection, NamesNotInUtf8AndPathsNotFound) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repos") + "/r", kPassword);
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    const QString src = env.makeDir("latin1");
    // The bytes e9 and ff stand here without the bytes UTF-8 would need around them. A hex escape
    // in C++ swallows every hex digit after it, so each escape in these names is followed by a
    // character that is not one, such as the blank, "s" or "v".
    const QByteArray rawDir = QFile::encodeName(src) + "/caf\xe9 \xff";
    ASSERT_EQ(::mkdir(rawDir.constData(), 0755), 0);
    writeRawFile(rawDir + "/r\xe9sum\xe9.txt", "latin-1 name");
    writeRawFile(rawDir + "/plain.txt", "plain");
    writeRawFile(QFile::encodeName(src) + "/na\xefve.txt", "file at the top");
    TestEnv::writeFile(src + "/other.txt", "not chosen");
    const QString snapshot = backUp(repo, {src});
    ASSERT_FALSE(snapshot.isEmpty());
    const QString resume = listedPath(repo, snapshot, QString::fromUtf8("sum\uFFFD.txt"));
    const QString naive = listedPath(repo, snapshot, QString::fromUtf8("ve.txt"));
    // Makes sure the listing really shows replacement characters; otherwise the cases below would
    // only try ordinary names.
    ASSERT_TRUE(resume.contains(QChar::ReplacementCharacter)) << resume.toStdString();
    ASSERT_TRUE(naive.contains(QChar::ReplacementCharacter)) << naive.toStdString();
    // Cuts off the last part of the path, which leaves the folder as the listing shows it,
    // replacement characters included.
    const QString folder = resume.section('/', 0, -2);
    const QString nowhere = src + "/never there.txt";

    struct Case {
        const char* name;
        QStringList chosen;
        QList<QByteArray> restored; // raw paths under the target
        TaskOutcome outcome;
        // Pieces of text that must all occur in lastError; empty where no warning is expected.
        QStringList named; // in lastError
    };
    // The source folder as raw bytes without its leading slash, which is where its files appear
    // below a target.
    const QByteArray raw = QFile::encodeName(src).mid(1);
    const Case cases[] = {
        {"a file whose name is not UTF-8",
         {resume},
         {raw + "/caf\xe9 \xff/r\xe9sum\xe9.txt"},
         TaskOutcome::Succeeded,
         {}},
        {"its folder, and a file beside it",
         {folder, naive},
         {raw + "/caf\xe9 \xff/r\xe9sum\xe9.txt", raw + "/caf\xe9 \xff/plain.txt",
          raw + "/na\xefve.txt"},
         TaskOutcome::Succeeded,
         {}},
        {"one chosen path is not in the snapshot",
         {naive, nowhere},
         {raw + "/na\xefve.txt"},
         TaskOutcome::FinishedWithWarnings,
         {"1 of 2 chosen paths were not restored", nowhere}},
        {"none is", {nowhere}, {}, TaskOutcome::FinishedWithWarnings, {nowhere}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = env.makeDir(QStringLiteral("raw%1").arg(++n));
        auto task = restoreTask(snapshot, target, c.chosen);
        runRestore(task, repo);
        // restic ends with 0 even when a chosen path was not found, so the exit code alone cannot
        // give the warning; the outcome has to differ while the code stays the same.
        EXPECT_EQ(task->exitCode, 0) << task->lastError.toStdString();
        EXPECT_EQ(task->outcome(), c.outcome) << task->lastError.toStdString();
        for (const QString& name : c.named)
            EXPECT_TRUE(task->lastError.contains(name)) << task->lastError.toStdString();
        QList<QByteArray> restored = rawFilesBelow(QFile::encodeName(target));
        QList<QByteArray> expected = c.restored;
        std::sort(restored.begin(), restored.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(restored, expected);
        for (const QByteArray& path : c.restored)
            EXPECT_NE(readRawFile(QFile::encodeName(target) + "/" + path), "<missing>")
                << path.toStdString();
    }
}

// Follows the include list through its life: it is there when restore() returns, holds the
// patterns of the chosen paths, and is gone after the end, whether or not somebody hears of that
// end.
TEST(RestoreSelection, ThousandsOfPathsGoThroughAFile) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repos") + "/r", kPassword);
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    const QString src = env.makeDir("many");
    // Names restic's file reader would change if written as they are: a
    // dollar (variables are expanded), white space at the end (lines are
    // trimmed), glob characters, and a line break (one line cannot hold it).
    const QStringList odd = {"cost $HOME %1.txt", "ends in space %1 ", "tab %1\t",
                             "odd[%1]*?.txt",     "#%1 hash",          "new\nline %1.txt"};
    QStringList chosen;
    // Makes 50 batches of 100 files. Every 500th name is an odd one, ten in all: i = 0 to 2500
    // takes each of the six forms once, and 3000 to 4500 the first four again. The name with a
    // line break therefore occurs once, at i = 2500.
    for (int i = 0; i < 5000; ++i) {
        const QString name = i % 500 == 0 ? odd[(i / 500) % odd.size()].arg(i)
                                          : QStringLiteral("file %1.txt").arg(i);
        const QString path = QStringLiteral("%1/batch %2/%3").arg(src).arg(i / 100).arg(name);
        // The number written one to seven times, so that files differ in content and length: file
        // 9 holds "999".
        TestEnv::writeFile(path, QByteArray::number(i).repeated(i % 7 + 1));
        chosen << path;
    }
    // Left out: a neighbour in every batch and a folder of its own.
    for (int b = 0; b < 50; ++b)
        TestEnv::writeFile(QStringLiteral("%1/batch %2/skip.txt").arg(src).arg(b), "skip");
    // Has the same name as a chosen file in batch 0, so a pattern that matched by name alone would
    // bring it along.
    TestEnv::writeFile(src + "/unchosen/file 1.txt", "skip");
    const QString snapshot = backUp(repo, {src});
    ASSERT_FALSE(snapshot.isEmpty());

    const QString tmp = env.makeDir("tmp");
    // Sends temporary files to a folder of this test's own, so the counts below see no other
    // process's lists. It has to stay set until the abandoned restore at the end has started too.
    ScopedEnvVar tmpdir("TMPDIR", tmp.toUtf8());
    const QString target = env.makeDir("target");
    auto task = restoreTask(snapshot, target, chosen);
    const QStringList args = KestruneCore::restoreArguments(*task, "/x/list");
    EXPECT_TRUE(args.contains("--include-file=/x/list"));
    // Only the path from i = 2500 stays on the command line; the other 4999 go into the file.
    EXPECT_EQ(args.filter("--include=").size(), 1) << "the path with a line break";

    QStringList whileRunning;
    QByteArray listed;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::restore(task, repo, nullptr, done);
            // Looked at right after restore() returns, before the event loop goes on to report the
            // end. Once done has been called the list is expected to be gone, so a later look
            // would find nothing.
            whileRunning = includeFilesIn(tmp);
            if (!whileRunning.isEmpty())
                listed = TestEnv::readFile(tmp + "/" + whileRunning[0]);
        },
        120000));
    EXPECT_EQ(whileRunning.size(), 1);
    // Compared with the text made from the full choice, which leaves out the path with the line
    // break by itself.
    EXPECT_EQ(listed, KestruneCore::includeFileText(chosen));
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    const QMap<QString, QByteArray> restored = TestEnv::filesBelow(target);
    EXPECT_EQ(restored.size(), 5000);
    EXPECT_EQ(restored, expectedUnder(src, chosen));
    EXPECT_TRUE(includeFilesIn(tmp).isEmpty()) << includeFilesIn(tmp).join(", ").toStdString();

    // Nobody left to hear the end: the list still goes once restic is gone.
    auto context = std::make_unique<QObject>();
    auto abandoned = restoreTask(snapshot, env.makeDir("target2"), chosen);
    // The callback belongs to context and must not run after context is destroyed; if it does, the
    // test fails.
    KestruneCore::restore(abandoned, repo, context.get(), [] { ADD_FAILURE() << "not heard"; });
    EXPECT_EQ(includeFilesIn(tmp).size(), 1);
    context.reset();
    // No done arrives for this restore, so the vanishing of the file is the only sign to wait for.
    EXPECT_TRUE(spinUntil([&] { return includeFilesIn(tmp).isEmpty(); }, 20000));
}

TEST(RestoreSelection, ArgumentForms) {
    struct PatternCase {
        // argument is the pattern as it follows "--include=", line the same pattern as written to
        // the include file, without its line end.
        QString path, argument, line;
    };
    // Both forms put a backslash before glob characters, so a[1].txt becomes a\[1\].txt. Only the
    // file form doubles a dollar and wraps white space at the end in a class, "end " becoming
    // "end[ ]", so nothing is left to trim; a blank in the middle stays. Each U+FFFD turns into an
    // unescaped "?", which matches whatever single character is there, while a real "*" beside it
    // is still escaped.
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
        // Each byte of a name that is not UTF-8, as restic's JSON shows it.
        {QString::fromUtf8("/d/caf\uFFFD\uFFFD*"), "/d/caf??\\*", "/d/caf??\\*"},
    };
    for (const PatternCase& c : patterns) {
        EXPECT_EQ(KestruneCore::includePattern(c.path), c.argument) << c.path.toStdString();
        EXPECT_EQ(KestruneCore::includeFileText({c.path}), (c.line + "\n").toUtf8())
            << c.path.toStdString();
    }
    // The path with a line break is left out without a gap, and its neighbours keep their order.
    EXPECT_EQ(KestruneCore::includeFileText({"/a", "/new\nline", "/b"}), "/a\n/b\n");

    // Up to the limit on the command line; beyond it, the file.
    const QStringList head{"restore", "0a1b2c3d", "--target", "/t", "--json"};
    struct CountCase {
        int count;
        QString file;
        int onCommandLine;
        bool throughFile;
    };
    // The step lies between 100 and 101: 100 paths are all arguments, 101 all go through the file.
    // The choice is not split at the limit.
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
        // With a choice restic names each item it restores, to tell what it missed.
        EXPECT_EQ(args.contains("--verbose=2"), c.count > 0);
        // The total shows that nothing else slipped in. With 100 paths it is 5 + 100 + 0 + 1 =
        // 106, with 5000 it is 5 + 0 + 1 + 1 = 7, and without a choice just the 5 of head.
        EXPECT_EQ(args.size(),
                  head.size() + c.onCommandLine + (c.throughFile ? 1 : 0) + (c.count > 0 ? 1 : 0));
    }
}

// Puts different "includes" values into one base record, reads each and writes it back. Whatever
// is not a list made up of texts has to read as no choice, without throwing.
TEST(RestoreSelection, RecordRoundTrip) {
    const Json base = restoreTask("0a1b2c3d", "/t", {})->toJson();
    ASSERT_FALSE(base.contains("includes"));
    struct Case {
        const char* name;
        std::optional<Json> stored; // the "includes" value, nullopt: no key
        QStringList read;
    };
    // One number among the paths empties the whole list; the valid path beside it is not kept.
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
        // Keeps a missing key apart from a stored null: nullopt adds nothing, Json(nullptr) adds
        // the key with null as its value.
        if (c.stored)
            stored["includes"] = *c.stored;
        std::shared_ptr<CloudRetore> read;
        ASSERT_NO_THROW(read = CloudRetore::fromJson(stored));
        EXPECT_EQ(read->includes, c.read);
        // Written back: the key only for a choice, right after "files".
        const Json written = read->toJson();
        if (c.read.isEmpty()) {
            // A value that was not usable is not carried along: the record written back equals the
            // one that never had the key.
            EXPECT_EQ(written, base);
            continue;
        }
        // The keys are collected in the order the record yields them, because looking them up by
        // name would not show where "includes" stands.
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
