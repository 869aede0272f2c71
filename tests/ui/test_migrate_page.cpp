#include "a11y.h"
#include "app_world.h"
#include "components/create_folder_flyout.h"
#include "components/message_bar.h"
#include "components/remote_tree.h"
#include "components/theme.h"
#include "components/transfer_preview_view.h"
#include "pages/folder/folder_page.h"
#include "pages/migrate/filter_dialog.h"
#include "pages/migrate/migrate_data_state.h"
#include "pages/migrate/migrate_page.h"
#include "pages/tasks/task_list_model.h"
#include "rclone_server.h"
#include "scripted_pickers.h"
#include "utils/path_utils.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Opens the folders down to path ("photos:2020/jan") in the side's tree and
// selects it.
void chooseIn(MigrateSide* side, const QString& path) {
    RemoteTreeModel* model = side->treeModel();
    const qsizetype colon = path.indexOf(':');
    QStringList chain{path.left(colon + 1)};
    for (const QString& step : path.mid(colon + 1).split('/', Qt::SkipEmptyParts))
        chain << joinLocation(chain.last(), step);
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        const QModelIndex folder = model->indexOfPath(chain[i]);
        ASSERT_TRUE(folder.isValid()) << chain[i].toStdString();
        side->tree()->expand(folder);
        ASSERT_TRUE(spinUntil([&] { return !model->isLoading(); }, 30000));
    }
    const QModelIndex item = model->indexOfPath(chain.last());
    ASSERT_TRUE(item.isValid()) << chain.last().toStdString();
    side->tree()->scrollTo(item);
    QTest::mouseClick(side->tree()->viewport(), Qt::LeftButton, {},
                      side->tree()->visualRect(item).center());
}

// The migrate page over a private configuration with one alias remote,
// photos, whose folder holds 2020/a.jpg, 2020/b.tmp, 2020/jan/c.jpg and top.txt.
class MigratePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        photos = world.env.makeDir("photos");
        QDir().mkpath(photos + "/2020/jan");
        TestEnv::writeFile(photos + "/2020/a.jpg", "jpeg bytes");
        TestEnv::writeFile(photos + "/2020/b.tmp", "scratch");
        TestEnv::writeFile(photos + "/2020/jan/c.jpg", "more bytes");
        TestEnv::writeFile(photos + "/top.txt", "top");
        rcloneOk({"config", "create", "photos", "alias", "remote", photos});
        world.reload();
        page = std::make_unique<MigratePage>(world.services.remotes, world.services.tasks);
        page->resize(1000, 640);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                delete w;
        page.reset();
    }

    // Opens the folders down to path in the side's tree and selects it.
    void choose(MigrateSide* side, const QString& path) { chooseIn(side, path); }
    QStringList childNames(MigrateSide* side, const QString& path) {
        RemoteTreeModel* model = side->treeModel();
        const QModelIndex folder = model->indexOfPath(path);
        QStringList names;
        for (int r = 0; r < model->rowCount(folder); ++r)
            names << model->index(r, 0, folder).data().toString();
        return names;
    }
    void pickLocal(MigrateSide* side, const QString& folder) {
        pickers->folders << folder;
        QTest::mouseClick(side->localButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return side->location() == folder; }, 5000));
    }
    void pressMigrate() {
        QTest::mouseClick(a11y::findByName<QPushButton>(page.get(), "Migrate"), Qt::LeftButton);
    }
    // The confirmation move and sync ask for, or null.
    QDialog* confirmation() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->isVisible() && d->objectName() == "transferConfirmation")
                return d;
        return nullptr;
    }
    // "Migrate", and for move and sync the go-ahead in the confirmation.
    void migrateAndConfirm() {
        pressMigrate();
        if (QDialog* d = confirmation()) {
            QPushButton* go = a11y::findByName<QPushButton>(d, "Sync now");
            if (!go)
                go = a11y::findByName<QPushButton>(d, "Move now");
            ASSERT_TRUE(go);
            QTest::mouseClick(go, Qt::LeftButton);
            // It goes ahead once the look at the source has answered.
            ASSERT_TRUE(spinUntil([&] { return !confirmation(); }, 60000));
        }
    }
    // Every text of the confirmation, in one line.
    static QString textOf(QDialog* dialog) {
        QStringList texts;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            texts << l->text();
        return texts.join(' ');
    }
    // The preview dialog's view, once one shows.
    static TransferPreviewView* shownPreview() {
        for (QWidget* w : QApplication::topLevelWidgets())
            for (auto* v : w->findChildren<TransferPreviewView*>())
                if (v->window()->isVisible())
                    return v;
        return nullptr;
    }
    QDialog* openDialogTitled(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->isVisible() && d->windowTitle() == title)
                return d;
        return nullptr;
    }

    AppWorld world;
    ScopedService<MigrateDataState> data{std::make_shared<MigrateDataState>()};
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    ScopedService<Pickers> pickersService{pickers};
    QString photos;
    std::unique_ptr<MigratePage> page;
};

