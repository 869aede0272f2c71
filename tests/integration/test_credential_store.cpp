#include "await.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "keychain/credential_store.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using Status = CredentialStore::Status;

QString newUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

CredentialStore::Result store(const QString& uid, const QString& password) {
    CredentialStore::Result result;
    EXPECT_TRUE(awaitDone(
        [&](auto done) {
            CredentialStore::store(uid, password, nullptr,
                                   [&, done](const CredentialStore::Result& r) {
                                       result = r;
                                       done();
                                   });
        },
        30000));
    return result;
}

CredentialStore::Result read(const QString& uid) {
    CredentialStore::Result result;
    EXPECT_TRUE(awaitDone(
        [&](auto done) {
            CredentialStore::read(uid, nullptr, [&, done](const CredentialStore::Result& r) {
                result = r;
                done();
            });
        },
        30000));
    return result;
}

CredentialStore::Result remove(const QString& uid) {
    CredentialStore::Result result;
    EXPECT_TRUE(awaitDone(
        [&](auto done) {
            CredentialStore::remove(uid, nullptr, [&, done](const CredentialStore::Result& r) {
                result = r;
                done();
            });
        },
        30000));
    return result;
}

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

    struct Case {
        const char* name;
        Json map;
        QString password;
        Status status;
    };
    Json withPassword = repositoryMap(uid);
    withPassword["password"] = "from-map";
    const Case cases[] = {
        {"no password key", repositoryMap(uid), "from-keychain", Status::Ok},
        {"password in the map", withPassword, "from-map", Status::Ok},
        {"no item for the uid", repositoryMap(newUid()), "", Status::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Repository> repo;
        CredentialStore::Result credential;
        ASSERT_TRUE(awaitDone(
            [&](auto done) {
                Repository::load(c.map, nullptr,
                                 [&, done](Repository r, const CredentialStore::Result& cr) {
                                     repo = r;
                                     credential = cr;
                                     done();
                                 });
            },
            30000));
        ASSERT_TRUE(repo);
        EXPECT_EQ(repo->password, c.password);
        EXPECT_EQ(credential.status, c.status);
        EXPECT_EQ(repo->path, "rclone:gdrive:/Backups");
        // toJson then load (with the item in place) gives back the same record.
        if (c.status == Status::Ok && !Repository::carriesPassword(c.map)) {
            EXPECT_EQ(repo->toJson(), c.map);
        }
    }

    // A stored backup task carries its repository without the password.
    CloudBackup task("b1", "2024-03-05 08:08", {"/a"}, "", Repository::fromJson(repositoryMap(uid)),
                     ResticProgress{}, 0);
    auto read = CloudBackup::fromJson(task.toJson());
    EXPECT_TRUE(read->repo.password.isEmpty());
    CredentialStore::Result credential;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            CloudBackup::loadPassword(read, nullptr, [&, done](const CredentialStore::Result& r) {
                credential = r;
                done();
            });
        },
        30000));
    EXPECT_TRUE(credential.ok());
    EXPECT_EQ(read->repo.password, "from-keychain");
    EXPECT_TRUE(remove(uid).ok());
}

TEST(CredentialStore, SilentKeychainCountsAsUnavailable) {
    // A zero timeout fires before the job has even started talking.
    const int old = CredentialStore::timeoutMs();
    CredentialStore::setTimeoutMs(0);
    const auto r = read(newUid());
    CredentialStore::setTimeoutMs(old);
    EXPECT_EQ(r.status, Status::Unavailable);
    EXPECT_TRUE(r.error.startsWith("Keychain unavailable")) << r.error.toStdString();
    // The abandoned job still ends on its own; nothing is delivered twice.
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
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
