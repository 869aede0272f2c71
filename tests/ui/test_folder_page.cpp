#include "a11y.h"
#include "app_world.h"
#include "components/load_view.h"
#include "pages/folder/folder_page.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTreeView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

bool waitLoaded(FolderPage* page) {
    return spinUntil([&] { return !page->state().isLoading.value(); }, 30000);
}

// The listing as a screen reader finds it: the view named after the folder.
QTreeView* rowsOf(QWidget* stack, const QString& folder) {
    return a11y::findByName<QTreeView>(stack, "Contents of " + folder);
}

std::string joined(const QStringList& names) {
    return names.join(", ").toStdString();
}

void clickRow(QTreeView* view, const QString& name) {
    const QModelIndex row = a11y::findRow(view, name);
    ASSERT_TRUE(row.isValid()) << name.toStdString();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
}

std::string focusName() {
    QWidget* f = QApplication::focusWidget();
    return f ? a11y::nameOf(f).toStdString() : std::string();
}

// nas: Docs/2024/report.pdf, Docs/readme.txt, Music/, photo.jpg.
QString makeNas(AppWorld& w) {
    const QString root = w.env.makeDir("nasroot");
    TestEnv::writeFile(root + "/Docs/2024/report.pdf", "%PDF");
    TestEnv::writeFile(root + "/Docs/readme.txt", "hi");
    TestEnv::writeFile(root + "/photo.jpg", "jpg");
    QDir().mkpath(root + "/Music");
    rcloneOk({"config", "create", "nas", "alias", "remote", root});
    return root;
}

} // namespace

TEST(FolderPage, BrowsesIntoSubFoldersOnItsOwnStack) {
    AppWorld w;
    makeNas(w);

    FolderStack stack(w.services.remotes, "nas");
    stack.resize(800, 600);
    stack.show();
    FolderPage* top = stack.current();
    if (top->state().isLoading.value())
        saveScreenshot(&stack, "folder_page_loading");
    ASSERT_TRUE(waitLoaded(top));
    EXPECT_EQ(top->title(), "nas");
    QTreeView* rows = rowsOf(&stack, "nas");
    ASSERT_TRUE(rows);
    EXPECT_EQ(joined(a11y::rowNames(rows)), "Docs, Music, photo.jpg");
    // The page as it sits in windows of 1024 × 768 and 1400 × 900.
    for (const QSize size : {QSize(784, 700), QSize(1160, 840)}) {
        stack.resize(size);
        saveScreenshot(&stack, QString("folder_page_root_%1").arg(size.width()));
    }
    stack.resize(800, 600);

    // A file click opens nothing.
    clickRow(rows, "photo.jpg");
    EXPECT_EQ(stack.depth(), 1);

    clickRow(rows, "Docs");
    ASSERT_EQ(stack.depth(), 2);
    FolderPage* sub = stack.current();
    EXPECT_EQ(sub->path(), "Docs");
    EXPECT_EQ(sub->title(), "Docs");
    ASSERT_TRUE(waitLoaded(sub));
    QTreeView* docs = rowsOf(&stack, "Docs");
    ASSERT_TRUE(docs);
    EXPECT_EQ(joined(a11y::rowNames(docs)), "2024, readme.txt");
    saveScreenshot(&stack, "folder_page_docs");

    clickRow(docs, "2024");
    ASSERT_EQ(stack.depth(), 3);
    EXPECT_EQ(stack.current()->title(), "Docs/2024");
    ASSERT_TRUE(waitLoaded(stack.current()));
    ASSERT_TRUE(rowsOf(&stack, "Docs/2024"));
    EXPECT_EQ(joined(a11y::rowNames(rowsOf(&stack, "Docs/2024"))), "report.pdf");

    // Back returns to the parent's page.
    auto* back = a11y::findByName<QToolButton>(&stack, "Back");
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(stack.current(), sub);
}

