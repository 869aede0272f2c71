// Help › About Kestrune: the program's version and the bundled tools' own
// answers, from the menu bar and the keyboard.
#include "a11y.h"
#include "app/about_dialog.h"
#include "app/my_app.h"
#include "app/my_home_page.h"
#include "app_world.h"
#include "await.h"
#include "core/kestrune_core.h"
#include "version/app_version.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Looks only at the entries directly inside the top-level menus, and the first one with that text
// decides. An entry found outside Help gives null just as a missing one does, so one check in the
// test covers both.
QAction* aboutAction(MyHomePage* home) {
    for (QAction* menu : home->menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* a : menu->menu()->actions())
            if (a->text() == "About Kestrune")
                return menu->text() == "&Help" ? a : nullptr;
    }
    return nullptr;
}

// What `<tool> version` says first, run here directly.
QString firstLine(const QString& tool) {
    QProcess p;
    p.start(tool, {"version"});
    // The wait ends after 20 seconds at the latest. A tool that does not start gives an empty
    // string, which the test's startsWith check then reports.
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).section('\n', 0, 0);
}

QLabel* versionLabel(QDialog* dialog, const QString& name) {
    return a11y::findByName<QLabel>(dialog, name + " version");
}

} // namespace

TEST(AboutDialog, ShowsTheProgramsVersionAndTheToolsOwnAnswers) {
    AppWorld w;
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    QAction* about = aboutAction(app.homePage());
    ASSERT_TRUE(about) << "no About Kestrune in the Help menu";
    EXPECT_EQ(about->menuRole(), QAction::AboutRole);
    about->trigger();
    auto* dialog = app.findChild<QDialog*>("aboutDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());

    auto* program = a11y::findByName<QLabel>(dialog, "Kestrune version");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->text(), "Version " + appVersion());
    EXPECT_TRUE(QRegularExpression("^Version \\d+\\.\\d+\\.\\d+(-\\d+-g[0-9a-f]+)?(-dirty)?$")
                    .match(program->text())
                    .hasMatch())
        << program->text().toStdString();

    QLabel* rclone = versionLabel(dialog, "rclone");
    QLabel* restic = versionLabel(dialog, "restic");
    ASSERT_TRUE(rclone && restic);
    // Nothing asked the tools yet in this process: the dialog waits for them.
    EXPECT_EQ(rclone->text(), "Checking…");
    EXPECT_EQ(restic->text(), "Checking…");
    saveScreenshot(dialog, "about_checking");

    ASSERT_TRUE(spinUntil(
        [&] { return rclone->text() != "Checking…" && restic->text() != "Checking…"; }, 20000));
    // "rclone v1.75.0" and "restic 0.18.0 compiled with …": the version word.
    const QString rcloneLine = firstLine(KestruneCore::rclonePath);
    const QString resticLine = firstLine(KestruneCore::resticPath);
    ASSERT_TRUE(rcloneLine.startsWith("rclone v")) << rcloneLine.toStdString();
    EXPECT_EQ(rclone->text(), rcloneLine.section(' ', 1, 1).mid(1));
    EXPECT_EQ(restic->text(), resticLine.section(' ', 1, 1));
    EXPECT_TRUE(restic->toolTip().contains(resticLine));
    EXPECT_EQ(a11y::unnamedControls(dialog), QStringList());
    saveScreenshot(dialog, "about");

    // The keyboard is on Close; Escape closes as well.
    auto* close = a11y::findByName<QPushButton>(dialog, "Close");
    ASSERT_TRUE(close);
    EXPECT_EQ(QApplication::focusWidget(), close);
    QPointer<QDialog> alive = dialog;
    QTest::keyClick(close, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());

    // Opened again, the answers are known at once.
    about->trigger();
    dialog = app.findChild<QDialog*>("aboutDialog");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(versionLabel(dialog, "rclone"));
    EXPECT_EQ(versionLabel(dialog, "rclone")->text(), rcloneLine.section(' ', 1, 1).mid(1));
    QTest::keyClick(a11y::findByName<QPushButton>(dialog, "Close"), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
}

// A tool that is not there, or does not run, is named with its problem, and
// the other still answers.
TEST(AboutDialog, AToolThatCannotAnswerIsSaidInWords) {
    AppWorld w;
    QWidget window;
    window.resize(1024, 768);
    window.show();
    const QString missing = w.env.home() + "/nowhere/rclone";
    const QString broken = w.env.makeDir("broken") + "/restic";
    TestEnv::writeExecutable(broken, "#!/bin/sh\necho 'restic: cannot run here' >&2\nexit 1\n");

    QDialog* dialog = showAboutDialog(&window, missing, broken);
    const int checkingHeight = dialog->height();
    QLabel* rclone = versionLabel(dialog, "rclone");
    QLabel* restic = versionLabel(dialog, "restic");
    ASSERT_TRUE(rclone && restic);
    ASSERT_TRUE(spinUntil(
        [&] { return rclone->text() != "Checking…" && restic->text() != "Checking…"; }, 20000));
    EXPECT_TRUE(rclone->text().startsWith("Could not tell: ")) << rclone->text().toStdString();
    EXPECT_TRUE(rclone->text().contains("rclone")) << rclone->text().toStdString();
    EXPECT_TRUE(restic->text().startsWith("Could not tell: ")) << restic->text().toStdString();
    // The whole problem shows: the dialog grows to hold it.
    EXPECT_TRUE(spinUntil([&] { return dialog->height() > checkingHeight; }, 2000));
    EXPECT_GE(dialog->height(), dialog->heightForWidth(dialog->width()));
    saveScreenshot(dialog, "about_tool_problem");
    delete dialog;
}
