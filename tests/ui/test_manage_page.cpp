#include "app_world.h"
#include "tools/image_utils.h"
#include "pages/manage/manage_page.h"
#include "components/theme.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The real remote list of a private rclone configuration, shown on a page.
class ManagePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        ImageUtils::setAssetRoot(TestEnv::resourcesDir());
        page = std::make_unique<ManagePage>();
        page->resize(760, 400);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override {
        for (QDialog* d : openDialogs())
            delete d;
        page.reset();
    }

    void addRemote(const QString& name) {
        rcloneOk({"config", "create", name, "alias", "remote", world.env.makeDir(name)});
    }
    QStringList rcloneRemotes() {
        return rcloneOk({"listremotes"}).split('\n', Qt::SkipEmptyParts);
    }

    // The cards in reading order.
    QList<QWidget*> cards() const {
        QList<QWidget*> out;
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->property("remote").isValid())
                out << w;
        std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        return out;
    }
    QStringList cardRemotes() const {
        QStringList names;
        for (QWidget* c : cards())
            names << c->property("remote").toString();
        return names;
    }
    QWidget* card(const QString& remote) const {
        for (QWidget* c : cards())
            if (c->property("remote").toString() == remote)
                return c;
        return nullptr;
    }
    static QPushButton* deleteButton(QWidget* card) {
        return card->findChild<QPushButton*>("deleteButton");
    }

    // The pointer onto a card (or off every card, for null). The offscreen
    // platform does not always turn cursor moves into enter and leave, so
    // they are sent as well.
    void hover(QWidget* target) {
        if (m_hovered && m_hovered != target) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(m_hovered, &leave);
        }
        if (target && m_hovered != target) {
            QTest::mouseMove(target, QPoint(20, target->height() / 2));
            const QPointF local(20, target->height() / 2);
            QEnterEvent enter(local, local, target->mapToGlobal(local));
            QApplication::sendEvent(target, &enter);
        }
        m_hovered = target;
    }

    static QList<QDialog*> openDialogs() {
        QList<QDialog*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                out << d;
        return out;
    }
    static QPushButton* button(QDialog* dialog, const QString& text) {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Hovers the card and presses its delete button; returns the confirmation.
    QDialog* askToDelete(const QString& remote) {
        QWidget* c = card(remote);
        EXPECT_TRUE(c);
        if (!c)
            return nullptr;
        hover(c);
        deleteButton(c)->click();
        const QList<QDialog*> dialogs = openDialogs();
        EXPECT_EQ(dialogs.size(), 1);
        return dialogs.value(0);
    }

    AppWorld world;
    std::unique_ptr<ManagePage> page;
    QPointer<QWidget> m_hovered;
};

TEST_F(ManagePageTest, GridFollowsTheRemoteList) {
    world.reload();
    EXPECT_TRUE(cards().isEmpty());
    saveScreenshot(page.get(), "manage_page_empty");

    for (const char* name : {"archive", "photos-drive", "music"})
        addRemote(name);
    rcloneOk({"config", "create", "nas-ftp", "ftp", "host", "127.0.0.1"});
    world.reload();
    QStringList expected;
    for (const RemoteConfig& rc : world.controller->remotes)
        expected << rc.remote;
    ASSERT_EQ(expected.size(), 4);
    EXPECT_EQ(cardRemotes(), expected);

    // Display names: up to the last "-".
    const std::pair<const char*, const char*> shown[] = {
        {"archive", "archive"}, {"photos-drive", "photos"}, {"nas-ftp", "nas"}};
    for (const auto& [remote, name] : shown) {
        SCOPED_TRACE(remote);
        ASSERT_TRUE(card(remote));
        EXPECT_EQ(card(remote)->findChild<QLabel*>("remoteName")->text(), name);
    }

    // At most 220 wide, three times as wide as tall, 15 apart.
    const QList<QWidget*> all = cards();
    for (QWidget* c : all) {
        EXPECT_LE(c->width(), 220);
        EXPECT_NEAR(c->width(), 3 * c->height(), 3);
    }
    EXPECT_EQ(all[1]->x() - all[0]->geometry().right() - 1, 15);
    EXPECT_EQ(all[0]->y(), all[1]->y());
    saveScreenshot(page.get(), "manage_page");

    rcloneOk({"config", "delete", "music"});
    addRemote("zeta");
    world.reload();
    EXPECT_EQ(cardRemotes(), (QStringList{"archive", "nas-ftp", "photos-drive", "zeta"}));
}

