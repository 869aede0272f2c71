#include "tools/alert_utils.h"
#include "await.h"
#include "components/overlay_alert.h"
#include "components/theme.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A window whose only page holds one button, under an overlay host that is
// registered like the root view registers it.
class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        button = new QPushButton("Save", page);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window = std::make_unique<QWidget>();
        host = new OverlayHost(page, window.get());
        auto* root = new QVBoxLayout(window.get());
        root->setContentsMargins(0, 0, 0, 0);
        root->addWidget(host);
        GlobalOverlay::overlayKey() = host;
        window->resize(640, 480);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        GlobalOverlay::hide();
        // The host takes its pending message timers with it.
        window.reset();
        GlobalOverlay::overlayKey() = nullptr;
    }

    // Through the window, as a real click: whatever lies on top receives it.
    void clickButton() {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          button->mapTo(window.get(), button->rect().center()));
    }
    void pressKey(Qt::Key key) { QTest::keyClick(window->windowHandle(), key); }

    static QString messageText(QWidget* entry) {
        auto* label = entry ? entry->findChild<QLabel*>("overlayMessage") : nullptr;
        return label ? label->text() : QString();
    }

    void saveScreenshot(const QString& name) {
        QDir().mkpath(KESTRUNE_SCREENSHOTS_DIR);
        window->grab().save(QString(KESTRUNE_SCREENSHOTS_DIR) + "/" + name + ".png");
    }

    std::unique_ptr<QWidget> window;
    OverlayHost* host = nullptr;
    QWidget* page = nullptr;
    QPushButton* button = nullptr;
    int clicks = 0;
};

TEST_F(Overlay, SecondMessageReplacesFirstAndGoesWithTheFirstTimer) {
    GlobalOverlay::showMessage("first");
    QPointer<QWidget> first = GlobalOverlay::currentEntry();
    ASSERT_TRUE(first);
    EXPECT_EQ(messageText(first), "first");
    EXPECT_EQ(first->geometry(), host->rect());
    QTest::qWait(500);

    GlobalOverlay::showMessage("second");
    QElapsedTimer shown;
    shown.start();
    QPointer<QWidget> second = GlobalOverlay::currentEntry();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(messageText(second), "second");
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_TRUE(second->isVisible());
    saveScreenshot("overlay_message");

    ASSERT_TRUE(spinUntil([] { return GlobalOverlay::currentEntry() == nullptr; }, 2000));
    // The first message's timer, well before the second's own would fire.
    EXPECT_GT(shown.elapsed(), 300);
    EXPECT_LT(shown.elapsed(), 900);
    EXPECT_TRUE(!second || !second->isVisible());
    // The second message's own timer later finds nothing to remove.
    QTest::qWait(600);
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
}

TEST_F(Overlay, BusyIndicatorIsRemovedByAnEarlierMessagesTimer) {
    QElapsedTimer since;
    since.start();
    GlobalOverlay::showMessage("Created successfully.");
    QTest::qWait(300);
    GlobalOverlay::start();
    QPointer<QWidget> busy = GlobalOverlay::currentEntry();
    ASSERT_TRUE(busy);
    EXPECT_EQ(messageText(busy), "");
    EXPECT_EQ(busy->geometry(), host->rect());
    saveScreenshot("overlay_busy");

    ASSERT_TRUE(spinUntil([] { return GlobalOverlay::currentEntry() == nullptr; }, 2000));
    EXPECT_GT(since.elapsed(), GlobalOverlay::kMessageMs - 100);
    EXPECT_LT(since.elapsed(), GlobalOverlay::kMessageMs + 600);
    EXPECT_TRUE(!busy || !busy->isVisible());
}

TEST_F(Overlay, BusyIndicatorStaysUntilHidden) {
    GlobalOverlay::start();
    QPointer<QWidget> busy = GlobalOverlay::currentEntry();
    QTest::qWait(GlobalOverlay::kMessageMs + 200);
    EXPECT_EQ(GlobalOverlay::currentEntry(), busy);
    GlobalOverlay::hide();
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
    EXPECT_TRUE(!busy || !busy->isVisible());
}

TEST_F(Overlay, HideWithNothingShownDoesNothing) {
    GlobalOverlay::hide();
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
    clickButton();
    EXPECT_EQ(clicks, 1);
}

TEST_F(Overlay, WithoutAHostEntriesAreKeptButNotShown) {
    GlobalOverlay::overlayKey() = nullptr;
    GlobalOverlay::start();
    QPointer<QWidget> busy = GlobalOverlay::currentEntry();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->parentWidget(), nullptr);
    EXPECT_FALSE(busy->isVisible());
    GlobalOverlay::showMessage("Wrong Password!");
    EXPECT_NE(GlobalOverlay::currentEntry(), busy);
    ASSERT_TRUE(spinUntil([] { return GlobalOverlay::currentEntry() == nullptr; }, 2000));
    clickButton();
    EXPECT_EQ(clicks, 1);
}

