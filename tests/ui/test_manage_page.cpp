#include "a11y.h"
#include "app_world.h"
#include "components/theme.h"
#include "core/process.h"
#include "pages/manage/manage_page.h"
#include "components/image_utils.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>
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
        page = std::make_unique<ManagePage>(world.services.remotes);
        page->resize(760, 400);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override {
        for (QDialog* d : openDialogs())
            delete d;
        page.reset();
    }

    // Keys go where they would go for a person: to the widget that has the
    // keyboard, in the window that is active.
    static void activate(QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(waitActive(window));
    }
    // The window the keyboard is in; a dialog takes it once shown.
    static bool waitActive(QWidget* window) {
        return spinUntil([&] { return QApplication::activeWindow() == window; }, 5000);
    }
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target) << "nothing has the keyboard";
        QTest::keyClick(target, key, modifiers);
    }
    static std::string focusName() {
        QWidget* f = QApplication::focusWidget();
        return f ? a11y::nameOf(f).toStdString() : std::string();
    }

    void addRemote(const QString& name) {
        rcloneOk({"config", "create", name, "alias", "remote", world.env.makeDir(name)});
    }
    QStringList rcloneRemotes() {
        return rcloneOk({"listremotes"}).split('\n', Qt::SkipEmptyParts);
    }

    // The cards in reading order: what a screen reader calls "Remote ...".
    QList<QWidget*> cards() const {
        QList<QWidget*> out;
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->isVisible() && a11y::nameOf(w).startsWith("Remote "))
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
    // A card by what a screen reader says for it: "Remote photos, alias".
    QWidget* card(const QString& name) const { return a11y::findByName(page.get(), name); }
    // The card's delete button while it shows, else null.
    static QPushButton* deleteButton(QWidget* card, const QString& name) {
        return a11y::findByName<QPushButton>(card, name);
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

    // A delete starts rclone at once, and it stays among the living tools
    // until the event loop has seen it end: a wait could be outrun, this
    // cannot.
    static void expectNoDeleteStarted() {
        QCoreApplication::processEvents();
        EXPECT_EQ(ToolRun::livingProcessIds(), QList<qint64>{}) << "a tool was started";
    }

    static QList<QDialog*> openDialogs() {
        QList<QDialog*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                out << d;
        return out;
    }
    static QPushButton* button(QDialog* dialog, const QString& name) {
        return a11y::findByName<QPushButton>(dialog, name);
    }
    // Hovers the card and presses its delete button; returns the confirmation.
    QDialog* askToDelete(const QString& cardName, const QString& deleteName) {
        QWidget* c = card(cardName);
        EXPECT_TRUE(c);
        if (!c)
            return nullptr;
        hover(c);
        QPushButton* del = deleteButton(c, deleteName);
        EXPECT_TRUE(del);
        if (!del)
            return nullptr;
        del->click();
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

    for (const char* name : {"archive", "photos-alias", "music"})
        addRemote(name);
    rcloneOk({"config", "create", "nas-ftp", "ftp", "host", "127.0.0.1"});
    world.reload();
    QStringList expected;
    for (const RemoteConfig& rc : world.controller->remotes)
        expected << rc.remote;
    ASSERT_EQ(expected.size(), 4);
    EXPECT_EQ(cardRemotes(), expected);

    // Display names: without the "-<type>" the add forms append; a card is
    // named by it and by what its picture shows.
    const std::tuple<const char*, const char*, const char*> shown[] = {
        {"archive", "archive", "Remote archive, alias"},
        {"photos-alias", "photos", "Remote photos, alias"},
        {"nas-ftp", "nas", "Remote nas, FTP"}};
    for (const auto& [remote, name, spoken] : shown) {
        SCOPED_TRACE(remote);
        QWidget* c = card(spoken);
        ASSERT_TRUE(c);
        EXPECT_TRUE(a11y::findByName<QLabel>(c, name));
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
    EXPECT_EQ(cardRemotes(), (QStringList{"archive", "nas-ftp", "photos-alias", "zeta"}));
}

// Beside the open pane of a 1024 × 768 window: the cards wrap into rows,
// and a long name is cut with an ellipsis, never to a few letters, with the
// whole name in its tooltip.
TEST_F(ManagePageTest, LongNamesAreElidedAndCardsWrapOnASmallScreen) {
    page->resize(784, 708);
    const QStringList names{"family-photos-archive-2024", "music", "work-documents-shared",
                            "nas", "old-laptop-backups-complete", "videos"};
    for (const QString& name : names)
        addRemote(name);
    world.reload();
    const QList<QWidget*> all = cards();
    ASSERT_EQ(all.size(), names.size());
    EXPECT_GT(all.last()->y(), all.first()->y()) << "the cards wrap into a second row";
    for (QWidget* c : all) {
        SCOPED_TRACE(c->property("remote").toString().toStdString());
        EXPECT_LE(c->geometry().right(), page->width());
        auto* name = c->findChild<QLabel*>("remoteName");
        ASSERT_TRUE(name);
        const QString full = name->accessibleName();
        if (name->text() == full) {
            EXPECT_TRUE(name->toolTip().isEmpty());
            continue;
        }
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
        EXPECT_GE(name->text().size(), 10) << name->text().toStdString();
        EXPECT_TRUE(full.startsWith(name->text().chopped(1)));
        EXPECT_EQ(name->toolTip(), full);
    }
    saveScreenshot(page.get(), "manage_page_1024");
    page->resize(1140, 840); // beside the pane of a 1400 × 900 window
    QTest::qWait(20);
    saveScreenshot(page.get(), "manage_page_1400");
}

TEST_F(ManagePageTest, DeleteButtonShowsOnlyWhileHovered) {
    addRemote("photos-alias");
    addRemote("archive");
    world.reload();
    QWidget* photos = card("Remote photos, alias");
    QWidget* archive = card("Remote archive, alias");
    ASSERT_TRUE(photos && archive);
    EXPECT_FALSE(deleteButton(photos, "Delete photos"));
    EXPECT_FALSE(deleteButton(archive, "Delete archive"));

    hover(photos);
    ASSERT_TRUE(deleteButton(photos, "Delete photos"));
    EXPECT_FALSE(deleteButton(archive, "Delete archive"));
    // Over the top right corner, 40 wide.
    const QRect corner = deleteButton(photos, "Delete photos")->geometry();
    EXPECT_EQ(corner.width(), 40);
    EXPECT_EQ(corner.right(), photos->width() - 1);
    EXPECT_EQ(corner.top(), 0);
    saveScreenshot(page.get(), "manage_page_hover");

    hover(archive);
    EXPECT_FALSE(deleteButton(photos, "Delete photos"));
    EXPECT_TRUE(deleteButton(archive, "Delete archive"));
    hover(nullptr);
    EXPECT_FALSE(deleteButton(archive, "Delete archive"));
}

TEST_F(ManagePageTest, CancelKeepsTheRemote) {
    addRemote("photos-alias");
    world.reload();
    QDialog* dialog = askToDelete("Remote photos, alias", "Delete photos");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Delete provider permanently?");
    EXPECT_EQ(dialog->findChildren<QLabel*>().size(), 1); // the title, no body
    EXPECT_TRUE(button(dialog, "Delete"));
    saveScreenshot(dialog, "manage_delete_confirmation");

    button(dialog, "Cancel")->click();
    EXPECT_TRUE(openDialogs().isEmpty());
    expectNoDeleteStarted();
    EXPECT_EQ(cardRemotes(), QStringList{"photos-alias"});
    EXPECT_EQ(rcloneRemotes(), QStringList{"photos-alias:"});
}

TEST_F(ManagePageTest, DeleteRemovesTheRemoteAndItsRepositories) {
    addRemote("photos-alias");
    addRemote("archive");
    world.reload();
    const std::pair<const char*, const char*> repos[] = {
        {"photos", "rclone:photos-alias:/Backups"},
        {"kept", "rclone:archive:/Backups"},
    };
    for (const auto& [name, path] : repos)
        ASSERT_TRUE(awaitDone([&, name = name, path = path](auto done) {
            world.controller->addRepo(name, "pw", path, "alias",
                                      [done](const Result<void>&) { done(); });
        }));

    // A local folder whose path only looks like the remote's is not on it.
    ASSERT_TRUE(awaitDone([&](auto done) {
        world.controller->addRepo("local", "pw", "/mnt/x:photos-alias:y", "local",
                                  [done](const Result<void>&) { done(); });
    }));

    QDialog* dialog = askToDelete("Remote photos, alias", "Delete photos");
    ASSERT_TRUE(dialog);
    // The confirmation names what goes with the remote, and only that.
    QStringList said;
    for (QLabel* l : dialog->findChildren<QLabel*>())
        said << l->text();
    const QString text = said.join('\n');
    EXPECT_TRUE(text.contains("photos")) << text.toStdString();
    EXPECT_TRUE(text.contains("saved password")) << text.toStdString();
    EXPECT_FALSE(text.contains("kept")) << text.toStdString();
    EXPECT_FALSE(text.contains("local")) << text.toStdString();
    saveScreenshot(dialog, "manage_delete_confirmation_with_repositories");
    button(dialog, "Delete")->click();
    // Closed first; the remote goes once rclone has answered.
    EXPECT_TRUE(openDialogs().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return cardRemotes() == QStringList{"archive"}; }, 30000))
        << cardRemotes().join(", ").toStdString();
    EXPECT_EQ(rcloneRemotes(), QStringList{"archive:"});
    QStringList left;
    for (const Repository& r : world.controller->repositories)
        left << r.name;
    EXPECT_EQ(left, (QStringList{"kept", "local"}));
    saveScreenshot(page.get(), "manage_page_after_delete");
}

