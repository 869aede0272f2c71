#include "a11y.h"
#include "app_world.h"
#include "components/error_label.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "pages/backup/repo_page.h"
#include "pages/backup/retention_dialog.h"
#include "records.h"
#include "restic_repo.h"
#include "restic_templates.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// The task service with the clean-up start recorded instead of run: what the
// dialog hands on is what these tests check; the run is the task's own.
class RecordingTasks : public TaskService {
public:
    using TaskService::TaskService;
    Result<void> startRetention(const Repository& repository, const RetentionRules& rules,
                                const QStringList& previewedRemovals) override {
        calls.append({repository.uid, rules, previewedRemovals});
        return refusal.isEmpty() ? Result<void>::success() : Result<void>::failure(refusal);
    }
    struct Call {
        QString repoUid;
        RetentionRules rules;
        QStringList removals;
    };
    QList<Call> calls;
    QString refusal;
};

class RetentionDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        repo = testRepository(world.env.makeDir("repo"), templatePassword(kRetentionRepository));
        repo.name = "Documents";
        QString error;
        ASSERT_TRUE(copyResticTemplate(repo.path, kRetentionRepository, &error))
            << error.toStdString();
        world.controller->repositories.append(repo);
        tasks = std::make_shared<RecordingTasks>(world.controller);
        page = std::make_unique<RepoPage>(world.services.repositories, tasks, repo);
        page->resize(900, 700);
        page->show();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w))
                delete d;
        page.reset();
    }

    RetentionDialog* open() {
        RetentionDialog* d = page->openRetentionDialog();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        return d;
    }
    static bool settle(RetentionDialog* d) {
        return spinUntil([&] { return d->previewIsCurrent(); }, 60000);
    }
    static QSpinBox* spin(RetentionDialog* d, const QString& name) {
        return a11y::findByName<QSpinBox>(d, name);
    }
    // Saved rules, as the dialog finds them when it opens.
    void saveRules(const RetentionRules& r, const QString& uid = {}) {
        RepositoryHealth h = world.services.repositories->health(uid.isEmpty() ? repo.uid : uid);
        h.retention = r;
        ASSERT_TRUE(world.services.repositories->saveHealth(h).ok());
    }

    AppWorld world;
    Repository repo;
    std::shared_ptr<RecordingTasks> tasks;
    std::unique_ptr<RepoPage> page;
};

} // namespace

// The saved rules fill the fields; a change of a count starts a new dry run
// and, until it answers, the old preview stays (dimmed) and cannot be
// applied; the count, the button and every row then say the new answer.
TEST_F(RetentionDialogTest, APreviewFollowsTheRules) {
    RetentionRules saved;
    saved.keepLast = 5;
    saveRules(saved);
    RetentionDialog* d = open();
    EXPECT_EQ(d->rules(), saved);
    EXPECT_EQ(spin(d, "Keep daily")->text(), "not set");
    ASSERT_TRUE(settle(d)) << d->previewView()->text().toStdString();
    // alpha's docs keep 5 of 24, beta's docs all 4, alpha's photos 5 of 12.
    EXPECT_EQ(d->countText(), "26 of 40 snapshots will be removed");
    EXPECT_EQ(d->applyButton()->text(), "Remove 26 snapshots");
    EXPECT_TRUE(d->applyButton()->isEnabled());
    const int runs = d->previewRuns();
    QStringList headings;
    for (int row = 0; row < d->list()->model()->rowCount(); ++row)
        if (d->list()->model()->index(row, 0).data(RetentionModel::HeadingRole).toBool())
            headings << a11y::rowName(d->list(), row);
    const QString docs = retentionSourcesDir() + "/docs";
    EXPECT_TRUE(headings.contains("alpha \u00b7 " + docs + " \u2014 19 of 24 snapshots go"))
        << headings.join(" | ").toStdString();
    EXPECT_TRUE(headings.contains("beta \u00b7 " + docs + " \u2014 0 of 4 snapshots go"))
        << headings.join(" | ").toStdString();
    saveScreenshot(d, "retention_dialog_content");

    spin(d, "Keep last")->setFocus();
    QTest::keyClick(spin(d, "Keep last"), Qt::Key_Up); // 6
    QTest::keyClick(spin(d, "Keep last"), Qt::Key_Up); // 7, within the pause: one run
    EXPECT_FALSE(d->applyButton()->isEnabled());
    EXPECT_EQ(d->countText(), "26 of 40 snapshots will be removed"); // the old one, dimmed
    EXPECT_TRUE(static_cast<RetentionModel*>(d->list()->model())->isStale());
    ASSERT_TRUE(spinUntil([&] { return d->previewRuns() > runs; }, 5000));
    saveScreenshot(d, "retention_dialog_updating");
    ASSERT_TRUE(settle(d));
    EXPECT_EQ(d->previewRuns(), runs + 1);
    EXPECT_EQ(d->countText(), "22 of 40 snapshots will be removed");
    EXPECT_EQ(d->applyButton()->text(), "Remove 22 snapshots");
    EXPECT_FALSE(static_cast<RetentionModel*>(d->list()->model())->isStale());

    // Every snapshot row says keep or remove in words, and why a kept one stays.
    int kept = 0, removed = 0;
    for (int row = 0; row < d->list()->model()->rowCount(); ++row) {
        const QString spoken = a11y::rowName(d->list(), row);
        if (spoken.startsWith("Keep: ")) {
            ++kept;
            EXPECT_TRUE(spoken.contains("last snapshot")) << spoken.toStdString();
        } else if (spoken.startsWith("Remove: ")) {
            ++removed;
            EXPECT_FALSE(spoken.contains("snapshot,")) << spoken.toStdString();
        }
    }
    EXPECT_EQ(kept, 18);
    EXPECT_EQ(removed, 22);
    EXPECT_TRUE(a11y::unnamedControls(d).isEmpty())
        << a11y::unnamedControls(d).join("; ").toStdString();
}

