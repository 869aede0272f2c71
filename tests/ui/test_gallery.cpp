/*
 * Drives the application's real window through its pages with rclone and restic at work, and turns
 * each state it reaches into screenshots and accessibility findings. A test brings a page to a
 * state, waits or freezes the tools so that it holds, and hands it to Gallery::shoot(), which
 * saves the images and gathers complaints instead of failing at once. The gathered lists are
 * compared with nothing at the end of the test, so one run reports the faults of all its shots
 * together. The stages build on one another: remotes, repositories and snapshots made early are
 * used by later pages, so their order matters.
 */
#include "a11y.h"
#include "app/my_app.h"
#include "app/my_home_page.h"
#include "app_world.h"
#include "components/error_label.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/page_stack.h"
#include "components/theme.h"
#include "core/process.h"
#include "pages/add_cloud/add_cloud_page.h"
#include "pages/backup/backup_create_page.h"
#include "pages/backup/backup_page.h"
#include "pages/backup/repo_page.h"
#include "pages/backup/retention_dialog.h"
#include "pages/backup/snapshot_browser_page.h"
#include "pages/backup/snapshot_diff_page.h"
#include "pages/folder/folder_page.h"
#include "pages/migrate/migrate_page.h"
#include "pages/plans/plan_dialog.h"
#include "pages/plans/plans_page.h"
#include "pages/tasks/task_list_page.h"
#include "records.h"
#include "restic_repo.h"
#include "scripted_pickers.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

// Every page of the window in each state it can be brought to with the real
// tools, saved at the smallest and a large window size for a person to look
// over; on each, a screen reader must find a name in words for every control
// and Tab must reach every control that can be used.
namespace {

// The width alone goes into the file name, so two sizes of equal width would overwrite each
// other's shots. The first entry is also the size the tests give the window before showing it.
const QSize kSizes[] = {{1024, 768}, {1400, 900}};

// The enabled, visible controls in root's window that Tab never lands on,
// walking the whole focus chain from the first control.
QStringList unreachedByTab(QWidget* root) {
    // Gathers what Tab ought to reach before any key is sent. The search goes down through all
    // descendants of root but does not include root itself.
    QList<QWidget*> wanted;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A header is part of its view, which Tab reaches; Qt gives it no
        // focus of its own.
        if (!w->isVisible() || !w->isEnabled() || qobject_cast<QLabel*>(w) ||
            qobject_cast<QHeaderView*>(w) || !a11y::isControl(w))
            continue;
        wanted << w;
    }
    if (wanted.isEmpty())
        return {};
    // Keyboard focus belongs to the active window, so the window is made active first; otherwise
    // setFocus() would not take effect at once and the walk would find no focused widget.
    root->window()->activateWindow();
    QApplication::setActiveWindow(root->window());
    wanted.first()->setFocus(Qt::OtherFocusReason);
    QSet<QWidget*> reached;
    // The focus chain is a ring with no end to detect, so the walk is bounded by count: 10 wanted
    // controls give 28 key presses. The surplus leaves room for stops that are not in the wanted
    // list. A widget that keeps Tab for itself holds the walk in place, and the controls behind it
    // are then reported as missed.
    for (int i = 0; i < 2 * wanted.size() + 8; ++i) {
        QWidget* f = QApplication::focusWidget();
        if (!f)
            break;
        // Recorded before the key is sent, so the control the walk starts from counts as reached
        // too.
        reached.insert(f);
        QTest::keyClick(f, Qt::Key_Tab);
    }
    QStringList missed;
    for (QWidget* w : wanted) {
        bool got = reached.contains(w);
        // A widget with a focus proxy hands its focus on, so focusWidget() names the proxy and not
        // the widget. The chain of proxies is followed until one that was reached turns up or the
        // chain ends.
        for (QWidget* p = w->focusProxy(); !got && p; p = p->focusProxy())
            got = reached.contains(p);
        if (!got)
            missed << a11y::describe(w);
    }
    // The next shots show the pages as a mouse user finds them, without the
    // rings the walk left.
    if (QWidget* f = QApplication::focusWidget())
        f->clearFocus();
    return missed;
}

// Collects findings over many shots, each prefixed with "page/state" so that a line in the final
// report can be traced to its picture. It keeps a reference to the window, which must outlive it.
class Gallery {
public:
    Gallery(MyApp& app) : m_app(app) {}