TEST_F(MigratePageTest, NothingChosenShowsTheErrorAndMakesNoTask) {
    pressMigrate();
    EXPECT_EQ(openDialogTitled("Error"), nullptr) << "said on the page, not in a modal";
    EXPECT_EQ(page->messages()->title(), "Please select both a source and a target directory.");
    EXPECT_EQ(page->messages()->kind(), MessageBar::Kind::Error);
    // One side chosen is not enough either.
    choose(page->source(), "photos:");
    page->messages()->dismiss();
    pressMigrate();
    EXPECT_EQ(page->messages()->title(), "Please select both a source and a target directory.");
    EXPECT_TRUE(world.controller->tasks.isEmpty());
    EXPECT_FALSE(world.controller->hasNewTask.value());
    EXPECT_EQ(a11y::unnamedControls(page.get()), QStringList());
    // The target chosen too: the request for both no longer holds, and goes.
    choose(page->target(), "photos:2020");
    EXPECT_EQ(page->messages()->title(), "");
    EXPECT_TRUE(world.controller->tasks.isEmpty());
}

// Paths in rclone's notation, and on each side the later choice wins and is
// what the page shows and the task takes.
TEST_F(MigratePageTest, TheLaterChoiceOnASideIsShownAndTaken) {
    MigrateSide* source = page->source();
    MigrateSide* target = page->target();
    choose(source, "photos:");
    EXPECT_EQ(source->location(), "photos:");
    EXPECT_EQ(source->locationLabel()->text(), "photos");
    choose(source, "photos:2020/jan");
    EXPECT_EQ(source->location(), "photos:2020/jan/");
    // Shown in words; rclone's form in the tooltip and "Copy location".
    EXPECT_EQ(source->locationLabel()->text(), "photos \u203A 2020 \u203A jan");
    EXPECT_EQ(source->locationLabel()->toolTip(), "photos:2020/jan/");
    source->locationLabel()->copyLocation();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "photos:2020/jan/");

    // Tree, then local: the local folder, and the tree shows no choice.
    const QString local = world.env.makeDir("local-src");
    TestEnv::writeFile(local + "/new.jpg", "new"); // a sync from an empty folder asks again
    pickLocal(source, local);
    EXPECT_EQ(::find<MigrateDataState>()->sourceRemotePath.value(), "");
    EXPECT_TRUE(source->tree()->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_TRUE(source->localRow()->isVisible());
    EXPECT_EQ(source->locationLabel()->text(), local);

    // Local, then tree, on the target: the tree item.
    pickLocal(target, world.env.makeDir("local-dest"));
    choose(target, "photos:2020");
    EXPECT_EQ(target->location(), "photos:2020/");
    EXPECT_FALSE(target->localRow()->isVisible());
    EXPECT_EQ(::find<MigrateDataState>()->targetLocalPath.value(), "");

    // The local row's delete button clears that side.
    pickLocal(target, world.env.makeDir("other"));
    QTest::mouseClick(a11y::findByName<QToolButton>(page.get(), "Remove local folder other"),
                      Qt::LeftButton);
    EXPECT_EQ(target->location(), "");
    EXPECT_EQ(target->locationLabel()->text(), "Nothing chosen yet");

    choose(target, "photos:2020");
    page->actionBox()->setCurrentText("sync");
    emit page->actionBox()->textActivated("sync");
    saveScreenshot(page.get(), "migrate_both_sides");
    migrateAndConfirm();
    ASSERT_EQ(world.controller->tasks.size(), 1);
    const auto task = world.controller->tasks.at(0);
    EXPECT_EQ(task->src, local);
    EXPECT_EQ(task->dest, "photos:2020/");
    EXPECT_EQ(task->type, 2);
    EXPECT_FALSE(QUuid::fromString(task->uuid).isNull());
    EXPECT_TRUE(world.controller->hasNewTask.value());

    // Afterwards: both sides empty, "copy" again, the bar until read.
    EXPECT_EQ(source->locationLabel()->text(), "Nothing chosen yet");
    EXPECT_EQ(target->locationLabel()->text(), "Nothing chosen yet");
    EXPECT_EQ(page->actionBox()->currentText(), "copy");
    EXPECT_EQ(page->messages()->title(), "Task Created");
    EXPECT_EQ(page->messages()->text(), "Your migration task has been successfully created.");
    EXPECT_EQ(page->messages()->kind(), MessageBar::Kind::Success);
    EXPECT_TRUE(spinUntil(
        [&] { return a11y::findByName<QPushButton>(page->messages(), "Show in Tasks"); }, 5000));
    EXPECT_TRUE(spinUntil([&] { return !page->messages()->isVisible(); }, 30000));
    EXPECT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
}

