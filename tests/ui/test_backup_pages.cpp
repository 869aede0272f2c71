#include "a11y.h"
#include "app_world.h"
#include "components/error_label.h"
#include "components/load_view.h"
#include "components/location_box.h"
#include "components/message_bar.h"
#include "components/overlay_alert.h"
#include "components/page_stack.h"
#include "components/remote_tree.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "keychain/credential_store.h"
#include "pages/backup/backup_page.h"
#include "pages/backup/repo_page.h"
#include "records.h"
#include "restic_repo.h"
#include "scripted_pickers.h"
#include "store/task_store_manager.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Every Kestrune item of the keychain, secrets included, as the Secret
// Service lists them.
QString keychainItems() {
    QProcess p;
    p.start("secret-tool", {"search", "--all", "server", CredentialStore::kService});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// The "Backup" entry in a window with the overlay host, over a private
// configuration with one alias remote, vault, and scripted pickers.
class BackupPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        vaultDir = world.env.makeDir("vault");
        rcloneOk({"config", "create", "vault", "alias", "remote", vaultDir});
        world.reload();
        window = std::make_unique<QWidget>();
        page = new BackupPage(world.services);
        host = new OverlayHost(page, window.get());
        auto* root = new QVBoxLayout(window.get());
        root->setContentsMargins(0, 0, 0, 0);
        root->addWidget(host);
        GlobalOverlay::overlayKey() = host;
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        GlobalOverlay::hide();
        window.reset();
        GlobalOverlay::overlayKey() = nullptr;
    }

    BackupAddPage* openAdd() {
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        auto* add = qobject_cast<BackupAddPage*>(page->stack()->current());
        EXPECT_TRUE(add);
        return add;
    }
    // Types the same password in both fields.
    static void typePassword(BackupAddPage* add, const QString& password) {
        add->passwordField()->setText(password);
        add->confirmField()->setText(password);
    }
    static bool waitForBar(BackupAddPage* add, const QString& title) {
        return spinUntil([&] { return add->messages()->title() == title; }, 60000);
    }
    // After a creation or opening: the repository's own page in front of the
    // list, saying what happened.
    RepoPage* waitForRepoPage(const QString& said) {
        RepoPage* repo = nullptr;
        spinUntil(
            [&] {
                repo = qobject_cast<RepoPage*>(page->stack()->current());
                return repo && repo->messages()->title() == said;
            },
            60000);
        return repo && repo->messages()->title() == said ? repo : nullptr;
    }

    AppWorld world;
    ScopedService<Pickers> pickers{std::make_shared<ScriptedPickers>()};
    ScriptedPickers& scripted() { return static_cast<ScriptedPickers&>(*::find<Pickers>()); }
    QString vaultDir;
    std::unique_ptr<QWidget> window;
    BackupPage* page = nullptr;
    OverlayHost* host = nullptr;
};

