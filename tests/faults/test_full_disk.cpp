// The task store and the controller on a full disk. A file-size limit just
// above a box file's size makes the next append fail part-way, as a disk with
// a few bytes left does: the caller must hear of it, the file and the index
// must stay as they were, and the controller must tell the user and keep its
// lists as the store has them.

#include "await.h"
#include "services/services.h"
#include "store/box.h"
#include "store_box.h"
#include "store_world.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace {

// For one scope, a write that would take a file past `bytes` fails with
// EFBIG instead of killing the process. The soft limit and the signal are
// put back afterwards, so the rest of the binary (and gtest's output) is not
// affected. Keep assertions outside the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = static_cast<rlim_t>(bytes);
        if (m_old.rlim_max != RLIM_INFINITY && lowered.rlim_cur > m_old.rlim_max)
            lowered.rlim_cur = m_old.rlim_max;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_oldAction);
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }
    bool set() const { return m_set; }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    struct sigaction m_oldAction {};
    bool m_set = false;
};

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The index as plain values, to compare before and after.
std::map<QString, std::string> contents(const Box& box) {
    std::map<QString, std::string> out;
    for (const auto& [key, entry] : box.entries())
        out[key.toText()] = entry.value.dump();
    return out;
}

Json taskRecord(const QString& key, int n) {
    CloudTask t(key, QStringLiteral("/src/%1").arg(n), QStringLiteral("remote:dest/%1").arg(n), 2,
                n % 3, QStringList{QStringLiteral("+ *.jpg"), QStringLiteral("- *")}, Stats{});
    t.stats.bytes = 1000 * n;
    return t.toJson();
}

// A box with live records, replaced ones (stale frames) and a deleted one;
// fewer stale frames than start a compaction of their own.
struct FilledBox {
    QTemporaryDir temp;
    QString dir = temp.path() + QStringLiteral("/Kestrune");
    std::unique_ptr<Box> box;
    QStringList keys;

    FilledBox() {
        box = openBox(dir);
        for (int i = 0; i < 30; ++i) {
            keys << uuid();
            EXPECT_TRUE(box->put(keys.last(), taskRecord(keys.last(), i)));
        }
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(box->put(keys[i % 10], taskRecord(keys[i % 10], 100 + i)));
        EXPECT_TRUE(box->remove(keys.takeLast()));
        EXPECT_GT(box->staleCount(), 0u);
        EXPECT_FALSE(Box::needsCompaction(box->staleCount(), box->size()));
    }
    qint64 fileSize() const { return QFileInfo(box->dataPath()).size(); }
};

} // namespace

