#include "await.h"
#include "core/kestrune_core.h"
#include "records.h"
#include "restic_repo.h"
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

const QString kPassword = templatePassword();

std::shared_ptr<CloudBackup> backupTask(const Repository& repo, const QStringList& files) {
    return std::make_shared<CloudBackup>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         "2024-03-05 08:08", files, "", repo, ResticProgress{}, 1);
}

// Every path the latest snapshot holds.
QSet<QString> snapshotPaths(const Repository& repo) {
    QSet<QString> paths;
    const QString out = resticOk(repo, {"ls", "latest", "--json"});
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QByteArray utf8 = line.toUtf8();
        const Json j =
            Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
        if (j.is_object() && j.value("struct_type", "") == "node")
            paths.insert(QString::fromStdString(j.value("path", "")));
    }
    return paths;
}

QStringList sourcesFilesIn(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("kestrune-sources-*")}, QDir::Files);
}

} // namespace

// restic makes the snapshot and still leaves something out: a picked folder
// that is gone (exit 0, "does not exist, skipping") or a file it cannot read
// (exit 3). Neither is a plain success, and neither a failure.
TEST(BackupOutcomes, WhatWasLeftOutIsAWarning) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repos") + "/r", kPassword);
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    const QString kept = env.makeDir("kept");
    TestEnv::writeFile(kept + "/a.txt", "a");
    const QString gone = env.makeDir("gone");
    ASSERT_TRUE(QDir(gone).removeRecursively());
    // Unreadable for root too: the memory file of this process reads with
    // EIO at offset 0 (and is refused outright to anyone who may not trace
    // it); a file without read permission would not stop root.
    const QString unreadable = QStringLiteral("/proc/%1/mem").arg(::getpid());

    struct Case {
        const char* name;
        QStringList files;
        std::optional<int> exitCode;
        TaskOutcome outcome;
        QStringList named; // in lastError
        bool snapshotMade;
    };
    const Case cases[] = {
        {"all there", {kept}, 0, TaskOutcome::Succeeded, {}, true},
        {"a picked folder was deleted",
         {kept, gone},
         0,
         TaskOutcome::FinishedWithWarnings,
         {"Not backed up: ", gone + " does not exist"},
         true},
        {"a file could not be read",
         {kept, unreadable},
         3,
         TaskOutcome::FinishedWithWarnings,
         {"Not backed up: ", unreadable},
         true},
        {"both",
         {gone, kept, unreadable},
         3,
         TaskOutcome::FinishedWithWarnings,
         {gone, unreadable},
         true},
        {"nothing there at all", {gone}, 1, TaskOutcome::Failed, {"do not exist"}, false},
    };
    int snapshots = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = backupTask(repo, c.files);
        ASSERT_TRUE(
            awaitDone([&](auto done) { KestruneCore::backup(task, nullptr, done); }, 120000));
        EXPECT_EQ(task->exitCode, c.exitCode) << task->lastError.toStdString();
        EXPECT_EQ(task->outcome(), c.outcome) << task->lastError.toStdString();
        for (const QString& n : c.named)
            EXPECT_TRUE(task->lastError.contains(n)) << task->lastError.toStdString();
        if (c.named.isEmpty()) {
            EXPECT_EQ(task->lastError, "");
        }
        // The record keeps it: read back, the outcome is the same.
        EXPECT_EQ(CloudBackup::fromJson(task->toJson())->outcome(), c.outcome);
        if (c.snapshotMade) {
            ++snapshots;
            EXPECT_TRUE(snapshotPaths(repo).contains(kept + "/a.txt"));
        }
    }
    const QString listed = resticOk(repo, {"snapshots", "--json"});
    EXPECT_EQ(listed.count("\"short_id\""), snapshots);
}