// Two remotes never wear the same label: "team" and "team-alias" would both
// read "team", and deleting the wrong one loses a remote.
TEST_F(ManagePageTest, RemotesThatWouldLookAlikeShowTheirFullNames) {
    for (const char* name : {"team", "team-alias", "solo-alias"})
        addRemote(name);
    world.reload();
    ASSERT_EQ(cards().size(), 3);
    EXPECT_TRUE(card("Remote team, alias"));
    EXPECT_TRUE(card("Remote team-alias, alias"));
    EXPECT_TRUE(card("Remote solo, alias"));
    QSet<QString> seen;
    for (QWidget* c : cards()) {
        const QString label = c->findChild<QLabel*>("remoteName")->text();
        EXPECT_FALSE(seen.contains(label)) << label.toStdString();
        seen.insert(label);
    }
    hover(card("Remote team-alias, alias"));
    EXPECT_TRUE(deleteButton(card("Remote team-alias, alias"), "Delete team-alias"));
}

TEST_F(ManagePageTest, ClickOnACardOpensItsRemote) {
    addRemote("photos-alias");
    world.reload();
    QSignalSpy activated(page.get(), &ManagePage::remoteActivated);
    QWidget* c = card("Remote photos, alias");
    ASSERT_TRUE(c);
    hover(c);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(20, c->height() / 2));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), "photos-alias");

    // Its delete button asks instead.
    QPushButton* del = deleteButton(c, "Delete photos");
    ASSERT_TRUE(del);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(activated.size(), 1);
    ASSERT_EQ(openDialogs().size(), 1);
    button(openDialogs().at(0), "Cancel")->click();
}