TEST(FolderPage, EmptyFolderAndFailedListingSayDifferentThings) {
    AppWorld w;
    const QString root = w.env.makeDir("emptyroot");
    rcloneOk({"config", "create", "empty", "alias", "remote", root});
    rcloneOk({"config", "create", "broken", "alias", "remote", root + "/does-not-exist"});

    FolderStack empty(w.services.remotes, "empty");
    ASSERT_TRUE(waitLoaded(empty.current()));
    EXPECT_EQ(empty.current()->notice(), "This folder is empty");
    for (const QSize size : {QSize(784, 700), QSize(1160, 840)}) {
        empty.resize(size);
        saveScreenshot(&empty, QString("folder_page_empty_%1").arg(size.width()));
    }

    FolderStack broken(w.services.remotes, "broken");
    ASSERT_TRUE(waitLoaded(broken.current()));
    EXPECT_TRUE(broken.current()->notice().startsWith("Could not list this folder"))
        << broken.current()->notice().toStdString();
    // Where, in words; rclone's own lines behind Details, without its time
    // stamps and notices.
    EXPECT_TRUE(broken.current()->notice().contains("rclone could not list broken."))
        << broken.current()->notice().toStdString();
    EXPECT_FALSE(broken.current()->notice().contains("directory not found"));
    auto* load = broken.current()->findChild<LoadView*>();
    ASSERT_TRUE(load);
    EXPECT_TRUE(load->details().contains("directory not found")) << load->details().toStdString();
    EXPECT_FALSE(load->details().contains(QRegularExpression("\\d{4}/\\d\\d/\\d\\d|NOTICE")))
        << load->details().toStdString();
    for (const QSize size : {QSize(784, 700), QSize(1160, 840)}) {
        broken.resize(size);
        saveScreenshot(&broken, QString("folder_page_failed_%1").arg(size.width()));
    }
}

// Every state a page shows has words for a screen reader: the ring while
// listing, the rows (with what their glyphs show), "Back", the notices.
TEST(FolderPage, EveryControlHasANameInWords) {
    AppWorld w;
    makeNas(w);
    const QString empty = w.env.makeDir("emptyroot");
    rcloneOk({"config", "create", "empty", "alias", "remote", empty});

    FolderStack stack(w.services.remotes, "nas");
    stack.resize(800, 600);
    stack.show();
    EXPECT_EQ(joined(a11y::unnamedControls(&stack)), "");
    ASSERT_TRUE(waitLoaded(stack.current()));
    EXPECT_EQ(joined(a11y::unnamedControls(&stack)), "");
    // The chevron and the glyph of a row say what kind of entry it is.
    QTreeView* rows = rowsOf(&stack, "nas");
    ASSERT_TRUE(rows);
    const std::pair<const char*, const char*> kinds[] = {{"Docs", "Folder"},
                                                         {"photo.jpg", "JPEG image"}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(a11y::findRow(rows, name).data(Qt::AccessibleDescriptionRole).toString(), kind)
            << name;

    clickRow(rows, "Docs");
    ASSERT_TRUE(waitLoaded(stack.current()));
    EXPECT_EQ(joined(a11y::unnamedControls(&stack)), "");

    FolderStack emptyStack(w.services.remotes, "empty");
    emptyStack.resize(600, 300);
    emptyStack.show();
    ASSERT_TRUE(waitLoaded(emptyStack.current()));
    EXPECT_EQ(joined(a11y::unnamedControls(&emptyStack)), "");
}

// Into a folder and back out with the keyboard only: the keyboard follows to
// the page that opens, so that it never falls out of the stack.
TEST(FolderPage, BrowsesWithTheKeyboard) {
    AppWorld w;
    makeNas(w);

    FolderStack stack(w.services.remotes, "nas");
    stack.resize(800, 600);
    stack.show();
    stack.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &stack; }, 5000));
    ASSERT_TRUE(waitLoaded(stack.current()));
    QTreeView* rows = rowsOf(&stack, "nas");
    ASSERT_TRUE(rows);
    rows->setFocus(Qt::TabFocusReason);
    auto press = [](Qt::Key key) {
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), key);
    };

    // Enter and Space on a file open nothing.
    rows->setCurrentIndex(a11y::findRow(rows, "photo.jpg"));
    press(Qt::Key_Return);
    press(Qt::Key_Space);
    EXPECT_EQ(stack.depth(), 1);

    press(Qt::Key_Home);
    ASSERT_EQ(a11y::rowName(rows, rows->currentIndex().row()).toStdString(), "Docs");
    saveScreenshot(&stack, "folder_page_keyboard");
    press(Qt::Key_Return);
    ASSERT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.current()->title(), "Docs");
    ASSERT_TRUE(waitLoaded(stack.current()));
    // Once listed, the keyboard is on the new rows.
    ASSERT_TRUE(spinUntil([] { return focusName() == "Contents of Docs"; }, 5000)) << focusName();

    // ...on the first of them.
    QTreeView* docs = rowsOf(&stack, "Docs");
    ASSERT_TRUE(docs);
    ASSERT_EQ(a11y::rowName(docs, docs->currentIndex().row()).toStdString(), "2024");
    press(Qt::Key_Space);
    ASSERT_EQ(stack.depth(), 3);
    ASSERT_TRUE(waitLoaded(stack.current()));
    ASSERT_TRUE(spinUntil([] { return focusName() == "Contents of Docs/2024"; }, 5000))
        << focusName();

    // Shift+Tab to "Back", and Space on it: the parent's rows have it again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(focusName(), "Back");
    press(Qt::Key_Space);
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(focusName(), "Contents of Docs");
}

