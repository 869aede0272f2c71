// Clean-ups (forget by rules, then prune) and checks run as tasks, against
// real restic repositories: a local one and one on an rclone remote.

#include "await.h"
#include "core/kestrune_core.h"
#include "pages/tasks/task_list_model.h"
#include "restic_repo.h"
#include "state/global_state.h"
#include "store/task_store_manager.h"
#include "store_world.h"
#include "test_env.h"
#include "tool_hold.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct World : StoreWorld {
    World() { loadPasswords(); }
    void reopen() {
        restart();
        loadPasswords();
    }
    void loadPasswords() {
        EXPECT_TRUE(awaitDone([&](auto done) { controller->loadPasswords(done); }));
    }
    // A repository made from the empty template and kept by the controller.
    Repository repository(const QString& location, const QString& remote = "local") {
        Repository kept;
        EXPECT_TRUE(awaitDone([&](auto done) {
            kept = controller->addRepo("Vault", templatePassword(), location, remote,
                                       [done](const Result<void>&) { done(); }).value();
        }));
        return kept;
    }
};

// The full ids of the repository's snapshots.
QSet<QString> snapshotIds(const Repository& repo) {
    QSet<QString> ids;
    const QJsonArray list =
        QJsonDocument::fromJson(resticOk(repo, {"snapshots", "--json"}).toUtf8()).array();
    for (const auto& s : list)
        ids << s.toObject().value("id").toString();
    return ids;
}

// A snapshot of dir taken at the given time, as restic records it.
void backupAt(const Repository& repo, const QString& dir, const QString& time) {
    resticOk(repo, {"backup", "--time", time, "--host", "desk", dir});
}

// What the rules would remove, as restic answers the dry run itself.
QStringList removalsOf(const Repository& repo, const RetentionRules& rules) {
    const Result<QStringList> removals = KestruneCore::plannedRemovals(
        resticOk(repo, KestruneCore::retentionPreviewArguments(rules)));
    EXPECT_TRUE(removals) << removals.error().toStdString();
    return removals ? removals.value() : QStringList{};
}

std::shared_ptr<MaintenanceTask> cleanUp(const Repository& repo, const RetentionRules& rules,
                                         const QStringList& confirmed) {
    auto task = std::make_shared<MaintenanceTask>(uuid(), MaintenanceTask::Kind::CleanUp, repo.uid,
                                                  repo.name);
    task->rules = rules;
    task->expectedRemovals = confirmed;
    return task;
}

std::shared_ptr<MaintenanceTask> check(const Repository& repo, const QString& subset) {
    auto task = std::make_shared<MaintenanceTask>(uuid(), MaintenanceTask::Kind::Check, repo.uid,
                                                  repo.name);
    task->readDataSubset = subset;
    return task;
}

void run(World& w, const std::shared_ptr<MaintenanceTask>& task) {
    QString why;
    ASSERT_TRUE(
        awaitDone([&](auto done) { why = w.controller->addMaintenanceTask(task, done).error(); }, 180000));
    EXPECT_EQ(why, "");
}

} // namespace

// The clean-up forgets exactly the snapshots the confirmed preview named,
// refuses when restic's answer has changed since, prunes, and leaves a
// repository that a check finds sound; the check's outcome is kept with
// the repository across a restart.
TEST(Maintenance, CleanUpRemovesWhatThePreviewShowedAndACheckThenPasses) {
    World w;
    const QString location = w.env.makeDir("repos") + "/vault";
    ASSERT_TRUE(copyEmptyRepository(location));
    const Repository repo = w.repository(location);
    const QString src = w.env.makeDir("src");
    for (int day = 1; day <= 6; ++day) {
        TestEnv::writeFile(src + "/day.txt", QByteArray::number(day).repeated(4000));
        backupAt(repo, src, QStringLiteral("2026-11-%1 10:00:00").arg(day, 2, 10, QChar('0')));
    }
    const QSet<QString> before = snapshotIds(repo);
    ASSERT_EQ(before.size(), 6);

    RetentionRules rules;
    rules.keepLast = 2;
    const QStringList planned = removalsOf(repo, rules);
    ASSERT_EQ(planned.size(), 4);

    // A confirmation that no longer matches what the rules remove: nothing goes.
    auto stale = cleanUp(repo, rules, planned.mid(0, 3));
    run(w, stale);
    EXPECT_EQ(stale->outcome(), TaskOutcome::Failed);
    EXPECT_TRUE(stale->lastError.contains("changed since the preview"))
        << stale->lastError.toStdString();
    EXPECT_EQ(snapshotIds(repo), before);

    auto task = cleanUp(repo, rules, planned);
    run(w, task);
    ASSERT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    EXPECT_TRUE(task->result.startsWith("Removed 4 snapshots.")) << task->result.toStdString();
    QSet<QString> expected = before;
    for (const QString& id : planned)
        expected.remove(id);
    EXPECT_EQ(snapshotIds(repo), expected);

    auto sound = check(repo, "100%");
    run(w, sound);
    EXPECT_EQ(sound->outcome(), TaskOutcome::Succeeded) << sound->lastError.toStdString();
    ASSERT_TRUE(w.controller->health(repo.uid).lastCheck.has_value());
    EXPECT_EQ(w.controller->health(repo.uid).lastCheck->outcome, CheckRecord::Outcome::NoErrors);

    w.reopen();
    EXPECT_EQ(w.controller->maintenance.size(), 3);
    const auto kept = w.controller->health(repo.uid).lastCheck;
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->outcome, CheckRecord::Outcome::NoErrors);
    EXPECT_EQ(kept->readDataSubset, "100%");
}