// A folder picked in a tree is stored as a folder, so a sync puts it into a
// folder of its own name, also when its name or its remote's name holds a
// dot; the target's other files stay. A file stays a file.
TEST_F(MigratePageTest, APickedFolderSyncsIntoAFolderOfItsName) {
    QDir().mkpath(photos + "/my.album/inner");
    TestEnv::writeFile(photos + "/my.album/inner/x.jpg", "x");
    const QString box = world.env.makeDir("box");
    TestEnv::writeFile(box + "/Photos/p.jpg", "p");
    const QString archive = world.env.makeDir("archive");
    rcloneOk({"config", "create", "ann.box", "alias", "remote=" + box});
    rcloneOk({"config", "create", "archive", "alias", "remote=" + archive});
    world.reload();
    struct Case {
        QString picked, stored;
        QString landed; // a file below the target folder afterwards
        QString named;  // the folder the confirmation, card and notice name
    };
    const Case cases[] = {
        {"photos:my.album", "photos:my.album/", "my.album/inner/x.jpg",
         "archive \u203A Archive \u203A my.album"},
        {"ann.box:Photos", "ann.box:Photos/", "Photos/p.jpg",
         "archive \u203A Archive \u203A Photos"},
        {"photos:2020/a.jpg", "photos:2020/a.jpg", "a.jpg", "archive \u203A Archive"},
    };
    TransferTaskModel cards(world.controller->tasks, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked.toStdString());
        QDir(archive + "/Archive").removeRecursively();
        TestEnv::writeFile(archive + "/Archive/precious.doc", "keep me");
        choose(page->source(), c.picked);
        EXPECT_EQ(page->source()->location(), c.stored);
        EXPECT_EQ(page->source()->locationLabel()->toolTip(), c.stored);
        EXPECT_EQ(page->source()->locationLabel()->text(), displayLocation(c.stored));
        choose(page->target(), "archive:Archive");
        page->actionBox()->setCurrentText("sync");
        emit page->actionBox()->textActivated("sync");
        // Every text names the folder the files land in, the same way.
        const QString to = "\u201C" + c.named + "\u201D";
        pressMigrate();
        ASSERT_TRUE(confirmation());
        EXPECT_TRUE(textOf(confirmation()).contains(to + " is made the same as"))
            << textOf(confirmation()).toStdString();
        QTest::mouseClick(a11y::findByName<QPushButton>(confirmation(), "Preview"), Qt::LeftButton);
        ASSERT_TRUE(shownPreview());
        EXPECT_TRUE(a11y::describe(shownPreview()->findChild<QLabel*>()).contains(" to " + c.named))
            << a11y::describe(shownPreview()->findChild<QLabel*>()).toStdString();
        shownPreview()->window()->close();
        migrateAndConfirm();
        const auto task = world.controller->tasks.items().last();
        EXPECT_EQ(task->src, c.stored);
        ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
        EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
        EXPECT_TRUE(cards.card(0).spokenTitle().endsWith(" to " + c.named))
            << cards.card(0).spokenTitle().toStdString();
        EXPECT_TRUE(cards.describe(0).startsWith(cards.card(0).spokenTitle()));
        EXPECT_EQ(runPhrase(*task), // the card's sentences and the desktop notice
                  "the sync from " + displayLocation(c.stored) + " to " + c.named);
        EXPECT_EQ(TestEnv::readFile(archive + "/Archive/precious.doc"), "keep me");
        EXPECT_TRUE(QFile::exists(archive + "/Archive/" + c.landed));
    }
}

// On an FTP server that puts its user in a home below the top of its tree,
// a child of the remote's root is the folder of that name in the home: the
// tree lists it, the folder page lists it, a new folder is made in it and a
// copy takes it, never the folder of the same name at the top.
TEST_F(MigratePageTest, ARootsChildIsOneFolderForListingMakingAndCopying) {
    const QString served = world.env.makeDir("served");
    TestEnv::writeFile(served + "/home/Docs/in-home.txt", "home");
    TestEnv::writeFile(served + "/Docs/at-top.txt", "top");
    RcloneServer ftp("ftp", served, "ann", "pw", "home");
    ASSERT_TRUE(ftp.isReady()) << ftp.log().toStdString();
    rcloneOk({"config", "create", "nas", "ftp", "host=127.0.0.1",
              QString("port=%1").arg(ftp.port()), "user=ann",
              "pass=" + rcloneOk({"obscure", "pw"}).trimmed()});
    world.reload();

    // Opened and picked as a person does, by name.
    MigrateSide* source = page->source();
    RemoteTreeModel* model = source->treeModel();
    source->tree()->expand(model->indexOfPath("nas:"));
    ASSERT_TRUE(spinUntil([&] { return !model->isLoading(); }, 30000));
    ASSERT_EQ(childNames(source, "nas:"), QStringList{"Docs"});
    const QModelIndex docs = model->index(0, 0, model->indexOfPath("nas:"));
    EXPECT_EQ(docs.data(RemoteTreeModel::PathRole).toString(), "nas:Docs");
    source->tree()->expand(docs);
    ASSERT_TRUE(spinUntil([&] { return !model->isLoading(); }, 30000));
    EXPECT_EQ(childNames(source, docs.data(RemoteTreeModel::PathRole).toString()),
              QStringList{"in-home.txt"});
    QTest::mouseClick(source->tree()->viewport(), Qt::LeftButton, {},
                      source->tree()->visualRect(docs).center());

    emit source->tree()->createFolderRequested(docs);
    CreateFolderFlyout* flyout = page->flyout();
    ASSERT_TRUE(flyout);
    flyout->field()->setText("made");
    flyout->create();
    ASSERT_TRUE(spinUntil([&] { return !flyout->isCreating(); }, 30000));
    EXPECT_EQ(flyout->message(), "");
    EXPECT_TRUE(QFileInfo(served + "/home/Docs/made").isDir());
    EXPECT_FALSE(QFileInfo::exists(served + "/Docs/made"));

    FolderPage folder(world.services.remotes, "nas", "Docs", nullptr);
    ASSERT_TRUE(spinUntil([&] { return !folder.state().isLoading.value(); }, 30000));
    QStringList listed;
    for (const FsEntity& e : folder.state().entries.items())
        listed << e.Name;
    EXPECT_EQ(listed, QStringList({"made", "in-home.txt"}));

    const QString dest = world.env.makeDir("copied");
    pickLocal(page->target(), dest);
    pressMigrate();
    const auto task = world.controller->tasks.items().last();
    EXPECT_EQ(task->src, "nas:Docs/");
    ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
    EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
    EXPECT_EQ(TestEnv::filesBelow(dest).keys(), QStringList{"Docs/in-home.txt"});
    EXPECT_TRUE(QFileInfo(dest + "/Docs/made").isDir());
}

