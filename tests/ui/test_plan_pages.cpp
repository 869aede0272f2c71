// Plans in the window: the plan dialog, "Save as plan…" on the migrate and
// backup pages, the Plans page and its actions, each repository's last
// backup in the list, the tray's state and menu, and the question before
// quitting while work runs.

#include "a11y.h"
#include "app/my_app.h"
#include "app/plan_notifications.h"
#include "app/quit_confirmation.h"
#include "app/tray_icon.h"
#include "app_world.h"
#include "components/error_label.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/theme.h"
#include "notification_sink.h"
#include "pages/backup/backup_create_page.h"
#include "pages/backup/backup_page.h"
#include "pages/migrate/migrate_data_state.h"
#include "pages/migrate/migrate_page.h"
#include "pages/plans/plan_dialog.h"
#include "pages/plans/plan_text.h"
#include "pages/plans/plans_page.h"
#include "restic_repo.h"
#include "scripted_pickers.h"
#include "system/plan_timers.h"
#include "test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

namespace {

// Milliseconds, as QDateTime::currentMSecsSinceEpoch() counts them. The 64-bit type matters to the
// callers: 30 * 24 * kHour is 2,592,000,000, more than a 32-bit int can hold.
constexpr int64_t kHour = 60 * 60 * 1000;

// Copies the ready-made empty repository into a folder named after the lower-cased name ("Vault"
// goes into "vault"), then adds it through the controller. Within one world, names that differ by
// case alone would therefore share a folder. The checks are EXPECT because gtest's ASSERT returns
// without a value, which a function returning a Repository can't do.
Repository addRepository(AppWorld& w, const QString& name) {
    const QString location = w.env.makeDir("repos") + "/" + name.toLower();
    EXPECT_TRUE(copyEmptyRepository(location));
    Repository repo;
    // Two results come back by different ways: addRepo returns the repository itself, kept through
    // the captured reference, and its callback tells later that the work is over. Returning before
    // the callback would hand the test a repository still being added.
    EXPECT_TRUE(awaitDone([&](auto done) {
        repo = w.controller->addRepo(name, templatePassword(), location, "local",
                                     [done](const Result<void>&) { done(); }).value();
    }));
    return repo;
}

// Reads the stored health record first and changes just its rules, so whatever else the record
// holds is written back as it was. The uid is set again so that the record belongs to this
// repository whatever the read gave. A failed ASSERT here leaves this helper, not the test that
// called it.
void saveRules(AppWorld& w, const Repository& repo, const RetentionRules& rules) {
    RepositoryHealth h = w.services.repositories->health(repo.uid);
    h.repoUid = repo.uid;
    h.retention = rules;
    ASSERT_TRUE(w.services.repositories->saveHealth(h).ok());
}

// A dialog with a parent is still a top-level window in Qt, so the application's list finds it
// whichever page opened it. Hidden ones are skipped: a dialog that was closed but not yet deleted
// must not count as open.
QList<PlanDialog*> openPlanDialogs() {
    QList<PlanDialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<PlanDialog*>(w); d && d->isVisible())
            found << d;
    return found;
}

// Compares the whole text, and isVisible() is false when any ancestor is hidden, so a button on a
// bar that isn't showing is not found. The result is null then; check it before clicking.
QPushButton* buttonTitled(QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == text)
            return b;
    return nullptr;
}

// Saves the dialog and waits until it has closed.
bool saveAndClose(PlanDialog* dialog) {
    // The dialog may be deleted once it closes, and the guarded pointer turns null then, so both
    // "deleted" and "hidden" end the wait. A refused save leaves the dialog visible, and the
    // result is false after five seconds. The caller's own pointer must not be used after a
    // success.
    QPointer<PlanDialog> d = dialog;
    d->saveButton()->click();
    return spinUntil([&] { return !d || !d->isVisible(); }, 5000);
}

// Looks a plan up by name because a plan made in the dialog gets its id there, out of the test's
// sight. The first match wins, so a test must give its plans distinct names. When there is none
// the test is marked failed, but goes on with a default Plan.
Plan storedPlan(const PlanService& plans, const QString& name) {
    for (const Plan& p : plans.plans())
        if (p.name == name)
            return p;
    ADD_FAILURE() << "no plan named " << name.toStdString();
    return {};
}

// Builds a run that ended agoMs before now and lasted one minute: with 3 * kHour it ended 3 hours
// ago and started 3 hours and 1 minute ago. An empty taskId stands for a run that made no task,
// which the notice tests depend on.
PlanRun endedRun(TaskOutcome outcome, int64_t agoMs, const QString& message,
                 const QString& taskId = {}) {
    PlanRun run;
    run.endedAt = QDateTime::currentMSecsSinceEpoch() - agoMs;
    run.startedAt = run.endedAt - 60 * 1000;
    run.outcome = outcome;
    run.message = message;
    run.taskId = taskId;
    run.scheduled = true;
    return run;
}

// topLevelWidgets() returns its list by value, so deleting while looping doesn't disturb the loop.
// A deleted dialog also leaves its parent's list of children, so the parent won't delete it again.
// Call it while the world the dialogs use still exists.
void closeDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w))
            delete w;
}

} // namespace

