// A repository's upkeep from its page: a check started there runs as a task
// on the task page's Maintenance list, and its outcome and age then show on
// the page and in the repository list.

#include "app_world.h"
#include "components/message_bar.h"
#include "components/theme.h"
#include "pages/backup/backup_page.h"
#include "pages/backup/repo_page.h"
#include "pages/tasks/task_list_page.h"
#include "restic_repo.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Looks through all descendants, not just direct children, and compares the whole text. It gives
// null when nothing matches, so assert the result before clicking it.
QPushButton* buttonNamed(QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// Follows one check through three views that share w.services. The repository list and the task
// page are built only after the check has ended, so they must show its outcome from the state they
// find, not from a change they watched.
TEST(UpkeepPages, CheckStartedOnThePageIsATaskAndItsOutcomeIsShown) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    const QString location = w.env.makeDir("repos") + "/vault";
    ASSERT_TRUE(copyEmptyRepository(location));
    Repository repo;
    // addRepo gives the repository back from the call itself and reports the end of its work
    // through the callback, so repo is filled inside the lambda and used only after the wait.
    ASSERT_TRUE(awaitDone([&](auto done) {
        repo = w.controller->addRepo("Vault", templatePassword(), location, "local",
                                     [done](const Result<void>&) { done(); }).value();
    }));

    RepoPage page(w.services.repositories, w.services.tasks, repo);
    page.resize(1024, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(spinUntil([&] { return page.body() != RepoPage::Body::Loading; }));
    EXPECT_EQ(page.checkLine()->text(), "Never checked");

    QDialog* dialog = page.openCheck();
    ASSERT_TRUE(dialog);
    auto* readBack = dialog->findChild<QCheckBox*>();
    auto* share = dialog->findChild<QSpinBox*>();
    ASSERT_TRUE(readBack && share);
    // The share matters only when data is read back, so the spin box follows the check box: off at
    // first, on after the click. The 50 set below must come out as "50%" in the task and again in
    // the page's check line.
    EXPECT_FALSE(share->isEnabled());
    readBack->click();
    EXPECT_TRUE(share->isEnabled());
    share->setValue(50);
    EXPECT_FALSE(readBack->accessibleName().isEmpty());
    EXPECT_FALSE(share->accessibleName().isEmpty());
    QPushButton* start = buttonNamed(dialog, "Check");
    ASSERT_TRUE(start);
    start->click();

    EXPECT_EQ(page.messages()->title(), "Check started");
    // Nothing waits between the click and this line: the task must be in the list as soon as
    // click() returns.
    ASSERT_EQ(w.controller->maintenance.size(), 1);
    const auto task = w.controller->maintenance.at(0);
    EXPECT_EQ(task->readDataSubset, "50%");
    // Ended says only that the run is over, not how, so the outcome is checked apart from it.
    ASSERT_TRUE(spinUntil([&] { return task->status == statusCode(RunStatus::Ended); }, 120000));
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    EXPECT_EQ(page.checkLine()->text(), "Checked just now: no errors (50% of the data read)");
    // "restic is checking…" went with the check it spoke of.
    EXPECT_EQ(page.messages()->title(), "") << page.messages()->text().toStdString();
    saveScreenshot(&page, "upkeep_repo_page_checked");

    // The repository list says the same of the row.
    ListPage list(w.services.repositories);
    const QString row = list.model()->index(0, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(row.contains("checked just now: no errors")) << row.toStdString();

    // And the task page lists the check on its own tab.
    TaskListPage tasks(w.services.tasks);
    tasks.resize(1024, 700);
    tasks.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tasks));
    // Asserted, since index 3 is used right below.
    ASSERT_EQ(tasks.tabs()->count(), 4);
    EXPECT_EQ(tasks.tabs()->tabText(3), "Maintenance Task");
    tasks.tabs()->setCurrentIndex(3);
    const QString card = tasks.maintenance()->model()->describe(0);
    EXPECT_TRUE(card.startsWith("Check · Vault")) << card.toStdString();
    EXPECT_TRUE(card.contains("No errors were found.")) << card.toStdString();
    QTest::qWait(50);
    saveScreenshot(&tasks, "upkeep_maintenance_tab");
}
