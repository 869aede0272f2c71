#include "a11y.h"
#include "await.h"
#include "components/busy_ring.h"
#include "components/load_view.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

namespace {

// A window with a button above a load view whose content is a short list.
class LoadViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* column = new QVBoxLayout(&window);
        before = new QPushButton("Before", &window);
        column->addWidget(before);
        view = new LoadView(&window);
        view->setFailedHeading("Nothing could be read.");
        rows = new QListWidget;
        rows->setAccessibleName("Rows");
        rows->addItems({"a", "b"});
        view->setContent(rows);
        column->addWidget(view, 1);
        window.resize(500, 400);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &window; }, 5000));
    }

    std::string focusName() const {
        QWidget* f = QApplication::focusWidget();
        return f ? a11y::nameOf(f).toStdString() : std::string();
    }

    QWidget window;
    QPushButton* before = nullptr;
    LoadView* view = nullptr;
    QListWidget* rows = nullptr;
};

} // namespace

// Each state shows its own words and controls and none of another's, and
// every control it shows has a name in words.
TEST_F(LoadViewTest, EachStateShowsOnlyItsOwnWords) {
    struct Case {
        const char* name;
        std::function<void(LoadView*)> enter;
        LoadView::State state;
        QString text;
        const char* shown;  // the control or words a screen reader finds
        const char* hidden; // another state's, which it must not
    } cases[] = {
        {"loading", [](LoadView* v) { v->showLoading(); }, LoadView::State::Loading, "", "Loading",
         "Retry"},
        {"empty", [](LoadView* v) { v->showEmpty("This folder is empty"); }, LoadView::State::Empty,
         "This folder is empty", "This folder is empty", "Rows"},
        {"failed", [](LoadView* v) { v->showFailed("directory not found"); },
         LoadView::State::Failed, "Nothing could be read.\n\ndirectory not found", "Retry",
         "Loading"},
        {"content", [](LoadView* v) { v->showContent(); }, LoadView::State::Content, "", "Rows",
         "Retry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.enter(view);
        EXPECT_EQ(view->state(), c.state);
        EXPECT_EQ(view->text(), c.text);
        EXPECT_NE(a11y::findByName(view, c.shown), nullptr);
        EXPECT_EQ(a11y::findByName(view, c.hidden), nullptr);
        EXPECT_EQ(a11y::unnamedControls(view).join(", ").toStdString(), "");
    }
    // The failure's own words are said at once and can be read on their own.
    view->showFailed("directory not found");
    EXPECT_NE(a11y::findByName(view, "directory not found"), nullptr);
}

// The keyboard follows the states while it is in the view: to Retry when the
// listing fails, held in the view while loading, to the rows once they show.
// Retry answers Space and Enter. Outside the view, the keyboard stays put.
TEST_F(LoadViewTest, KeyboardFollowsTheStateAndPressesRetry) {
    QSignalSpy retried(view, &LoadView::retryRequested);
    view->showContent();
    rows->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focusName(), "Rows");

    view->showLoading();
    EXPECT_TRUE(view->hasFocus()) << focusName();
    view->showFailed("timed out");
    ASSERT_EQ(focusName(), "Retry");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(retried.count(), 2);

    view->showLoading();
    view->showContent();
    EXPECT_EQ(focusName(), "Rows");

    before->setFocus(Qt::TabFocusReason);
    for (auto enter : {&LoadView::showLoading, &LoadView::showContent}) {
        (view->*enter)();
        EXPECT_EQ(focusName(), "Before");
    }
    view->showFailed("timed out");
    EXPECT_EQ(focusName(), "Before");
}

// A control under the empty state's words takes the keyboard like Retry does.
TEST_F(LoadViewTest, EmptyStateActionTakesTheKeyboard) {
    auto* action = new QPushButton("Backup Now");
    view->setEmptyAction(action);
    view->showContent();
    rows->setFocus(Qt::TabFocusReason);
    view->showEmpty("No backup data available.");
    EXPECT_EQ(focusName(), "Backup Now");
    view->showContent();
    EXPECT_EQ(a11y::findByName(view, "Backup Now"), nullptr);
}