// Nothing chosen, no password, or two that differ: said under the field
// concerned, and nothing runs or is recorded.
TEST_F(BackupPagesTest, CreateRefusesWhatIsMissing) {
    BackupAddPage* add = openAdd();
    ASSERT_TRUE(add);
    EXPECT_EQ(page->stack()->title(), "Please Select a Repository Path");
    EXPECT_EQ(a11y::unnamedControls(window.get()).join('\n').toStdString(), "");
    EXPECT_TRUE(add->confirmField()->isVisibleTo(add));
    auto* warning = add->findChild<QLabel*>("passwordWarning");
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->text().contains("cannot be recovered"));
    EXPECT_TRUE(warning->text().contains("lost"));

    typePassword(add, "secret");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    EXPECT_EQ(add->locationProblem()->shown(), "Please Select a Repository Path")
        << "even with a password typed";
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr) << "no toast over the window";

    // A local folder picked, then its row's delete button: nothing is chosen.
    scripted().folders << world.env.makeDir("picked");
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value() != ""; }, 5000));
    EXPECT_EQ(add->locationProblem()->shown(), "") << "a pick answers the problem";
    EXPECT_TRUE(add->locationBox()->localRow()->isVisibleTo(add));
    QTest::mouseClick(add->locationBox()->localDelete(), Qt::LeftButton);
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    EXPECT_EQ(add->locationProblem()->shown(), "Please Select a Repository Path");

    const QString picked = world.env.makeDir("picked2");
    scripted().folders << picked;
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value().endsWith("picked2"); }, 5000));
    add->passwordField()->clear();
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    EXPECT_EQ(add->locationProblem()->shown(), "");
    EXPECT_EQ(add->passwordProblem()->shown(), "Please Enter your Password");
    EXPECT_EQ(QApplication::focusWidget(), add->passwordField());

    // Two passwords that differ: said under the second, which takes the
    // keyboard; restic is not asked, so nothing is made in the folder.
    add->passwordField()->setText("secret");
    add->confirmField()->setText("secert");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    EXPECT_EQ(add->passwordProblem()->shown(), "");
    EXPECT_TRUE(add->confirmProblem()->shown().contains("differ"))
        << add->confirmProblem()->shown().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), add->confirmField());
    window->resize(1024, 768);
    QTest::qWait(20);
    saveScreenshot(window.get(), "backup_add_mismatch_1024");
    window->resize(1000, 700);
    // Enter in the second field asks the same.
    QTest::keyClick(add->confirmField(), Qt::Key_Return);
    EXPECT_TRUE(add->confirmProblem()->shown().contains("differ"));
    QTest::keyClicks(add->confirmField(), "x");
    EXPECT_EQ(add->confirmProblem()->shown(), "") << "typing answers the problem";
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
    EXPECT_TRUE(QDir(picked).isEmpty());
    EXPECT_TRUE(world.controller->repositories.isEmpty());
    EXPECT_EQ(page->stack()->current(), add);

    // The password hides until asked to show, in both fields.
    EXPECT_EQ(add->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(add->confirmField()->echoMode(), QLineEdit::Password);
    auto* reveal = a11y::findByName<QToolButton>(add, "Show password");
    ASSERT_TRUE(reveal);
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(add->passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(add->confirmField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(reveal->accessibleName(), "Hide password");
}

// A local folder, then a remote's root: both made by the real restic, with
// the right locations and kinds; each opens its own page, which says so; a
// second creation in the same place offers the first instead, and a place
// restic cannot use says why, with restic's words behind Details.
TEST_F(BackupPagesTest, CreatesLocalAndRemoteRepositories) {
    BackupAddPage* add = openAdd();
    const QString local = world.env.makeDir("repos/local");
    scripted().folders << local;
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value() == local; }, 5000));
    typePassword(add, "local secret");
    add->nameField()->setText("Home");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    RepoPage* repo = waitForRepoPage("Created successfully.");
    ASSERT_TRUE(repo);
    ASSERT_EQ(world.controller->repositories.size(), 1);
    const Repository home = world.controller->repositories.at(0);
    EXPECT_EQ(home.path, local);
    EXPECT_EQ(home.remote, "local");
    EXPECT_EQ(home.name, "Home");
    EXPECT_EQ(home.password, "local secret");
    EXPECT_EQ(repo->repository().uid, home.uid);
    EXPECT_EQ(page->stack()->title(), "Home");
    EXPECT_EQ(page->stack()->depth(), 2) << "the add page made way for the repository's";
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return repo->body() != RepoPage::Body::Loading; }, 60000));
    EXPECT_EQ(repo->body(), RepoPage::Body::Empty) << repo->failure().toStdString();
    for (const QSize size : {QSize(1024, 768), QSize(1400, 900)}) {
        window->resize(size);
        QTest::qWait(20);
        saveScreenshot(window.get(), QString("repo_page_created_%1").arg(size.width()));
    }
    window->resize(1000, 700);
    QTest::mouseClick(page->stack()->backButton(), Qt::LeftButton);

    // The same folder again: restic makes no second one there; the page
    // offers to open the first, which is in the list already.
    add = openAdd();
    scripted().folders << local;
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value() == local; }, 5000));
    typePassword(add, "local secret");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForBar(add, "A repository is already there."));
    EXPECT_EQ(add->messages()->kind(), MessageBar::Kind::Warning);
    EXPECT_FALSE(add->confirmField()->isVisibleTo(add)) << "opening asks for it once";
    QTest::mouseClick(add->openButton(), Qt::LeftButton);
    EXPECT_TRUE(add->problem()->shown().contains("in the list already"));
    EXPECT_EQ(world.controller->repositories.size(), 1);

    // A place restic cannot make a repository in: the page says what failed
    // where, offers Retry, and keeps restic's own lines behind Details.
    const QString file = world.env.makeDir("repos") + "/a file";
    TestEnv::writeFile(file, "x");
    scripted().folders << file + "/below";
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value() == file + "/below"; }, 5000));
    EXPECT_FALSE(add->openOffer()->isVisibleTo(add));
    EXPECT_TRUE(add->confirmField()->isVisibleTo(add));
    typePassword(add, "local secret");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForBar(add, "Creation failed."));
    EXPECT_EQ(add->messages()->kind(), MessageBar::Kind::Error);
    EXPECT_TRUE(add->messages()->text().contains(file + "/below"))
        << add->messages()->text().toStdString();
    EXPECT_FALSE(add->messages()->details().isEmpty());
    EXPECT_FALSE(add->messages()->details().contains(QRegularExpression(R"(\d\d:\d\d:\d\d)")))
        << add->messages()->details().toStdString();
    EXPECT_TRUE(
        spinUntil([&] { return a11y::findByName<QPushButton>(add->messages(), "Retry"); }, 5000));
    for (const QSize size : {QSize(1024, 768), QSize(1400, 900)}) {
        window->resize(size);
        QTest::qWait(20);
        saveScreenshot(window.get(), QString("backup_add_failed_%1").arg(size.width()));
    }
    window->resize(1000, 700);
    EXPECT_EQ(world.controller->repositories.size(), 1);
    EXPECT_EQ(page->stack()->current(), add);

    // The remote's root, picked in the tree: rclone:vault:, kind alias.
    RemoteTreeView* tree = add->locationBox()->tree();
    const QModelIndex root = add->locationBox()->treeModel()->indexOfPath("vault:");
    ASSERT_TRUE(root.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(root).center());
    ASSERT_TRUE(add->locationBox()->treeSelected());
    EXPECT_FALSE(add->locationBox()->localRow()->isVisibleTo(add));
    typePassword(add, "remote secret");
    saveScreenshot(window.get(), "backup_add_page");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    repo = waitForRepoPage("Created successfully.");
    ASSERT_TRUE(repo);
    ASSERT_EQ(world.controller->repositories.size(), 2);
    const Repository remote = world.controller->repositories.at(1);
    EXPECT_EQ(remote.path, "rclone:vault:");
    EXPECT_EQ(remote.remote, "alias");
    EXPECT_EQ(remote.showPath(), "vault:");
    EXPECT_EQ(repo->repository().uid, remote.uid);
    EXPECT_TRUE(QFile::exists(vaultDir + "/config"))
        << "restic wrote the repository through rclone: "
        << QDir(vaultDir).entryList().join(' ').toStdString();
    QTest::mouseClick(page->stack()->backButton(), Qt::LeftButton);

    // A local pick clears the tree's highlight, so the same item picked
    // again counts.
    add = openAdd();
    tree = add->locationBox()->tree();
    const QModelIndex again = add->locationBox()->treeModel()->indexOfPath("vault:");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(again).center());
    ASSERT_TRUE(add->locationBox()->treeSelected());
    scripted().folders << local;
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !add->locationBox()->treeSelected(); }, 5000));
    EXPECT_TRUE(tree->selectionModel()->selectedIndexes().isEmpty());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(again).center());
    EXPECT_TRUE(add->locationBox()->treeSelected());
    EXPECT_EQ(add->localPath.value(), local) << "a tree pick keeps the local folder";

    // Back on the list: both rows, in order; the new one last.
    QTest::mouseClick(page->stack()->backButton(), Qt::LeftButton);
    EXPECT_EQ(page->stack()->depth(), 1);
    EXPECT_EQ(page->stack()->title(), "Respository");
    const QStringList rows = a11y::rowNames(page->list());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].startsWith("Home, " + local));
    EXPECT_TRUE(rows[1].startsWith("Unnamed repository, vault:"));
    saveScreenshot(window.get(), "backup_list");
}