TEST_F(ManagePageTest, DeleteButtonShowsOnlyWhileHovered) {
    addRemote("photos-drive");
    addRemote("archive");
    world.reload();
    QWidget* photos = card("photos-drive");
    QWidget* archive = card("archive");
    ASSERT_TRUE(photos && archive);
    EXPECT_FALSE(deleteButton(photos)->isVisible());
    EXPECT_FALSE(deleteButton(archive)->isVisible());

    hover(photos);
    EXPECT_TRUE(deleteButton(photos)->isVisible());
    EXPECT_FALSE(deleteButton(archive)->isVisible());
    // Over the top right corner, 40 wide.
    const QRect corner = deleteButton(photos)->geometry();
    EXPECT_EQ(corner.width(), 40);
    EXPECT_EQ(corner.right(), photos->width() - 1);
    EXPECT_EQ(corner.top(), 0);
    saveScreenshot(page.get(), "manage_page_hover");

    hover(archive);
    EXPECT_FALSE(deleteButton(photos)->isVisible());
    EXPECT_TRUE(deleteButton(archive)->isVisible());
    hover(nullptr);
    EXPECT_FALSE(deleteButton(archive)->isVisible());
}

TEST_F(ManagePageTest, CancelKeepsTheRemote) {
    addRemote("photos-drive");
    world.reload();
    QDialog* dialog = askToDelete("photos-drive");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Delete provider permanently?");
    EXPECT_EQ(dialog->findChildren<QLabel*>().size(), 1); // the title, no body
    EXPECT_TRUE(button(dialog, "Delete"));
    saveScreenshot(dialog, "manage_delete_confirmation");

    button(dialog, "Cancel")->click();
    EXPECT_TRUE(openDialogs().isEmpty());
    QTest::qWait(300);
    EXPECT_EQ(cardRemotes(), QStringList{"photos-drive"});
    EXPECT_EQ(rcloneRemotes(), QStringList{"photos-drive:"});
}

TEST_F(ManagePageTest, DeleteRemovesTheRemoteAndItsRepositories) {
    addRemote("photos-drive");
    addRemote("archive");
    world.reload();
    const std::pair<const char*, const char*> repos[] = {
        {"photos", "rclone:photos-drive:/Backups"},
        {"kept", "rclone:archive:/Backups"},
    };
    for (const auto& [name, path] : repos)
        ASSERT_TRUE(awaitDone([&](auto done) {
            world.controller->addRepo(name, "pw", path, "alias",
                                      [done](const QString&) { done(); });
        }));

    QDialog* dialog = askToDelete("photos-drive");
    ASSERT_TRUE(dialog);
    button(dialog, "Delete")->click();
    // Closed first; the remote goes once rclone has answered.
    EXPECT_TRUE(openDialogs().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return cardRemotes() == QStringList{"archive"}; }, 30000))
        << cardRemotes().join(", ").toStdString();
    EXPECT_EQ(rcloneRemotes(), QStringList{"archive:"});
    QStringList left;
    for (const Repository& r : world.controller->repositories)
        left << r.name;
    EXPECT_EQ(left, QStringList{"kept"});
    saveScreenshot(page.get(), "manage_page_after_delete");
}

TEST_F(ManagePageTest, ClickOnACardOpensItsRemote) {
    addRemote("photos-drive");
    world.reload();
    QSignalSpy activated(page.get(), &ManagePage::remoteActivated);
    QWidget* c = card("photos-drive");
    ASSERT_TRUE(c);
    hover(c);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(20, c->height() / 2));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), "photos-drive");

    // Its delete button asks instead.
    QTest::mouseClick(deleteButton(c), Qt::LeftButton);
    EXPECT_EQ(activated.size(), 1);
    ASSERT_EQ(openDialogs().size(), 1);
    button(openDialogs().at(0), "Cancel")->click();
}

} // namespace
