/*
 * Builds a style sheet for each button kind, with a focus ring for keyboard focus. makeButton
 * creates a button and passes it to styleButton, which sets the sheet and, the first time,
 * installs an event filter. The filter records focus changes in the dynamic property
 * keyboardFocus, which the ring's selector reads, so the name must match in both places.
 */
#include "components/buttons.h"

#include "components/theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPushButton>
#include <QStyle>

namespace {

// Marks a button while it holds focus that came from the keyboard, so that
// its style sheet draws the ring then and only then: a click says where it
// went already.
class KeyboardFocusMark : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::FocusIn && e->type() != QEvent::FocusOut)
            return false;
        auto* w = static_cast<QWidget*>(watched);
        bool keyboard = false;
        if (e->type() == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            // Tab, Shift+Tab and shortcuts count at once, a mouse click not at all. For other
            // reasons, such as focus set by code, the window's flag decides, which Qt sets once
            // the user moves focus by keyboard.
            keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                       reason == Qt::ShortcutFocusReason ||
                       (reason != Qt::MouseFocusReason &&
                        w->window()->testAttribute(Qt::WA_KeyboardFocusChange));
        }
        if (w->property("keyboardFocus").toBool() != keyboard) {
            w->setProperty("keyboardFocus", keyboard);
            // A changed property does not restyle the button by itself: unpolish and polish make
            // the selectors match anew. An unset property reads as false, so a first mouse click
            // skips this.
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->update();
        }
        return false;
    }
};

QString hex(const QColor& c) { return c.name(QColor::HexRgb); }

QString sheet(ButtonKind kind) {
    // Appended after the kind's own rules: the property selector and :hover weigh the same, so the
    // later rule wins and a hovered button keeps its ring.
    const QString ring = QStringLiteral(
        "QPushButton[keyboardFocus=\"true\"] { border: 2px solid #1F1F1F; }");
    const QString shape = QStringLiteral("border-radius: 4px; padding: 6px 18px; min-height: 20px;");
    switch (kind) {
    case ButtonKind::Primary:
        // The 2px border in the fill's colour reserves the ring's space, so gaining focus changes
        // a colour and not the size.
        return QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid %1; %2 }"
                              "QPushButton:hover { background: #D98A1F; border-color: #D98A1F; }"
                              "QPushButton:pressed { background: #C27A17; }"
                              "QPushButton:disabled { background: #F2C998; border-color: #F2C998; }")
                   .arg(hex(accentColor()), shape) +
               ring;
    case ButtonKind::Secondary:
        return QStringLiteral("QPushButton { background: white; color: #1F1F1F; border: 1px solid "
                              "#C8C8C8; %1 }"
                              "QPushButton:hover { background: #F3F3F3; }"
                              "QPushButton:pressed { background: #E6E6E6; }"
                              "QPushButton:disabled { color: #A0A0A0; }")
                   .arg(shape) +
               ring;
    case ButtonKind::Destructive:
        return QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid %1; %2 }"
                              "QPushButton:hover { background: #B71C1C; border-color: #B71C1C; }"
                              "QPushButton:pressed { background: #9A1818; }"
                              "QPushButton:disabled { background: #EFA3A3; border-color: #EFA3A3; }")
                   .arg(hex(Theme::danger()), shape) +
               ring;
    case ButtonKind::Plain:
        return QStringLiteral("QPushButton { background: transparent; color: #1F1F1F; border: 2px "
                              "solid transparent; border-radius: 4px; padding: 4px 10px; "
                              "font-weight: 600; }"
                              "QPushButton:hover { background: rgba(0,0,0,20); }"
                              "QPushButton:pressed { background: rgba(0,0,0,40); }"
                              "QPushButton:disabled { color: #A0A0A0; }") +
               ring;
    }
    return {};
}

} // namespace

void styleButton(QAbstractButton* button, ButtonKind kind) {
    button->setStyleSheet(sheet(kind));
    button->setProperty("buttonKind", static_cast<int>(kind));
    // A button may be styled again with another kind; the flag keeps a second filter from being
    // added. The filter is the button's child and is deleted with it.
    if (!button->property("keyboardFocusMarked").toBool()) {
        button->installEventFilter(new KeyboardFocusMark(button));
        button->setProperty("keyboardFocusMarked", true);
    }
}

QPushButton* makeButton(const QString& text, ButtonKind kind, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    styleButton(button, kind);
    return button;
}
