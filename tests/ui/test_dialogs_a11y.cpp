/*
 * Opens each shared dialog and overlay entry over a small live window and checks how it serves the
 * keyboard and a screen reader: names in words, where focus starts, what Enter presses and where
 * Tab leads. The fixture builds the window with an overlay host and a page inside it, and the
 * tests open their dialogs on those. Focus checks need an active window, so a test waits for
 * activation first and only then reads the focused control's name or sends it keys. Tables of
 * openers let the same steps run over dialogs that are built in different ways.
 */
#include "a11y.h"
#include "app/quit_confirmation.h"
#include "app_world.h"
#include "await.h"
#include "components/alert_utils.h"
#include "components/overlay_alert.h"
#include "components/theme.h"
#include "pages/backup/lock_panel.h"
#include "pages/backup/repo_page.h"
#include "pages/manage/manage_page.h"
#include "records.h"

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

// With nothing focused this gives an empty string, so a comparison fails with a readable message
// instead of dereferencing null.
std::string focusName() {
    QWidget* f = QApplication::focusWidget();
    return f ? a11y::nameOf(f).toStdString() : std::string();
}

// Activation is granted by the window system some time after the request, and
// QApplication::focusWidget() is tied to the active window. Reading focus or sending keys before
// this returns true would make a test depend on timing. Gives up after 5000 ms.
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
    const char* field;
};
// Openers rather than open dialogs: a call builds a fresh dialog with its own field, so a test can
// open the same kind repeatedly, delete it and carry no state over.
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
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The overlay is static state shared by all tests, so order matters: hide the entry while
        // its host still exists, destroy the window with the host in it, then clear the key so
        // that the next test does not start with this host.
        GlobalOverlay::hide();
        window.reset();
        GlobalOverlay::overlayKey() = nullptr;
    }
    std::unique_ptr<QWidget> window;
    // Not owned here: the layout makes the host a child of window, so the pointer is good only
    // until window is reset.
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
        // Joined into one string so that a failure prints the offending controls, one to a line.
        EXPECT_EQ(a11y::unnamedControls(dialog).join('\n').toStdString(), "");
        EXPECT_EQ(a11y::namesWithoutTheirLabel(dialog).join('\n').toStdString(), "");
        delete dialog;
    }
    QPointer<QDialog> error = showErrorDialog(page);
    EXPECT_EQ(a11y::unnamedControls(error).join('\n').toStdString(), "");
    delete error;

    // Set before the entries are shown, since the static calls below take no host; TearDown clears
    // it.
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
        GlobalOverlay::hide();
    }
}

// Enter presses the action the keyboard is on; in the field it presses the
// filled "Ok". Enter on "Cancel" must never confirm.
TEST_F(SharedDialogs, EnterPressesTheActionTheKeyboardIsOn) {
    for (const FormDialog& form : kFormDialogs) {
        // Built inside the loop because the last row takes its target from the current form,
        // "Access token" or "Password".
        const std::pair<const char*, const char*> cases[] = {
            {"Cancel", "cancel"},
            {"Ok", "ok"},
            {form.field, "ok"},
        };
        for (const auto& [target, expected] : cases) {
            SCOPED_TRACE(std::string(form.kind) + ", Enter on " + target);
            QPointer<QDialog> dialog;
            // Stays "none" if neither callback runs, which tells a dead key apart from the wrong
            // action.
            std::string outcome = "none";
            dialog = form.open(
                page, [&] { outcome = "cancel"; }, [&](QDialog*) { outcome = "ok"; });
            QWidget* control = a11y::findByName(dialog, target);
            ASSERT_TRUE(control);
            ASSERT_TRUE(waitActive(dialog));
            control->setFocus(Qt::TabFocusReason);
            // Fatal, because Enter goes to whatever has focus: had the focus not moved, the
            // outcome would describe another control.
            ASSERT_EQ(focusName(), target);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(outcome, expected);
            delete dialog;
        }
    }

    QPointer<QDialog> error = showErrorDialog(page);
    ASSERT_TRUE(waitActive(error));
    ASSERT_EQ(focusName(), "OK");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Passes whether closing deleted the dialog, leaving the QPointer null, or only hid it.
    EXPECT_FALSE(error && error->isVisible());
}

