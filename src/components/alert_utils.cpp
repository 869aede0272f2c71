#include "components/alert_utils.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr int kMaxWidth = 368;
constexpr int kMaxHeight = 756;

// A dialog whose Escape key does what its first action does, so that
// dismissing with the keyboard runs the same callback as "Cancel".
class ActionDialog : public QDialog {
public:
    using QDialog::QDialog;
    QHBoxLayout* actions = nullptr;
    bool destructive = false; // an action of the row destroys something

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && actions &&
            actions->count() > 0) {
            if (auto* first = qobject_cast<QPushButton*>(actions->itemAt(0)->widget())) {
                first->click();
                return;
            }
        }
        QDialog::keyPressEvent(e);
    }
    // A dialog that can destroy something starts on its first action
    // ("Cancel"), which is also what Enter presses until the keyboard moves.
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        if (!destructive || !actions || actions->count() == 0)
            return;
        if (auto* first = qobject_cast<QPushButton*>(actions->itemAt(0)->widget())) {
            first->setDefault(true);
            first->setFocus(Qt::OtherFocusReason);
        }
    }
    // The window's own close button counts as the first action too, so that
    // a running authorisation is stopped whichever way the dialog goes.
    void closeEvent(QCloseEvent* e) override {
        if (e->spontaneous() && actions && actions->count() > 0) {
            if (auto* first = qobject_cast<QPushButton*>(actions->itemAt(0)->widget())) {
                e->ignore();
                first->click();
                return;
            }
        }
        QDialog::closeEvent(e);
    }
};

// "Cancel" closes first, then reports; "Ok" only reports, and its handler
// decides whether the dialog closes.
QDialog* showCancelOkDialog(QWidget* parent, const QString& title, QWidget* content,
                            std::function<void()> onCancel, std::function<void(QDialog*)> onOk) {
    QDialog* dialog = createDialog(parent, title, content);
    QObject::connect(addDialogAction(dialog, QStringLiteral("Cancel"), false),
                     &QPushButton::clicked, dialog, [dialog, onCancel = std::move(onCancel)] {
                         dialog->reject();
                         if (onCancel)
                             onCancel();
                     });
    QObject::connect(addDialogAction(dialog, QStringLiteral("Ok"), true), &QPushButton::clicked,
                     dialog, [dialog, onOk = std::move(onOk)] {
                         if (onOk)
                             onOk(dialog);
                     });
    dialog->open();
    return dialog;
}

} // namespace

QDialog* createDialog(QWidget* parent, const QString& title, QWidget* content) {
    // On the top-level window, so that it covers the whole window also when
    // opened from a page deep inside a page stack.
    auto* dialog = new ActionDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMaximumSize(kMaxWidth, kMaxHeight);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setWordWrap(true);
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);
    if (content)
        layout->addWidget(content, 1);

    dialog->actions = new QHBoxLayout;
    dialog->actions->setSpacing(10);
    layout->addLayout(dialog->actions);
    return dialog;
}

QPushButton* addDialogAction(QDialog* dialog, const QString& text, bool filled) {
    return addDialogAction(dialog, text, filled ? ButtonKind::Primary : ButtonKind::Secondary);
}

QPushButton* addDialogAction(QDialog* dialog, const QString& text, ButtonKind kind) {
    auto* button = makeButton(text, kind, dialog);
    // Enter presses the action the keyboard is on ("Cancel" included), and
    // the dialog's own action while the keyboard is elsewhere (in a field).
    button->setAutoDefault(true);
    // A destructive action is never what Enter presses unasked.
    if (kind == ButtonKind::Primary)
        button->setDefault(true);
    if (auto* frame = dynamic_cast<ActionDialog*>(dialog)) {
        frame->actions->addWidget(button, 1);
        frame->destructive = frame->destructive || kind == ButtonKind::Destructive;
    }
    // As wide as it may be, as tall as the content needs at that width.
    const int height = dialog->hasHeightForWidth() ? dialog->heightForWidth(kMaxWidth)
                                                   : dialog->sizeHint().height();
    dialog->resize(kMaxWidth, qMin(height, kMaxHeight));
    return button;
}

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
    return showErrorMessage(parent,
                            QStringLiteral("Please select both a source and a target directory."));
}

QDialog* showErrorMessage(QWidget* parent, const QString& text) {
    auto* message = new QLabel(text);
    message->setWordWrap(true);
    QDialog* dialog = createDialog(parent, QStringLiteral("Error"), message);
    QObject::connect(addDialogAction(dialog, QStringLiteral("OK"), false), &QPushButton::clicked,
                     dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}