// Choices survive leaving the page: a new page over the same state shows them.
TEST_F(MigratePageTest, ChoicesSurviveANewPage) {
    choose(page->source(), "photos:2020");
    const QString local = world.env.makeDir("dest");
    pickLocal(page->target(), local);
    page->actionBox()->setCurrentText("move");
    emit page->actionBox()->textActivated("move");
    page.reset();
    page = std::make_unique<MigratePage>(world.services.remotes, world.services.tasks);
    EXPECT_EQ(page->source()->location(), "photos:2020/");
    EXPECT_EQ(page->target()->location(), local);
    EXPECT_EQ(page->actionBox()->currentText(), "move");
    EXPECT_TRUE(page->target()->localRow()->isVisibleTo(page.get()));
}

// Each action end to end through the real rclone: a tree source, a local
// target and the rule "- *.tmp".
TEST_F(MigratePageTest, EachActionMovesTheRightFiles) {
    struct Case {
        QString action;
        bool sourceEmptied;
        bool extraDeleted;
    };
    ::find<MigrateDataState>()->filterRules.set({"- *.tmp"});
    for (const Case& c :
         {Case{"copy", false, false}, Case{"move", true, false}, Case{"sync", false, true}}) {
        SCOPED_TRACE(c.action.toStdString());
        const QString dest = world.env.makeDir("dest-" + c.action);
        TestEnv::writeFile(dest + "/2020/extra.txt", "extra");
        choose(page->source(), "photos:2020");
        pickLocal(page->target(), dest);
        page->actionBox()->setCurrentText(c.action);
        emit page->actionBox()->textActivated(c.action);
        migrateAndConfirm();
        const auto task = world.controller->tasks.items().last();
        EXPECT_EQ(task->filters, QStringList{"- *.tmp"});
        ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
        EXPECT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
        EXPECT_EQ(TestEnv::readFile(dest + "/2020/a.jpg"), "jpeg bytes");
        EXPECT_EQ(TestEnv::readFile(dest + "/2020/jan/c.jpg"), "more bytes");
        EXPECT_FALSE(QFile::exists(dest + "/2020/b.tmp"));
        EXPECT_EQ(QFile::exists(photos + "/2020/a.jpg"), !c.sourceEmptied);
        EXPECT_TRUE(QFile::exists(photos + "/2020/b.tmp")) << "excluded, so never moved";
        EXPECT_EQ(QFile::exists(dest + "/2020/extra.txt"), !c.extraDeleted);
        if (c.sourceEmptied) // put the moved files back for the next case
            rcloneOk({"copy", dest + "/2020", photos + "/2020", "--exclude", "extra.txt"});
    }
}