// A duration restic would not read is said under its field; no preview is
// made and nothing can be applied until it is mended. No rule at all makes no
// preview either (restic would refuse it).
TEST_F(RetentionDialogTest, ABadDurationOrNoRuleMakesNoPreview) {
    RetentionRules saved;
    saved.keepDaily = 7;
    saveRules(saved);
    RetentionDialog* d = open();
    ASSERT_TRUE(settle(d));
    const int runs = d->previewRuns();

    auto* within = a11y::findByName<QLineEdit>(d, "Keep within");
    ASSERT_TRUE(within);
    QTest::keyClicks(within, "1x");
    // The rules are read once the typing has paused: the problem is said
    // then, where a preview would otherwise have started.
    ASSERT_TRUE(spinUntil([&] { return d->withinProblem()->shown().contains("\"1x\""); }, 5000))
        << d->withinProblem()->shown().toStdString();
    EXPECT_EQ(d->previewRuns(), runs);
    EXPECT_EQ(d->previewView()->state(), LoadView::State::Empty);
    EXPECT_FALSE(d->applyButton()->isEnabled());
    EXPECT_TRUE(d->countText().isEmpty());

    within->clear();
    QTest::keyClicks(within, "10d");
    ASSERT_TRUE(spinUntil([&] { return d->previewRuns() > runs; }, 5000));
    ASSERT_TRUE(settle(d));
    EXPECT_TRUE(d->withinProblem()->shown().isEmpty());
    EXPECT_TRUE(d->applyButton()->isEnabled());

    within->clear();
    const int beforeNoRule = d->previewRuns();
    spin(d, "Keep daily")->setValue(0);
    ASSERT_TRUE(
        spinUntil([&] { return d->previewView()->text().contains("at least one rule"); }, 5000))
        << d->previewView()->text().toStdString();
    EXPECT_EQ(d->previewView()->state(), LoadView::State::Empty);
    EXPECT_EQ(d->previewRuns(), beforeNoRule);
    EXPECT_FALSE(d->applyButton()->isEnabled());
}

