// The preview view and its dialog, offscreen, over the real rclone and an
// alias remote on temp folders; driven by accessible names.

#include "a11y.h"
#include "app_world.h"
#include "await.h"
#include "components/transfer_preview_view.h"
#include "process_watch.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An alias remote "here:" over a temp folder: a source with three new files
// and its target with two files the source does not have.
struct World {
    // Declaration order matters here, since members are built from top to bottom: env refers into
    // app, root is made through env, and the constructor body then needs all three.
    AppWorld app;
    TestEnv& env = app.env;
    QString root = env.makeDir("world");

    World() {
        // The alias makes "here:/photos" mean the photos folder under root, so a test can write
        // files by local path and name them to rclone through the remote.
        rcloneOk({"config", "create", "here", "alias", "remote=" + root});
        TestEnv::writeFile(root + "/photos/a.jpg", "aaaaa");
        // 3000 bytes give a size that needs a unit: 3000 / 1024 = 2.93, shown as "2.93 KB".
        TestEnv::writeFile(root + "/photos/trip/b.jpg", QByteArray(3000, 'b'));
        // An empty file still counts as one to copy but adds nothing to the total size.
        TestEnv::writeFile(root + "/photos/c.txt", "");
        // The task names here:/out as its target, and the transfer goes to a folder there named
        // after the source, so files must lie in out/photos to be compared with photos.
        TestEnv::writeFile(root + "/out/photos/old.jpg", "12345");
        TestEnv::writeFile(root + "/out/photos/trip/older.jpg", "1");
    }
    // Enough files that rclone is still listing when a test stops it: their
    // lines fill the pipe long before the last one.
    void addMany() const {
        // Opening a QFile does not create missing folders, so the folder has to exist before the
        // loop.
        QDir().mkpath(root + "/photos/many");
        // Each QFile is a temporary: opening it for writing creates an empty file, and its
        // destructor closes it at the end of the statement, so 20000 handles never pile up.
        for (int i = 0; i < 20000; ++i)
            QFile(root + QStringLiteral("/photos/many/f%1").arg(i)).open(QIODevice::WriteOnly);
    }
    // Type 2 is previewed as a sync, which also deletes what only the target has; type 0 only
    // copies. Source and target stay the same in both, so the two extra files in out/photos show
    // up only with type 2.
    CloudTask task(int type, const QString& src = "here:/photos") const {
        return CloudTask("u", src, "here:/out", 0, type, {}, Stats{});
    }
};

QPushButton* button(QWidget* root, const char* name) {
    return a11y::findByName<QPushButton>(root, name);
}

// Tests run outside any event loop, so a deleteLater() from a handler is
// carried out only when asked for.
bool deleted(const QPointer<QDialog>& dialog) {
    // A null receiver flushes the pending deletions of all objects in this thread. The QPointer
    // turns null once its dialog is destroyed, so this can be polled with spinUntil.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
}

bool noRcloneLeft() {
    // A stopped process takes a moment to disappear, so this polls the processes below the test's
    // own instead of looking once.
    return spinUntil([] { return toolsBelow(QCoreApplication::applicationPid()).isEmpty(); });
}

} // namespace