// A top folder whose name ends in ":" looks like a remote's root when its
// path stands alone; its sub-folder is still "a:/b", and lists.
TEST(FolderPage, SubFolderPathsJoinWithOneSlash) {
    AppWorld w;
    const QString root = w.env.makeDir("oddroot");
    TestEnv::writeFile(root + "/a:/b/c.txt", "c");
    rcloneOk({"config", "create", "odd", "alias", "remote", root});

    FolderStack stack(w.services.remotes, "odd");
    stack.resize(600, 400);
    stack.show();
    for (const auto& [row, opened] : {std::pair{"a:", "a:"}, std::pair{"b", "a:/b"}}) {
        ASSERT_TRUE(waitLoaded(stack.current()));
        QTreeView* rows = rowsOf(&stack, stack.current()->title());
        ASSERT_TRUE(rows) << stack.current()->notice().toStdString();
        ASSERT_NO_FATAL_FAILURE(clickRow(rows, row));
        EXPECT_EQ(stack.current()->path(), opened);
    }
    ASSERT_TRUE(waitLoaded(stack.current()));
    EXPECT_EQ(stack.current()->notice(), "");
    ASSERT_TRUE(rowsOf(&stack, "a:/b"));
    EXPECT_EQ(joined(a11y::rowNames(rowsOf(&stack, "a:/b"))), "c.txt");
}