// Copy starts at once; move and sync first say what they delete, and make
// no task on Cancel. The line under the bar says what each action does.
TEST_F(MigratePageTest, MoveAndSyncAskFirstCopyDoesNot) {
    const QString dest = world.env.makeDir("asked");
    struct Case {
        QString action;
        bool asks;
        QString explained; // in the line under the bar and in the question
    };
    for (const Case& c :
         {Case{"copy", false, "Nothing is deleted"}, Case{"move", true, "deleted from"},
          Case{"sync", true, "not in the source are deleted"}}) {
        SCOPED_TRACE(c.action.toStdString());
        const qsizetype before = world.controller->tasks.size();
        choose(page->source(), "photos:2020");
        pickLocal(page->target(), dest);
        page->actionBox()->setCurrentText(c.action);
        emit page->actionBox()->textActivated(c.action);
        EXPECT_TRUE(page->actionExplanation()->text().contains(c.explained))
            << page->actionExplanation()->text().toStdString();
        pressMigrate();
        QDialog* asked = confirmation();
        ASSERT_EQ(asked != nullptr, c.asks);
        if (!c.asks) {
            ASSERT_EQ(world.controller->tasks.size(), before + 1);
            const auto task = world.controller->tasks.items().last();
            ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
            continue;
        }
        // It names both places as the screens show them, the target as the
        // folder the transfer really writes to: the picked folder's name
        // inside the chosen one, not the chosen one itself.
        QStringList texts;
        for (QLabel* l : asked->findChildren<QLabel*>())
            texts << l->text();
        const QString said = texts.join(' ');
        EXPECT_TRUE(said.contains("photos \u203A 2020")) << said.toStdString();
        EXPECT_TRUE(said.contains("\u201C" + dest + "/2020\u201D")) << said.toStdString();
        EXPECT_TRUE(said.contains(c.action == "sync" ? "are not in" : "deleted from"));
        EXPECT_EQ(a11y::unnamedControls(asked), QStringList());
        saveScreenshot(page.get(), "migrate_" + c.action);
        if (c.action == "sync") {
            page->resize(1140, 840);
            QTest::qWait(20);
            saveScreenshot(page.get(), "migrate_sync_1400");
            page->resize(1000, 640);
        }
        saveScreenshot(asked, "migrate_confirm_" + c.action);
        QTest::mouseClick(a11y::findByName<QPushButton>(asked, "Cancel"), Qt::LeftButton);
        EXPECT_FALSE(confirmation());
        EXPECT_EQ(world.controller->tasks.size(), before);
        EXPECT_EQ(page->source()->location(), "photos:2020/") << "Cancel keeps the choices";

        // Preview from the question shows the transfer, and makes nothing yet.
        pressMigrate();
        ASSERT_TRUE(confirmation());
        QTest::mouseClick(a11y::findByName<QPushButton>(confirmation(), "Preview"), Qt::LeftButton);
        EXPECT_FALSE(confirmation());
        TransferPreviewView* view = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = w->findChild<TransferPreviewView*>(); v && w->isVisible())
                view = v;
        ASSERT_TRUE(view);
        view->window()->close();
        EXPECT_EQ(world.controller->tasks.size(), before);

        migrateAndConfirm();
        ASSERT_EQ(world.controller->tasks.size(), before + 1);
        const auto task = world.controller->tasks.items().last();
        EXPECT_EQ(task->type, c.action == "move" ? 1 : 2);
        ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
        if (c.action == "move") // put the moved files back for the next case
            rcloneOk({"copy", dest + "/2020", photos + "/2020"});
    }
}

// The page's rules follow the filter dialog: cancel keeps them, confirming
// an empty list clears them; they stay in sight as chips.
TEST_F(MigratePageTest, FilterRulesFollowTheDialogAndStayInSight) {
    auto openFilter = [&]() -> FilterDialog* {
        QTest::mouseClick(a11y::findByName<QToolButton>(page.get(), "Filter rules"),
                          Qt::LeftButton);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<FilterDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    };
    FilterDialog* dialog = openFilter();
    ASSERT_TRUE(dialog);
    for (const char* typed : {" .jpg ", ".png"}) {
        auto* field = dialog->findChild<QLineEdit*>();
        field->setText(typed);
        dialog->_addFileType();
    }
    dialog->_confirmSelection();
    EXPECT_EQ(page->activeRuleTexts(), QStringList({"+ *.jpg", "+ *.png"}));
    EXPECT_TRUE(a11y::findByName<QLabel>(page.get(), "2 filter rules:")) << [&] {
        std::string all;
        for (QLabel* l : page->findChildren<QLabel*>())
            all += a11y::describe(l).toStdString() + (l->isVisible() ? " shown\n" : "\n");
        return all;
    }();
    EXPECT_TRUE(a11y::findByName<QLabel>(page.get(), "Filter rule + *.png"));
    saveScreenshot(page.get(), "migrate_filter_chips");

    dialog = openFilter();
    dialog->findChild<QLineEdit*>()->setText(".gif");
    dialog->_addFileType();
    dialog->reject();
    EXPECT_EQ(page->activeRuleTexts(), QStringList({"+ *.jpg", "+ *.png"}));

    openFilter()->_confirmSelection();
    EXPECT_EQ(page->activeRuleTexts(), QStringList());
    EXPECT_TRUE(a11y::findByName<QLabel>(page.get(), "No filter rules"));
}

// A right click on a folder of the tree opens the menu the Menu key opens,
// for the folder under the pointer.
TEST_F(MigratePageTest, RightClickOnAFolderOpensItsMenu) {
    MigrateSide* side = page->source();
    RemoteTreeView* tree = side->tree();
    const QModelIndex root = side->treeModel()->indexOfPath("photos:");
    ASSERT_TRUE(root.isValid());
    EXPECT_EQ(
        a11y::rightClickMenu(tree->viewport(), tree->visualRect(root).center(), "Copy location"),
        QStringList({"New folder…", "Copy location"}));
    EXPECT_EQ(QApplication::clipboard()->text(), root.data(RemoteTreeModel::PathRole).toString());
}