TEST(TransferPreviewView, SyncShowsDeletionsFirstInRedThenEnablesStart) {
    World world;
    TransferPreviewView view(world.app.services.tasks);
    view.resize(640, 460);
    view.show();
    // The spies are attached before start(), so no signal of the run can be missed.
    QSignalSpy finished(&view, &TransferPreviewView::finished);
    QSignalSpy startRequested(&view, &TransferPreviewView::startRequested);

    view.start(world.task(2));
    ASSERT_TRUE(view.isRunning());
    QPushButton* start = button(&view, "Start transfer");
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled()) << "Start before the preview has succeeded";
    // click() on a disabled button does nothing, so the count of 0 shows that the button itself
    // holds the transfer back.
    start->click();
    EXPECT_EQ(startRequested.count(), 0);

    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.first().first().toBool(), true);
    EXPECT_EQ(view.state(), TransferPreviewView::State::Succeeded);

    const QStringList rows = a11y::rowNames(view.listView());
    // Two deletions and three copies. This has to be an assertion, because the iterators below
    // step two rows in.
    ASSERT_EQ(rows.size(), 5);
    // Only the order of the groups is fixed, deletions before copies. Within a group the rows may
    // come in any order, hence the sets.
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.begin() + 2),
              (QSet<QString>{"Delete old.jpg, 5 bytes", "Delete trip/older.jpg, 1 byte"}));
    EXPECT_EQ(
        QSet<QString>(rows.begin() + 2, rows.end()),
        (QSet<QString>{"Copy a.jpg, 5 bytes", "Copy trip/b.jpg, 2.93 KB", "Copy c.txt, 0 bytes"}));
    for (int row = 0; row < rows.size(); ++row) {
        // A copy row gives no foreground colour at all, so the variant is invalid and the view
        // falls back to its normal text colour.
        const QVariant colour = view.model()->index(row).data(Qt::ForegroundRole);
        if (row < 2)
            EXPECT_EQ(colour.value<QColor>(), PreviewModel::deletionColor()) << row;
        else
            EXPECT_FALSE(colour.isValid()) << row;
    }
    // A row's line keeps its columns apart; the route is in words, rclone's
    // form only in its tooltip.
    for (int row = 0; row < rows.size(); ++row) {
        const QString line = view.model()->index(row).data().toString();
        if (line.contains("a.jpg")) {
            EXPECT_EQ(line, "copy · a.jpg · 5.00 B");
        }
        EXPECT_FALSE(line.contains("  ")) << line.toStdString();
    }
    // The label is found by its tooltip, which holds the route in rclone's form.
    QLabel* route = nullptr;
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->toolTip().startsWith("Sync from"))
            route = label;
    ASSERT_TRUE(route);
    EXPECT_EQ(route->text().toStdString(), "Sync from here › photos to here › out › photos");
    EXPECT_EQ(route->toolTip().toStdString(), "Sync from here:/photos to here:/out/photos");
    EXPECT_EQ(a11y::nameOf(route), route->text());
    // The total is 5 + 3000 + 0 = 3005 bytes, and 3005 / 1024 is 2.93 after rounding, the same
    // text as for b.jpg alone. Deletions are counted without a size.
    EXPECT_EQ(view.summaryText(), "3 to copy (2.93 KB) · 2 to delete");
    EXPECT_EQ(view.errorText(), "");
    EXPECT_EQ(a11y::unnamedControls(&view), QStringList{});

    ASSERT_TRUE(start->isEnabled());
    start->click();
    EXPECT_EQ(startRequested.count(), 1);
    // A preview is only a look: the target still holds what it held.
    EXPECT_EQ(TestEnv::readFile(world.root + "/out/photos/old.jpg"), "12345");
    EXPECT_FALSE(QFile::exists(world.root + "/out/photos/a.jpg"));
}

// A preview says the rules the transfer runs with, or that there are none;
// when the rules leave every file out, "nothing would change" says why it
// may be so rather than that the target is up to date.
TEST(TransferPreviewView, SaysTheFilterRulesItRunsWith) {
    World world;
    TransferPreviewView view(world.app.services.tasks);
    view.resize(640, 460);
    view.show();
    QSignalSpy finished(&view, &TransferPreviewView::finished);
    const struct {
        QStringList rules;
        const char* said;
        const char* summary;
    } cases[] = {
        {{"+ *.gif"},
         "Filter rules: + *.gif",
         "Nothing would change with these filter rules: no file they let through differs from "
         "the target."},
        {{"- *.txt", "- trip/**"}, "Filter rules: - *.txt, - trip/**", "1 to copy (5.00 B)"},
        {{}, "No filter rules: every file is included", "3 to copy (2.93 KB)"},
    };
    // One view runs all the cases in turn, so each start() must also replace the rules and summary
    // of the run before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        CloudTask task = world.task(0);
        task.filters = c.rules;
        // Without this the signal of the previous case would still be counted, and the wait below
        // would end before the new run had finished.
        finished.clear();
        view.start(task);
        // Checked with no event loop turn after start(), so the rules must be set by start()
        // itself and not by rclone's answer.
        EXPECT_EQ(view.rulesText(), c.said) << "said while rclone lists";
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
        ASSERT_EQ(view.state(), TransferPreviewView::State::Succeeded)
            << view.errorText().toStdString();
        EXPECT_EQ(view.rulesText(), c.said);
        EXPECT_EQ(view.summaryText(), c.summary);
        EXPECT_TRUE(a11y::findByName<QLabel>(&view, c.said));
    }
}