// A put or a delete that does not fit fails with its reason; the file keeps
// its bytes (no half frame), the index its records, and the box goes on
// working once there is room again.
TEST(FullDisk, FailedWriteLeavesFileAndIndexAsTheyWere) {
    struct Case {
        const char* name;
        qint64 room; // bytes allowed past the current end
        std::function<Result<void>(Box&, const QStringList& keys)> write;
    };
    const QString fresh = uuid();
    const Case cases[] = {
        {"new record, a few bytes of room", 7,
         [&](Box& b, const QStringList&) { return b.put(fresh, taskRecord(fresh, 7)); }},
        {"new record, no room at all", 0,
         [&](Box& b, const QStringList&) { return b.put(fresh, taskRecord(fresh, 7)); }},
        {"update of a stored record", 20,
         [](Box& b, const QStringList& keys) { return b.put(keys[3], taskRecord(keys[3], 999)); }},
        {"delete of a stored record", 3,
         [](Box& b, const QStringList& keys) { return b.remove(keys[4]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilledBox f;
        const QByteArray fileBefore = bytesOf(f.box->dataPath());
        const auto indexBefore = contents(*f.box);
        const size_t staleBefore = f.box->staleCount();

        Result<void> written = Result<void>::success();
        bool limited;
        {
            FileSizeLimit limit(f.fileSize() + c.room);
            limited = limit.set();
            written = c.write(*f.box, f.keys);
        }
        const QString error = written.error();
        ASSERT_TRUE(limited) << "cannot lower RLIMIT_FSIZE";
        EXPECT_FALSE(written);
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
            << error.toStdString();
        EXPECT_EQ(bytesOf(f.box->dataPath()), fileBefore);
        EXPECT_EQ(contents(*f.box), indexBefore);
        EXPECT_EQ(f.box->staleCount(), staleBefore);

        // Room again: the next write lands right after the last good frame.
        const QString later = uuid();
        ASSERT_TRUE(f.box->put(later, taskRecord(later, 1)));
        auto expected = indexBefore;
        expected[later] = taskRecord(later, 1).dump();
        f.box.reset();
        auto reopened = openBox(f.dir);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(contents(*reopened), expected);
    }
}

// Compaction writes a second file as large as the live records; when that
// does not fit it fails with its reason (also when the caller asks for
// none), leaves no partial copy behind and the data file untouched.
TEST(FullDisk, CompactionThatDoesNotFitKeepsTheData) {
    FilledBox f;
    const QByteArray fileBefore = bytesOf(f.box->dataPath());
    const auto indexBefore = contents(*f.box);
    qint64 live = 0;
    for (const auto& [key, entry] : f.box->entries())
        live += entry.length;

    Result<void> first = Result<void>::success();
    Result<void> second = Result<void>::success();
    {
        FileSizeLimit limit(live / 2);
        ASSERT_TRUE(limit.set());
        first = f.box->compact();
        second = f.box->compact();
    }
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    QString error = first.error();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << error.toStdString();
    error = second.error();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(f.box->compactionPath()));
    EXPECT_EQ(bytesOf(f.box->dataPath()), fileBefore);
    EXPECT_EQ(contents(*f.box), indexBefore);

    // The box still writes, and compacts once there is room.
    const QString later = uuid();
    ASSERT_TRUE(f.box->put(later, taskRecord(later, 1)));
    const Result<void> compacted = f.box->compact();
    ASSERT_TRUE(compacted) << compacted.error().toStdString();
    EXPECT_EQ(f.box->staleCount(), 0u);
    auto expected = indexBefore;
    expected[later] = taskRecord(later, 1).dump();
    f.box.reset();
    auto reopened = openBox(f.dir);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(contents(*reopened), expected);
}

namespace {

// A store with one record of each kind, read into a controller as start-up
// does.
struct World : StoreWorld {
    Repository repo;
    QString taskKey = uuid(), backupKey = uuid(), restoreKey = uuid();

    World() {
        repo.uid = uuid();
        repo.path = env.makeDir("repo");
        repo.name = "kept";
        repo.remote = "local";
        repo.createTime = "2024-03-05 08:08";
        TaskStoreManager& store = TaskStoreManager::instance();
        EXPECT_TRUE(store.box->put(taskKey, taskRecord(taskKey, 1)));
        EXPECT_TRUE(store.registoryBox->put(repo.uid, repo.toJson()));
        EXPECT_TRUE(store.backupBox->put(backupKey, CloudBackup(backupKey, "2024-03-05 09:00",
                                                                {env.makeDir("data")}, "", repo,
                                                                ResticProgress{}, 2)
                                                        .toJson()));
        EXPECT_TRUE(store.restoreBox->put(restoreKey, CloudRetore("2024-03-05 10:00", {"/data"}, "",
                                                                  env.makeDir("target"), restoreKey,
                                                                  "0123abcd", ResticProgress{}, 2)
                                                          .toJson()));
        restart();
    }
};

// What the lists hold, by key and stored form.
struct Lists {
    std::map<QString, std::string> tasks, repositories, backups, restores;
    bool operator==(const Lists&) const = default;
};

Lists listsOf(const GlobalStateController& c) {
    Lists out;
    for (const auto& t : c.tasks)
        out.tasks[t->uuid] = t->toJson().dump();
    for (const Repository& r : c.repositories)
        out.repositories[r.uid] = r.toJson().dump();
    for (const auto& b : c.backups)
        out.backups[b->backupId] = b->toJson().dump();
    for (const auto& r : c.restores)
        out.restores[r->restoreId] = r->toJson().dump();
    return out;
}

Lists storedLists() {
    const TaskStoreManager& s = TaskStoreManager::instance();
    return Lists{contents(*s.box), contents(*s.registoryBox), contents(*s.backupBox),
                 contents(*s.restoreBox)};
}

std::string describe(const Lists& l) {
    std::string out;
    for (const auto* m : {&l.tasks, &l.repositories, &l.backups, &l.restores}) {
        out += "[";
        for (const auto& [k, v] : *m)
            out += k.toStdString() + " ";
        out += "] ";
    }
    return out;
}

} // namespace

// Each change the controller makes while the disk is full: the user is told,
// nothing is started, and the lists stay as the store has them, before and
// after a restart.
TEST(FullDisk, ControllerTellsTheUserAndKeepsItsLists) {
    struct Case {
        const char* name;
        const char* box; // the box the change writes to
        // Makes the change; calls ended when the controller reports the
        // (refused) run as over, for the changes that start a run.
        std::function<void(World&, std::function<void()> ended)> change;
    };
    const Case cases[] = {
        {"add a transfer task", "cloudTaskBox",
         [](World& w, std::function<void()> ended) {
             auto t = std::make_shared<CloudTask>(
                 uuid(), w.env.makeDir("src"), w.env.makeDir("dest"), 0, 0, QStringList{}, Stats{});
             EXPECT_FALSE(w.controller->addAndRunCloudTask(t, ended));
             EXPECT_NE(t->rxStatus.value(), 1) << "the refused task was started";
         }},
        {"run a stored transfer task again", "cloudTaskBox",
         [](World& w, std::function<void()> ended) {
             auto t = w.controller->tasks.at(0);
             w.controller->retryTask(t, ended);
             EXPECT_NE(t->rxStatus.value(), 1) << "a run that could not be recorded started";
         }},
        {"delete a transfer task", "cloudTaskBox",
         [](World& w, std::function<void()> ended) {
             w.controller->deleteTask(w.controller->tasks.at(0));
             ended();
         }},
        {"add a repository", "registoryBox",
         [](World& w, std::function<void()> ended) {
             const Result<Repository> r =
                 w.controller->addRepo("new", "secret", w.env.makeDir("repo2"), "local");
             EXPECT_FALSE(r) << "a repository that was not recorded was returned";
             ended();
         }},
        {"add a backup task", "backupTaskBox",
         [](World& w, std::function<void()> ended) {
             auto b = std::make_shared<CloudBackup>(uuid(), "2024-03-05 11:00",
                                                    QStringList{w.env.makeDir("more")}, "", w.repo,
                                                    ResticProgress{}, 0);
             EXPECT_FALSE(w.controller->addAndRunCloudBackup(b, ended));
             EXPECT_NE(b->rxStatus.value(), 1) << "the refused backup was started";
         }},
        {"run a stored backup again", "backupTaskBox",
         [](World& w, std::function<void()> ended) {
             auto b = w.controller->backups.at(0);
             w.controller->retryBackupTask(b, ended);
             EXPECT_NE(b->rxStatus.value(), 1) << "a run that could not be recorded started";
         }},
        {"delete a backup task", "backupTaskBox",
         [](World& w, std::function<void()> ended) {
             w.controller->deleteBackupTask(w.controller->backups.at(0));
             ended();
         }},
        {"add a restore task", "restoreTaskBox",
         [](World& w, std::function<void()> ended) {
             auto r = std::make_shared<CloudRetore>("2024-03-05 12:00", QStringList{"/data"}, "",
                                                    w.env.makeDir("target2"), uuid(), "0123abcd",
                                                    ResticProgress{}, 0);
             EXPECT_FALSE(w.controller->addRestoreTask(r, w.repo, ended));
             EXPECT_NE(r->rxStatus.value(), 1) << "the refused restore was started";
         }},
        {"delete a restore task", "restoreTaskBox",
         [](World& w, std::function<void()> ended) {
             w.controller->deleteRestoreTask(w.controller->restores.at(0));
             ended();
         }},
    };
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        const Lists before = listsOf(*w.controller);
        ASSERT_EQ(before, storedLists()) << describe(before);
        QSignalSpy told(w.controller.get(), &GlobalStateController::storeFailed);
        const Box* box = TaskStoreManager::instance().boxNamed(c.box);
        ASSERT_TRUE(box);
        bool ended = false;
        bool limited;
        {
            FileSizeLimit limit(QFileInfo(box->dataPath()).size() + 5);
            limited = limit.set();
            c.change(w, [&] { ended = true; });
            // A refused run still reports its end, from the event loop.
            spinUntil([&] { return ended; }, 5000);
        }
        ASSERT_TRUE(limited);
        EXPECT_TRUE(ended) << "the caller never heard the change was over";
        ASSERT_EQ(told.count(), 1) << "the user was not told (or told more than once)";
        const QString message = told.at(0).at(0).toString();
        EXPECT_TRUE(message.contains(tooLarge)) << message.toStdString();

        const Lists after = listsOf(*w.controller);
        EXPECT_EQ(after, before) << describe(after);
        EXPECT_EQ(storedLists(), before);
        w.restart();
        EXPECT_EQ(listsOf(*w.controller), before);
    }
}

// The pages hear of a refused change through the services: a failure in the
// store's own words (the words the user is told), and no "new task" mark for
// a task that was not started. Once the disk has room, the same start goes
// through and raises the mark.
TEST(FullDisk, ServicesHandBackTheStoresWordsAndMarkNoNewTask) {
    struct Case {
        const char* name;
        const char* box;
        std::function<Result<void>(World&, Services&)> start;
    };
    const Case cases[] = {
        {"start a transfer", "cloudTaskBox",
         [](World& w, Services& s) {
             return s.tasks->startTransfer(std::make_shared<CloudTask>(
                 uuid(), w.env.makeDir("src"), w.env.makeDir("dest"), 0, 0, QStringList{},
                 Stats{}));
         }},
        {"start a backup", "backupTaskBox",
         [](World& w, Services& s) {
             return s.tasks->startBackup(std::make_shared<CloudBackup>(
                 uuid(), "2024-03-05 11:00", QStringList{w.env.makeDir("more")}, "", w.repo,
                 ResticProgress{}, 0));
         }},
        {"start a restore", "restoreTaskBox",
         [](World& w, Services& s) {
             return s.tasks->startRestore(
                 std::make_shared<CloudRetore>("2024-03-05 12:00", QStringList{"/data"}, "",
                                               w.env.makeDir("target2"), uuid(), "0123abcd",
                                               ResticProgress{}, 0),
                 w.repo);
         }},
        {"record a repository", "registoryBox",
         [](World& w, Services& s) {
             const Result<Repository> r = s.repositories->record(
                 "new", "secret", w.env.makeDir("repo2"), "local", {});
             return r ? Result<void>::success() : Result<void>::failure(r.error());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        Services services = Services::over(w.controller);
        QSignalSpy told(w.controller.get(), &GlobalStateController::storeFailed);
        const Box* box = TaskStoreManager::instance().boxNamed(c.box);
        ASSERT_TRUE(box);
        Result<void> refused = Result<void>::success();
        {
            FileSizeLimit limit(QFileInfo(box->dataPath()).size() + 5);
            ASSERT_TRUE(limit.set());
            refused = c.start(w, services);
        }
        ASSERT_FALSE(refused.ok());
        ASSERT_EQ(told.count(), 1);
        EXPECT_EQ(refused.error(), told.at(0).at(0).toString());
        EXPECT_FALSE(w.controller->hasNewTask.value());

        const bool isTask = std::string(c.box) != "registoryBox";
        int ended = 0;
        auto count = [&ended] { ++ended; };
        QObject::connect(services.tasks.get(), &TaskService::transferEnded, count);
        QObject::connect(services.tasks.get(), &TaskService::backupEnded, count);
        QObject::connect(services.tasks.get(), &TaskService::restoreEnded, count);
        const Result<void> started = c.start(w, services);
        EXPECT_TRUE(started.ok()) << started.error().toStdString();
        EXPECT_EQ(w.controller->hasNewTask.value(), isTask);
        // The run it started ends before the world goes (its outcome is not the point).
        if (isTask) {
            EXPECT_TRUE(spinUntil([&] { return ended == 1; }, 60000));
        }
    }
}