// Backups made elsewhere (restic run by itself, on a local folder and on a
// remote) are found where a repository was to be created and offered to be
// opened. A wrong password is said beside its field and records nothing, not
// even in the keychain; the right one records the repository as a created one
// would be, and its snapshots can be listed and restored.
TEST_F(BackupPagesTest, OpensARepositoryMadeElsewhere) {
    const QString src = world.env.makeDir("src");
    TestEnv::writeFile(src + "/letter.txt", "dear ann");
    const QString local = world.env.makeDir("old-machine/repo");
    struct Case {
        const char* what;
        QString location, remote;
        std::function<void(BackupAddPage*)> choose;
    };
    const Case cases[] = {
        {"local folder", local, "local",
         [&](BackupAddPage* add) {
             scripted().folders << local;
             QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
             ASSERT_TRUE(spinUntil([&] { return add->localPath.value() == local; }, 5000));
         }},
        {"remote", "rclone:vault:", "alias",
         [&](BackupAddPage* add) {
             RemoteTreeView* tree = add->locationBox()->tree();
             const QModelIndex root = add->locationBox()->treeModel()->indexOfPath("vault:");
             ASSERT_TRUE(root.isValid());
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                               tree->visualRect(root).center());
             ASSERT_TRUE(add->locationBox()->treeSelected());
         }},
    };
    int recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each place holds a repository of its own id and password.
        const bool isLocal = c.remote == "local";
        const ResticTemplate& shape = isLocal ? kEmptyRepository : kOtherEmptyRepository;
        const QString password = templatePassword(shape);
        const QString wrong = QString("forgotten %1 secret").arg(c.what);
        Repository made = testRepository(c.location, password);
        ASSERT_TRUE(copyEmptyRepository(isLocal ? local : vaultDir, shape));
        resticOk(made, {"backup", src});

        BackupAddPage* add = openAdd();
        ASSERT_TRUE(add);
        c.choose(add);
        add->nameField()->setText(QString("Old %1").arg(c.what));
        typePassword(add, wrong);
        QTest::mouseClick(add->createButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForBar(add, "A repository is already there."));
        EXPECT_TRUE(add->openOffer()->isVisibleTo(add));
        EXPECT_EQ(add->problem()->shown(), "") << "no failure: there is something to do";
        EXPECT_EQ(a11y::unnamedControls(window.get()).join('\n').toStdString(), "");
        saveScreenshot(window.get(), "backup_add_open_offer");

        // A wrong password: said next to the field; nothing kept anywhere.
        QTest::mouseClick(add->openButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil(
            [&] { return add->passwordProblem()->shown().contains("does not open"); }, 60000))
            << add->passwordProblem()->shown().toStdString();
        EXPECT_TRUE(add->passwordProblem()->shown().startsWith("Wrong Password!"));
        EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
        EXPECT_EQ(world.controller->repositories.size(), recorded);
        EXPECT_EQ(TaskStoreManager::instance().getRepository().size(), recorded);
        EXPECT_FALSE(keychainItems().contains(wrong));
        EXPECT_TRUE(add->openOffer()->isVisibleTo(add)) << "ready for another try";

        // The right one, from the keyboard: Enter in the field opens, and
        // the repository's page follows.
        add->passwordField()->setText(password);
        QTest::keyClick(add->passwordField(), Qt::Key_Return);
        RepoPage* openedPage = waitForRepoPage("Opened successfully.");
        ASSERT_TRUE(openedPage);
        ASSERT_EQ(world.controller->repositories.size(), recorded + 1);
        ++recorded;
        const Repository opened = world.controller->repositories.at(recorded - 1);
        EXPECT_EQ(opened.path, c.location);
        EXPECT_EQ(opened.remote, c.remote);
        EXPECT_EQ(opened.name, QString("Old %1").arg(c.what));
        EXPECT_EQ(opened.password, password);
        EXPECT_EQ(openedPage->repository().uid, opened.uid);
        ASSERT_TRUE(spinUntil([&] { return keychainItems().contains(password); }, 10000))
            << "the password is kept in the keychain";
        QTest::mouseClick(page->stack()->backButton(), Qt::LeftButton);

        // The same one again is in the list already: no second row.
        add = openAdd();
        c.choose(add);
        typePassword(add, password);
        QTest::mouseClick(add->createButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForBar(add, "A repository is already there."));
        QTest::mouseClick(add->openButton(), Qt::LeftButton);
        EXPECT_TRUE(add->problem()->shown().contains("in the list already"))
            << add->problem()->shown().toStdString();
        EXPECT_EQ(world.controller->repositories.size(), recorded);

        // Back on the list, its page lists the snapshot, and it restores.
        QTest::mouseClick(page->stack()->backButton(), Qt::LeftButton);
        ASSERT_EQ(page->stack()->depth(), 1);
        QListView* list = page->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(recorded - 1, 0)).center());
        auto* repoPage = qobject_cast<RepoPage*>(page->stack()->current());
        ASSERT_TRUE(repoPage);
        ASSERT_TRUE(spinUntil([&] { return repoPage->body() != RepoPage::Body::Loading; }, 60000));
        ASSERT_EQ(repoPage->snapshots().size(), 1) << repoPage->failure().toStdString();
        const QString target = world.env.makeDir(QString("restored %1").arg(c.what));
        auto restore = std::make_shared<CloudRetore>(
            "2024-03-05 08:08", repoPage->snapshots()[0].paths, "", target, uuid(),
            repoPage->snapshots()[0].shortId, ResticProgress{}, 0);
        bool ended = false;
        QObject::connect(world.controller.get(), &GlobalStateController::restoreEnded, repoPage,
                         [&] { ended = true; });
        ASSERT_TRUE(world.controller->addRestoreTask(restore, repoPage->repository()));
        ASSERT_TRUE(spinUntil([&] { return ended; }, 120000));
        EXPECT_EQ(restore->exitCode, 0) << restore->lastError.toStdString();
        EXPECT_EQ(TestEnv::readFile(target + src + "/letter.txt"), "dear ann");
        QTest::mouseClick(page->stack()->backButton(), Qt::LeftButton);
    }
}