TEST(TransferPreviewView, FailureShowsRclonesErrorAndKeepsStartOff) {
    World world;
    TransferPreviewView view(world.app.services.tasks);
    view.resize(640, 460);
    view.show();
    QSignalSpy finished(&view, &TransferPreviewView::finished);
    // World never creates this folder, so rclone starts but cannot list the source.
    view.start(world.task(0, "here:/nowhere"));
    // finished is sent for a failed run too, with false as its argument.
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.first().first().toBool(), false);
    EXPECT_EQ(view.state(), TransferPreviewView::State::Failed);
    EXPECT_TRUE(view.errorText().contains("directory not found")) << view.errorText().toStdString();
    auto* error = view.findChild<QLabel*>("previewError");
    ASSERT_TRUE(error);
    // isVisible() is true only while the parents are shown as well, which is why the view is shown
    // first.
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view.summaryText(), "The preview failed.");
    EXPECT_FALSE(button(&view, "Start transfer")->isEnabled());
    EXPECT_EQ(a11y::unnamedControls(&view), QStringList{});
}

TEST(TransferPreviewView, CancelStopsRcloneAndStartStaysOff) {
    World world;
    world.addMany();
    TransferPreviewView view(world.app.services.tasks);
    view.resize(640, 460);
    view.show();
    QSignalSpy finished(&view, &TransferPreviewView::finished);
    QSignalSpy cancelled(&view, &TransferPreviewView::cancelled);
    view.start(world.task(0));
    // The first row proves that rclone is listing. The assertion after it makes sure the run has
    // not ended yet, as there would be nothing left to cancel.
    ASSERT_TRUE(spinUntil([&] { return view.model()->rowCount() > 0; }));
    ASSERT_TRUE(view.isRunning());
    button(&view, "Cancel preview")->click();
    // Signal, state and summary are checked right after the click, so cancelling must take effect
    // within it and not wait for the process to end.
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(view.state(), TransferPreviewView::State::Cancelled);
    EXPECT_EQ(view.summaryText(), "Preview cancelled.");
    EXPECT_FALSE(button(&view, "Start transfer")->isEnabled());
    EXPECT_TRUE(noRcloneLeft());
    // Checked last on purpose: the wait for rclone to go gives a late finished signal time to
    // arrive. A cancelled run must send only cancelled.
    EXPECT_EQ(finished.count(), 0);
}

TEST(TransferPreviewDialog, StartClosesItAndEscapeStopsIt) {
    World world;
    QWidget window;
    window.resize(900, 700);
    window.show();
    {
        // The callback holds this counter by reference, so it is declared before the dialog, and
        // the block waits for the dialog to be gone before it ends.
        int started = 0;
        QPointer<QDialog> dialog = showTransferPreview(&window, world.app.services.tasks,
                                                       world.task(2), [&] { ++started; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* view = dialog->findChild<TransferPreviewView*>();
        ASSERT_TRUE(view);
        // Start is enabled only after a successful preview; an earlier click would be ignored.
        ASSERT_TRUE(
            spinUntil([&] { return view->state() == TransferPreviewView::State::Succeeded; }));
        EXPECT_EQ(a11y::unnamedControls(dialog), QStringList{});
        saveScreenshot(dialog, "transfer_preview");
        button(dialog, "Start transfer")->click();
        EXPECT_EQ(started, 1);
        EXPECT_TRUE(spinUntil([&] { return deleted(dialog); }, 5000)) << "the dialog stays";
    }
    // Added only now, so the first dialog could finish quickly on three files while the second is
    // still listing when Escape arrives.
    world.addMany();
    {
        int started = 0;
        QPointer<QDialog> dialog = showTransferPreview(&window, world.app.services.tasks,
                                                       world.task(2), [&] { ++started; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* view = dialog->findChild<TransferPreviewView*>();
        ASSERT_TRUE(spinUntil([&] { return view->model()->rowCount() > 0; }));
        ASSERT_TRUE(view->isRunning());
        // The key goes to the dialog while the preview runs, so closing must both delete the
        // dialog and end rclone, without calling the start callback.
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(spinUntil([&] { return deleted(dialog); }, 5000)) << "the dialog stays";
        EXPECT_EQ(started, 0);
        EXPECT_TRUE(noRcloneLeft());
    }
}