// The command line of a backup: up to the limit every path on it; beyond,
// a file restic reads verbatim, except what one of its lines cannot carry.
TEST(BackupOutcomes, SourceArgumentForms) {
    auto paths = [](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("/p/%1").arg(i);
        return out;
    };
    const Repository repo = testRepository("/srv/r", kPassword);
    struct Case {
        const char* name;
        QStringList files;
        QString file;
        int onCommandLine;
        bool throughFile;
    };
    const QStringList odd{"/d/new\nline", "/d/ends in cr\r"};
    const Case cases[] = {
        {"one", paths(1), "/l", 1, false},
        {"at the limit", paths(100), "/l", 100, false},
        {"past it", paths(101), "/l", 0, true},
        {"past it, with names a line cannot carry", paths(200) + odd, "/l", 2, true},
        {"no file", paths(101), "", 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList args = KestruneCore::backupArguments(*backupTask(repo, c.files), c.file);
        EXPECT_EQ(args.first(), "backup");
        EXPECT_EQ(args.last(), "--json");
        EXPECT_EQ(args.contains("--files-from-verbatim=/l"), c.throughFile);
        EXPECT_EQ(args.size(), 2 + c.onCommandLine + (c.throughFile ? 1 : 0));
        if (c.throughFile && c.onCommandLine == 2) {
            EXPECT_EQ(args.mid(2, 2), odd);
        }
    }
    EXPECT_EQ(
        KestruneCore::sourcesFileText({"/a b", "/-x", "/new\nline", "/$HOME ", "/cr\r", "/c"}),
        QByteArray("/a b\n/-x\n/$HOME \n/c\n"));
}

// Thousands of picked paths, more than the system lets on one command line:
// restic starts, reads them from a private file that goes when it ends, and
// the snapshot holds every one, odd names included.
TEST(BackupOutcomes, ThousandsOfSourcesGoThroughAFile) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repos") + "/r", kPassword);
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    const QString src = env.makeDir("many");
    const QString deep =
        src + "/" + QString(200, 'd') + "/" + QString(200, 'e') + "/" + QString(200, 'f');
    QStringList picked;
    qsizetype argumentBytes = 0;
    for (int i = 0; i < 3000; ++i) {
        const QString path =
            QStringLiteral("%1/file %2 %3.txt").arg(deep).arg(i).arg(QString(120, 'x'));
        TestEnv::writeFile(path, QByteArray::number(i));
        picked << path;
        argumentBytes += path.toUtf8().size() + 1;
    }
    // Names a shell or a line reader would change, and two that stay on the
    // command line because a line of the file cannot carry them.
    for (const QString& name : {QStringLiteral(" leading space"), QStringLiteral("trailing space "),
                                QStringLiteral("-rf"), QStringLiteral("$HOME"),
                                QStringLiteral("#hash"), QStringLiteral("star*?[x]"),
                                QStringLiteral("new\nline"), QStringLiteral("ends in cr\r")}) {
        TestEnv::writeFile(src + "/" + name, name.toUtf8());
        picked << src + "/" + name;
    }
    TestEnv::writeFile(src + "/not picked.txt", "no");
    ASSERT_GT(argumentBytes, static_cast<qsizetype>(::sysconf(_SC_ARG_MAX)))
        << "the picked paths must not fit on one command line";

    const QString tmp = env.makeDir("tmp");
    ScopedEnvVar tmpdir("TMPDIR", tmp.toUtf8());
    auto task = backupTask(repo, picked);
    QStringList whileRunning;
    QByteArray listed;
    int mode = 0;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::backup(task, nullptr, done);
            whileRunning = sourcesFilesIn(tmp);
            if (!whileRunning.isEmpty()) {
                const QString file = tmp + "/" + whileRunning[0];
                listed = TestEnv::readFile(file);
                struct stat st {};
                if (::stat(QFile::encodeName(file).constData(), &st) == 0)
                    mode = st.st_mode & 0777;
            }
        },
        300000));
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    EXPECT_EQ(whileRunning.size(), 1);
    EXPECT_EQ(mode, 0600);
    EXPECT_EQ(listed, KestruneCore::sourcesFileText(picked));
    EXPECT_TRUE(sourcesFilesIn(tmp).isEmpty()) << "the list outlived the run";

    const QSet<QString> inSnapshot = snapshotPaths(repo);
    int missing = 0;
    for (const QString& p : picked)
        missing += inSnapshot.contains(p) ? 0 : 1;
    EXPECT_EQ(missing, 0);
    EXPECT_FALSE(inSnapshot.contains(src + "/not picked.txt"));
}