    // Saves root (the window unless a dialog is given) at both sizes as
    // gallery_<page>_<state>_<width>.png and checks names and Tab on it.
    // stillThere: for a passing state (loading), whether it still shows; one
    // that has gone before a shot fails the test (hold the tool still with
    // ToolsHeld while it is shot).
    void shoot(const QString& page, const QString& state, QWidget* dialog = nullptr,
               const std::function<bool()>& stillThere = {}) {
        QWidget* root = dialog ? dialog : static_cast<QWidget*>(&m_app);
        const QString where = page + QLatin1Char('/') + state;
        for (const QSize& size : kSizes) {
            // It is the main window that gets the new size, even when a dialog is shot; the dialog
            // is still saved once for each size under its own file name.
            m_app.resize(size);
            if (stillThere) {
                // Lays the window out at its new size without reading the
                // tool's answer, which arrives through a socket notifier.
                for (int i = 0; i < 3; ++i)
                    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
                // The state is checked after the layout and right before the saving, so that a
                // picture labelled as loading does not show the finished page. The failure does
                // not end the test: this size is skipped and the next one is still tried.
                if (!stillThere()) {
                    ADD_FAILURE() << where.toStdString() << " ended before the " << size.width()
                                  << " shot";
                    continue;
                }
            } else {
                // For a lasting state events run freely. The result of the wait is not used, so a
                // window that does not get the exact size within 2 seconds is shot as it is; the
                // further 40 ms let pending layout and painting go through.
                spinUntil([&] { return m_app.size() == size; }, 2000);
                QTest::qWait(40);
            }
            saveScreenshot(root,
                           QStringLiteral("gallery_%1_%2_%3").arg(page, state).arg(size.width()));
        }
        // The checks run once, after both shots, and so see the controls as they stand at the last
        // size, 1400 by 900.
        for (const QString& d : a11y::unnamedControls(root))
            m_unnamed << where + QStringLiteral(": ") + d;
        for (const QString& d : a11y::namesWithoutTheirLabel(root))
            m_mislabelled << where + QStringLiteral(": ") + d;
        // The walk sends keys and moves the focus, so it is left to states that last. For a state
        // with stillThere, unreached() therefore says nothing, while the two name checks above
        // still apply.
        if (!stillThere)
            for (const QString& d : unreachedByTab(root))
                m_unreached << where + QStringLiteral(": ") + d;
    }

    QStringList unnamed() const { return m_unnamed; }
    QStringList unreached() const { return m_unreached; }
    QStringList mislabelled() const { return m_mislabelled; }

private:
    MyApp& m_app;
    QStringList m_unnamed, m_unreached, m_mislabelled;
};

// Gives null when the page on top is of another type, which is how the test notices that a request
// did not open the page it was meant to.
template <typename T> T* currentOf(PageStack* stack) {
    return qobject_cast<T*>(stack->current());
}

// Holds every running tool still (SIGSTOP) for one scope, so that a state
// that lasts while a tool works stays for its shots, however fast the
// machine; they go on (SIGCONT) at its end.
class ToolsHeld {
public:
    ToolsHeld() {
        // Takes in the tools alive at this moment; one started later runs on unhindered. A process
        // that has already gone makes kill() fail and is not remembered, so any() tells whether
        // something was really stopped.
        for (const qint64 pid : ToolRun::livingProcessIds())
            if (::kill(pid_t(pid), SIGSTOP) == 0)
                m_pids << pid;
    }
    ~ToolsHeld() {
        // Must run before the test waits for the state to end: a stopped tool gives no answer, and
        // the wait would use up its whole time limit. That is why the holders stand in blocks of
        // their own.
        for (const qint64 pid : m_pids)
            ::kill(pid_t(pid), SIGCONT);
    }
    // A copy would send SIGCONT to the same processes when it ended, setting them going while the
    // first holder is still meant to keep them still.
    ToolsHeld(const ToolsHeld&) = delete;
    ToolsHeld& operator=(const ToolsHeld&) = delete;
    bool any() const { return !m_pids.isEmpty(); }

private:
    QList<qint64> m_pids;
};

// A message bar showing an error.
bool saysError(MessageBar* bar) {
    // isHidden() looks at the bar's own setting, not at whether its parents are on screen, so this
    // differs from !isVisible(). A null bar counts as no error.
    return bar && !bar->isHidden() && bar->kind() == MessageBar::Kind::Error &&
           !bar->title().isEmpty();
}

} // namespace