// One dialog goes from two refused saves to an accepted one. The store is checked to be empty
// after each refusal, so the single plan found at the end can come from the last save alone.
TEST(PlanDialog, RefusesWhatCannotRunThenSavesAPlanThatReadsBackFromTheStore) {
    // instance() is typed as the core application, while the theme needs the widget one. The
    // result of the cast is dereferenced unchecked, so the test program must have created a
    // QApplication.
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    const Repository vault = addRepository(w, "Vault");
    RetentionRules rules;
    rules.keepLast = 7;
    rules.keepDaily = 14;
    // The rules are what make the retention box usable: for a repository without any, the backup
    // page's test below finds the same box disabled.
    saveRules(w, vault, rules);
    QWidget host;
    host.resize(900, 700);
    host.show();

    Plan draft;
    draft.kind = Plan::Kind::Backup;
    draft.repoUid = vault.uid;
    draft.paths = QStringList{"/home/ann/Documents", "/home/ann/Pictures"};
    draft.name = "Documents into Vault daily";
    PlanDialog* dialog = openPlanDialog(&host, *w.services.plans, *w.services.repositories, draft);
    ASSERT_TRUE(spinUntil([&] { return dialog->isVisible(); }, 5000));
    EXPECT_TRUE(dialog->summary()->text().contains("Backup into \u201cVault\u201d"));
    EXPECT_TRUE(dialog->summary()->text().contains("/home/ann/Pictures"));
    // The repository has rules: they can be applied, and they are shown.
    ASSERT_TRUE(dialog->retentionBox());
    EXPECT_TRUE(dialog->retentionBox()->isEnabled());
    EXPECT_TRUE(dialog->rulesText()->text().contains("Keep the last 7 snapshots"));

    // No name: said under the field, nothing saved.
    dialog->nameField()->clear();
    dialog->saveButton()->click();
    EXPECT_EQ(dialog->nameProblem()->shown(), "Give the plan a name.");
    EXPECT_TRUE(w.services.plans->plans().isEmpty());

    // Weekly without a day: said under the schedule, nothing saved.
    QTest::keyClicks(dialog->nameField(), "Documents weekly");
    EXPECT_EQ(dialog->nameProblem()->shown(), "");
    // Chosen by position: 2 is the weekly schedule here, and 0 is "every few hours" in the next
    // test. Reordering the box's entries breaks both tests. The problem shows as soon as the kind
    // changes, before Save is clicked.
    dialog->kindBox()->setCurrentIndex(2);
    EXPECT_EQ(dialog->scheduleProblem()->shown(), "Choose at least one day of the week.");
    EXPECT_TRUE(dialog->nextRunLine()->text().startsWith("Next run: none"));
    dialog->saveButton()->click();
    EXPECT_TRUE(w.services.plans->plans().isEmpty());

    // A screen reader needs a name for each of the seven buttons. Day 0 is Monday, and the same
    // numbering decides the bits of the saved schedule.
    for (int day = 0; day < 7; ++day)
        EXPECT_FALSE(dialog->dayButton(day)->accessibleName().isEmpty());
    EXPECT_EQ(dialog->dayButton(0)->accessibleName(), "Monday");
    dialog->dayButton(0)->click();
    dialog->dayButton(3)->click();
    EXPECT_EQ(dialog->scheduleProblem()->shown(), "");
    dialog->timeField()->setTime(QTime(21, 30));
    // A click toggles a box, so these two lines switch both options on only because both start
    // off; the saved plan is checked for true in each.
    dialog->retentionBox()->click();
    dialog->notifyBox()->click();
    EXPECT_TRUE(dialog->nextRunLine()->text().startsWith("Next run: "));
    ASSERT_TRUE(saveAndClose(dialog));

    // A new start finds it as it was saved.
    w.restart();
    ASSERT_EQ(w.services.plans->plans().size(), 1);
    const Plan p = w.services.plans->plans().at(0);
    EXPECT_FALSE(p.id.isEmpty());
    EXPECT_EQ(p.name, "Documents weekly");
    EXPECT_EQ(p.kind, Plan::Kind::Backup);
    EXPECT_EQ(p.repoUid, vault.uid);
    EXPECT_EQ(p.paths, draft.paths);
    EXPECT_EQ(p.schedule.kind, PlanSchedule::Kind::Weekly);
    // Bit n stands for day n. Days 0 and 3 were clicked, so the mask is 1 + 8 = 9, which
    // describe() puts into words as Mondays and Thursdays.
    EXPECT_EQ(p.schedule.weekdays, 0b0001001);
    // Minutes since midnight: 21:30 is 21 * 60 + 30 = 1290.
    EXPECT_EQ(p.schedule.minuteOfDay, 21 * 60 + 30);
    EXPECT_TRUE(p.applyRetention);
    EXPECT_TRUE(p.notifyOnSuccess);
    EXPECT_FALSE(p.paused);
    EXPECT_EQ(p.schedule.describe(), "Mondays and Thursdays at 21:30");
    closeDialogs();
}

// A transfer's schedule by hours, saved paused. The hours and the minute are stored in separate
// fields, and pausing changes the dialog's next-run line before anything is saved.
TEST(PlanDialog, EveryFewHoursTakesTheHoursAndTheMinute) {
    AppWorld w;
    QWidget host;
    host.show();
    Plan draft;
    draft.kind = Plan::Kind::Transfer;
    draft.source = "photos:2024";
    draft.target = "/home/ann/Backup";
    draft.transferType = 2;
    draft.filters = QStringList{"- *.tmp"};
    draft.name = "Photos every few hours";
    PlanDialog* dialog = openPlanDialog(&host, *w.services.plans, *w.services.repositories, draft);
    // A transfer plan has no retention to apply.
    EXPECT_EQ(dialog->retentionBox(), nullptr);
    EXPECT_TRUE(dialog->summary()->text().startsWith("Sync from photos"));
    EXPECT_TRUE(dialog->summary()->text().contains("1 filter rule: - *.tmp"));
    dialog->kindBox()->setCurrentIndex(0);
    EXPECT_TRUE(dialog->hoursBox()->isVisible());
    EXPECT_FALSE(dialog->timeField()->isVisible());
    // The offered values are read from the items' data, not from their labels, so the wording can
    // change without breaking this. Each of them divides 24 evenly: every 4 hours, for instance,
    // makes 6 runs a day.
    QStringList offered;
    for (int i = 0; i < dialog->hoursBox()->count(); ++i)
        offered << dialog->hoursBox()->itemData(i).toString();
    EXPECT_EQ(offered, QStringList({"1", "2", "3", "4", "6", "8", "12"}));
    // Found by its value, so this line holds if the order of the entries changes. findData() gives
    // -1 for a value that isn't there, which would leave the box with nothing chosen.
    dialog->hoursBox()->setCurrentIndex(dialog->hoursBox()->findData(4));
    dialog->minuteBox()->setValue(15);
    dialog->pausedBox()->click();
    EXPECT_EQ(dialog->nextRunLine()->text(), "Next run: none while the plan is paused");
    ASSERT_TRUE(saveAndClose(dialog));
    const Plan p = storedPlan(*w.services.plans, "Photos every few hours");
    EXPECT_EQ(p.schedule.kind, PlanSchedule::Kind::EveryHours);
    EXPECT_EQ(p.schedule.everyHours, 4);
    // For this kind of schedule the field holds just the minute from the minute box, 15, and not
    // hours * 60 + minutes as it does for the weekly plan at 21:30.
    EXPECT_EQ(p.schedule.minuteOfDay, 15);
    EXPECT_TRUE(p.paused);
    EXPECT_EQ(p.filters, draft.filters);
    EXPECT_EQ(p.transferType, 2);
}