// A folder is listed again when its page comes back into view and on F5 or
// Ctrl+R: what was made meanwhile shows, what was deleted goes, in the order
// every list uses (folders first, numbers by value), with size and time.
TEST(FolderPage, ListsAgainWhenShownAgainAndOnRefreshKeys) {
    AppWorld w;
    const QString root = makeNas(w);

    FolderStack stack(w.services.remotes, "nas");
    stack.resize(1024, 600);
    stack.show();
    ASSERT_TRUE(waitLoaded(stack.current()));
    QTreeView* rows = rowsOf(&stack, "nas");
    ASSERT_TRUE(rows);
    EXPECT_EQ(joined(a11y::rowNames(rows)), "Docs, Music, photo.jpg");
    // Size and Modified beside the name: a file's size in units, a folder's blank.
    const QModelIndex photo = a11y::findRow(rows, "photo.jpg");
    EXPECT_EQ(photo.siblingAtColumn(FolderModel::SizeColumn).data().toString(), "3.00 B");
    EXPECT_EQ(photo.siblingAtColumn(FolderModel::ModifiedColumn).data().toString(),
              QFileInfo(root + "/photo.jpg").lastModified().toString("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(a11y::findRow(rows, "Docs").siblingAtColumn(FolderModel::SizeColumn).data(), "");

    clickRow(rows, "Docs");
    ASSERT_EQ(stack.depth(), 2);
    ASSERT_TRUE(waitLoaded(stack.current()));
    QDir(root + "/Music").removeRecursively();
    QDir().mkpath(root + "/Film 10");
    QDir().mkpath(root + "/film 9");
    TestEnv::writeFile(root + "/Photo10.jpg", "x");
    TestEnv::writeFile(root + "/photo2.jpg", "x");
    stack.pop();
    ASSERT_TRUE(spinUntil(
        [&] { return joined(a11y::rowNames(rows)) != "Docs, Music, photo.jpg"; }, 30000));
    ASSERT_TRUE(waitLoaded(stack.current()));
    EXPECT_EQ(joined(a11y::rowNames(rows)), "Docs, film 9, Film 10, photo.jpg, photo2.jpg, Photo10.jpg");
    saveScreenshot(&stack, "folder_page_relisted");

    // The keys, with the keyboard on the rows.
    const std::pair<QKeyCombination, const char*> keys[] = {
        {QKeyCombination(Qt::Key_F5), "F5"}, {QKeyCombination(Qt::ControlModifier, Qt::Key_R), "Ctrl+R"}};
    for (const auto& [key, name] : keys) {
        const QString made = root + "/new " + name;
        QDir().mkpath(made);
        rows->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rows, key.key(), key.keyboardModifiers());
        ASSERT_TRUE(spinUntil(
            [&, name = name] { return a11y::findRow(rows, "new " + QString(name)).isValid(); },
            30000))
            << name;
        QDir(made).removeRecursively();
    }
    // The window's Refresh asks the stack it shows, which asks its top page.
    QDir().mkpath(root + "/from the menu");
    stack.refresh();
    ASSERT_TRUE(spinUntil([&] { return a11y::findRow(rows, "from the menu").isValid(); }, 30000));

    // The folder on show is deleted: a refresh says so instead of the rows it had.
    clickRow(rows, "Docs");
    ASSERT_TRUE(waitLoaded(stack.current()));
    QDir(root + "/Docs").removeRecursively();
    stack.current()->refresh();
    ASSERT_TRUE(spinUntil([&] { return !stack.current()->notice().isEmpty(); }, 30000));
    EXPECT_TRUE(stack.current()->notice().startsWith("Could not list this folder"));
}

// Up a level with Backspace and Alt+Left, and up several through the path
// above the rows, each segment of which is a named button.
TEST(FolderPage, GoesUpWithKeysAndBreadcrumbs) {
    AppWorld w;
    makeNas(w);

    FolderStack stack(w.services.remotes, "nas");
    stack.resize(1024, 600);
    stack.show();
    stack.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &stack; }, 5000));
    auto openDocs2024 = [&] {
        ASSERT_TRUE(waitLoaded(stack.current()));
        clickRow(rowsOf(&stack, "nas"), "Docs");
        ASSERT_TRUE(waitLoaded(stack.current()));
        clickRow(rowsOf(&stack, "Docs"), "2024");
        ASSERT_EQ(stack.depth(), 3);
        ASSERT_TRUE(waitLoaded(stack.current()));
    };
    ASSERT_NO_FATAL_FAILURE(openDocs2024());
    saveScreenshot(&stack, "folder_page_breadcrumbs");

    QTreeView* rows = rowsOf(&stack, "Docs/2024");
    ASSERT_TRUE(rows);
    rows->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows, Qt::Key_Backspace);
    ASSERT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.current()->path(), "Docs");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_EQ(stack.depth(), 1);
    // At the top, Backspace stays.
    QTest::keyClick(rowsOf(&stack, "nas"), Qt::Key_Backspace);
    EXPECT_EQ(stack.depth(), 1);

    ASSERT_NO_FATAL_FAILURE(openDocs2024());
    EXPECT_TRUE(a11y::findByName<QLabel>(&stack, "Current folder: 2024"));
    auto* toDocs = a11y::findByName<QToolButton>(&stack, "Go to Docs");
    ASSERT_TRUE(toDocs);
    toDocs->click();
    EXPECT_EQ(stack.current()->path(), "Docs");
    auto* toTop = a11y::findByName<QToolButton>(&stack, "Go to nas");
    ASSERT_TRUE(toTop);
    QTest::keyClick(toTop, Qt::Key_Space);
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(joined(a11y::unnamedControls(&stack)), "");
}
