/*
 * Builds modal dialogs on one shared frame and reports the answer through callbacks instead of
 * waiting for it. Each ready-made dialog goes the same way: createDialog() sets the title and
 * body, addDialogAction() appends the buttons from left to right, and open() comes last.
 */
#include "components/alert_utils.h"

#include "components/dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// "Cancel" closes first, then reports; "Ok" only reports, and its handler
// decides whether the dialog closes.
QDialog* showCancelOkDialog(QWidget* parent, const QString& title, QWidget* content,
                            std::function<void()> onCancel, std::function<void(QDialog*)> onOk) {
    QDialog* dialog = createDialog(parent, title, content);
    QObject::connect(addDialogAction(dialog, QStringLiteral("Cancel"), false),
                     &QPushButton::clicked, dialog, [dialog, onCancel = std::move(onCancel)] {
                         // Closing first means onCancel finds the dialog already hidden and
                         // finished() already emitted.
                         dialog->reject();
                         if (onCancel)
                             onCancel();
                     });
    QObject::connect(addDialogAction(dialog, QStringLiteral("Ok"), true), &QPushButton::clicked,
                     dialog, [dialog, onOk = std::move(onOk)] {
                         // onOk receives the dialog so that it can close it. Without a handler the
                         // button does nothing and the dialog stays open.
                         if (onOk)
                             onOk(dialog);
                     });
    // open() returns at once, where exec() would run a nested event loop and hand the pointer back
    // only after closing.
    dialog->open();
    return dialog;
}

} // namespace

QDialog* showContentDialog(QWidget* parent, const QString& name, QWidget* content,
                           std::function<void()> onCancel, std::function<void(QDialog*)> onOk) {
    return showCancelOkDialog(parent, QStringLiteral("Authorize Access to your ") + name, content,
                              std::move(onCancel), std::move(onOk));
}

QDialog* showRestoreDialog(QWidget* parent, QWidget* content, std::function<void()> onCancel,
                           std::function<void(QDialog*)> onOk) {
    return showCancelOkDialog(parent, QStringLiteral("Restore"), content, std::move(onCancel),
                              std::move(onOk));
}

QDialog* showErrorDialog(QWidget* parent) {
    auto* message =
        new QLabel(QStringLiteral("Please select both a source and a target directory."));
    message->setWordWrap(true);
    QDialog* dialog = createDialog(parent, QStringLiteral("Error"), message);
    QObject::connect(addDialogAction(dialog, QStringLiteral("OK"), false), &QPushButton::clicked,
                     dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

QDialog* createDialog(QWidget* parent, const QString& title, QWidget* content) {
    auto* dialog = new Dialog(parent, title);
    // The stretch of 1 gives the content the body's spare height.
    if (content)
        dialog->body()->addWidget(content, 1);
    return dialog;
}

QPushButton* addDialogAction(QDialog* dialog, const QString& text, bool filled) {
    return addDialogAction(dialog, text, filled ? ButtonKind::Primary : ButtonKind::Secondary);
}

QPushButton* addDialogAction(QDialog* dialog, const QString& text, ButtonKind kind) {
    // Only a Dialog has a row of actions. For any other QDialog the button merely becomes its
    // child, and the caller has to place it.
    if (auto* frame = qobject_cast<Dialog*>(dialog))
        return frame->addAction(text, kind);
    return makeButton(text, kind, dialog);
}