// Tab goes round the field and both actions, and stays in the dialog.
TEST_F(SharedDialogs, TabGoesRoundTheDialog) {
    QPointer<QDialog> dialog = showRestoreDialog(page, namedField("Password"), {}, {});
    ASSERT_TRUE(waitActive(dialog));
    a11y::findByName(dialog, "Password")->setFocus(Qt::TabFocusReason);
    // Starting on "Password", three Tabs must give "Cancel", "Ok" and "Password" again; the last
    // one proves the wrap.
    for (const char* name : {"Cancel", "Ok", "Password"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), name);
    }
    delete dialog;
}

// Every dialog that destroys something opens with the keyboard on Cancel,
// which Enter then presses; the destructive action is a Tab away, never the
// default. One row per dialog, opened as its page opens it.
TEST_F(SharedDialogs, DestructiveDialogsStartOnCancel) {
    AppWorld world;
    // A running backup, for the question before quitting.
    auto running = std::make_shared<CloudBackup>(uuid(), "2026-01-05 09:07", QStringList{"/a"},
                                                 QString(), Repository{}, ResticProgress{}, 0);
    world.controller->backups.append(running);
    running->updateStatus(statusCode(RunStatus::Running));
    Repository vault = testRepository(world.env.makeDir("vault"), "pw");
    vault.name = "Vault";
    RepoPage repoPage(world.services.repositories, world.services.tasks, vault);
    BackupSnapshot snapshot;
    snapshot.shortId = "1a2b3c4d";
    // Never reset between rows, so one unwanted run also fails the rows after it. The snapshot row
    // is given no callback and rests on the focus, default and closing checks.
    int destroyed = 0;
    const auto destroy = [&] { ++destroyed; };

    const struct {
        const char* dialog;
        // Deferred, so that a dialog opens only in its own turn and does not compete with the
        // others for activation.
        std::function<QDialog*()> open;
        const char* destructive;
    } cases[] = {
        {"delete a remote", [&] { return showDeleteConfirmation(page, destroy); }, "Delete"},
        {"delete a remote and forget its repositories",
         [&] { return showDeleteConfirmation(page, destroy, {"Vault"}); }, "Delete"},
        {"delete a snapshot", [&] { return repoPage.confirmDelete(snapshot); }, "Delete"},
        {"remove all locks", [&] { return confirmRemoveAllLocks(page, vault, {}, destroy); },
         "Remove all locks"},
        {"quit and stop the running tasks",
         [&] { return askToQuit(window.get(), world.services, destroy); },
         "Quit and stop them: the running tasks"},
        {"any other confirmed deletion",
         [&] {
             // Put together by hand from the shared helpers, so this row has to wire both buttons
             // and open the dialog itself.
             QDialog* d = createDialog(page, "Delete everything?", nullptr);
             QObject::connect(addDialogAction(d, "Cancel", ButtonKind::Secondary),
                              &QPushButton::clicked, d, &QDialog::reject);
             QObject::connect(addDialogAction(d, "Delete", ButtonKind::Destructive),
                              &QPushButton::clicked, d, destroy);
             d->open();
             return d;
         },
         "Delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        QPointer<QDialog> dialog = c.open();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitActive(dialog));
        EXPECT_EQ(focusName(), "Cancel");
        auto* destructive = qobject_cast<QPushButton*>(a11y::findByName(dialog, c.destructive));
        ASSERT_TRUE(destructive);
        EXPECT_FALSE(destructive->isDefault());
        EXPECT_EQ(a11y::namesWithoutTheirLabel(dialog).join('\n').toStdString(), "");
        // The destructive action is reached from the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), c.destructive);
        // Back to "Cancel" before Enter, which would otherwise press the destructive action just
        // reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        ASSERT_EQ(focusName(), "Cancel");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(spinUntil([&] { return !dialog || !dialog->isVisible(); }, 5000));
        EXPECT_EQ(destroyed, 0);
        // Clears away a dialog that was only hidden; if it has already gone, the QPointer is null
        // and the delete does nothing.
        delete dialog;
    }
}

} // namespace
