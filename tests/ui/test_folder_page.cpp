#include "app_world.h"
#include "pages/folder/folder_page.h"

#include <QListView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

bool waitLoaded(FolderPage* page) {
    return spinUntil([&] { return !page->state().isLoading.value(); }, 30000);
}

QStringList rowNames(FolderPage* page) {
    QStringList out;
    for (const FsEntity& e : page->state().entries)
        out << e.Name;
    return out;
}

} // namespace

TEST(FolderPage, BrowsesIntoSubFoldersOnItsOwnStack) {
    AppWorld w;
    const QString root = w.env.makeDir("nasroot");
    TestEnv::writeFile(root + "/Docs/2024/report.pdf", "%PDF");
    TestEnv::writeFile(root + "/Docs/readme.txt", "hi");
    TestEnv::writeFile(root + "/photo.jpg", "jpg");
    QDir().mkpath(root + "/Music");
    rcloneOk({"config", "create", "nas", "alias", "remote", root});

    FolderStack stack("nas");
    stack.resize(800, 600);
    stack.show();
    FolderPage* top = stack.current();
    ASSERT_TRUE(waitLoaded(top));
    EXPECT_EQ(top->title(), "nas");
    EXPECT_EQ(rowNames(top), (QStringList{"Docs", "Music", "photo.jpg"}));
    saveScreenshot(&stack, "folder_page_root");

    // A file click opens nothing.
    top->activate(2);
    EXPECT_EQ(stack.depth(), 1);

    // Click the "Docs" row itself.
    QListView* view = top->view();
    const QRect docs = view->visualRect(view->model()->index(0, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, docs.center());
    ASSERT_EQ(stack.depth(), 2);
    FolderPage* sub = stack.current();
    EXPECT_EQ(sub->path(), "Docs");
    EXPECT_EQ(sub->title(), "Docs");
    ASSERT_TRUE(waitLoaded(sub));
    EXPECT_EQ(rowNames(sub), (QStringList{"2024", "readme.txt"}));
    saveScreenshot(&stack, "folder_page_docs");

    sub->activate(0);
    ASSERT_EQ(stack.depth(), 3);
    EXPECT_EQ(stack.current()->title(), "Docs/2024");
    ASSERT_TRUE(waitLoaded(stack.current()));
    EXPECT_EQ(rowNames(stack.current()), QStringList{"report.pdf"});

    // Back returns to the parent's page.
    auto* back = stack.current()->findChild<QToolButton*>("backButton");
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(stack.current(), sub);
}

TEST(FolderPage, EmptyFolderAndFailedListingSayDifferentThings) {
    AppWorld w;
    const QString root = w.env.makeDir("emptyroot");
    rcloneOk({"config", "create", "empty", "alias", "remote", root});
    rcloneOk({"config", "create", "broken", "alias", "remote", root + "/does-not-exist"});

    FolderStack empty("empty");
    ASSERT_TRUE(waitLoaded(empty.current()));
    EXPECT_EQ(empty.current()->notice(), "This folder is empty");
    empty.resize(600, 300);
    saveScreenshot(&empty, "folder_page_empty");

    FolderStack broken("broken");
    ASSERT_TRUE(waitLoaded(broken.current()));
    EXPECT_TRUE(broken.current()->notice().startsWith("Could not list this folder"))
        << broken.current()->notice().toStdString();
    EXPECT_TRUE(broken.current()->notice().contains("directory not found"));
    broken.resize(600, 300);
    saveScreenshot(&broken, "folder_page_failed");
}

TEST(FolderPage, JoinsPathsLikePosix) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "Docs", "Docs"},
        {"Docs", "2024", "Docs/2024"},
        {"Docs/", "2024", "Docs/2024"},
    };
    for (const auto& [base, name, joined] : cases)
        EXPECT_EQ(FolderPage::joinPath(base, name), joined);
}