TEST_F(MigratePageTest, CreateFolderAddsItOrSaysWhyNot) {
    MigrateSide* side = page->source();
    RemoteTreeView* tree = side->tree();
    // From the keyboard: the folder the keyboard is on, Ctrl+Shift+N.
    const QModelIndex root = side->treeModel()->indexOfPath("photos:");
    tree->setCurrentIndex(root);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    CreateFolderFlyout* flyout = page->flyout();
    ASSERT_TRUE(flyout);
    ASSERT_TRUE(flyout->isVisible());
    EXPECT_EQ(flyout->parentPath(), "photos:");

    // An empty name is refused; nothing runs.
    flyout->field()->setText("  ");
    flyout->create();
    EXPECT_FALSE(flyout->message().isEmpty());
    EXPECT_FALSE(flyout->isCreating());

    flyout->field()->setText("new album");
    saveScreenshot(flyout, "migrate_flyout");
    flyout->create();
    ASSERT_TRUE(spinUntil([&] { return !flyout->isVisible(); }, 30000))
        << flyout->message().toStdString();
    EXPECT_TRUE(QFileInfo(photos + "/new album").isDir());
    ASSERT_TRUE(
        spinUntil([&] { return childNames(side, "photos:").contains("new album"); }, 30000));
    EXPECT_EQ(flyout->field()->text(), "");

    // A folder that has become a file since it was listed: rclone's error
    // shows and the flyout stays.
    side->tree()->expand(side->treeModel()->indexOfPath("photos:"));
    QDir(photos + "/2020/jan").removeRecursively();
    QFile::remove(photos + "/2020/a.jpg");
    QFile::remove(photos + "/2020/b.tmp");
    QDir(photos).rmdir("2020");
    TestEnv::writeFile(photos + "/2020", "now a file");
    const QModelIndex stale = side->treeModel()->indexOfPath("photos:2020");
    ASSERT_TRUE(stale.isValid());
    emit tree->createFolderRequested(stale);
    CreateFolderFlyout* second = page->flyout();
    ASSERT_NE(second, flyout);
    second->field()->setText("inside");
    second->create();
    ASSERT_TRUE(spinUntil([&] { return !second->isCreating(); }, 30000));
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(second->message().isEmpty());
    // Said in words, where; rclone's own lines behind Details.
    EXPECT_EQ(second->failure()->title(), "The folder was not made.");
    EXPECT_TRUE(second->failure()->text().contains("photos \u203A 2020"))
        << second->failure()->text().toStdString();
    EXPECT_FALSE(second->failure()->details().isEmpty());
    saveScreenshot(second, "migrate_flyout_failed");
}

TEST_F(MigratePageTest, BothTreesFollowTheRemoteList) {
    rcloneOk({"config", "create", "archive", "alias", "remote", world.env.makeDir("archive")});
    world.reload();
    for (MigrateSide* side : {page->source(), page->target()}) {
        EXPECT_TRUE(side->treeModel()->indexOfPath("archive:").isValid());
        QStringList roots;
        for (int r = 0; r < side->treeModel()->rowCount(); ++r)
            roots << side->treeModel()->index(r, 0).data(Qt::AccessibleTextRole).toString();
        EXPECT_EQ(roots, QStringList({"Remote archive", "Remote photos"}));
    }
    rcloneOk({"config", "delete", "photos"});
    world.reload();
    for (MigrateSide* side : {page->source(), page->target()})
        EXPECT_EQ(side->treeModel()->rowCount(), 1);
}

// Opening a folder again lists it again: each entry shows once, and what
// changed on disk shows.
TEST_F(MigratePageTest, ReopeningAFolderListsItAgain) {
    MigrateSide* side = page->source();
    choose(side, "photos:2020/jan");
    EXPECT_EQ(childNames(side, "photos:2020"), QStringList({"jan", "a.jpg", "b.tmp"}));
    TestEnv::writeFile(photos + "/2020/d.jpg", "d");
    TestEnv::writeFile(photos + "/2020/A10.jpg", "d");
    TestEnv::writeFile(photos + "/2020/a9.jpg", "d");
    QDir(photos + "/2020/jan").removeRecursively();
    const QModelIndex folder = side->treeModel()->indexOfPath("photos:2020");
    side->tree()->collapse(folder);
    side->tree()->expand(folder);
    ASSERT_TRUE(spinUntil([&] { return !side->treeModel()->isLoading(); }, 30000));
    // The deleted folder is gone; names in natural order, case aside.
    EXPECT_EQ(childNames(side, "photos:2020"),
              QStringList({"a.jpg", "a9.jpg", "A10.jpg", "b.tmp", "d.jpg"}));

    // F5 with the keyboard in the folder lists it again too.
    QFile::remove(photos + "/2020/b.tmp");
    side->tree()->setCurrentIndex(side->treeModel()->indexOfPath("photos:2020/d.jpg"));
    QTest::keyClick(side->tree(), Qt::Key_F5);
    ASSERT_TRUE(spinUntil([&] { return !side->treeModel()->isLoading(); }, 30000));
    EXPECT_EQ(childNames(side, "photos:2020"),
              QStringList({"a.jpg", "a9.jpg", "A10.jpg", "d.jpg"}));
}

