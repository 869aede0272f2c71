/*
 * Takes one snapshot of the running work, words it as a question, and quits at once or when the
 * user agrees. askToQuit ties the steps together: runningWork reads the counts from the services,
 * and quitQuestion turns them into the text. The text is not refreshed, so tasks that end while
 * the dialog is open stay in it. The dialog is not waited for; its answer arrives through the
 * button connections.
 */
#include "app/quit_confirmation.h"

#include "components/alert_utils.h"
#include "components/buttons.h"
#include "services/services.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace {

// Null entries in the list are skipped, and tasks in it that are not running are not counted.
template <typename List> int runningIn(const List& list) {
    int n = 0;
    for (const auto& task : list)
        if (task && isRunning(task->rxStatus.value()))
            ++n;
    return n;
}

QString count(int n, const char* one, const char* many) {
    return n == 1 ? QStringLiteral("1 ") + QLatin1String(one)
                  : QString::number(n) + QLatin1Char(' ') + QLatin1String(many);
}

} // namespace

RunningWork runningWork(const Services& services) {
    RunningWork w;
    w.transfers = runningIn(services.tasks->transfers());
    w.backups = runningIn(services.tasks->backups());
    w.restores = runningIn(services.tasks->restores());
    w.upkeep = runningIn(services.tasks->maintenance());
    w.plans = services.plans->runningCount();
    return w;
}

// Expects w.any() to hold; with every count at zero it would say that 0 plans are running.
QString quitQuestion(const RunningWork& w) {
    if (w.tasks() == 0) {
        // A plan that has not made its task yet (it waits for the network).
        return (w.plans == 1 ? QStringLiteral("A plan is running.")
                             : QStringLiteral("%1 plans are running.").arg(w.plans)) +
               QStringLiteral(" Quit Kestrune and stop %1?")
                   .arg(w.plans == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    }
    // Kinds at zero are left out: 1 transfer and 2 backups give "3 tasks are running (1 transfer,
    // 2 backups)". w.plans is not added, since a plan's task is already among these counts.
    QStringList kinds;
    if (w.transfers)
        kinds << count(w.transfers, "transfer", "transfers");
    if (w.backups)
        kinds << count(w.backups, "backup", "backups");
    if (w.restores)
        kinds << count(w.restores, "restore", "restores");
    if (w.upkeep)
        kinds << count(w.upkeep, "clean-up or check", "clean-ups or checks");
    const QString head = w.tasks() == 1 ? QStringLiteral("1 task is running")
                                        : QStringLiteral("%1 tasks are running").arg(w.tasks());
    return head + QStringLiteral(" (") + kinds.join(QStringLiteral(", ")) +
           QStringLiteral("). Quit Kestrune and stop ") +
           (w.tasks() == 1 ? QStringLiteral("it?") : QStringLiteral("them?"));
}

QDialog* askToQuit(QWidget* window, const Services& services, std::function<void()> quit) {
    // Calling an empty std::function throws, so the default is filled in before either path uses
    // it.
    if (!quit)
        quit = [] { QCoreApplication::quit(); };
    const RunningWork work = runningWork(services);
    if (!work.any()) {
        quit();
        return nullptr;
    }
    auto* body = new QLabel(quitQuestion(work));
    body->setWordWrap(true);
    body->setAccessibleName(body->text());
    QDialog* dialog = createDialog(window, QStringLiteral("Quit Kestrune?"), body);
    dialog->setObjectName(QStringLiteral("quitQuestion"));
    QPushButton* cancel = addDialogAction(dialog, QStringLiteral("Cancel"), ButtonKind::Secondary);
    QPushButton* stop =
        addDialogAction(dialog, QStringLiteral("Quit and stop them"), ButtonKind::Destructive);
    stop->setAccessibleName(QStringLiteral("Quit and stop them: the running tasks"));
    // Stopping work is never what Enter does unasked.
    stop->setDefault(false);
    cancel->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Captures quit by value because the click comes after askToQuit has returned.
    QObject::connect(stop, &QPushButton::clicked, dialog, [dialog, quit] {
        dialog->accept();
        quit();
    });
    dialog->open();
    cancel->setFocus(Qt::OtherFocusReason);
    return dialog;
}