// Works from one page for all three verbs, so each pass also shows that saving left the page ready
// for the next. At the end the same page starts a real copy, to compare it with the plan saved for
// it.
TEST(SaveAsPlan, TheMigratePageSavesExactlyTheTransferItWouldStart) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    // The test keeps a hold on the state object that it registers, so setting its values stands in
    // for the user's choices on the page. It is declared before the page and so outlives it.
    auto data = std::make_shared<MigrateDataState>();
    ScopedService<MigrateDataState> dataService{data};
    const QString photos = w.env.makeDir("photos");
    TestEnv::writeFile(photos + "/2020/a.jpg", "jpeg bytes");
    const QString target = w.env.makeDir("Archive");
    // An alias remote is just another name for a path, so "photos:2020" means the 2020 folder made
    // above and no network is needed. The remote is created outside the application, hence the
    // reload before the page is built.
    rcloneOk({"config", "create", "photos", "alias", "remote", photos});
    w.reload();
    MigratePage page(w.services);
    page.resize(1024, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(page.saveAsPlanButton()->isVisible());

    // A side missing: the same words as Migrate, and no dialog.
    data->sourceRemotePath.set("photos:2020");
    page.saveAsPlanButton()->click();
    EXPECT_EQ(page.messages()->title(), "Please select both a source and a target directory.");
    EXPECT_TRUE(openPlanDialogs().isEmpty());

    data->targetLocalPath.set(target);
    // The order is part of the meaning: rclone takes the first rule that matches a file. The saved
    // plan is compared as a list for that reason, not as a set.
    data->filterRules.set({"- *.tmp", "+ *.jpg"});
    // Pairs the word that the page works with and the number that a plan and a task store: copy is
    // 0, move 1, sync 2.
    const std::pair<const char*, int64_t> verbs[] = {{"copy", 0}, {"move", 1}, {"sync", 2}};
    for (const auto& [verb, type] : verbs) {
        SCOPED_TRACE(verb);
        data->selectedAction.set(verb);
        page.saveAsPlanButton()->click();
        // Exactly one, so a dialog left open by the previous pass would be noticed here instead of
        // being taken for the new one.
        ASSERT_EQ(openPlanDialogs().size(), 1);
        PlanDialog* dialog = openPlanDialogs().first();
        // The suggestion is made from the last folder of each side: "photos:2020" gives 2020 and
        // the target folder gives Archive. The verb isn't in it, so all three passes get the same
        // suggestion, and the test renames each plan to be able to find it.
        EXPECT_EQ(dialog->nameField()->text(), "2020 to Archive daily");
        dialog->nameField()->setText(QStringLiteral("Photos %1").arg(verb));
        // The guards of its unattended runs: what it deletes or overwrites
        // kept aside (on for a sync), and a sync's delete limit.
        ASSERT_TRUE(dialog->keepAsideBox());
        EXPECT_EQ(dialog->keepAsideBox()->isChecked(), type == 2);
        EXPECT_EQ(dialog->keepDaysBox()->value(), Plan::kDefaultKeepAsideDays);
        // Compares the presence of the box with the verb: a sync must have a delete limit, while a
        // copy or a move must have no such box at all.
        ASSERT_EQ(dialog->deleteLimitBox() != nullptr, type == 2);
        if (type == 2) {
            EXPECT_TRUE(dialog->deleteLimitBox()->isChecked());
            EXPECT_EQ(dialog->maxDeleteBox()->value(), Plan::kDefaultMaxDelete);
            // The suggested limits have been checked by now. Setting 5 and 7 shows that what is
            // typed into the fields reaches the stored plan.
            dialog->maxDeleteBox()->setValue(5);
            dialog->keepDaysBox()->setValue(7);
            EXPECT_EQ(a11y::unnamedControls(dialog), QStringList());
        }
        ASSERT_TRUE(saveAndClose(dialog));
        const Plan p = storedPlan(*w.services.plans, QStringLiteral("Photos %1").arg(verb));
        EXPECT_EQ(p.keepsAside(), type == 2);
        if (type == 2) {
            EXPECT_EQ(p.deleteLimit(), 5);
            EXPECT_EQ(p.keptAsideDays(), 7);
        }
        EXPECT_EQ(p.kind, Plan::Kind::Transfer);
        EXPECT_EQ(p.transferType, type);
        EXPECT_EQ(p.source, page.source()->location());
        EXPECT_EQ(p.target, page.target()->location());
        EXPECT_EQ(p.filters, QStringList({"- *.tmp", "+ *.jpg"}));
        EXPECT_EQ(page.messages()->title(), "Plan saved");
    }

    // The copy Migrate starts is the copy plan's job, field by field.
    data->selectedAction.set("copy");
    const Plan copyPlan = storedPlan(*w.services.plans, "Photos copy");
    page.createNewTask();
    // One task after three saved plans: saving a plan starts no transfer, only createNewTask()
    // did.
    ASSERT_EQ(w.controller->tasks.size(), 1);
    const auto task = w.controller->tasks.at(0);
    EXPECT_EQ(task->src, copyPlan.source);
    EXPECT_EQ(task->dest, copyPlan.target);
    EXPECT_EQ(task->type, copyPlan.transferType);
    EXPECT_EQ(task->filters, copyPlan.filters);
    // The copy really runs, so it must end before the page and the world around it are destroyed.
    // This waits for the end alone and says nothing about how the copy went.
    ASSERT_TRUE(spinUntil([&] { return !isRunning(task->rxStatus.value()); }, 60000));
}

// Uses a real page with scripted answers in place of the folder dialogs. The first save is refused
// for want of paths, the second goes through, and the message bar's button then asks for the Plans
// page.
TEST(SaveAsPlan, TheBackupPageSavesTheRepositoryAndTheListedPaths) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    auto pickers = std::make_shared<ScriptedPickers>();
    ScopedService<Pickers> pickersService{pickers};
    const Repository vault = addRepository(w, "Vault");
    const QString docs = w.env.makeDir("Documents");
    const QString pictures = w.env.makeDir("Pictures");
    BackupCreatePage page(w.services, vault);
    page.resize(1024, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    page.saveAsPlanButton()->click();
    EXPECT_EQ(page.messages()->title(), "Please select files or folders to back up.");
    EXPECT_TRUE(openPlanDialogs().isEmpty());

    // Each pick takes one of these answers, so two folders need two calls, and their order is the
    // order expected in the saved plan. The paths are waited for because a pick need not have
    // finished when the call returns.
    pickers->folders << docs << pictures;
    page.pickFolder();
    page.pickFolder();
    ASSERT_TRUE(spinUntil([&] { return page.selectedPaths().size() == 2; }, 5000));
    page.saveAsPlanButton()->click();
    ASSERT_EQ(openPlanDialogs().size(), 1);
    PlanDialog* dialog = openPlanDialogs().first();
    EXPECT_EQ(dialog->nameField()->text(), "Files into Vault daily");
    // No rules saved for the repository: not offered, and said where they are set.
    ASSERT_TRUE(dialog->retentionBox());
    EXPECT_FALSE(dialog->retentionBox()->isEnabled());
    EXPECT_TRUE(dialog->rulesText()->text().contains("Keep\u2026 on the repository's page"));
    ASSERT_TRUE(saveAndClose(dialog));

    ASSERT_EQ(w.services.plans->plans().size(), 1);
    const Plan p = w.services.plans->plans().at(0);
    EXPECT_EQ(p.kind, Plan::Kind::Backup);
    EXPECT_EQ(p.repoUid, vault.uid);
    EXPECT_EQ(p.paths, QStringList({docs, pictures}));
    EXPECT_FALSE(p.applyRetention);

    // The bar says so, with the way to the Plans page.
    EXPECT_EQ(page.messages()->title(), "Plan saved");
    // The spy must be in place before the click, since it records just the signals sent after it
    // was made. Below, the first index picks the emission and the second its argument.
    QSignalSpy asked(&Navigator::instance(), &Navigator::requested);
    QPushButton* show = buttonTitled(page.messages(), "Show in Plans");
    ASSERT_TRUE(show);
    show->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.at(0).at(0).value<Destination>(), Destination::Plans);
}