// "Preview" lists what the chosen sync would do and changes nothing; its
// "Start transfer" makes the very task "Migrate" would.
// The rules a page keeps after a task are in sight beside the filter button
// at every window size, with a way to clear them from the keyboard; the
// confirmation, the preview and the card of each transfer say which rules it
// runs with, or that it runs with none.
TEST_F(MigratePageTest, RulesInForceAreSaidBesideTheButtonAndForEveryTransfer) {
    QTest::mouseClick(a11y::findByName<QToolButton>(page.get(), "Filter rules"), Qt::LeftButton);
    FilterDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<FilterDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_TRUE(dialog);
    dialog->findChild<QComboBox*>()->setCurrentText("Exclude");
    dialog->findChild<QLineEdit*>()->setText(".tmp");
    dialog->_addFileType();
    dialog->_confirmSelection();
    const QString rules = "Filter rules: - *.tmp";
    TransferTaskModel cards(world.controller->tasks, nullptr);

    // The first task takes the rules, and its card says so.
    const QString first = world.env.makeDir("first");
    choose(page->source(), "photos:2020");
    pickLocal(page->target(), first);
    migrateAndConfirm();
    ASSERT_EQ(world.controller->tasks.size(), 1);
    ASSERT_TRUE(
        spinUntil([&] { return world.controller->tasks.at(0)->exitCode.has_value(); }, 60000));
    EXPECT_FALSE(QFile::exists(first + "/2020/b.tmp"));
    EXPECT_EQ(cards.card(0).facts, QStringList{rules});
    EXPECT_TRUE(cards.describe(0).contains(rules)) << cards.describe(0).toStdString();

    // Afterwards the page still shows them, whole, beside the button, with
    // the button that clears them, at the narrowest and the widest page.
    auto* clear = a11y::findByName<QToolButton>(page.get(), "Clear filter rules");
    ASSERT_TRUE(clear);
    for (const QSize size : {QSize(780, 700), QSize(1140, 840)}) {
        page->resize(size);
        QTest::qWait(20);
        SCOPED_TRACE(size.width());
        for (QWidget* shown :
             {static_cast<QWidget*>(a11y::findByName<QLabel>(page.get(), "1 filter rule:")),
              static_cast<QWidget*>(a11y::findByName<QLabel>(page.get(), "Filter rule - *.tmp")),
              static_cast<QWidget*>(clear)}) {
            ASSERT_TRUE(shown);
            EXPECT_TRUE(shown->isVisible()) << a11y::describe(shown).toStdString();
            EXPECT_GE(shown->width(), shown->sizeHint().width())
                << a11y::describe(shown).toStdString() << " is cut";
            EXPECT_TRUE(
                page->rect().contains(QRect(shown->mapTo(page.get(), QPoint(0, 0)), shown->size())))
                << a11y::describe(shown).toStdString();
        }
        saveScreenshot(page.get(), QString("migrate_rules_kept_%1").arg(size.width()));
    }
    // Many rules at the narrowest page: each whole, in sight, clear of the buttons.
    const QStringList many{"+ *.jpg", "+ *.jpeg", "+ *.png", "- *.tmp", "+ *.heic", "- *.part"};
    ::find<MigrateDataState>()->filterRules.set(many);
    page->resize(780, 700);
    QTest::qWait(20);
    const QRect preview(
        a11y::findByName<QPushButton>(page.get(), "Preview")->mapTo(page.get(), QPoint(0, 0)),
        a11y::findByName<QPushButton>(page.get(), "Preview")->size());
    for (const QString& rule : many) {
        auto* chip = a11y::findByName<QLabel>(page.get(), "Filter rule " + rule);
        ASSERT_TRUE(chip) << rule.toStdString();
        const QRect at(chip->mapTo(page.get(), QPoint(0, 0)), chip->size());
        EXPECT_TRUE(chip->isVisible() && chip->width() >= chip->sizeHint().width() &&
                    chip->height() >= chip->sizeHint().height() && page->rect().contains(at) &&
                    !at.intersects(preview))
            << rule.toStdString() << " at " << at.x() << "," << at.y() << " " << at.width() << "x"
            << at.height();
    }
    EXPECT_TRUE(clear->isVisible());
    saveScreenshot(page.get(), "migrate_many_rules_780");
    ::find<MigrateDataState>()->filterRules.set({"- *.tmp"});
    page->resize(1000, 640);

    // The second transfer, a sync: its question and its preview say the rules.
    const QString second = world.env.makeDir("second");
    choose(page->source(), "photos:2020");
    pickLocal(page->target(), second);
    page->actionBox()->setCurrentText("sync");
    emit page->actionBox()->textActivated("sync");
    pressMigrate();
    ASSERT_TRUE(confirmation());
    EXPECT_TRUE(textOf(confirmation()).contains(rules)) << textOf(confirmation()).toStdString();
    saveScreenshot(confirmation(), "migrate_confirm_with_rules");
    QTest::mouseClick(a11y::findByName<QPushButton>(confirmation(), "Preview"), Qt::LeftButton);
    TransferPreviewView* view = shownPreview();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->rulesText(), rules);
    ASSERT_TRUE(spinUntil([&] { return !view->isRunning(); }, 60000));
    saveScreenshot(view->window(), "preview_with_rules");
    view->window()->close();

    // Cleared from the keyboard: none in force, and the question says so.
    clear->setFocus(Qt::TabFocusReason);
    QTest::keyClick(clear, Qt::Key_Space);
    EXPECT_EQ(page->activeRuleTexts(), QStringList());
    EXPECT_TRUE(a11y::findByName<QLabel>(page.get(), "No filter rules"));
    EXPECT_FALSE(clear->isVisible()) << "nothing to clear";
    pressMigrate();
    ASSERT_TRUE(confirmation());
    EXPECT_TRUE(textOf(confirmation()).contains("No filter rules: every file is included"))
        << textOf(confirmation()).toStdString();
    QTest::mouseClick(a11y::findByName<QPushButton>(confirmation(), "Sync now"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return world.controller->tasks.size() == 2; }, 60000));
    ASSERT_TRUE(
        spinUntil([&] { return world.controller->tasks.at(1)->exitCode.has_value(); }, 60000));
    EXPECT_TRUE(QFile::exists(second + "/2020/b.tmp"));
    EXPECT_EQ(cards.card(0).facts, QStringList{"No filter rules: every file is included"});
    EXPECT_EQ(cards.card(1).facts, QStringList{rules});
    EXPECT_EQ(a11y::unnamedControls(page.get()), QStringList());
}