// The offer belongs to the place it was found in: another choice withdraws
// it, and a fresh place is created as before.
TEST_F(BackupPagesTest, AnotherChoiceWithdrawsTheOffer) {
    const QString taken = world.env.makeDir("taken");
    ASSERT_TRUE(copyEmptyRepository(taken));
    BackupAddPage* add = openAdd();
    scripted().folders << taken;
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value() == taken; }, 5000));
    typePassword(add, "pw");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForBar(add, "A repository is already there."));
    ASSERT_TRUE(add->openOffer()->isVisibleTo(add));

    const QString fresh = world.env.makeDir("fresh");
    scripted().folders << fresh;
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value() == fresh; }, 5000));
    EXPECT_FALSE(add->openOffer()->isVisibleTo(add));
    EXPECT_EQ(add->messages()->title(), "") << "the warning was about the other place";
    // Enter creates again, in the new place, once the password is confirmed.
    typePassword(add, "pw");
    QTest::keyClick(add->confirmField(), Qt::Key_Return);
    ASSERT_TRUE(waitForRepoPage("Created successfully."));
    ASSERT_EQ(world.controller->repositories.size(), 1);
    EXPECT_EQ(world.controller->repositories.at(0).path, fresh);
}

// A restic that cannot be started ends the busy state and names the tool.
TEST_F(BackupPagesTest, MissingResticEndsTheBusyState) {
    const QString real = KestruneCore::resticPath;
    KestruneCore::resticPath = world.env.makeDir("nothing") + "/restic";
    BackupAddPage* add = openAdd();
    scripted().folders << world.env.makeDir("somewhere");
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !add->localPath.value().isEmpty(); }, 5000));
    typePassword(add, "pw");
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    const bool said = waitForBar(add, "Creation failed.");
    KestruneCore::resticPath = real;
    ASSERT_TRUE(said);
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr) << "the busy state ended";
    EXPECT_TRUE(add->messages()->details().contains("restic"))
        << add->messages()->details().toStdString();
    EXPECT_TRUE(world.controller->repositories.isEmpty());
}