// Both kinds of entry: while shown, neither a click nor a key reaches the
// page; once gone, the page has its input (and its focus) back.
TEST_F(Overlay, EntriesTakeAllInputWhileShown) {
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"busy", [] { GlobalOverlay::start(); }},
        {"message", [] { GlobalOverlay::showMessage("Please Enter your Password"); }},
    };
    for (const auto& [kind, show] : kinds) {
        SCOPED_TRACE(kind);
        clicks = 0;
        button->setFocus();
        show();
        ASSERT_TRUE(GlobalOverlay::currentEntry());
        clickButton();
        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Tab);
        pressKey(Qt::Key_Space);
        EXPECT_EQ(clicks, 0);
        EXPECT_EQ(window->focusWidget(), GlobalOverlay::currentEntry());
        // A page taking the focus by itself does not get it either.
        button->setFocus();
        EXPECT_NE(QApplication::focusWidget(), button);

        GlobalOverlay::hide();
        EXPECT_EQ(window->focusWidget(), button);
        pressKey(Qt::Key_Space);
        clickButton();
        EXPECT_EQ(clicks, 2);
    }
}

// --- Dialogs ---

QStringList buttonTexts(QDialog* dialog) {
    QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList texts;
    for (QPushButton* b : buttons)
        texts << b->text();
    return texts;
}

// Tests run outside any event loop, so a deleteLater() from a handler is
// carried out only when asked for.
bool deleted(const QPointer<QDialog>& dialog) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
}

QPushButton* buttonNamed(QDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // A page a few levels down, like a page inside a remote's own stack.
        auto* outer = new QWidget;
        nested = new QWidget(outer);
        layout->addWidget(outer);
        window->resize(800, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    std::unique_ptr<QWidget> window;
    QWidget* nested = nullptr;
};

TEST_F(Dialogs, TitlesBodiesAndActions) {
    struct Case {
        const char* name;
        std::function<QDialog*(QWidget*)> open;
        QString title;
        QString body;
        QStringList buttons;
    };
    const Case cases[] = {
        {"authorise",
         [](QWidget* p) { return showContentDialog(p, "Dropbox", new QLabel("form"), {}, {}); },
         "Authorize Access to your Dropbox",
         "form",
         {"Cancel", "Ok"}},
        {"restore",
         [](QWidget* p) { return showTitleContent(p, new QLabel("password"), {}, {}); },
         "Restore",
         "password",
         {"Cancel", "Ok"}},
        {"error",
         [](QWidget* p) { return showErrorDialog(p); },
         "Error",
         "Please select both a source and a target directory.",
         {"OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QDialog> dialog = c.open(nested);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->parentWidget(), window.get());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->maximumSize(), QSize(368, 756));
        EXPECT_LE(dialog->width(), 368);
        auto* title = dialog->findChild<QLabel*>("dialogTitle");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), c.title);
        QStringList labels;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            if (l != title)
                labels << l->text();
        EXPECT_EQ(labels, QStringList{c.body});
        EXPECT_EQ(buttonTexts(dialog), c.buttons);
        QDir().mkpath(KESTRUNE_SCREENSHOTS_DIR);
        dialog->grab().save(QString(KESTRUNE_SCREENSHOTS_DIR) + "/dialog_" + c.name + ".png");

        // The last action closes every one of them, and the dialog goes.
        buttonNamed(dialog, c.buttons.first())->click();
        EXPECT_FALSE(dialog && dialog->isVisible());
        EXPECT_TRUE(deleted(dialog));
    }
}

// "Ok" leaves closing to its handler; "Cancel" (and Escape) close first,
// then report.
TEST_F(Dialogs, OkStaysOpenCancelClosesThenReports) {
    using Open =
        std::function<QDialog*(QWidget*, std::function<void()>, std::function<void(QDialog*)>)>;
    const std::pair<const char*, Open> kinds[] = {
        {"authorise",
         [](QWidget* p, auto onCancel, auto onOk) {
             return showContentDialog(p, "pCloud", new QLineEdit, onCancel, onOk);
         }},
        {"restore", [](QWidget* p, auto onCancel,
                       auto onOk) { return showTitleContent(p, new QLineEdit, onCancel, onOk); }},
    };
    for (const auto& [kind, open] : kinds) {
        SCOPED_TRACE(kind);
        bool formValid = false;
        int oks = 0, cancels = 0;
        QPointer<QDialog> dialog;
        dialog = open(
            nested, [&] { ++cancels; },
            [&](QDialog* d) {
                ++oks;
                EXPECT_EQ(d, dialog);
                if (formValid)
                    d->accept();
            });
        buttonNamed(dialog, "Ok")->click();
        EXPECT_EQ(oks, 1);
        EXPECT_TRUE(dialog && dialog->isVisible());
        formValid = true;
        buttonNamed(dialog, "Ok")->click();
        EXPECT_EQ(oks, 2);
        EXPECT_FALSE(dialog && dialog->isVisible());
        EXPECT_EQ(cancels, 0);

        const std::pair<const char*, std::function<void(QDialog*)>> dismissals[] = {
            {"Cancel", [](QDialog* d) { buttonNamed(d, "Cancel")->click(); }},
            {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        };
        for (const auto& [how, dismiss] : dismissals) {
            SCOPED_TRACE(how);
            bool visibleAtCancel = true;
            QPointer<QDialog> other;
            other = open(
                nested, [&] { visibleAtCancel = other && other->isVisible(); },
                [&](QDialog*) { ++oks; });
            dismiss(other);
            EXPECT_FALSE(visibleAtCancel);
            EXPECT_TRUE(deleted(other));
        }
        EXPECT_EQ(oks, 2);
    }
}

} // namespace
