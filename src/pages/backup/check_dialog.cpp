/*
 * Words a repository's last check as one sentence, and asks in a dialog how thorough the next
 * check shall be. The tick box and the percentage become one text such as "10%", or an empty one
 * when no data is to be read back, and that text goes to TaskService::startCheck. Nothing here
 * waits for the check to end: the message bar says only whether it started.
 */
#include "pages/backup/check_dialog.h"

#include "components/alert_utils.h"
#include "components/message_bar.h"
#include "components/navigation.h"
#include "utils/format.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

QString lastCheckText(const std::optional<CheckRecord>& check, int64_t nowMs) {
    if (!check)
        return QStringLiteral("Never checked");
    const QString ago = agoText(check->endedAtMs, nowMs);
    // An empty subset adds nothing; "10%" becomes " (10% of the data read)", with its own leading
    // blank, so that it can follow the outcome directly.
    const QString read = check->readDataSubset.isEmpty()
                             ? QString()
                             : QStringLiteral(" (%1 of the data read)").arg(check->readDataSubset);
    switch (check->outcome) {
    case CheckRecord::Outcome::NoErrors:
        return QStringLiteral("Checked %1: no errors%2").arg(ago, read);
    case CheckRecord::Outcome::Errors:
        return QStringLiteral("Checked %1: errors found%2").arg(ago, read);
    // Leaves the switch for the sentence below, which drops the share of data: a check that could
    // not run has no result to qualify.
    case CheckRecord::Outcome::Failed:
        break;
    }
    return QStringLiteral("Last check %1 could not run").arg(ago);
}

QDialog* openCheckDialog(QWidget* parent, std::shared_ptr<TaskService> tasks,
                         const Repository& repository, MessageBar* bar) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* what = new QLabel(
        QStringLiteral("restic checks that the repository's structure is sound. Reading data "
                       "back also finds damaged files; it takes longer, and on a remote it "
                       "downloads that share of the repository."),
        body);
    what->setWordWrap(true);
    column->addWidget(what);
    auto* readBack = new QCheckBox(QStringLiteral("Also read back part of the data"), body);
    readBack->setAccessibleName(QStringLiteral("Also read back part of the data"));
    column->addWidget(readBack);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 0, 0, 0);
    auto* shareLabel = new QLabel(QStringLiteral("Share of the data:"), body);
    auto* share = new QSpinBox(body);
    share->setRange(1, 100);
    share->setValue(10);
    share->setSuffix(QStringLiteral("%"));
    share->setAccessibleName(QStringLiteral("Share of the data to read back, in percent"));
    shareLabel->setBuddy(share);
    // The box starts unticked and toggled is sent only on a change, so the first state has to be
    // set by hand.
    share->setEnabled(false);
    shareLabel->setEnabled(false);
    QObject::connect(readBack, &QCheckBox::toggled, share, &QWidget::setEnabled);
    QObject::connect(readBack, &QCheckBox::toggled, shareLabel, &QWidget::setEnabled);
    row->addWidget(shareLabel);
    row->addWidget(share);
    row->addStretch();
    column->addLayout(row);

    const QString name = repository.name.isEmpty() ? repository.showPath() : repository.name;
    QDialog* dialog = createDialog(parent, QStringLiteral("Check %1").arg(name), body);
    dialog->setObjectName(QStringLiteral("checkDialog"));
    QObject::connect(addDialogAction(dialog, QStringLiteral("Cancel"), ButtonKind::Secondary),
                     &QPushButton::clicked, dialog, &QDialog::reject);
    // The dialog can still be open when the bar is gone; this pointer is null then, where a bare
    // one would dangle.
    QPointer<MessageBar> shown = bar;
    // Captures by value, since the references passed in may be gone by the click: the repository
    // is copied, and the shared pointer keeps the task service alive.
    QObject::connect(
        addDialogAction(dialog, QStringLiteral("Check"), ButtonKind::Primary),
        &QPushButton::clicked, dialog, [=] {
            const QString subset =
                readBack->isChecked() ? QString::number(share->value()) + QLatin1Char('%')
                                      : QString();
            dialog->accept();
            // Comes before the look at the bar: without a bar the check is still asked for, and
            // only the message is dropped.
            const Result<void> started = tasks->startCheck(repository, subset);
            if (!shown)
                return;
            if (started) {
                shown->say(MessageBar::Kind::Success, QStringLiteral("Check started"),
                           QStringLiteral("restic is checking %1.").arg(name));
                shown->addShowInTasks(TaskList::Maintenance);
            } else {
                shown->say(MessageBar::Kind::Error, QStringLiteral("Check not started"),
                           started.error());
            }
        });
    dialog->open();
    return dialog;
}