// Gives each test two stored plans with opposite histories: a transfer that succeeded, and a
// backup whose failure hasn't been seen yet. A failed ASSERT in SetUp() makes gtest skip the
// test's body but still run TearDown(), which copes with a page that was never made.
class PlansPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        vault = addRepository(w, "Vault");
        Plan photos;
        photos.id = uuid();
        photos.name = "Photos to archive";
        photos.kind = Plan::Kind::Transfer;
        photos.source = "photos:2024";
        photos.target = "/home/ann/Archive";
        photos.schedule.kind = PlanSchedule::Kind::Daily;
        // Due an hour from now, so that its last due time (23 hours ago) is
        // before its last run (3 hours ago) whatever the hour: not missed.
        photosAt = QDateTime::currentDateTime().addSecs(3600).time();
        // The time may wrap past midnight: at 23:30 photosAt is 00:30 and this gives 30. Seconds
        // are dropped, so at 10:20:45 the plan is due at 11:20, which is 680.
        photos.schedule.minuteOfDay = photosAt.hour() * 60 + photosAt.minute();
        photos.createdAt = QDateTime::currentMSecsSinceEpoch() - 30 * 24 * kHour;
        photos.lastRun = endedRun(TaskOutcome::Succeeded, 3 * kHour, "Copied 12 files.", uuid());
        Plan docs;
        docs.id = uuid();
        docs.name = "Documents into Vault";
        docs.kind = Plan::Kind::Backup;
        docs.repoUid = vault.uid;
        docs.paths = QStringList{"/home/ann/Documents"};
        docs.schedule.kind = PlanSchedule::Kind::Weekly;
        // Bit 0 alone, so Mondays. The time isn't set and stays at the schedule's default, which
        // the row shows as 02:00.
        docs.schedule.weekdays = 1;
        docs.createdAt = photos.createdAt;
        docs.lastRun = endedRun(TaskOutcome::Failed, 2 * 24 * kHour,
                                "The repository is locked by ann@desk (PID 4242).");
        docs.failureSeen = false;
        // Comparing the error text with "" instead of asking ok() makes a failure print the
        // reason.
        ASSERT_EQ(w.controller->savePlan(photos).error(), "");
        ASSERT_EQ(w.controller->savePlan(docs).error(), "");
        photosId = photos.id;
        docsId = docs.id;
        page = std::make_unique<PlansPage>(w.services);
        page->resize(1024, 700);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // The dialogs go first, then the page they belong to. The world is a member and outlives both.
    void TearDown() override {
        closeDialogs();
        page.reset();
    }
    // Looks the row up afresh on each call. The page draws its rows again when plans change, so a
    // pointer kept from before a change may refer to a row that is gone; call this again after
    // each action.
    PlanRow* row(const QString& id) { return page->rowOf(id); }

    // Declared before the page on purpose: members are destroyed in reverse order, so the page
    // goes before the services it was built on.
    AppWorld w;
    Repository vault;
    QString photosId, docsId;
    QTime photosAt;
    std::unique_ptr<PlansPage> page;
};

// Checks the rows as first drawn, then again after a timer problem, and last the details of a run.
TEST_F(PlansPageTest, EachRowSaysWhatWhenHowItWentAndWhatNeedsAttention) {
    ASSERT_EQ(page->rows().size(), 2);
    // By name.
    EXPECT_EQ(page->rows().at(0)->planId(), docsId);
    EXPECT_EQ(page->body()->state(), LoadView::State::Content);

    PlanRow* photos = row(photosId);
    // Into the folder the files land in, as the transfer's own card says.
    EXPECT_EQ(photos->whatLine()->text(), "Copy from photos \u203a 2024 to /home/ann/Archive/2024");
    // The next run depends on the clock, so the expected words are built with the same whenText()
    // and nextRun() calls, and just the fixed part is spelled out.
    EXPECT_EQ(photos->whenLine()->text(),
              QStringLiteral("Daily at %1 \u00b7 Next: ").arg(photosAt.toString("HH:mm")) +
                  whenText(w.services.plans->nextRun(*w.services.plans->plan(photosId)),
                           QDateTime::currentDateTime()));
    EXPECT_EQ(photos->lastLine()->text(), "Last run 3 hours ago: succeeded");
    EXPECT_EQ(photos->lastLine()->toolTip(), "Copied 12 files.");
    EXPECT_TRUE(photos->detailsButton()->isVisible());
    EXPECT_FALSE(photos->showsAttention());
    EXPECT_FALSE(photos->stateLine()->isVisible());

    // The failure not yet seen: a mark, words and the colour.
    PlanRow* docs = row(docsId);
    EXPECT_EQ(docs->whatLine()->text(), "Backup into \u201cVault\u201d");
    EXPECT_TRUE(docs->whenLine()->text().startsWith("Mondays at 02:00"));
    EXPECT_EQ(docs->lastLine()->text(), "Last run 2 days ago: failed");
    EXPECT_TRUE(docs->showsAttention());
    EXPECT_TRUE(docs->stateLine()->isVisible());
    EXPECT_EQ(docs->stateLine()->text(), "The last run failed: not seen yet.");
    EXPECT_TRUE(docs->accessibleName().contains("not seen yet"))
        << docs->accessibleName().toStdString();
    // Lists the controls that a screen reader couldn't name. Joined into one string so that a
    // failure prints which ones they are.
    EXPECT_EQ(a11y::unnamedControls(page.get()).join('\n').toStdString(), "");

    // The system's timer refused: said on the row.
    w.controller->timerProblem.insert(photosId, "systemctl: unit could not be enabled");
    page->refresh();
    EXPECT_TRUE(row(photosId)->stateLine()->isVisible());
    EXPECT_TRUE(row(photosId)->stateLine()->text().contains("unit could not be enabled"));

    // Details: the run's own words.
    QDialog* details = page->openDetails(photosId);
    ASSERT_TRUE(details);
    bool saysIt = false;
    for (QLabel* l : details->findChildren<QLabel*>())
        saysIt = saysIt || l->text().contains("Copied 12 files.");
    EXPECT_TRUE(saysIt);
}