// A screen reader finds a name in words for every card, picture and button:
// cards with and without a provider picture, a delete button showing, and
// the confirmation.
TEST_F(ManagePageTest, EveryControlHasANameInWords) {
    addRemote("photos-alias");
    rcloneOk({"config", "create", "nas-ftp", "ftp", "host", "127.0.0.1"});
    world.reload();
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(a11y::unnamedControls(page.get()).join('\n').toStdString(), "");

    hover(card("Remote photos, alias"));
    ASSERT_TRUE(deleteButton(card("Remote photos, alias"), "Delete photos"));
    EXPECT_EQ(a11y::unnamedControls(page.get()).join('\n').toStdString(), "");

    QDialog* dialog = askToDelete("Remote nas, FTP", "Delete nas");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(a11y::unnamedControls(dialog).join('\n').toStdString(), "");
    button(dialog, "Cancel")->click();
}

// Tab visits each card and then its delete button, in reading order, and
// Shift+Tab walks the same way back.
TEST_F(ManagePageTest, TabReachesEveryCardAndItsDeleteButton) {
    addRemote("photos-alias");
    addRemote("archive");
    world.reload();
    activate(page.get());
    card("Remote archive, alias")->setFocus(Qt::TabFocusReason);

    const QStringList forward{"Delete archive", "Remote photos, alias", "Delete photos",
                              "Remote archive, alias"};
    for (const QString& name : forward) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focusName(), name.toStdString());
        if (name == "Remote photos, alias")
            saveScreenshot(page.get(), "manage_page_keyboard_card");
        if (name == "Delete photos")
            saveScreenshot(page.get(), "manage_page_keyboard_delete");
    }
    // Only the card with the keyboard shows its button.
    EXPECT_TRUE(deleteButton(card("Remote archive, alias"), "Delete archive"));
    EXPECT_FALSE(deleteButton(card("Remote photos, alias"), "Delete photos"));

    const QStringList backward{"Delete photos", "Remote photos, alias", "Delete archive",
                               "Remote archive, alias"};
    for (const QString& name : backward) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(focusName(), name.toStdString());
    }
}

