/*
 * Checks the shared form and error dialogs and the overlay entries for accessible names and
 * keyboard behaviour. A fixture shows a real window for each test, with a page wrapped in an
 * overlay host. The tests open dialogs over that page, find controls by accessible name and send
 * keys to whichever widget has focus. Because focus is read from the application, a dialog must be
 * the active window before a key is sent.
 */
#include "a11y.h"
#include "await.h"
#include "components/overlay_alert.h"
#include "components/theme.h"
#include "components/alert_utils.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// With no focused widget this gives an empty string, so a comparison fails with a readable message
// instead of dereferencing null.
std::string focusName() {
    QWidget* f = QApplication::focusWidget();
    return f ? a11y::nameOf(f).toStdString() : std::string();
}

// Activation is asynchronous, so this keeps events running until the window is active or the wait
// runs out; callers assert the result.
bool waitActive(QWidget* window) {
    window->activateWindow();
    return spinUntil([&] { return QApplication::activeWindow() == window; }, 5000);
}

// A field as the pages put one in a dialog: named for a screen reader.
QLineEdit* namedField(const QString& name) {
    auto* field = new QLineEdit;
    field->setAccessibleName(name);
    return field;
}

using Open =
    std::function<QDialog*(QWidget*, std::function<void()>, std::function<void(QDialog*)>)>;

// The two dialogs with a form, "Cancel" and "Ok", and their field's name.
struct FormDialog {
    const char* kind;
    Open open;
    // Must match the name given to namedField() in the same entry: the tests look the field up by
    // it and compare the focus name with it.
    const char* field;
};
const FormDialog kFormDialogs[] = {
    {"authorise",
     [](QWidget* p, auto onCancel, auto onOk) {
         return showContentDialog(p, "pCloud", namedField("Access token"), onCancel, onOk);
     },
     "Access token"},
    {"restore",
     [](QWidget* p, auto onCancel, auto onOk) {
         return showRestoreDialog(p, namedField("Password"), onCancel, onOk);
     },
     "Password"},
};

class SharedDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        window = std::make_unique<QWidget>();
        page = new QWidget;
        new QVBoxLayout(page);
        host = new OverlayHost(page, window.get());
        auto* root = new QVBoxLayout(window.get());
        root->setContentsMargins(0, 0, 0, 0);
        root->addWidget(host);
        window->resize(800, 600);
        window->show();
        // A fatal failure here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        GlobalOverlay::hide();
        window.reset();
        // The key is static and outlives the fixture. The host it may point to dies with the
        // window, so it is cleared for the next test.
        GlobalOverlay::overlayKey() = nullptr;
    }
    std::unique_ptr<QWidget> window;
    OverlayHost* host = nullptr;
    QWidget* page = nullptr;
};

// Every shared dialog, and both kinds of overlay entry, have words for a
// screen reader; the entry that takes the keyboard says what it is.
TEST_F(SharedDialogs, EveryControlHasANameInWords) {
    for (const FormDialog& form : kFormDialogs) {
        SCOPED_TRACE(form.kind);
        QPointer<QDialog> dialog = form.open(page, {}, {});
        ASSERT_TRUE(dialog);
        // Joining the names makes a failure print the controls that lack one.
        EXPECT_EQ(a11y::unnamedControls(dialog).join('\n').toStdString(), "");
        delete dialog;
    }
    QPointer<QDialog> error = showErrorDialog(page);
    EXPECT_EQ(a11y::unnamedControls(error).join('\n').toStdString(), "");
    delete error;

    // The overlay calls below are static and take no host, so the key has to be set first.
    GlobalOverlay::overlayKey() = host;
    const std::tuple<const char*, std::function<void()>, const char*> entries[] = {
        {"busy", [] { GlobalOverlay::start(); }, "Working, please wait"},
        {"message", [] { GlobalOverlay::showMessage("Wrong Password!"); }, "Wrong Password!"},
    };
    for (const auto& [kind, show, name] : entries) {
        SCOPED_TRACE(kind);
        show();
        ASSERT_TRUE(GlobalOverlay::currentEntry());
        EXPECT_EQ(a11y::nameOf(GlobalOverlay::currentEntry()).toStdString(), name);
        EXPECT_EQ(a11y::unnamedControls(window.get()).join('\n').toStdString(), "");
        // Each entry is taken down before the next, so currentEntry() can't return the previous
        // one.
        GlobalOverlay::hide();
    }
}

// Enter presses the action the keyboard is on; in the field it presses the
// filled "Ok". Enter on "Cancel" must never confirm.
TEST_F(SharedDialogs, EnterPressesTheActionTheKeyboardIsOn) {
    for (const FormDialog& form : kFormDialogs) {
        const std::pair<const char*, const char*> cases[] = {
            {"Cancel", "cancel"},
            {"Ok", "ok"},
            {form.field, "ok"},
        };
        for (const auto& [target, expected] : cases) {
            SCOPED_TRACE(std::string(form.kind) + ", Enter on " + target);
            // Enter may close and destroy the dialog; the QPointer then turns null and the delete
            // below does nothing.
            QPointer<QDialog> dialog;
            // Stays "none" if neither callback runs, which tells an ignored key from a wrong
            // action.
            std::string outcome = "none";
            dialog = form.open(
                page, [&] { outcome = "cancel"; }, [&](QDialog*) { outcome = "ok"; });
            QWidget* control = a11y::findByName(dialog, target);
            ASSERT_TRUE(control);
            ASSERT_TRUE(waitActive(dialog));
            control->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(focusName(), target);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(outcome, expected);
            delete dialog;
        }
    }

    QPointer<QDialog> error = showErrorDialog(page);
    ASSERT_TRUE(waitActive(error));
    // Nothing sets focus here: the error dialog must put it on its button itself.
    ASSERT_EQ(focusName(), "OK");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Passes whether the dialog was destroyed or only hidden.
    EXPECT_FALSE(error && error->isVisible());
}

// Tab goes round the field and both actions, and stays in the dialog.
TEST_F(SharedDialogs, TabGoesRoundTheDialog) {
    QPointer<QDialog> dialog = showRestoreDialog(page, namedField("Password"), {}, {});
    ASSERT_TRUE(waitActive(dialog));
    a11y::findByName(dialog, "Password")->setFocus(Qt::TabFocusReason);
    // Starting from "Password", the third Tab must wrap back to it; focus leaving the dialog would
    // break the sequence.
    for (const char* name : {"Cancel", "Ok", "Password"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), name);
    }
    delete dialog;
}

} // namespace