// An ASSERT that fails returns from the test on the spot, so the later stages and the three
// comparisons at the end are then skipped. ASSERT is used where going on would mean a null page or
// a picture of the wrong state.
TEST(Gallery, EveryPageInEveryState) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    ScopedService<Pickers> pickers{std::make_shared<ScriptedPickers>()};
    // The cast holds because the line above has just put a ScriptedPickers in as the Pickers
    // service; the test later queues its answers through this reference.
    auto& scripted = static_cast<ScriptedPickers&>(*::find<Pickers>());

    const QString photos = w.env.makeDir("Pictures/Photos 2024");
    TestEnv::writeFile(photos + "/Harbour at dusk.jpg", QByteArray(180 * 1024, 'h'));
    TestEnv::writeFile(photos + "/notes.txt", "Taken on the north shore.");
    // "beach 2" and "beach 10" come in one order when sorted as plain text (10 first) and in the
    // other when sorted by number, so the pictures show which order a page uses.
    TestEnv::writeFile(photos + "/Summer/beach 2.jpg", QByteArray(2 * 1024 * 1024, 'b'));
    TestEnv::writeFile(photos + "/Summer/beach 10.jpg", QByteArray(3000, 'b'));
    const QString archive = w.env.makeDir("Archive");

    MyApp app(w.services);
    app.resize(kSizes[0]);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    app.activateWindow();
    MyHomePage* home = app.homePage();
    Gallery g(app);
    // The page is fetched once and kept for the whole test, as is the task list below. Both calls
    // depend on the position in the navigation, and the casts with their asserts catch a changed
    // order.
    auto* backup = qobject_cast<BackupPage*>([&] {
        home->select(3);
        return home->currentBody();
    }());
    ASSERT_TRUE(backup);
    home->select(4);
    auto* tasks = qobject_cast<TaskListPage*>(home->currentBody());
    ASSERT_TRUE(tasks);
    // In the order of the tabs, since the same index picks both the tab and the name in the file.
    const QStringList tabs{"transfers", "backups", "restores"};

    // Nothing yet: no remotes, no repositories, no tasks.
    home->select(0);
    g.shoot("remotes", "empty");
    home->select(3);
    g.shoot("repositories", "empty");
    home->select(4);
    for (int i = 0; i < 3; ++i) {
        tasks->tabs()->setCurrentIndex(i);
        g.shoot("tasks-" + tabs[i], "empty");
    }

    // Two remotes over local folders: one with photos, one empty.
    rcloneOk({"config", "create", "photos", "alias", "remote", photos});
    rcloneOk({"config", "create", "archive", "alias", "remote", archive});
    w.reload();
    home->select(0);
    g.shoot("remotes", "content");

    ASSERT_TRUE(home->selectRemote("photos"));
    auto* stack = qobject_cast<FolderStack*>(home->currentBody());
    ASSERT_TRUE(stack);
    // No tool is held here. The shot relies on shoot() leaving socket notifiers unread, so that
    // the listing's answer is not taken in between the two sizes.
    g.shoot("folder", "loading", nullptr,
            [&] { return stack->current()->state().isLoading.value(); });
    ASSERT_TRUE(spinUntil([&] { return !stack->current()->state().isLoading.value(); }, 20000));
    g.shoot("folder", "content");
    // Looks for the folder by name, so the sort order of the listing does not matter.
    // stack->current() is asked anew each time because activating a folder changes which page is
    // current.
    for (int row = 0; row < stack->current()->state().entries.size(); ++row)
        if (stack->current()->state().entries.at(row).Name == "Summer")
            stack->current()->activate(row);
    ASSERT_EQ(stack->current()->path(), "Summer");
    ASSERT_TRUE(spinUntil([&] { return !stack->current()->state().isLoading.value(); }, 20000));
    g.shoot("folder-sub", "content");

    ASSERT_TRUE(home->selectRemote("archive"));
    stack = qobject_cast<FolderStack*>(home->currentBody());
    ASSERT_TRUE(stack);
    ASSERT_TRUE(spinUntil([&] { return !stack->current()->state().isLoading.value(); }, 20000));
    g.shoot("folder", "empty");
    // The folder behind the remote goes away: listing it again fails.
    ASSERT_TRUE(QDir(archive).removeRecursively());
    stack->current()->refresh();
    // The end of loading says nothing about success, hence the separate check below that an error
    // text is there before the state is shot as failed.
    ASSERT_TRUE(spinUntil([&] { return !stack->current()->state().isLoading.value(); }, 20000));
    ASSERT_FALSE(stack->current()->state().error.value().isEmpty());
    g.shoot("folder", "failed");

    home->select(1);
    auto* addCloud = qobject_cast<AddCloudPage*>(home->currentBody());
    ASSERT_TRUE(addCloud);
    g.shoot("add-cloud", "content");
    QDialog* form = addCloud->openProvider("webdav");
    ASSERT_TRUE(form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    g.shoot("add-cloud-form", "content", form);
    form->reject();
    QTest::qWait(40);

    home->select(2);
    auto* migrate = qobject_cast<MigratePage*>(home->currentBody());
    ASSERT_TRUE(migrate);
    QTest::qWait(400); // the two trees list the remotes' roots
    g.shoot("migrate", "content");
    migrate->createNewTask(); // nothing chosen on either side
    ASSERT_TRUE(saysError(migrate->messages())) << migrate->messages()->title().toStdString();
    g.shoot("migrate", "failed");

    // Three repositories: one with a snapshot of the photos, one empty, and
    // the first again under a password that does not open it.
    const QString repoDir = w.env.makeDir("Backups/photos-repo");
    const QString freshDir = w.env.makeDir("Backups/fresh-repo");
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    ASSERT_TRUE(copyEmptyRepository(freshDir, kOtherEmptyRepository));
    // This record and "locked" point at the same directory and differ in password, so what fails
    // for "locked" is the opening and not a missing repository.
    Repository photosRepo = testRepository(repoDir, templatePassword());
    photosRepo.name = "Photos";
    resticOk(photosRepo, {"backup", photos});
    Repository fresh = testRepository(freshDir, templatePassword(kOtherEmptyRepository));
    fresh.name = "Fresh start";
    Repository locked = testRepository(repoDir, "not the password");
    locked.name = "Locked out";
    w.controller->repositories.append(photosRepo);
    w.controller->repositories.append(fresh);
    w.controller->repositories.append(locked);

    home->select(3);
    PageStack* backups = backup->stack();
    g.shoot("repositories", "content");

    backup->openRepository(photosRepo);
    auto* repo = currentOf<RepoPage>(backups);
    ASSERT_TRUE(repo);
    {
        // Without the hold, restic could answer between the two shots. The assert on any() makes
        // sure that a tool was running to be stopped, so the loading state does not depend on
        // timing.
        ToolsHeld held;
        ASSERT_TRUE(held.any());
        g.shoot("repository", "loading", nullptr,
                [&] { return repo->body() == RepoPage::Body::Loading; });
    }
    ASSERT_TRUE(spinUntil([&] { return repo->body() != RepoPage::Body::Loading; }, 60000));
    ASSERT_EQ(repo->body(), RepoPage::Body::List) << repo->failure().toStdString();
    g.shoot("repository", "content");
    // A copy, taken while the repository has just this one snapshot. It stays valid when the
    // page's list is refreshed and is used again for the details, the browser and the ended backup
    // task.
    const BackupSnapshot snapshot = repo->snapshots().first();

    // The health area above the snapshots: the size while it is computed,
    // shown, and when restic could not compute it (no key opens the
    // repository); then the bar a lock brings (a check holds the repository).
    repo->computeSize();
    {
        ToolsHeld held;
        ASSERT_TRUE(held.any());
        g.shoot("repository", "size-computing", nullptr, [&] { return repo->computingSize(); });
    }
    ASSERT_TRUE(spinUntil([&] { return !repo->computingSize(); }, 60000));
    g.shoot("repository", "size-shown");
    ASSERT_TRUE(QDir().rename(repoDir + "/keys", repoDir + "/keys-away"));
    repo->computeSize();
    ASSERT_TRUE(spinUntil([&] { return !repo->computingSize(); }, 60000));
    {
        auto* problem = repo->findChild<QLabel*>("sizeProblem");
        ASSERT_TRUE(problem && problem->isVisible() && !problem->text().isEmpty());
    }
    g.shoot("repository", "size-failed");
    // The keys go back before the next step, since the later restic runs on this directory need
    // them to open it.
    ASSERT_TRUE(QDir().rename(repoDir + "/keys-away", repoDir + "/keys"));
    {
        ResticLockHolder check(photosRepo, ResticLockHolder::Kind::Exclusive);
        ASSERT_GT(check.pid(), 0);
        // The refresh is made while the lock stands, so that the page meets it.
        repo->refresh();
        ASSERT_TRUE(spinUntil(
            [&] {
                // Waits for both, as a size still being computed would change the health area
                // between the shots.
                return repo->messages()->text().contains("Locked by") && !repo->computingSize();
            },
            60000));
        g.shoot("repository", "locked");
    }
    // By now the holder's scope has ended, so this refresh lists without its lock and the bar is
    // cleared for the shots that follow.
    repo->messages()->dismiss();
    repo->refresh();
    ASSERT_TRUE(spinUntil([&] { return repo->body() == RepoPage::Body::List; }, 60000));
    // Keep…: no rule yet, a preview on its way, and the preview.
    RetentionDialog* keep = repo->openRetentionDialog();
    g.shoot("keep", "empty", keep);
    RetentionRules lastOne;
    lastOne.keepLast = 1;
    keep->setRules(lastOne);
    // Held as soon as restic is started for the preview.
    std::optional<ToolsHeld> previewHeld;
    ASSERT_TRUE(spinUntil(
        [&] {
            // Tried anew on each turn of the wait: a holder that caught no process is replaced by
            // a fresh one, and the wait ends once one has caught something. An optional is used
            // because the hold has to outlive this lambda and end before the function does.
            if (keep->previewRuns() > 0 && !ToolRun::livingProcessIds().isEmpty())
                previewHeld.emplace();
            return previewHeld && previewHeld->any();
        },
        5000));
    g.shoot("keep", "loading", keep, [&] { return !keep->previewIsCurrent(); });
    // Lets restic go on; while it is stopped the preview could not become current and the wait
    // below would run out.
    previewHeld.reset();
    ASSERT_TRUE(spinUntil([&] { return keep->previewIsCurrent(); }, 60000));
    g.shoot("keep", "content", keep);
    keep->reject();

    // The page's own signal is sent, so the connection that opens the next page is tested along
    // with the page. Each page opened this way is popped again, which brings the repository back
    // on top for the next request.
    emit repo->detailsRequested(snapshot);
    g.shoot("snapshot-details", "content");
    backups->pop();

    emit repo->browseRequested(snapshot);
    auto* browser = currentOf<SnapshotBrowserPage>(backups);
    ASSERT_TRUE(browser);
    {
        ToolsHeld held;
        ASSERT_TRUE(held.any());
        g.shoot("snapshot-browser", "loading", nullptr, [&] { return browser->isListing(); });
    }
    ASSERT_TRUE(spinUntil([&] { return !browser->isListing(); }, 60000));
    QTest::qWait(300); // the tree's last refresh
    g.shoot("snapshot-browser", "content");
    backups->pop();

    // A second snapshot with a change and an addition, compared with the first.
    TestEnv::writeFile(photos + "/notes.txt", "Taken on the north shore, at dusk.");
    TestEnv::writeFile(photos + "/Winter/snow field.jpg", QByteArray(5000, 's'));
    resticOk(photosRepo, {"backup", photos});
    repo->refresh();
    // Waits for the count and not for the loading state, because the comparison needs both
    // snapshots to be in the list.
    ASSERT_TRUE(spinUntil([&] { return repo->snapshots().size() == 2; }, 60000));
    emit repo->compareRequested(repo->snapshots()[1], repo->snapshots()[0]);
    auto* diff = currentOf<SnapshotDiffPage>(backups);
    ASSERT_TRUE(diff);
    {
        ToolsHeld held;
        ASSERT_TRUE(held.any());
        g.shoot("snapshot-diff", "loading", nullptr, [&] { return diff->isComparing(); });
    }
    ASSERT_TRUE(spinUntil([&] { return !diff->isComparing(); }, 60000));
    QTest::qWait(400); // the sizes of the rows in view
    // Asked after the pause, since size lookups that have not begun yet would also read as none
    // running and the wait would end too early.
    ASSERT_TRUE(spinUntil([&] { return !diff->isLookingUpSizes(); }, 60000));
    g.shoot("snapshot-diff", "content");
    backups->pop();
    // A snapshot compared with itself has no differences, which brings up the empty state without
    // a further backup.
    emit repo->compareRequested(repo->snapshots()[0], repo->snapshots()[0]);
    diff = currentOf<SnapshotDiffPage>(backups);
    ASSERT_TRUE(spinUntil([&] { return !diff->isComparing(); }, 60000));
    ASSERT_EQ(diff->loadView()->state(), LoadView::State::Empty);
    g.shoot("snapshot-diff", "empty");
    backups->pop();
    // The snapshots do exist in the directory that "locked" points at, so the wrong password is
    // what makes the comparison fail.
    backup->openComparison(locked, repo->snapshots()[1], repo->snapshots()[0]);
    diff = currentOf<SnapshotDiffPage>(backups);
    ASSERT_TRUE(spinUntil([&] { return !diff->isComparing(); }, 60000));
    ASSERT_EQ(diff->loadView()->state(), LoadView::State::Failed);
    g.shoot("snapshot-diff", "failed");
    backups->pop();

    emit repo->backupRequested(photosRepo);
    auto* create = currentOf<BackupCreatePage>(backups);
    ASSERT_TRUE(create);
    g.shoot("backup-create", "empty");
    // The answer is queued before the picker is asked, because pickFolder() takes it from there.
    scripted.folders << photos;
    create->pickFolder();
    ASSERT_TRUE(spinUntil([&] { return !create->selectedPaths().isEmpty(); }, 5000));
    g.shoot("backup-create", "content");
    backups->pop();
    // The second pop leaves the repository page as well, so the loop below starts from the list of
    // repositories.
    backups->pop();

    for (const auto& [record, state] : {std::pair{fresh, "empty"}, std::pair{locked, "failed"}}) {
        backup->openRepository(record);
        auto* page = currentOf<RepoPage>(backups);
        ASSERT_TRUE(page);
        ASSERT_TRUE(spinUntil([&] { return page->body() != RepoPage::Body::Loading; }, 60000));
        // The uid tells the two records apart: the fresh repository opens and has no snapshots,
        // the locked one does not open. A wrong outcome prints the page's own failure text.
        ASSERT_EQ(page->body(),
                  record.uid == locked.uid ? RepoPage::Body::Failed : RepoPage::Body::Empty)
            << page->failure().toStdString();
        g.shoot("repository", state);
        if (record.uid == locked.uid) {
            RetentionDialog* refused = page->openRetentionDialog();
            RetentionRules lastOne;
            lastOne.keepLast = 1;
            refused->setRules(lastOne);
            ASSERT_TRUE(spinUntil(
                [&] { return refused->previewView()->state() == LoadView::State::Failed; }, 60000));
            g.shoot("keep", "failed", refused);
            refused->reject();
        }
        backups->pop();
    }

    backup->openAdd();
    auto* add = currentOf<BackupAddPage>(backups);
    ASSERT_TRUE(add);
    g.shoot("add-repository", "content");
    add->createNewTask(); // no place chosen, no password
    // Passes when at least one of the three places shows a problem; it fails only if all of them
    // are silent.
    ASSERT_FALSE(add->locationProblem()->shown().isEmpty() &&
                 add->passwordProblem()->shown().isEmpty() && add->problem()->shown().isEmpty());
    g.shoot("add-repository", "failed");
    backups->pop();

    // Ended tasks of each kind, a success and a failure each.
    auto stamped = [](auto task, qint64 minutesAgo) {
        // Times are in milliseconds, and each task lasts 83 seconds. With minutesAgo at 90 it
        // starts 5,400,000 ms back and ends 88 minutes 37 seconds ago. minutesAgo has to be 2 or
        // more, or the end would lie in the future.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        task->times.createdAt = now - minutesAgo * 60000;
        task->times.startedAt = now - minutesAgo * 60000;
        task->times.endedAt = now - minutesAgo * 60000 + 83000;
        return task;
    };
    Stats copied;
    // 2,097,152 + 184,320 = 2,281,472 bytes, the sizes of "beach 2" and "Harbour at dusk"
    // together. Done and total are set equal so that the task reads as complete.
    copied.bytes = copied.totalBytes = 2 * 1024 * 1024 + 180 * 1024;
    copied.transfers = copied.totalTransfers = 4;
    // These tasks are plain records put into the controller's lists; no tool runs for them. The
    // outcome is set by hand through exitCode, with lastError filled in for those that failed.
    auto done = stamped(
        std::make_shared<CloudTask>(uuid(), "photos:Summer", archive, 2, 0, QStringList{}, copied),
        90);
    done->exitCode = 0;
    auto failed = stamped(std::make_shared<CloudTask>(uuid(), "archive:", photos + "/old", 2, 2,
                                                      QStringList{}, Stats{}),
                          30);
    failed->exitCode = 3;
    failed->lastError = "directory not found";
    w.controller->tasks.append(done);
    w.controller->tasks.append(failed);
    auto backedUp =
        stamped(std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07", QStringList{photos}, "",
                                              photosRepo, ResticProgress{}, 2),
                60);
    backedUp->exitCode = 0;
    backedUp->snapshotId = snapshot.id;
    auto refused =
        stamped(std::make_shared<CloudBackup>(uuid(), "2024-03-05 10:12", QStringList{photos}, "",
                                              locked, ResticProgress{}, 2),
                20);
    refused->exitCode = 1;
    refused->lastError = "Fatal: wrong password or no key found";
    w.controller->backups.append(backedUp);
    w.controller->backups.append(refused);
    ResticProgress restoredAll;
    restoredAll.bytesRestored = restoredAll.totalBytes = 2 * 1024 * 1024;
    // A fraction despite its name: 1.0 goes with restored bytes equal to the total.
    restoredAll.percentDone = 1.0;
    auto restored = stamped(std::make_shared<CloudRetore>("2024-03-05 11:00", QStringList{photos},
                                                          "", w.env.makeDir("Restored"), uuid(),
                                                          snapshot.shortId, restoredAll, 2),
                            15);
    restored->exitCode = 0;
    restored->repoUid = photosRepo.uid;
    restored->repoName = photosRepo.name;
    w.controller->restores.append(restored);

    home->select(4);
    for (int i = 0; i < 3; ++i) {
        tasks->tabs()->setCurrentIndex(i);
        g.shoot("tasks-" + tabs[i], "content");
    }

    // Comparing the joined text with an empty string, and not just testing for emptiness, makes a
    // failure print every entry. EXPECT lets all three lists be reported in one run.
    EXPECT_EQ(g.unnamed().join('\n').toStdString(), "");
    EXPECT_EQ(g.unreached().join('\n').toStdString(), "");
    EXPECT_EQ(g.mislabelled().join('\n').toStdString(), "");
}