// A tool's lines go behind Details, cleaned, never into the words; a failure
// without them shows no Details, and one that follows does not keep the last.
TEST_F(LoadViewTest, ToolLinesSitBehindDetails) {
    view->showFailed("rclone could not list photos.",
                     "2026/01/02 10:00:00 NOTICE: config file not found\n"
                     "2026/01/02 10:00:00 ERROR : directory not found\n");
    EXPECT_EQ(view->text(), "Nothing could be read.\n\nrclone could not list photos.");
    EXPECT_TRUE(view->details().contains("directory not found")) << view->details().toStdString();
    EXPECT_FALSE(view->details().contains(QRegularExpression("2026/|NOTICE")))
        << view->details().toStdString();
    auto* toggle = a11y::findByName<QPushButton>(view, "Details");
    ASSERT_NE(toggle, nullptr);
    auto* lines = view->findChild<QPlainTextEdit*>();
    ASSERT_NE(lines, nullptr);
    EXPECT_FALSE(lines->isVisible()) << "closed until asked for";
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(lines->isVisible());
    EXPECT_EQ(view->retryButton()->text(), "Retry");

    view->showFailed("rclone could not list photos.");
    EXPECT_EQ(view->details(), "");
    EXPECT_EQ(a11y::findByName<QPushButton>(view, "Details"), nullptr);
    EXPECT_FALSE(lines->isVisible());
}

// A listing that streams shows its rows as they come, under a line saying how
// far it got, with the page's Stop while it runs; once it ends short, the
// rows stay with why under the line and a Retry; a listing without a line
// shows none.
TEST_F(LoadViewTest, StreamedRowsShowWhileMoreComesAndStayWhenItEndsShort) {
    EXPECT_FALSE(a11y::findByName(view, "Retry"));
    auto* stop = new QPushButton("Stop");
    stop->setAccessibleName("Stop listing");
    view->setStreamingAction(stop);
    QSignalSpy retried(view, &LoadView::retryRequested);
    struct Step {
        const char* name;
        std::function<void(LoadView*)> enter;
        LoadView::State state;
        QStringList shown;
        QStringList hidden;
    } steps[] = {
        {"before the first rows",
         [](LoadView* v) {
             v->showLoading();
             v->setProgress("0 items");
         },
         LoadView::State::Loading,
         {"0 items", "Stop listing"},
         {"Rows", "Retry"}},
        {"streaming",
         [](LoadView* v) {
             v->showStreamed();
             v->setProgress("2 items");
         },
         LoadView::State::Streamed,
         {"Rows", "2 items", "Stop listing", "Loading"},
         {"Retry"}},
        {"ended short",
         [](LoadView* v) {
             v->showContent();
             v->setCutShort("Could not list: timed out", true);
         },
         LoadView::State::Content,
         {"Rows", "2 items", "Could not list: timed out", "Retry"},
         {"Stop listing", "Loading"}},
        {"streaming again",
         [](LoadView* v) { v->showStreamed(); },
         LoadView::State::Streamed,
         {"Rows", "2 items", "Stop listing"},
         {"Retry", "Could not list: timed out"}},
        {"stopped",
         [](LoadView* v) {
             v->showContent();
             v->setProgress("Stopped after 2 items");
             v->setCutShort({}, true);
         },
         LoadView::State::Content,
         {"Rows", "Stopped after 2 items", "Retry"},
         {"Stop listing", "Could not list: timed out"}},
        {"no line",
         [](LoadView* v) {
             v->setProgress({});
             v->setCutShort({});
         },
         LoadView::State::Content,
         {"Rows"},
         {"Stopped after 2 items", "Retry", "Stop listing"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.enter(view);
        EXPECT_EQ(view->state(), s.state);
        for (const QString& name : s.shown)
            EXPECT_NE(a11y::findByName(view, name), nullptr) << name.toStdString();
        for (const QString& name : s.hidden)
            EXPECT_EQ(a11y::findByName(view, name), nullptr) << name.toStdString();
        EXPECT_EQ(a11y::unnamedControls(view).join(", ").toStdString(), "");
    }
    view->setCutShort("Could not list: timed out", true);
    view->streamRetryButton()->click();
    EXPECT_EQ(retried.count(), 1);
    // The keyboard in the view goes to the rows, not out of the page.
    rows->setFocus(Qt::TabFocusReason);
    view->showStreamed();
    EXPECT_EQ(focusName(), "Rows");
}
