#include "await.h"
#include "components/message_bar.h"
#include "components/overlay_alert.h"
#include "components/theme.h"
#include "components/alert_utils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

// Which timer removes what is shown by order, not by a clock: single-shot
// timers of the same length fire in the order they were started. A probe
// started just before a message (and so before the message's timer) fires
// just before that timer; one started just after fires just after it. (Both
// the overlay and the probes use precise single-shot timers: a coarse one
// may fire a little early or late.)
struct Probe {
    bool fired = false;
    QString seen; // what was shown when it fired, by the test's names

    // The entries are named while they live: one removed by then may already
    // be deleted, and a pointer to it would compare equal to any other.
    void start(QObject* context, std::function<QString(QWidget*)> name) {
        QTimer::singleShot(GlobalOverlay::kMessageMs, context, [this, name] {
            fired = true;
            seen = name(GlobalOverlay::currentEntry());
        });
    }
};

TEST_F(Overlay, SecondMessageReplacesFirstAndGoesWithTheFirstTimer) {
    Probe beforeFirstTimer, afterFirstTimer, afterSecondTimer;
    QPointer<QWidget> first, second;
    bool secondShown = false;
    const auto name = [&](QWidget* entry) -> QString {
        if (!entry)
            return "nothing";
        return entry == first ? "first" : entry == second ? "second" : "another entry";
    };
    QObject probes; // declared last: gone before what the timers write to

    beforeFirstTimer.start(&probes, name);
    GlobalOverlay::showMessage("first");
    afterFirstTimer.start(&probes, name);
    first = GlobalOverlay::currentEntry();
    ASSERT_TRUE(first);
    EXPECT_EQ(messageText(first), "first");
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->geometry(), host->rect());

    // Half-way through the first message's second (this shorter timer fires
    // before the first message's own, however late both are), the second
    // message comes.
    QTimer::singleShot(GlobalOverlay::kMessageMs / 2, &probes, [&] {
        GlobalOverlay::showMessage("second");
        afterSecondTimer.start(&probes, name);
        second = GlobalOverlay::currentEntry();
        secondShown = true;
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
        EXPECT_EQ(messageText(second), "second");
        EXPECT_TRUE(!first || !first->isVisible());
        EXPECT_TRUE(second->isVisible());
        saveScreenshot("overlay_message");
    });

    ASSERT_TRUE(spinUntil([&] { return afterSecondTimer.fired; }, 30000));
    EXPECT_TRUE(secondShown);
    // The second message was up until the first message's timer fired, and
    // that timer removed it; the second's own timer later found nothing.
    EXPECT_EQ(beforeFirstTimer.seen, "second");
    EXPECT_EQ(afterFirstTimer.seen, "nothing");
    EXPECT_EQ(afterSecondTimer.seen, "nothing");
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
    EXPECT_TRUE(!second || !second->isVisible());
}

