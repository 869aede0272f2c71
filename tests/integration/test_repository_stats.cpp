// The repository's size from the real restic: stored size, the files' size
// and count, and the snapshots, on a repository with known contents.

#include "await.h"
#include "core/repository_stats.h"
#include "records.h"
#include "restic_repo.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

namespace {

Result<RepositoryStats> statsOf(const Repository& repo) {
    std::optional<Result<RepositoryStats>> got;
    EXPECT_TRUE(awaitDone(
        [&](auto done) {
            computeRepositoryStats(repo, nullptr, [&, done](const Result<RepositoryStats>& r) {
                got = r;
                done();
            });
        },
        120000));
    return got.value_or(Result<RepositoryStats>::failure("no answer"));
}

} // namespace

TEST(RepositoryStats, KnownContentsGiveKnownFigures) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repo"), templatePassword());
    ASSERT_TRUE(copyEmptyRepository(repo.path));

    // Compressible files of known sizes under one folder.
    const QString data = env.makeDir("data/docs");
    const struct {
        const char* name;
        qsizetype size;
    } files[] = {{"a.txt", 200000}, {"b.txt", 50000}, {"sub/c.txt", 1234}};
    qint64 fileBytes = 0;
    for (const auto& f : files) {
        QByteArray text;
        while (text.size() < f.size)
            text += "the same line, over and over again\n";
        text.truncate(f.size);
        TestEnv::writeFile(data + '/' + f.name, text);
        fileBytes += f.size;
    }
    // restic counts every node it would restore: the three files, "sub", and
    // each folder on the way down from / to data/docs.
    const qsizetype folders = QDir::cleanPath(data).split('/', Qt::SkipEmptyParts).size() + 1;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    resticOk(repo, {"backup", data});
    const Result<RepositoryStats> one = statsOf(repo);
    ASSERT_TRUE(one) << one.error().toStdString();
    EXPECT_EQ(one.value().snapshotCount, 1);
    EXPECT_EQ(one.value().fileBytes, fileBytes);
    EXPECT_EQ(one.value().fileCount, 3 + folders);
    EXPECT_GT(one.value().storedBytes, 0);
    EXPECT_LE(one.value().storedBytes, fileBytes);
    EXPECT_GE(one.value().uncompressedBytes, one.value().storedBytes);
    EXPECT_GT(one.value().blobCount, 0);
    EXPECT_DOUBLE_EQ(one.value().savingRatio(),
                     double(fileBytes) / double(one.value().storedBytes));
    EXPECT_GE(one.value().compressionRatio, 1.0);
    EXPECT_GE(one.value().computedAtMs, before);

    // The same files again: restore size counts them twice, the stored size
    // hardly grows, so the ratio nearly doubles (deduplication).
    resticOk(repo, {"backup", data});
    const Result<RepositoryStats> two = statsOf(repo);
    ASSERT_TRUE(two) << two.error().toStdString();
    EXPECT_EQ(two.value().snapshotCount, 2);
    EXPECT_EQ(two.value().fileBytes, 2 * fileBytes);
    EXPECT_LT(two.value().storedBytes, one.value().storedBytes * 3 / 2);
    EXPECT_GT(two.value().savingRatio(), 1.5 * one.value().savingRatio());

    // A wrong password is restic's words.
    Repository wrong = repo;
    wrong.password = "not it";
    const Result<RepositoryStats> refused = statsOf(wrong);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().contains("wrong password")) << refused.error().toStdString();
}

// The figures never wait for a lock: a check holding the repository alone
// (which keeps every other command out) does not keep them from coming.
TEST(RepositoryStats, ComputedWhileACheckHoldsTheRepositoryAlone) {
    TestEnv env;
    const Repository repo = testRepository(env.makeDir("repo"), templatePassword());
    ASSERT_TRUE(copyEmptyRepository(repo.path));
    ResticLockHolder check(repo, ResticLockHolder::Kind::Exclusive);
    ASSERT_GT(check.pid(), 0);
    // The lock is real: a command that locks is turned away.
    QProcess locking;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const EnvAdditions add = KestruneCore::resticEnvironment(repo);
    for (auto it = add.cbegin(); it != add.cend(); ++it)
        environment.insert(it.key(), it.value());
    locking.setProcessEnvironment(environment);
    locking.start(KestruneCore::resticPath, {"stats", "--json"});
    ASSERT_TRUE(locking.waitForFinished(60000));
    EXPECT_EQ(locking.exitCode(), 11);

    const Result<RepositoryStats> stats = statsOf(repo);
    ASSERT_TRUE(stats) << stats.error().toStdString();
    EXPECT_EQ(stats.value().snapshotCount, 0);
}