// Grouped by paths, keeping the last ten removes all of beta's docs: Apply
// first asks, naming that host and its paths, with Cancel as the default.
// Confirmed, it starts the clean-up with the previewed removals, keeps the
// rules, closes, and the page says so with Show in Tasks.
TEST_F(RetentionDialogTest, LosingAWholeBackupAsksFirst) {
    RetentionDialog* d = open();
    EXPECT_TRUE(d->rules().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return d->previewView()->state() == LoadView::State::Empty; }));
    auto* grouping = d->findChild<QComboBox*>("grouping");
    ASSERT_TRUE(grouping);
    EXPECT_EQ(grouping->accessibleName(), "Group snapshots");
    grouping->setCurrentIndex(1);
    spin(d, "Keep last")->setValue(10);
    ASSERT_TRUE(spinUntil([&] { return d->previewRuns() > 0; }, 5000));
    ASSERT_TRUE(settle(d));
    const QStringList removals = d->preview().removals();
    // The docs of both hosts keep alpha's newest 10 of 28, the photos 10 of 12.
    ASSERT_EQ(removals.size(), 20);
    QPointer<RetentionDialog> alive(d);

    // The one showing: a closed one is deleted from the event loop.
    const auto confirmation = [&]() -> QDialog* {
        for (QDialog* c : d->findChildren<QDialog*>("lossConfirmation"))
            if (c->isVisible())
                return c;
        return nullptr;
    };
    d->applyButton()->click();
    ASSERT_TRUE(spinUntil([&] { return confirmation() && confirmation()->isVisible(); }, 5000));
    QDialog* ask = confirmation();
    const QString text = ask->findChild<QLabel*>("lossText")->text();
    EXPECT_TRUE(text.contains("This removes every snapshot of beta \u00b7 " +
                              retentionSourcesDir() +
                              "/docs (the last one from 2024-11-01 09:00)."))
        << text.toStdString();
    saveScreenshot(ask, "retention_dialog_confirmation");
    QPushButton* cancel = a11y::findByName<QPushButton>(ask, "Cancel");
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->isDefault());
    QTest::keyClick(ask, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !confirmation() || !confirmation()->isVisible(); }, 5000));
    EXPECT_TRUE(tasks->calls.isEmpty());

    d->applyButton()->click();
    ASSERT_TRUE(spinUntil([&] { return confirmation() && confirmation()->isVisible(); }, 5000));
    a11y::findByName<QPushButton>(confirmation(), "Remove 20 snapshots")->click();
    ASSERT_EQ(tasks->calls.size(), 1);
    EXPECT_EQ(tasks->calls[0].repoUid, repo.uid);
    EXPECT_EQ(tasks->calls[0].rules, d->rules());
    EXPECT_EQ(tasks->calls[0].removals, removals);
    const RetentionRules applied = d->rules();
    ASSERT_TRUE(spinUntil([&] { return !alive || !alive->isVisible(); }, 5000));
    EXPECT_EQ(page->messages()->title(), "Clean-up started");
    EXPECT_EQ(world.services.repositories->health(repo.uid).retention, applied);

    // Opened again, the dialog starts from the rules applied.
    RetentionDialog* again = open();
    EXPECT_EQ(again->rules(), applied);
}

// A clean-up that cannot start says why beside Apply; the dialog stays.
// A preview restic cannot make says restic's words with a Retry.
TEST_F(RetentionDialogTest, FailuresStayInTheDialog) {
    RetentionRules saved;
    saved.keepLast = 3;
    saveRules(saved);
    tasks->refusal = "The task store is full.";
    RetentionDialog* d = open();
    saveScreenshot(d, "retention_dialog_loading");
    ASSERT_TRUE(settle(d));
    ASSERT_TRUE(d->applyButton()->isEnabled());
    d->applyButton()->click();
    EXPECT_EQ(d->applyProblem()->shown(), "The task store is full.");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(world.services.repositories->health(repo.uid).retention, saved);
    d->reject();

    page.reset();
    Repository locked = repo;
    locked.uid = "not-recorded"; // the page would take the recorded password
    locked.password = "not the password";
    saveRules(saved, locked.uid);
    page = std::make_unique<RepoPage>(world.services.repositories, tasks, locked);
    page->show();
    RetentionDialog* failed = open();
    ASSERT_TRUE(spinUntil([&] { return failed->previewView()->state() == LoadView::State::Failed; },
                          60000));
    EXPECT_TRUE(failed->previewView()->text().contains("wrong password", Qt::CaseInsensitive))
        << failed->previewView()->text().toStdString();
    EXPECT_FALSE(failed->applyButton()->isEnabled());
    saveScreenshot(failed, "retention_dialog_failed");
}

// The whole way with the real clean-up task: what the dialog showed as going
// is exactly what is gone once the task has ended, and nothing else.
TEST_F(RetentionDialogTest, ApplyingRemovesExactlyWhatThePreviewShowed) {
    page.reset();
    page = std::make_unique<RepoPage>(world.services.repositories, world.services.tasks, repo);
    page->show();
    RetentionRules saved;
    saved.keepDaily = 3;
    saved.keepMonthly = 2;
    saveRules(saved);
    RetentionDialog* d = open();
    ASSERT_TRUE(settle(d));
    const QStringList removals = d->preview().removals();
    ASSERT_FALSE(removals.isEmpty());
    QStringList before;
    for (const BackupSnapshot& s :
         KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"})))
        before << s.id;

    std::shared_ptr<MaintenanceTask> ended;
    QObject::connect(world.services.tasks.get(), &TaskService::maintenanceEnded, page.get(),
                     [&](const std::shared_ptr<MaintenanceTask>& t) { ended = t; });
    d->applyButton()->click();
    ASSERT_TRUE(spinUntil([&] { return ended != nullptr; }, 120000));
    EXPECT_EQ(ended->exitCode, 0) << ended->lastError.toStdString();

    QStringList gone;
    QStringList after;
    for (const BackupSnapshot& s :
         KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"})))
        after << s.id;
    for (const QString& id : before)
        if (!after.contains(id))
            gone << id;
    gone.sort();
    EXPECT_EQ(gone, removals);
}
