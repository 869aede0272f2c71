#include "components/dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

Dialog::Dialog(QWidget* parent, const QString& title, Shape shape)
    // On the top-level window, so that it covers the whole window also when
    // opened from a page deep inside a page stack.
    : QDialog(parent ? parent->window() : nullptr), m_shape(shape) {
    // However it ends (an action, Escape, the window's close button), done()
    // says finished, and the dialog goes at the next turn of the loop.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    if (m_shape == Shape::Confirmation)
        setMaximumSize(kConfirmationWidth, kConfirmationHeight);

    m_frame = new QVBoxLayout(this);
    m_frame->setContentsMargins(24, 24, 24, 20);
    m_frame->setSpacing(16);
    m_heading = new QLabel(title, this);
    m_heading->setObjectName(QStringLiteral("dialogTitle"));
    m_heading->setWordWrap(true);
    QFont font = m_heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    m_heading->setFont(font);
    m_frame->addWidget(m_heading);
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(16);
    m_frame->addLayout(m_body, 1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(10);
    if (m_shape == Shape::Form)
        m_actions->addStretch();
    m_frame->addLayout(m_actions);
}

void Dialog::setHeading(const QString& heading) {
    m_heading->setText(heading);
}

void Dialog::setSpacing(int spacing) {
    m_frame->setSpacing(spacing);
    m_body->setSpacing(spacing);
}

QPushButton* Dialog::addAction(const QString& text, ButtonKind kind) {
    auto* button = makeButton(text, kind, this);
    // Enter presses the action the keyboard is on ("Cancel" included), and
    // the dialog's own action while the keyboard is elsewhere (in a field).
    button->setAutoDefault(true);
    // A destructive action is never what Enter presses unasked.
    if (kind == ButtonKind::Primary)
        button->setDefault(true);
    m_destructive = m_destructive || kind == ButtonKind::Destructive;
    if (m_shape == Shape::Form) {
        m_actions->addWidget(button);
        return button;
    }
    m_actions->addWidget(button, 1);
    // As wide as it may be, as tall as the content needs at that width.
    const int height =
        hasHeightForWidth() ? heightForWidth(kConfirmationWidth) : sizeHint().height();
    resize(kConfirmationWidth, qMin(height, kConfirmationHeight));
    return button;
}

QPushButton* Dialog::cancelAction() const {
    for (int i = 0; i < m_actions->count(); ++i)
        if (auto* button = qobject_cast<QPushButton*>(m_actions->itemAt(i)->widget()))
            return button;
    return nullptr;
}

void Dialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        if (QPushButton* cancel = cancelAction()) {
            cancel->click();
            return;
        }
    }
    QDialog::keyPressEvent(e);
}

void Dialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A confirmation that can destroy something starts on its first action
    // ("Cancel"), which is also what Enter presses until the keyboard moves.
    if (m_shape != Shape::Confirmation || !m_destructive)
        return;
    if (QPushButton* cancel = cancelAction()) {
        cancel->setDefault(true);
        cancel->setFocus(Qt::OtherFocusReason);
    }
}

void Dialog::closeEvent(QCloseEvent* e) {
    // The window's own close button counts as the first action too, so that
    // a running authorisation is stopped whichever way the dialog goes.
    if (e->spontaneous()) {
        if (QPushButton* cancel = cancelAction()) {
            e->ignore();
            cancel->click();
            return;
        }
    }
    QDialog::closeEvent(e);
}
