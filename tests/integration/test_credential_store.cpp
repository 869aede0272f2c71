#include "await.h"
#include "keychain/credential_store.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using Status = CredentialStore::Status;

QString newUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Runs one job with a null context and returns its answer. The answer is
// kept on the heap: a second delivery after this has returned must not write
// into a frame that is gone.
CredentialStore::Answer answerOf(const std::function<void(CredentialStore::Done)>& start) {
    auto answers = std::make_shared<QList<CredentialStore::Answer>>();
    start([answers](const CredentialStore::Answer& r) { answers->append(r); });
    EXPECT_TRUE(spinUntil([&] { return !answers->isEmpty(); }, 30000));
    return answers->value(0);
}

CredentialStore::Answer store(const QString& uid, const QString& password) {
    return answerOf([&](auto done) { CredentialStore::store(uid, password, nullptr, done); });
}

CredentialStore::Answer read(const QString& uid) {
    return answerOf([&](auto done) { CredentialStore::read(uid, nullptr, done); });
}

CredentialStore::Answer remove(const QString& uid) {
    return answerOf([&](auto done) { CredentialStore::remove(uid, nullptr, done); });
}

// The store's timeout for one scope.
class TimeoutForScope {
public:
    explicit TimeoutForScope(int ms) : m_old(CredentialStore::timeoutMs()) {
        CredentialStore::setTimeoutMs(ms);
    }
    ~TimeoutForScope() { CredentialStore::setTimeoutMs(m_old); }

private:
    int m_old;
};

Json repositoryMap(const QString& uid) {
    return Json{{"uid", uid.toStdString()}, {"path", "rclone:gdrive:/Backups"}, {"name", "docs"},
                {"remote", "drive"},        {"createTime", "2024-03-05 08:08"}, {"subType", ""}};
}

} // namespace

TEST(CredentialStore, StoreReadDeleteRoundTrip) {
    const QString uid = newUid();
    const QString password = QString::fromUtf8("pä55 \"word\"\n\t€");
    EXPECT_EQ(read(uid).status, Status::NotFound);

    const auto stored = store(uid, password);
    ASSERT_TRUE(stored.ok()) << stored.error.toStdString();
    auto got = read(uid);
    ASSERT_TRUE(got.ok()) << got.error.toStdString();
    EXPECT_EQ(got.password, password);

    // Storing again replaces the item.
    ASSERT_TRUE(store(uid, "second").ok());
    EXPECT_EQ(read(uid).password, "second");

    const auto removed = remove(uid);
    EXPECT_TRUE(removed.ok()) << removed.error.toStdString();
    got = read(uid);
    EXPECT_EQ(got.status, Status::NotFound);
    EXPECT_TRUE(got.password.isEmpty());
}

TEST(CredentialStore, RepositoryWithoutPasswordReadsTheKeychain) {
    const QString uid = newUid();
    ASSERT_TRUE(store(uid, "from-keychain").ok());

    // A stored backup task carries its repository without the password.
    CloudBackup task("b1", "2024-03-05 08:08", {"/a"}, "", Repository::fromJson(repositoryMap(uid)),
                     ResticProgress{}, 0);
    auto restored = CloudBackup::fromJson(task.toJson());
    EXPECT_TRUE(restored->repo.password.isEmpty());
    auto answers = std::make_shared<QList<CredentialStore::Answer>>();
    CloudBackup::loadPassword(restored, nullptr,
                              [answers](const CredentialStore::Answer& r) { answers->append(r); });
    ASSERT_TRUE(spinUntil([&] { return !answers->isEmpty(); }, 30000));
    EXPECT_EQ(read(uid).password, "from-keychain");
    QCoreApplication::processEvents();
    ASSERT_EQ(answers->size(), 1);
    const CredentialStore::Answer credential = answers->first();
    EXPECT_TRUE(credential.ok());
    EXPECT_EQ(restored->repo.password, "from-keychain");
    EXPECT_TRUE(remove(uid).ok());
}

// QtKeychain runs its jobs one at a time, in the order they were started.
// So once a job started later has answered, every earlier job has ended and
// has had its chance to deliver: the counts below are final, not a snapshot
// taken after some waiting.

TEST(CredentialStore, SilentKeychainCountsAsUnavailable) {
    const QString uid = newUid();
    ASSERT_TRUE(store(uid, "pw").ok());
    auto answers = std::make_shared<QList<CredentialStore::Answer>>();
    {
        // A zero timeout fires before the job has even started talking.
        TimeoutForScope zero(0);
        CredentialStore::read(uid, nullptr,
                              [answers](const CredentialStore::Answer& r) { answers->append(r); });
    }
    ASSERT_TRUE(spinUntil([&] { return !answers->isEmpty(); }, 30000));
    const CredentialStore::Answer r = answers->first();
    EXPECT_EQ(r.status, Status::Unavailable);
    EXPECT_TRUE(r.error.startsWith("Keychain unavailable")) << r.error.toStdString();
    EXPECT_TRUE(r.password.isEmpty());

    // The abandoned job still ends on its own, with the password it found;
    // that late answer is not delivered a second time.
    EXPECT_EQ(read(uid).password, "pw");
    QCoreApplication::processEvents();
    EXPECT_EQ(answers->size(), 1);
    EXPECT_TRUE(remove(uid).ok());
}

TEST(CredentialStore, NoAnswerReachesADestroyedContext) {
    // With a living context every job answers once; once the context is
    // destroyed before the answers come, none does, although the jobs run.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "context destroyed" : "context alive");
        const QString uid = newUid();
        ASSERT_TRUE(store(uid, "first").ok());
        auto heard = std::make_shared<int>(0);
        auto context = std::make_unique<QObject>();
        auto count = [heard](const CredentialStore::Answer&) { ++*heard; };
        CredentialStore::read(uid, context.get(), count);
        CredentialStore::store(uid, "second", context.get(), count);
        CredentialStore::read(uid, context.get(), count);
        if (destroy)
            context.reset();

        // Started last, so answered last: the store above did run.
        EXPECT_EQ(read(uid).password, "second");
        QCoreApplication::processEvents();
        EXPECT_EQ(*heard, destroy ? 0 : 3);
        EXPECT_TRUE(remove(uid).ok());
    }
}

// Run in a child process without a reachable session bus (see below).
TEST(CredentialStore, ChildWithoutSecretService) {
    if (qEnvironmentVariable("KESTRUNE_KEYCHAIN_CHILD") != "1")
        GTEST_SKIP() << "runs only as the child of NoSecretServiceIsReportedClearly";
    const QString uid = newUid();
    for (const auto& r : {store(uid, "pw"), read(uid), remove(uid)}) {
        std::printf("status=%d error=%s\n", static_cast<int>(r.status), qPrintable(r.error));
        EXPECT_EQ(r.status, Status::Unavailable);
        EXPECT_TRUE(r.error.startsWith("Keychain unavailable")) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains("pw\n"));
    }
}

TEST(CredentialStore, NoSecretServiceIsReportedClearly) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUNE_KEYCHAIN_CHILD", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-bus");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=CredentialStore.ChildWithoutSecretService"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Keychain unavailable")) << out.toStdString();
    EXPECT_FALSE(out.contains("SKIPPED")) << out.toStdString();
}