TEST_F(MigratePageTest, PreviewShowsTheSyncAndStartsTheSameTask) {
    const QString dest = world.env.makeDir("preview-dest");
    TestEnv::writeFile(dest + "/2020/old-1.txt", "1");
    TestEnv::writeFile(dest + "/2020/old-2.txt", "22");
    ::find<MigrateDataState>()->filterRules.set({"- *.tmp"});
    choose(page->source(), "photos:2020");
    pickLocal(page->target(), dest);
    page->actionBox()->setCurrentText("sync");
    emit page->actionBox()->textActivated("sync");
    QTest::mouseClick(a11y::findByName<QPushButton>(page.get(), "Preview"), Qt::LeftButton);
    TransferPreviewView* view = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = w->findChild<TransferPreviewView*>(); v && w->isVisible())
            view = v;
    ASSERT_TRUE(view);
    ASSERT_TRUE(spinUntil([&] { return !view->isRunning(); }, 60000));
    ASSERT_EQ(view->state(), TransferPreviewView::State::Succeeded)
        << view->errorText().toStdString();
    QStringList rows;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        rows << view->model()->index(r, 0).data(Qt::AccessibleTextRole).toString();
    // Deletions first; the excluded b.tmp nowhere.
    ASSERT_EQ(rows.size(), 4) << rows.join(" | ").toStdString();
    EXPECT_TRUE(rows[0].startsWith("Delete old-")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith("Delete old-")) << rows[1].toStdString();
    EXPECT_FALSE(rows.join(' ').contains("b.tmp"));
    EXPECT_TRUE(QFile::exists(dest + "/2020/old-1.txt"));
    EXPECT_FALSE(QFile::exists(dest + "/2020/a.jpg"));
    EXPECT_TRUE(world.controller->tasks.isEmpty());

    QTest::mouseClick(a11y::findByName<QPushButton>(view, "Start transfer"), Qt::LeftButton);
    ASSERT_EQ(world.controller->tasks.size(), 1);
    const auto task = world.controller->tasks.at(0);
    EXPECT_EQ(task->src, "photos:2020/");
    EXPECT_EQ(task->dest, dest);
    EXPECT_EQ(task->type, 2);
    EXPECT_EQ(task->filters, QStringList{"- *.tmp"});
    ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
    EXPECT_FALSE(QFile::exists(dest + "/2020/old-1.txt"));
    EXPECT_EQ(TestEnv::readFile(dest + "/2020/a.jpg"), "jpeg bytes");
}

} // namespace

// A sync from a folder with no files (an unplugged drive's mount point) over
// a target that holds files asks again before it goes ahead: the question
// says so, and the go-ahead becomes "Sync anyway"; nothing is deleted until
// it is pressed.
TEST_F(MigratePageTest, ASyncFromAnEmptySourceAsksBeforeItGoesAhead) {
    const QString usb = world.env.makeDir("usb");
    const QString mirror = world.env.makeDir("mirror");
    TestEnv::writeFile(mirror + "/precious.doc", "keep me");
    pickLocal(page->source(), usb);
    pickLocal(page->target(), mirror);
    page->actionBox()->setCurrentText("sync");
    emit page->actionBox()->textActivated("sync");
    pressMigrate();
    QDialog* asked = confirmation();
    ASSERT_TRUE(asked);
    // Pressed at once, the go-ahead waits for the look at the source.
    QTest::mouseClick(a11y::findByName<QPushButton>(asked, "Sync now"), Qt::LeftButton);
    QPushButton* anyway = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (anyway = a11y::findByName<QPushButton>(asked, "Sync anyway")) != nullptr; },
        60000));
    auto* question = asked->findChild<QLabel*>("transferQuestion");
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->text().startsWith("The source holds no files"))
        << question->text().toStdString();
    EXPECT_TRUE(question->text().contains("deletes every file in the target"));
    EXPECT_TRUE(anyway->isEnabled());
    EXPECT_EQ(asked->focusWidget(), a11y::findByName<QPushButton>(asked, "Cancel"));
    EXPECT_TRUE(world.controller->tasks.isEmpty());
    EXPECT_TRUE(QFile::exists(mirror + "/precious.doc"));
    EXPECT_EQ(a11y::unnamedControls(asked), QStringList());
    saveScreenshot(asked, "migrate_confirm_empty_source");

    // A person who goes ahead gets the sync.
    QTest::mouseClick(anyway, Qt::LeftButton);
    ASSERT_EQ(world.controller->tasks.size(), 1);
    const auto task = world.controller->tasks.at(0);
    ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 60000));
    EXPECT_FALSE(QFile::exists(mirror + "/precious.doc"));
}