// There are two ways for a failure to count as seen: choosing its row, which acts at once, or
// leaving the page after it was open long enough. Each way is tried together with the case closest
// to it that must not count.
TEST_F(PlansPageTest, AFailureIsSeenOnceItsRowIsSelectedOrThePageWasLookedAt) {
    // Two failures; the keyboard on the first.
    Plan photos = *w.services.plans->plan(photosId);
    photos.lastRun = endedRun(TaskOutcome::Failed, kHour, "No network.");
    photos.failureSeen = false;
    ASSERT_EQ(w.controller->savePlan(photos).error(), "");
    // Keyboard focus exists only in the active window, and the checks on focusWidget() below need
    // it.
    page->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == page.get(); }, 5000));

    // Selected: at once, and only that one; the rows drawn again around the
    // keyboard do not count as the next one chosen.
    QTest::mouseClick(row(docsId), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(spinUntil([&] { return w.services.plans->plan(docsId)->failureSeen; }, 5000));
    // Redrawn, with the keyboard back on the new row of the one chosen; what
    // the redraw queued (a mark runs from the event loop) has run then.
    ASSERT_TRUE(spinUntil(
        [&] {
            return row(docsId) && !row(docsId)->showsAttention() &&
                   QApplication::focusWidget() == row(docsId);
        },
        5000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.services.plans->plan(photosId)->failureSeen);
    EXPECT_TRUE(row(photosId)->showsAttention());
    // Sent to whichever widget has the focus, which is the row of the backup plan. Rows are sorted
    // by name, so Down moves on to "Photos to archive", and choosing that row marks its failure.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(spinUntil([&] { return w.services.plans->plan(photosId)->failureSeen; }, 5000));

    // Looked at, then left: on leaving, not before.
    Plan docs = *w.services.plans->plan(docsId);
    docs.failureSeen = false;
    ASSERT_EQ(w.controller->savePlan(docs).error(), "");
    ASSERT_TRUE(row(docsId)->showsAttention());
    page->hide();
    page->show();
    // Waits 200 ms past the limit. The page has then been open long enough, yet the failure must
    // still be unseen; the hide() that follows has to mark it before it returns, since the next
    // check doesn't wait.
    QTest::qWait(PlansPage::kSeenAfterMs + 200);
    EXPECT_FALSE(w.services.plans->plan(docsId)->failureSeen);
    page->hide();
    EXPECT_TRUE(w.services.plans->plan(docsId)->failureSeen);

    // A glance shorter than that is not a look.
    docs.failureSeen = false;
    ASSERT_EQ(w.controller->savePlan(docs).error(), "");
    page->show();
    page->hide();
    EXPECT_FALSE(w.services.plans->plan(docsId)->failureSeen);
}

// The steps share one store: the backup plan is deleted, brought back and deleted again, which is
// why a single plan is left when the edit is checked.
TEST_F(PlansPageTest, PauseResumeDeleteUndoAndEditWork) {
    // Pause and resume one plan.
    row(photosId)->pauseButton()->click();
    // Read right after the click: pausing is stored, and the row drawn again, without a return to
    // the event loop.
    EXPECT_TRUE(w.services.plans->plan(photosId)->paused);
    EXPECT_TRUE(row(photosId)->whenLine()->text().endsWith("Paused"));
    EXPECT_EQ(row(photosId)->pauseButton()->text(), "Resume");
    EXPECT_EQ(row(photosId)->pauseButton()->accessibleName(), "Resume Photos to archive");
    row(photosId)->pauseButton()->click();
    EXPECT_FALSE(w.services.plans->plan(photosId)->paused);

    // Delete, then Undo: the same plan back.
    const Plan before = *w.services.plans->plan(docsId);
    row(docsId)->deleteButton()->click();
    EXPECT_FALSE(w.services.plans->plan(docsId));
    EXPECT_EQ(page->rows().size(), 1);
    EXPECT_EQ(page->messages()->title(), "Plan deleted");
    QPushButton* undo = buttonTitled(page->messages(), "Undo");
    ASSERT_TRUE(undo);
    undo->click();
    ASSERT_TRUE(w.services.plans->plan(docsId));
    EXPECT_EQ(*w.services.plans->plan(docsId), before);
    EXPECT_EQ(page->rows().size(), 2);

    // The keyboard: Delete on the row deletes it, Enter edits.
    row(docsId)->setFocus();
    QTest::keyClick(row(docsId), Qt::Key_Delete);
    EXPECT_FALSE(w.services.plans->plan(docsId));
    row(photosId)->setFocus();
    QTest::keyClick(row(photosId), Qt::Key_Return);
    ASSERT_EQ(openPlanDialogs().size(), 1);
    PlanDialog* dialog = openPlanDialogs().first();
    EXPECT_EQ(dialog->windowTitle(), "Edit Plan");
    dialog->nameField()->setText("Photos to the archive");
    ASSERT_TRUE(saveAndClose(dialog));
    // Still one plan under the same id: saving an edit replaces the plan and doesn't add a second.
    ASSERT_EQ(w.services.plans->plans().size(), 1);
    const Plan edited = *w.services.plans->plan(photosId);
    EXPECT_EQ(edited.name, "Photos to the archive");
    EXPECT_EQ(edited.lastRun, w.services.plans->plan(photosId)->lastRun);
    EXPECT_EQ(row(photosId)->nameLabel()->text(), "Photos to the archive");
}

// The real systemctl, refused: this test's environment points it at no user
// manager (an empty runtime folder, a bus that is not there), as on a machine
// without one. Saved from a job's page or edited on the Plans page, the plan
// is said to be saved but not scheduled, with systemctl's words; its row
// promises no next run and says why, at once.
TEST_F(PlansPageTest, ATimerTheSystemRefusedIsSaidWhereThePlanIsSaved) {
    const QString noManager = w.env.makeDir("no-user-manager");
    // Both variables are needed, because systemctl can look for a user's manager through the
    // runtime folder as well as through the session bus. They are set before the timers are used,
    // so that each call meets them.
    ScopedEnvVar runtime("XDG_RUNTIME_DIR", noManager.toUtf8());
    ScopedEnvVar bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + noManager + "/bus").toUtf8());
    // The two plans of the fixture were saved before this line, so they carry no refusal yet. Just
    // the plans saved from here on meet the real systemctl.
    w.controller->setPlanTimers(systemPlanTimers(QCoreApplication::applicationFilePath()));
    const QString at = photosAt.toString("HH:mm");

    // "Save as plan…" on a job's page.
    QWidget host;
    auto* bar = new MessageBar(&host);
    host.show();
    Plan draft = *w.services.plans->plan(photosId);
    // The id, the last run and the creation time are emptied so that the copy counts as a new
    // plan. With the id kept, saving would change the original instead.
    draft.id.clear();
    draft.name = "Photos again";
    draft.lastRun.reset();
    draft.createdAt = 0;
    ASSERT_TRUE(saveAndClose(
        openPlanDialogFromPage(&host, bar, *w.services.plans, *w.services.repositories, draft)));
    const Plan again = storedPlan(*w.services.plans, "Photos again");
    // The plan is in the store although its timer was refused: a refusal is noted beside the plan
    // and doesn't undo the save.
    ASSERT_FALSE(w.services.plans->timerProblem(again.id).isEmpty());
    EXPECT_EQ(bar->title(), "Plan saved, but not scheduled");
    EXPECT_TRUE(bar->text().startsWith("\u201cPhotos again\u201d will not run daily at " + at +
                                       ": the system did not take its timer. "))
        << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains("systemctl")) << bar->text().toStdString();
    EXPECT_FALSE(bar->text().contains(" runs ")) << bar->text().toStdString();
    // The Plans page has been open all along, so it must have added this row by itself when the
    // plan was saved from elsewhere.
    ASSERT_TRUE(row(again.id));
    EXPECT_TRUE(row(again.id)->stateLine()->isVisible());
    EXPECT_TRUE(row(again.id)->stateLine()->text().startsWith(
        "The system's timer for this plan is not set: The timer files are written to "))
        << row(again.id)->stateLine()->text().toStdString();
    EXPECT_TRUE(row(again.id)->whenLine()->text().endsWith("Not scheduled"))
        << row(again.id)->whenLine()->text().toStdString();

    // Edited on the Plans page: the page's own bar says the same.
    PlanDialog* dialog = page->edit(photosId);
    ASSERT_TRUE(dialog);
    dialog->nameField()->setText("Photos to the archive");
    ASSERT_TRUE(saveAndClose(dialog));
    EXPECT_EQ(page->messages()->title(), "Plan saved, but not scheduled");
    EXPECT_TRUE(page->messages()->text().contains("systemctl"))
        << page->messages()->text().toStdString();
    EXPECT_TRUE(row(photosId)->stateLine()->text().contains("systemctl"))
        << row(photosId)->stateLine()->text().toStdString();
    EXPECT_TRUE(row(photosId)->whenLine()->text().endsWith("Not scheduled"));
    saveScreenshot(page.get(), "plans_timer_refused");
}

TEST_F(PlansPageTest, HoldingEveryPlanShowsUntilWhenWithResume) {
    EXPECT_FALSE(page->heldBar()->isVisible());
    // The argument is the time at which the hold ends: -1 holds with no end, a time in
    // milliseconds holds until then, and 0 means not held.
    ASSERT_TRUE(w.services.plans->pauseAll(-1).ok());
    EXPECT_TRUE(page->heldBar()->isVisible());
    EXPECT_EQ(page->heldText()->text(), "Every plan is paused until you resume them.");
    EXPECT_TRUE(row(photosId)->whenLine()->text().endsWith("Held until you resume plans"));

    const QDateTime inAnHour = QDateTime::currentDateTime().addSecs(3600);
    ASSERT_TRUE(w.services.plans->pauseAll(inAnHour.toMSecsSinceEpoch()).ok());
    EXPECT_TRUE(page->heldText()->text().contains(inAnHour.toString("HH:mm")))
        << page->heldText()->text().toStdString();

    page->resumeButton()->click();
    // Resuming is stored as 0, the value for "not held", and the bar goes with it.
    EXPECT_EQ(w.services.plans->pausedUntil().value(), 0);
    EXPECT_FALSE(page->heldBar()->isVisible());
}