TEST_F(ManagePageTest, EnterOrSpaceOnACardOpensItsRemote) {
    addRemote("photos-alias");
    world.reload();
    activate(page.get());
    QSignalSpy activated(page.get(), &ManagePage::remoteActivated);
    card("Remote photos, alias")->setFocus(Qt::TabFocusReason);
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}, {Qt::Key_Space, "Space"}};
    for (const auto& [key, keyName] : keys) {
        SCOPED_TRACE(keyName);
        activated.clear();
        press(key);
        ASSERT_EQ(activated.size(), 1);
        EXPECT_EQ(activated.at(0).at(0).toString(), "photos-alias");
    }
    EXPECT_TRUE(openDialogs().isEmpty());
}

// The confirmation opened from the keyboard: Escape and Enter on "Cancel"
// both keep the remote and give the keyboard back to the delete button; only
// "Delete" deletes, and then the keyboard moves to the card left in its place.
TEST_F(ManagePageTest, DeleteFromTheKeyboard) {
    addRemote("photos-alias");
    addRemote("archive");
    world.reload();
    activate(page.get());
    card("Remote photos, alias")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "Delete photos");

    const std::pair<const char*, std::function<void(QDialog*)>> dismissals[] = {
        {"Escape", [](QDialog*) { press(Qt::Key_Escape); }},
        {"Enter on Cancel",
         [](QDialog* d) {
             button(d, "Cancel")->setFocus(Qt::TabFocusReason);
             press(Qt::Key_Return);
         }},
    };
    for (const auto& [how, dismiss] : dismissals) {
        SCOPED_TRACE(how);
        press(Qt::Key_Return);
        ASSERT_EQ(openDialogs().size(), 1);
        QDialog* dialog = openDialogs().at(0);
        ASSERT_TRUE(waitActive(dialog));
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
        dismiss(dialog);
        EXPECT_TRUE(openDialogs().isEmpty());
        expectNoDeleteStarted();
        // As a window manager would, make the page's window active again.
        activate(page.get());
        EXPECT_EQ(focusName(), "Delete photos");
    }
    QStringList kept = rcloneRemotes();
    kept.sort();
    EXPECT_EQ(kept.join(' ').toStdString(), "archive: photos-alias:");

    press(Qt::Key_Space);
    ASSERT_EQ(openDialogs().size(), 1);
    ASSERT_TRUE(waitActive(openDialogs().at(0)));
    button(openDialogs().at(0), "Delete")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return cardRemotes() == QStringList{"archive"}; }, 30000));
    activate(page.get());
    EXPECT_EQ(focusName(), "Remote archive, alias");
}

} // namespace