// The Plans page (empty, with plans, one failed, all paused) and the plan
// dialog (a backup with retention rules, a weekly transfer, one that cannot
// be saved).
TEST(Gallery, PlansAndThePlanDialog) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    const QString location = w.env.makeDir("repos") + "/vault";
    ASSERT_TRUE(copyEmptyRepository(location));
    Repository vault;
    // Returns once addRepo's callback has called done(). The record comes from the return value,
    // and its uid links the health and the plans below to this repository.
    ASSERT_TRUE(awaitDone([&](auto done) {
        vault = w.controller->addRepo("Vault", templatePassword(), location, "local",
                                      [done](const Result<void>&) { done(); }).value();
    }));
    // The rules are stored under the repository's uid and not in a plan; the backup plan below
    // merely sets applyRetention. They are saved before the window is made.
    RepositoryHealth health;
    health.repoUid = vault.uid;
    RetentionRules rules;
    rules.keepLast = 10;
    rules.keepDaily = 7;
    rules.keepWeekly = 5;
    health.retention = rules;
    ASSERT_TRUE(w.services.repositories->saveHealth(health).ok());

    MyApp app(w.services);
    app.resize(kSizes[0]);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    app.activateWindow();
    MyHomePage* home = app.homePage();
    Gallery g(app);
    home->select(MyHomePage::kPlansIndex);
    auto* page = qobject_cast<PlansPage*>(home->currentBody());
    ASSERT_TRUE(page);
    g.shoot("plans", "empty");

    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const int64_t hour = 60 * 60 * 1000;
    auto ran = [&](TaskOutcome outcome, int64_t ago, const QString& message) {
        PlanRun run;
        // The end is counted back from now and the start lies 4 minutes earlier: a run 9 hours ago
        // began 9 hours 4 minutes ago.
        run.endedAt = now - ago;
        run.startedAt = run.endedAt - 4 * 60 * 1000;
        run.outcome = outcome;
        run.message = message;
        run.scheduled = true;
        return run;
    };
    Plan docs;
    docs.id = uuid();
    docs.name = "Documents into Vault nightly";
    docs.repoUid = vault.uid;
    docs.paths = QStringList{"/home/ann/Documents", "/home/ann/Projects"};
    docs.applyRetention = true;
    docs.schedule.kind = PlanSchedule::Kind::Daily;
    // Minutes since midnight: 90 stands for 01:30, and the 21 * 60 = 1260 further down for 21:00.
    docs.schedule.minuteOfDay = 1 * 60 + 30;
    docs.createdAt = now - 40 * 24 * hour;
    docs.lastRun = ran(TaskOutcome::Succeeded, 9 * hour,
                       "Backed up into \u201cVault\u201d; 2 old snapshots removed.");
    Plan photos;
    photos.id = uuid();
    photos.name = "Photos to the archive";
    photos.kind = Plan::Kind::Transfer;
    photos.source = "photos:2024";
    photos.target = "/home/ann/Archive/Photos";
    photos.transferType = 2;
    photos.filters = QStringList{"- *.tmp"};
    photos.schedule.kind = PlanSchedule::Kind::Weekly;
    // One bit for each of the seven days; bits 0 and 4 are set, so the plan runs on two days a
    // week.
    photos.schedule.weekdays = 0b0010001;
    photos.schedule.minuteOfDay = 21 * 60;
    photos.createdAt = now; // new: no run missed yet
    Plan mail;
    mail.id = uuid();
    mail.name = "Mail every few hours";
    mail.repoUid = vault.uid;
    mail.paths = QStringList{"/home/ann/.local/share/mail"};
    mail.schedule.kind = PlanSchedule::Kind::EveryHours;
    mail.schedule.everyHours = 4;
    mail.schedule.minuteOfDay = 15;
    mail.paused = true;
    mail.createdAt = docs.createdAt;
    mail.lastRun = ran(TaskOutcome::Succeeded, 3 * 24 * hour, "Backed up into \u201cVault\u201d.");
    for (const Plan& p : {docs, photos, mail})
        ASSERT_EQ(w.controller->savePlan(p).error(), "");
    g.shoot("plans", "content");

    // The id stays the same, so saving the changed copy updates the plan already on the page and
    // does not add a fourth.
    photos.lastRun = ran(TaskOutcome::Failed, 2 * hour,
                         "The network was not reachable after 5 minutes, so the transfer did "
                         "not start.");
    photos.failureSeen = false;
    ASSERT_EQ(w.controller->savePlan(photos).error(), "");
    g.shoot("plans", "failed");

    // Puts all plans on hold at once, unlike the paused flag that "mail" carries for itself. The
    // call with 0 after the shot lifts the hold before the dialogs are opened.
    ASSERT_TRUE(w.services.plans->pauseAll(-1).ok());
    g.shoot("plans", "paused");
    ASSERT_TRUE(w.services.plans->pauseAll(0).ok());

    PlanDialog* backup = page->edit(docs.id);
    ASSERT_TRUE(backup);
    g.shoot("plan-dialog", "backup-with-rules", backup);
    backup->reject();

    PlanDialog* weekly = page->edit(photos.id);
    ASSERT_TRUE(weekly);
    g.shoot("plan-dialog", "transfer-weekly", weekly);
    // Two things are spoiled together, the name here and all seven days below, so that one save()
    // has to report both, each beside its own field.
    weekly->nameField()->clear();
    for (int day = 0; day < 7; ++day)
        weekly->dayButton(day)->setChecked(false);
    weekly->save();
    // Not saved: still open, and each field says what it lacks.
    ASSERT_TRUE(weekly->isVisible());
    ASSERT_FALSE(weekly->nameProblem()->shown().isEmpty());
    ASSERT_FALSE(weekly->scheduleProblem()->shown().isEmpty());
    g.shoot("plan-dialog", "invalid", weekly);
    weekly->reject();

    EXPECT_EQ(g.unnamed().join('\n').toStdString(), "");
    EXPECT_EQ(g.unreached().join('\n').toStdString(), "");
    EXPECT_EQ(g.mislabelled().join('\n').toStdString(), "");
}