// A damaged pack file: the check says how many errors restic found and
// keeps restic's words; the card says it found them, not that it "failed".
TEST(Maintenance, CheckReportsDamageInResticsWords) {
    World w;
    const QString location = w.env.makeDir("repos") + "/vault";
    ASSERT_TRUE(copyEmptyRepository(location));
    const Repository repo = w.repository(location);
    const QString src = w.env.makeDir("src");
    writeRandomFiles(src, 1);
    backupAt(repo, src, "2026-11-01 10:00:00");
    // Flip bytes inside the one data pack.
    QString pack;
    for (const QString& sub : QDir(location + "/data").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& f : QDir(location + "/data/" + sub).entryList(QDir::Files))
            if (QFileInfo(location + "/data/" + sub + "/" + f).size() > 500000)
                pack = location + "/data/" + sub + "/" + f;
    ASSERT_FALSE(pack.isEmpty());
    QFile file(pack);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(1000);
    file.write("damage!");
    file.close();

    auto task = check(repo, "100%");
    run(w, task);
    EXPECT_EQ(task->outcome(), TaskOutcome::Failed);
    EXPECT_GE(task->checkErrors, 1);
    EXPECT_TRUE(task->lastError.contains("pack")) << task->lastError.toStdString();
    const auto last = w.controller->health(repo.uid).lastCheck;
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->outcome, CheckRecord::Outcome::Errors);
    EXPECT_TRUE(last->text.contains("pack")) << last->text.toStdString();

    MaintenanceTaskModel model(w.controller->maintenance, nullptr);
    const CardText card = model.card(0);
    EXPECT_TRUE(card.note.startsWith("The check of Vault found ")) << card.note.toStdString();
    EXPECT_TRUE(card.details.contains("pack")) << card.details.toStdString();
}

// A repository on an rclone remote, its transfers slowed down so that the
// prune is still repacking when it is cancelled: the task ends cancelled,
// the snapshots forgotten before stay forgotten, and restic checks and
// prunes the repository afterwards without complaint.
TEST(Maintenance, PruneCancelledHalfWayOnARemoteLeavesTheRepositoryUsable) {
    World w;
    rcloneOk({"config", "create", "side", "alias", "remote=" + w.env.makeDir("side")});
    const QString local = w.env.makeDir("side") + "/vault";
    ASSERT_TRUE(copyEmptyRepository(local));
    const Repository repo = w.repository("rclone:side:vault", "alias");
    const QString src = w.env.makeDir("src");
    // Both files in one pack; the second snapshot drops one, so that after
    // the first is forgotten the pack is half unused and must be repacked.
    writeRandomFiles(src, 6);
    backupAt(repo, src, "2026-11-01 10:00:00");
    for (int i = 3; i < 6; ++i)
        QFile::remove(QStringLiteral("%1/f%2.bin").arg(src).arg(i));
    backupAt(repo, src, "2026-11-02 10:00:00");

    RetentionRules rules;
    rules.keepLast = 1;
    const QStringList planned = removalsOf(repo, rules);
    ASSERT_EQ(planned.size(), 1);

    std::optional<ScopedEnvVar> slow;
    slow.emplace("RCLONE_BWLIMIT", QByteArray("1M"));
    auto task = cleanUp(repo, rules, planned);
    // Held still as soon as restic says it repacks: the cancel reaches a
    // prune that is surely half-way, however fast the machine.
    ToolHold hold(task->rxStats.notifier(), [&] {
        return task->progress.step == "prune" && task->progress.message.contains("repack");
    });
    bool cancelAsked = false;
    QObject::connect(task->rxStats.notifier(), &ObservableNotifier::changed, [&] {
        if (cancelAsked || !hold.held())
            return;
        cancelAsked = true;
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(w.controller->cancelMaintenanceTask(task));
            hold.release();
        });
    });
    run(w, task);
    slow.reset();
    EXPECT_TRUE(cancelAsked) << "restic never said it repacks; last: "
                             << task->progress.message.toStdString();
    EXPECT_EQ(task->outcome(), TaskOutcome::Cancelled) << task->lastError.toStdString();
    EXPECT_EQ(snapshotIds(repo).size(), 1);
    // No lock is left behind, and the repository is sound and can be pruned.
    EXPECT_TRUE(resticOk(repo, {"list", "locks", "--no-lock"}).trimmed().isEmpty());
    resticOk(repo, {"check", "--read-data"});
    resticOk(repo, {"prune"});
    resticOk(repo, {"check"});
}