// The real systemctl with no user manager to reach, as above. After a
// restart the plan's timer files are all in place and unchanged, yet the
// manager has no timer: once the start-up sync has asked it, the row says
// "Not scheduled" with systemctl's words again, and promises no next run. A
// paused plan's timer rightly runs nowhere: the sync clears what its save
// said.
TEST(PlansPage, ATimerTheSystemNeverTookIsStillSaidAfterARestart) {
    AppWorld w;
    const QString noManager = w.env.makeDir("no-user-manager");
    ScopedEnvVar runtime("XDG_RUNTIME_DIR", noManager.toUtf8());
    ScopedEnvVar bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + noManager + "/bus").toUtf8());
    // Makes a new timers object for each start, so that the second one can't rely on anything the
    // first still remembers.
    const auto timers = [] {
        return std::shared_ptr<PlanTimers>(
            systemPlanTimers(QCoreApplication::applicationFilePath()));
    };
    w.controller->setPlanTimers(timers());
    Plan plan;
    plan.id = uuid();
    plan.name = "Photos nightly";
    plan.kind = Plan::Kind::Transfer;
    plan.source = "photos:";
    plan.target = "/home/ann/Archive";
    plan.schedule.kind = PlanSchedule::Kind::Daily;
    plan.schedule.minuteOfDay = 2 * 60;
    Plan paused = plan;
    paused.id = uuid();
    paused.name = "Photos paused";
    paused.paused = true;
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");
    ASSERT_EQ(w.controller->savePlan(paused).error(), "");
    ASSERT_FALSE(w.services.plans->timerProblem(plan.id).isEmpty());
    // Its timer could not be stopped: there is no manager to stop it in.
    ASSERT_FALSE(w.services.plans->timerProblem(paused.id).isEmpty());

    // An ASSERT inside the lambda ends just the lambda, so the checks on the other row still run.
    // Texts are compared as std::string so that gtest prints them readably.
    const auto expectUnscheduled = [](PlanRow* row) {
        ASSERT_TRUE(row);
        EXPECT_EQ(row->whenLine()->text().toStdString(),
                  QString("Daily at 02:00 \u00b7 Not scheduled").toStdString());
        EXPECT_TRUE(row->stateLine()->isVisible());
        EXPECT_TRUE(
            row->stateLine()->text().startsWith("The system's timer for this plan is not set: "))
            << row->stateLine()->text().toStdString();
        // These are systemctl's own words, so they also show that the real program was run and its
        // output passed on.
        EXPECT_TRUE(row->stateLine()->text().contains("Failed to connect to bus"))
            << row->stateLine()->text().toStdString();
    };
    const auto expectQuietPaused = [](PlanRow* row) {
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->whenLine()->text().endsWith("Paused"))
            << row->whenLine()->text().toStdString();
        EXPECT_FALSE(row->stateLine()->isVisible()) << row->stateLine()->text().toStdString();
    };

    // The sync in the session that saved them.
    {
        PlansPage page(w.services);
        page.show();
        // The rows are checked straight after this call, with no refresh() between, so the page
        // has to take up the result of the sync by itself.
        w.controller->syncPlanTimers();
        expectUnscheduled(page.rowOf(plan.id));
        expectQuietPaused(page.rowOf(paused.id));
    }

    // A new start: the window first, then the timers as start-up syncs them.
    w.restart();
    PlansPage page(w.services);
    page.show();
    w.controller->setPlanTimers(timers());
    w.controller->syncPlanTimers();
    expectUnscheduled(page.rowOf(plan.id));
    expectQuietPaused(page.rowOf(paused.id));
}

// The schedule's kind is left at its default, daily. The mark has to appear from the stored times
// alone, since no run was ever recorded.
TEST(PlansPage, AMissedRunIsMarkedUntilSeenAlsoAfterARestart) {
    AppWorld w;
    Plan plan;
    plan.id = uuid();
    plan.name = "Photos nightly";
    plan.kind = Plan::Kind::Transfer;
    plan.source = "photos:";
    plan.target = "/home/ann/Archive";
    // Due two hours ago, made days before, never run: missed.
    const QTime due = QDateTime::currentDateTime().addSecs(-2 * 3600).time();
    // Works across midnight too: at 01:00 the due time is 23:00, stored as 1380, and the last one
    // was yesterday evening. The plan was made three days ago, so that time lies after its
    // creation, as a missed run requires.
    plan.schedule.minuteOfDay = due.hour() * 60 + due.minute();
    plan.createdAt = QDateTime::currentMSecsSinceEpoch() - 3 * 24 * kHour;
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");
    {
        PlansPage page(w.services);
        page.show();
        PlanRow* row = page.rowOf(plan.id);
        ASSERT_TRUE(row->showsAttention());
        EXPECT_EQ(row->stateLine()->text(), "A scheduled run was missed.");
        // A new model made for this one check: the state comes from the stored plans and not from
        // signals heard earlier. A missed run counts as Failed in the tray.
        EXPECT_EQ(TrayModel(w.services).state(), TrayModel::State::Failed);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, 10));
        ASSERT_TRUE(spinUntil([&] { return !page.rowOf(plan.id)->showsAttention(); }, 5000));
    }
    w.restart();
    // The seen mark was stored with the plan. If it lived just in the page, the same missed run
    // would be marked again at each start.
    EXPECT_FALSE(w.services.plans->needsAttention(*w.services.plans->plan(plan.id)));
    EXPECT_EQ(TrayModel(w.services).state(), TrayModel::State::Idle);
}

TEST(PlansPage, WithoutPlansSaysWhatAPlanIsAndWhereOneIsMade) {
    AppWorld w;
    PlansPage page(w.services);
    page.show();
    // Empty is a state of its own in the view, apart from Content, and it carries the text that
    // explains plans.
    EXPECT_EQ(page.body()->state(), LoadView::State::Empty);
    EXPECT_TRUE(page.body()->text().contains("Save as plan\u2026"));
    EXPECT_TRUE(page.body()->text().contains("on a schedule"));
}

