#include "components/transfer_confirmation.h"

#include "components/alert_utils.h"
#include "components/buttons.h"
#include "components/filter_rules.h"
#include "core/kestrune_core.h"
#include "services/task_service.h"
#include "utils/path_utils.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>

namespace {

// As tall as the content needs at the dialog's width, once a line was added.
void fitHeight(QDialog* dialog) {
    // The label's new text is not in the layout's sums until it is told.
    if (dialog->layout())
        dialog->layout()->invalidate();
    const int height = dialog->hasHeightForWidth() ? dialog->heightForWidth(dialog->width())
                                                   : dialog->sizeHint().height();
    dialog->resize(dialog->width(), qMin(height, dialog->maximumHeight()));
}

QString quoted(const QString& location) {
    return QStringLiteral("\u201C") + displayLocation(location) + QStringLiteral("\u201D");
}

} // namespace

QDialog* confirmTransfer(QWidget* parent, std::shared_ptr<TaskService> tasks, const CloudTask& task,
                         std::function<void()> onPreview, std::function<void()> onGo) {
    const bool sync = task.type == 2;
    // Named as rclone will be told it: a remote's folder lands in a folder of
    // its own name inside the target, and only that folder is mirrored.
    const QString target = task.destination();
    const QString from = quoted(task.src);
    const QString to = QStringLiteral("\u201C") + displayFolder(target) + QStringLiteral("\u201D");
    const QString what =
        sync ? QStringLiteral("%1 is made the same as %2. Files in %1 that are not in %2 are "
                              "deleted.")
                   .arg(to, from)
             : QStringLiteral("The files in %1 are moved to %2: each is deleted from %1 once it "
                              "has been copied.")
                   .arg(from, to);
    // The rules it runs with, also when there are none: the page keeps
    // the last task's rules, and a person must not be surprised by them.
    const QString question = what + QLatin1Char(' ') + filterRulesLine(task.filters) +
                             QStringLiteral(". Preview lists every file first, changing nothing.");
    // One label: what the look at the source finds goes first in it.
    auto* body = new QLabel(question);
    body->setObjectName(QStringLiteral("transferQuestion"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    body->setAccessibleName(body->text());
    body->setToolTip(task.src + QStringLiteral(" \u2192 ") + target);
    auto say = [body, question](const QString& first) {
        body->setText(first.isEmpty() ? question : first + QStringLiteral("\n\n") + question);
        body->setAccessibleName(body->text());
    };

    QDialog* dialog = createDialog(
        parent, sync ? QStringLiteral("Sync and delete?") : QStringLiteral("Move files?"), body);
    dialog->setObjectName(QStringLiteral("transferConfirmation"));
    QPushButton* cancel = addDialogAction(dialog, QStringLiteral("Cancel"), false);
    styleButton(cancel, ButtonKind::Secondary);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPushButton* preview = addDialogAction(dialog, QStringLiteral("Preview"), false);
    styleButton(preview, ButtonKind::Secondary);
    QObject::connect(preview, &QPushButton::clicked, dialog, [dialog, onPreview] {
        dialog->accept();
        if (onPreview)
            onPreview();
    });
    QPushButton* go =
        addDialogAction(dialog, sync ? QStringLiteral("Sync") : QStringLiteral("Move"), false);
    // A sync deletes in the target: red, and never what Enter presses unasked.
    styleButton(go, sync ? ButtonKind::Destructive : ButtonKind::Primary);
    go->setAccessibleName(sync ? QStringLiteral("Sync now") : QStringLiteral("Move now"));

    // The look at the source: unknown, fine, or held back until a person
    // confirms again.
    struct Look {
        bool answered = false;
        bool refused = false;
        bool goPressed = false;
    };
    auto look = std::make_shared<Look>();
    auto start = [dialog, onGo] {
        dialog->accept();
        if (onGo)
            onGo();
    };
    QObject::connect(go, &QPushButton::clicked, dialog, [look, go, say, start, dialog] {
        if (look->answered) {
            start();
            return;
        }
        look->goPressed = true;
        go->setEnabled(false);
        say(QStringLiteral("Looking at the source first\u2026"));
        fitHeight(dialog);
    });
    const QString anyway = sync ? QStringLiteral("Sync anyway") : QStringLiteral("Move anyway");
    tasks->checkSides(
        task, dialog, [look, go, say, start, anyway, sync, dialog](const TransferSides& sides) {
            look->answered = true;
            if (sides.sourceGoneWhileTargetFull()) {
                look->refused = true;
                const QString why =
                    sides.source == TransferSides::Source::Missing
                        ? QStringLiteral("The source was not found, while the target holds files.")
                        : QStringLiteral("The source holds no files, while the target does.");
                say(why + QStringLiteral(" A drive that is not plugged in looks like this. ") +
                    (sync ? QStringLiteral("Going ahead deletes every file in the target that "
                                           "the source does not have.")
                          : QStringLiteral("Going ahead moves nothing.")));
                go->setText(anyway);
                go->setAccessibleName(anyway);
                go->setEnabled(true);
                fitHeight(dialog);
                return;
            }
            if (look->goPressed) {
                start();
                return;
            }
        });
    dialog->open();
    cancel->setFocus(Qt::OtherFocusReason);
    return dialog;
}