TEST_F(Overlay, BusyIndicatorIsRemovedByAnEarlierMessagesTimer) {
    Probe beforeMessageTimer, afterMessageTimer;
    QPointer<QWidget> busy;
    const auto name = [&](QWidget* entry) -> QString {
        if (!entry)
            return "nothing";
        return entry == busy ? "busy" : "another entry";
    };
    QObject probes;

    beforeMessageTimer.start(&probes, name);
    GlobalOverlay::showMessage("Created successfully.");
    afterMessageTimer.start(&probes, name);
    EXPECT_EQ(messageText(GlobalOverlay::currentEntry()), "Created successfully.");
    QTimer::singleShot(GlobalOverlay::kMessageMs / 3, &probes, [&] {
        GlobalOverlay::start();
        busy = GlobalOverlay::currentEntry();
        ASSERT_TRUE(busy);
        EXPECT_EQ(messageText(busy), "");
        EXPECT_EQ(busy->geometry(), host->rect());
        EXPECT_TRUE(busy->isVisible());
        saveScreenshot("overlay_busy");
    });

    ASSERT_TRUE(spinUntil([&] { return afterMessageTimer.fired; }, 30000));
    EXPECT_EQ(beforeMessageTimer.seen, "busy") << "the busy indicator stays until that timer";
    EXPECT_EQ(afterMessageTimer.seen, "nothing") << "the message's timer removed it";
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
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
    ASSERT_TRUE(spinUntil([] { return GlobalOverlay::currentEntry() == nullptr; }, 30000));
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
        // A message goes by itself after a second. What was seen counts only
        // when the entry was still up after the last input; if a busy machine
        // let the second run out first, the timer has fired and is spent, and
        // the round is simply given again.
        for (int round = 1;; ++round) {
            clicks = 0;
            button->setFocus();
            show();
            QPointer<QWidget> entry = GlobalOverlay::currentEntry();
            ASSERT_TRUE(entry);
            clickButton();
            pressKey(Qt::Key_Space);
            pressKey(Qt::Key_Tab);
            pressKey(Qt::Key_Space);
            const int clicksWhileShown = clicks;
            QWidget* const focusWhileShown = window->focusWidget();
            // A page taking the focus by itself does not get it either.
            button->setFocus();
            QWidget* const focusAfterTaking = QApplication::focusWidget();
            const bool stillShown = entry && GlobalOverlay::currentEntry() == entry;
            GlobalOverlay::hide();
            if (!stillShown) {
                ASSERT_LT(round, 5) << "the entry never stayed up while the input was given";
                continue;
            }
            EXPECT_EQ(clicksWhileShown, 0);
            EXPECT_EQ(focusWhileShown, entry);
            EXPECT_NE(focusAfterTaking, button);

            EXPECT_EQ(window->focusWidget(), button);
            pressKey(Qt::Key_Space);
            clickButton();
            EXPECT_EQ(clicks, 2);
            break;
        }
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
         [](QWidget* p) { return showRestoreDialog(p, new QLabel("password"), {}, {}); },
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
                       auto onOk) { return showRestoreDialog(p, new QLineEdit, onCancel, onOk); }},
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

namespace {

// A message replaces the one before it with its own actions and details:
// nothing of the earlier one is left, "Details" included, however often the
// bar is reused. A success leaves by itself; an error stays until dismissed.
TEST(MessageBarTest, EachMessageBringsItsOwnActionsAndDetails) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* bar = new MessageBar(&page);
    layout->addWidget(bar);
    page.resize(640, 200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto actions = [bar] {
        QStringList names;
        for (QPushButton* b : bar->findChildren<QPushButton*>())
            if (!b->isHidden() && b->text() != "Details" && b->text() != "Hide details")
                names << b->text();
        names.sort();
        return names;
    };
    int retried = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bar->say(MessageBar::Kind::Error, "Not deleted", "Snapshot 1a2b could not be deleted.");
        bar->addAction("Retry", [&] { ++retried; });
        bar->setDetails("2024/01/05 10:00:00 ERROR : it failed\nUsage:\n  rclone [flags]\n");
        EXPECT_EQ(bar->details(), "it failed");
        QTest::qWait(0);
        EXPECT_EQ(actions(), QStringList{"Retry"});
        bar->say(MessageBar::Kind::Success, "Task Created");
        bar->addShowInTasks();
        QTest::qWait(0);
        EXPECT_EQ(actions(), QStringList{"Show in Tasks"});
        EXPECT_EQ(bar->details(), "") << "the earlier details went with their message";
    }
    bar->say(MessageBar::Kind::Error, "Not deleted");
    bar->addAction("Retry", [&] { ++retried; });
    QTest::qWait(0);
    for (QPushButton* b : bar->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == "Retry")
            b->click();
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(bar->title(), "Not deleted") << "an action leaves the bar unless it dismisses it";
    bar->setDetails("2024/01/05 10:00:00 NOTICE: only a notice\n");
    EXPECT_EQ(bar->details(), "") << "no Details when nothing is left of the tool's lines";
}

} // namespace