// Runs restic for real, twice, and reads the list's words through the model, both as shown and as
// spoken.
TEST(RepositoryList, EachRepositoryShowsItsLastBackup) {
    AppWorld w;
    const Repository vault = addRepository(w, "Vault");
    const QString docs = w.env.makeDir("Documents");
    TestEnv::writeFile(docs + "/letter.txt", "Dear Ann,");
    ListPage list(w.services.repositories, w.services.tasks);
    // The only repository is in row 0. The same index is read after each backup, so the existing
    // row has to change its words.
    const QModelIndex index = list.model()->index(0, 0);
    EXPECT_EQ(index.data(RepositoryListModel::LastBackupRole).toString(), "No backup yet");

    // A real backup, then one of a folder that is gone: the newest counts.
    const std::pair<QString, const char*> runs[] = {
        {docs, "Last backup just now: succeeded"},
        {docs + "/gone", "Last backup just now: failed"},
    };
    for (const auto& [path, words] : runs) {
        auto backup = std::make_shared<CloudBackup>(uuid(), "2026-01-05 09:07", QStringList{path},
                                                    QString(), vault, ResticProgress{}, 0);
        ASSERT_TRUE(w.services.tasks->startBackup(backup).ok());
        // A backup that failed reaches Ended as well, so this wait fits both runs. How it went is
        // told by the words alone.
        ASSERT_TRUE(
            spinUntil([&] { return backup->status == statusCode(RunStatus::Ended); }, 120000));
        EXPECT_EQ(index.data(RepositoryListModel::LastBackupRole).toString(), words)
            << backup->lastError.toStdString();
        const QString spoken = index.data(Qt::AccessibleTextRole).toString();
        EXPECT_TRUE(spoken.contains(QString(words).toLower())) << spoken.toStdString();
    }
}

// One model lives through the whole test, so each state must follow from a change in the plans or
// tasks and not from building the model again.
TEST(TrayModel, StateTooltipAndMenuFollowPlansAndTasks) {
    AppWorld w;
    TrayModel tray(w.services);
    QSignalSpy changes(&tray, &TrayModel::changed);
    // The two entries below "Pause all plans". menuLines() indents the entries of a submenu by two
    // spaces and writes a separator as "-".
    const QStringList pauseMenu{"  For an hour", "  Until I resume them"};

    // Nothing at all.
    EXPECT_EQ(tray.state(), TrayModel::State::Idle);
    EXPECT_EQ(tray.toolTip(), "Kestrune: Nothing running");
    const QStringList empty =
        QStringList({"Open Kestrune", "Run a plan now (disabled)", "Pause all plans (disabled)"}) +
        pauseMenu + QStringList({"-", "Quit"});
    EXPECT_EQ(tray.menuLines(), empty);

    // A plan: it can be run from the menu.
    Plan plan;
    plan.id = uuid();
    plan.name = "Photos nightly";
    plan.kind = Plan::Kind::Transfer;
    plan.source = "photos:";
    plan.target = "/home/ann/Archive";
    // Made just now, so no due time has passed since. With an older date the daily run at 02:00
    // could count as missed, and the tray would show Failed instead of Idle.
    plan.createdAt = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");
    // Asks for at least one signal and not for a number, so saving a plan may announce itself more
    // than once.
    EXPECT_GT(changes.size(), 0);
    EXPECT_EQ(tray.state(), TrayModel::State::Idle);
    EXPECT_EQ(tray.menuLines().mid(0, 4), QStringList({"Open Kestrune", "Run a plan now",
                                                       "  Photos nightly", "Pause all plans"}));

    // A task running.
    auto running =
        std::make_shared<CloudTask>(uuid(), "photos:", "/tmp/x", 0, 0, QStringList{}, Stats{});
    w.controller->tasks.append(running);
    // The status is set by hand; the test needs the tray to see a running task, not a transfer
    // that moves files.
    running->updateTaskStatus(statusCode(RunStatus::Running));
    EXPECT_EQ(tray.state(), TrayModel::State::Running);
    // The plan runs daily at 02:00 (the schedule's default): the next run is named.
    const QString next = QStringLiteral("next: \u201cPhotos nightly\u201d ") +
                         whenText(w.services.plans->nextRun(plan), QDateTime::currentDateTime());
    EXPECT_TRUE(next.endsWith(" at 02:00")) << next.toStdString();
    EXPECT_EQ(tray.toolTip(), "Kestrune: 1 task running; " + next);

    // A failed run not yet seen wins over the running task.
    plan.lastRun = endedRun(TaskOutcome::Failed, kHour, "No network after 5 minutes.");
    plan.failureSeen = false;
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");
    EXPECT_EQ(tray.state(), TrayModel::State::Failed);
    EXPECT_EQ(tray.toolTip(),
              "Kestrune: \u201cPhotos nightly\u201d failed; 1 task running; " + next);
    // Both reasons have to go before the tray is idle again: the task ends here, and the failure
    // is marked as seen on the next line.
    running->updateTaskStatus(statusCode(RunStatus::Ended));
    w.services.plans->markSeen(plan.id);
    EXPECT_EQ(tray.state(), TrayModel::State::Idle);

    // Held: the menu offers Resume instead.
    ASSERT_TRUE(tray.pauseAll(-1).ok());
    EXPECT_TRUE(tray.toolTip().endsWith("plans paused until you resume them"));
    // A single "Resume plans" takes the place of the pause entry and of both its choices, so the
    // menu is two lines shorter while plans are held.
    EXPECT_EQ(tray.menuLines(), QStringList({"Open Kestrune", "Run a plan now", "  Photos nightly",
                                             "Resume plans", "-", "Quit"}));
    ASSERT_TRUE(tray.pauseAll(0).ok());
    EXPECT_EQ(tray.menuLines().at(3), "Pause all plans");

    // Each state its own picture.
    const QImage idle = trayPicture(TrayModel::State::Idle).pixmap(32).toImage();
    const QImage busy = trayPicture(TrayModel::State::Running).pixmap(32).toImage();
    const QImage failed = trayPicture(TrayModel::State::Failed).pixmap(32).toImage();
    EXPECT_NE(idle, busy);
    EXPECT_NE(busy, failed);
    EXPECT_NE(idle, failed);
}

// The five counts are, in order, transfers, backups, restores, clean-ups or checks, and plans. The
// total adds the first four: {0, 0, 2, 3, 0} gives 5 tasks. Plans are named only when no task
// runs, so {1, 1, 0, 0, 1} says 2 tasks and leaves its plan out. One gives "it", more give "them".
TEST(QuitQuestion, NamesHowManyRunAndOfWhichKind) {
    struct Case {
        RunningWork work;
        const char* question;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0}, "1 task is running (1 transfer). Quit Kestrune and stop it?"},
        {{1, 1, 0, 0, 1},
         "2 tasks are running (1 transfer, 1 backup). Quit Kestrune and stop them?"},
        {{0, 0, 2, 3, 0},
         "5 tasks are running (2 restores, 3 clean-ups or checks). Quit Kestrune and stop them?"},
        {{0, 0, 0, 0, 1}, "A plan is running. Quit Kestrune and stop it?"},
        {{0, 0, 0, 0, 2}, "2 plans are running. Quit Kestrune and stop them?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quitQuestion(c.work), c.question);
}