// A row opens its repository on the same stack, from the mouse or the
// keyboard; Back returns to the list.
TEST_F(BackupPagesTest, RowsOpenTheirRepository) {
    // Before the first repository: the header's "Add" and a line saying what it is for.
    EXPECT_EQ(page->listView()->state(), LoadView::State::Empty);
    EXPECT_TRUE(page->listView()->text().contains("Press Add"));
    EXPECT_TRUE(page->addButton()->isVisible());
    saveScreenshot(window.get(), "backup_list_empty");
    world.controller->addRepo("Photos", "pw", world.env.makeDir("r1"), "local");
    EXPECT_EQ(page->listView()->state(), LoadView::State::Content);
    world.controller->addRepo("Cloud", "pw", "rclone:vault:/r2", "alias");
    QListView* list = page->list();
    ASSERT_EQ(list->model()->rowCount(), 2);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_EQ(page->stack()->depth(), 2);
    EXPECT_EQ(page->stack()->title(), "Cloud");
    EXPECT_TRUE(qobject_cast<RepoPage*>(page->stack()->current()));
    QTest::keyClick(page->stack()->current(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_EQ(page->stack()->depth(), 1);
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(page->stack()->depth(), 2);
    EXPECT_EQ(page->stack()->title(), "Photos");
    // Back returns the keyboard to the row that opened the page.
    QTest::keyClick(page->stack()->current(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_EQ(page->stack()->depth(), 1);
    EXPECT_EQ(QApplication::focusWidget(), list);

    // The list follows removals too: a remote's repositories go with it.
    world.controller->repositories.removeWhere(
        [](const Repository& r) { return r.name == "Cloud"; });
    EXPECT_EQ(a11y::rowNames(list).size(), 1);
    saveScreenshot(window.get(), "backup_list");
    world.controller->repositories.removeWhere([](const Repository&) { return true; });
    EXPECT_EQ(page->listView()->state(), LoadView::State::Empty);
}

// Rows follow the window's width: made wide, then narrowed to the smallest
// window, a row fits the list without a sideways scroll bar, so its time and
// chevron stay on screen.
TEST_F(BackupPagesTest, RowsFollowTheWidthOfTheList) {
    world.controller->addRepo("Photos", "pw", world.env.makeDir("r1"), "local");
    QListView* list = page->list();
    for (const QSize size : {QSize(1400, 900), QSize(1024, 768), QSize(1400, 900)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QApplication::processEvents();
        const QRect row = list->visualRect(list->model()->index(0, 0));
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_LE(row.width(), list->viewport()->width());
        EXPECT_GE(row.width(), list->viewport()->width() - 8) << "the row spans the list";
        saveScreenshot(window.get(), QString("backup_list_%1").arg(size.width()));
    }
}

} // namespace

// The keychain does not take the new repository's password (it does not
// answer in time, here at once): the repository restic made is recorded and
// opens, and its page says the password was not kept, with the keychain's
// words behind Details, never under a "Created successfully."; the record
// holds no password, and there is only the one.
TEST_F(BackupPagesTest, APasswordTheKeychainDoesNotTakeIsSaidOnTheNewRepositorysPage) {
    const int limit = CredentialStore::timeoutMs();
    BackupAddPage* add = openAdd();
    const QString local = world.env.makeDir("repos/unkept");
    scripted().folders << local;
    QTest::mouseClick(add->locationBox()->localButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return add->localPath.value() == local; }, 5000));
    typePassword(add, "kept nowhere");
    add->nameField()->setText("Unkept");
    CredentialStore::setTimeoutMs(0);
    QTest::mouseClick(add->createButton(), Qt::LeftButton);
    RepoPage* repo = waitForRepoPage("Password not kept");
    CredentialStore::setTimeoutMs(limit);
    ASSERT_TRUE(repo);
    EXPECT_EQ(repo->messages()->kind(), MessageBar::Kind::Warning);
    EXPECT_TRUE(repo->messages()->text().contains("could not be kept in the keychain"))
        << repo->messages()->text().toStdString();
    EXPECT_TRUE(repo->messages()->details().contains("Keychain unavailable"))
        << repo->messages()->details().toStdString();
    EXPECT_TRUE(QFile::exists(local + "/config")) << "restic made the repository";
    ASSERT_EQ(world.controller->repositories.size(), 1);
    const Repository made = world.controller->repositories.at(0);
    EXPECT_EQ(made.name, "Unkept");
    EXPECT_EQ(made.password, "kept nowhere") << "usable for the rest of the session";
    const Json record = made.toJson();
    EXPECT_FALSE(record.contains("password"));
    ASSERT_TRUE(spinUntil([&] { return repo->body() != RepoPage::Body::Loading; }, 60000));
    EXPECT_EQ(repo->body(), RepoPage::Body::Empty) << repo->failure().toStdString();
    // (A keychain that only answers late may still keep it: the job given up
    // on goes on by itself.)
}