// Follows one counter of quits through three situations: nothing running, the question answered
// both ways, and a window closed while a backup still counts as running.
TEST(QuitQuestion, AsksOnlyWhileSomethingRunsWithCancelAsTheDefault) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    QWidget window;
    window.resize(800, 600);
    window.show();
    int quits = 0;
    const auto quit = [&] { ++quits; };

    // With nothing running there is no dialog to return, and the callback has been called before
    // askToQuit() returns.
    EXPECT_EQ(askToQuit(&window, w.services, quit), nullptr);
    EXPECT_EQ(quits, 1);

    auto backup = std::make_shared<CloudBackup>(uuid(), "2026-01-05 09:07", QStringList{"/a"},
                                                QString(), Repository{}, ResticProgress{}, 0);
    w.controller->backups.append(backup);
    backup->updateStatus(statusCode(RunStatus::Running));
    for (const char* answer : {"Cancel", "Quit and stop them"}) {
        SCOPED_TRACE(answer);
        // Guarded, because the dialog may be deleted when it is answered; the wait below accepts
        // that as well as a dialog that is just hidden.
        QPointer<QDialog> dialog = askToQuit(&window, w.services, quit);
        ASSERT_TRUE(dialog);
        bool asks = false;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            asks = asks || l->text() == "1 task is running (1 backup). Quit Kestrune and stop it?";
        EXPECT_TRUE(asks);
        QPushButton* cancel = buttonTitled(dialog, "Cancel");
        QPushButton* stop = buttonTitled(dialog, "Quit and stop them");
        ASSERT_TRUE(cancel && stop);
        // Enter presses the default button, so a hasty Enter keeps the work running.
        EXPECT_TRUE(cancel->isDefault());
        EXPECT_FALSE(stop->isDefault());
        buttonTitled(dialog, answer)->click();
        ASSERT_TRUE(spinUntil([&] { return !dialog || !dialog->isVisible(); }, 5000));
    }
    // One quit from the idle call and one from "Quit and stop them"; Cancel adds none.
    EXPECT_EQ(quits, 2);

    // Closing the window from its frame asks the same and keeps it open
    // until answered.
    MyApp app(w.services);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    // As the window manager sends it; a close from the program itself (as
    // QApplication::quit closes every window) does not ask.
    QCloseEvent fromFrame;
    QSpontaneKeyEvent::setSpontaneous(&fromFrame);
    QCoreApplication::instance()->notify(&app, &fromFrame); // sendEvent would unmark it
    // A close event starts out accepted, so this shows that the window refused it. The event is
    // back here while the question is still open, so the question doesn't block its caller.
    EXPECT_FALSE(fromFrame.isAccepted());
    EXPECT_TRUE(app.isVisible());
    // Found by its object name among all top-level windows, since the handler returns nothing to
    // the test.
    QDialog* question = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "quitQuestion" && top->isVisible())
            question = qobject_cast<QDialog*>(top);
    ASSERT_TRUE(question);
    buttonTitled(question, "Cancel")->click();
    EXPECT_TRUE(app.isVisible());
    // The program's own close, as a quit already asked for or a SIGTERM
    // makes, goes through: the orderly end must never wait on a question.
    EXPECT_TRUE(app.close());
    backup->updateStatus(statusCode(RunStatus::Ended));
    closeDialogs();
}

// A table of who speaks when a plan's run ends. It rests on tasks having a notice of their own, so
// the plan adds one just where that would be silent or where the user asked for more.
TEST(PlanNotices, OnlyWhatTheTaskNoticeDoesNotSay) {
    Plan plan;
    plan.name = "Photos nightly";
    Plan loud = plan;
    loud.notifyOnSuccess = true;
    struct Case {
        const Plan* plan;
        TaskOutcome outcome;
        bool madeTask;
        bool windowActive;
        const char* title; // nullptr: no notice
    };
    // A failure is told by the plan when no task was made. A success needs notifyOnSuccess, and
    // then either no task or the window in front: with a task and the window behind, there is no
    // plan notice. Interrupted and cancelled runs get none, even for the plan that asks for
    // notices.
    const Case cases[] = {
        {&plan, TaskOutcome::Failed, false, true, "Plan failed"},
        {&plan, TaskOutcome::Failed, true, false, nullptr},
        {&plan, TaskOutcome::Succeeded, true, true, nullptr},
        {&loud, TaskOutcome::Succeeded, true, true, "Plan finished"},
        {&loud, TaskOutcome::Succeeded, true, false, nullptr}, // the task's own notice
        {&loud, TaskOutcome::Succeeded, false, false, "Plan finished"},
        {&loud, TaskOutcome::Interrupted, false, false, nullptr},
        {&loud, TaskOutcome::Cancelled, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.outcome) << c.madeTask << c.windowActive);
        const PlanRun run = endedRun(c.outcome, 0, "Skipped: no network after 5 minutes.",
                                     c.madeTask ? uuid() : QString());
        const std::optional<TaskNote> note = noteForPlanRun(*c.plan, run, c.windowActive);
        // Checked before the note is read, since most of its fields make sense only when there is
        // one; the rows that expect no notice end at the next step.
        ASSERT_EQ(note.has_value(), c.title != nullptr);
        if (!note)
            continue;
        EXPECT_EQ(note->title, c.title);
        EXPECT_EQ(note->urgent, c.outcome == TaskOutcome::Failed);
        if (c.outcome == TaskOutcome::Failed) {
            EXPECT_EQ(note->body, "The plan \u201cPhotos nightly\u201d did not run. Skipped: no "
                                  "network after 5 minutes.");
        }
    }
}

// Goes the whole way from the button to the desktop: the plan runs a real copy between two local
// folders, its row shows the end, and the notice arrives at a sink that stands in for the desktop.
TEST(PlanNotices, RunNowOnThePageRunsThePlanShowsItsEndAndTellsTheDesktop) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    NotificationSink sink;
    // Checked before anything runs, because a sink that isn't registered would receive nothing,
    // and the failure would show just at the very end.
    ASSERT_TRUE(sink.registered());
    const QString source = w.env.makeDir("Letters");
    TestEnv::writeFile(source + "/to Ann.txt", "Dear Ann,");
    const QString target = w.env.makeDir("Archive");
    Plan plan;
    plan.id = uuid();
    plan.name = "Letters to the archive";
    plan.kind = Plan::Kind::Transfer;
    plan.source = source;
    plan.target = target;
    plan.notifyOnSuccess = true;
    plan.createdAt = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");

    PlansPage page(w.services);
    new PlanNotifications(w.services.plans.get(), &page);
    page.resize(1024, 700);
    page.show();
    page.activateWindow();
    // The window has to be in front when the run ends. This run makes a task, and for a success
    // with a task the plan speaks for itself only while the window is active.
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &page; }, 5000));
    page.rowOf(plan.id)->runButton()->click();
    EXPECT_EQ(page.messages()->title(), "Plan started");
    // Reads the plan afresh on each turn, as a copy would not change. Both conditions are needed:
    // the plan no longer counts as running, and its last run has an end time, so a run recorded
    // without one doesn't end the wait.
    ASSERT_TRUE(spinUntil(
        [&] {
            const std::optional<Plan> p = w.services.plans->plan(plan.id);
            return !w.services.plans->isRunning(plan.id) && p->lastRun && p->lastRun->endedAt;
        },
        60000));
    const Plan ran = *w.services.plans->plan(plan.id);
    EXPECT_EQ(ran.lastRun->outcome, TaskOutcome::Succeeded) << ran.lastRun->message.toStdString();
    ASSERT_EQ(w.controller->tasks.size(), 1);
    // Ties the run to the task it made, which is how the plan's history leads back to that
    // transfer.
    EXPECT_EQ(ran.lastRun->taskId, w.controller->tasks.at(0)->uuid);
    EXPECT_EQ(page.rowOf(plan.id)->lastLine()->text(), "Last run just now: succeeded");
    EXPECT_TRUE(page.rowOf(plan.id)->runButton()->isEnabled());

    // Asked for, and made while the window is in front: the plan's own notice.
    ASSERT_TRUE(sink.waitFor(1, 10000));
    EXPECT_EQ(sink.received().at(0).summary, "Plan finished");
    EXPECT_TRUE(sink.received().at(0).body.startsWith("Letters to the archive: "));
}
