/*
 * Gives push buttons their look by kind: buttonLook() picks the theme colours, sheet() writes them
 * into a style sheet and styleButton() applies it. The focus ring hangs on a dynamic property,
 * keyboardFocus, which an event filter on each button keeps up to date. A sheet holds the colours
 * as they were when it was made, so a button takes on changed ones only when it is styled again.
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
    // Returns false on every path, so the button still handles its own focus events.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::FocusIn && e->type() != QEvent::FocusOut)
            return false;
        auto* w = static_cast<QWidget*>(watched);
        bool keyboard = false;
        if (e->type() == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            // Tab, Backtab and shortcuts count as the keyboard outright. For other reasons except
            // the mouse, such as focus set by code, the window's attribute decides, which Qt sets
            // once the user has moved focus by keyboard.
            keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                       reason == Qt::ShortcutFocusReason ||
                       (reason != Qt::MouseFocusReason &&
                        w->window()->testAttribute(Qt::WA_KeyboardFocusChange));
        }
        if (w->property("keyboardFocus").toBool() != keyboard) {
            w->setProperty("keyboardFocus", keyboard);
            // Property selectors are matched when a widget is polished; without this pair the old
            // border would stay after the property changed.
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->update();
        }
        return false;
    }
};

QString sheet(ButtonKind kind) {
    const ButtonLook look = buttonLook(kind);
    const auto css = [](const QColor& c) { return Theme::css(c); };
    // Appended after the other rules on purpose: its selector is as specific as :hover and
    // :disabled, so only its later place lets the ring's border win over theirs.
    const QString ring =
        QStringLiteral("QPushButton[keyboardFocus=\"true\"] { border: 2px solid %1; }")
            .arg(css(Theme::focusRing()));
    // With a border of 2px the least height is 20 + 2 × 6 + 2 × 2 = 36 pixels; Secondary, with
    // 1px, comes to 34.
    const QString shape =
        QStringLiteral("border-radius: 4px; padding: 6px 18px; min-height: 20px;");
    switch (kind) {
    case ButtonKind::Primary:
    case ButtonKind::Destructive:
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid %3; %4 }"
                              "QPushButton:hover { background: %5; border-color: %5; }"
                              "QPushButton:pressed { background: %6; }"
                              "QPushButton:disabled { background: %7; border-color: %7; }")
                   .arg(css(look.face), css(look.text), css(look.border), shape, css(look.hover),
                        css(look.pressed), css(look.disabledFace)) +
               ring;
    case ButtonKind::Secondary:
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; %4 }"
                              "QPushButton:hover { background: %5; }"
                              "QPushButton:pressed { background: %6; }"
                              "QPushButton:disabled { color: %7; }")
                   .arg(css(look.face), css(look.text), css(look.border), shape, css(look.hover),
                        css(look.pressed), css(look.disabledText)) +
               ring;
    case ButtonKind::Plain:
        // The border is 2px wide even while transparent, so the ring replaces it without moving
        // the text.
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 2px "
                              "solid %3; border-radius: 4px; padding: 4px 10px; "
                              "font-weight: 600; }"
                              "QPushButton:hover { background: %4; }"
                              "QPushButton:pressed { background: %5; }"
                              "QPushButton:disabled { color: %6; }")
                   .arg(css(look.face), css(look.text), css(look.border), css(look.hover),
                        css(look.pressed), css(look.disabledText)) +
               ring;
    }
    return {};
}

} // namespace

void styleButton(QAbstractButton* button, ButtonKind kind) {
    button->setStyleSheet(sheet(kind));
    button->setProperty("buttonKind", static_cast<int>(kind));
    // A button may be styled more than once; the property keeps it to one filter, which is the
    // button's child and goes with it.
    if (!button->property("keyboardFocusMarked").toBool()) {
        button->installEventFilter(new KeyboardFocusMark(button));
        button->setProperty("keyboardFocusMarked", true);
    }
}

QPushButton* makeButton(const QString& text, ButtonKind kind, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Does not follow later changes of the text: whoever changes that sets this too, as
    // CreateFolderFlyout::setCreating() does.
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    styleButton(button, kind);
    return button;
}

ButtonLook buttonLook(ButtonKind kind) {
    using namespace Theme;
    switch (kind) {
    case ButtonKind::Primary:
        // Filled by position: face, hover, pressed, disabledFace, border, text, disabledText. All
        // are QColor, so two swapped values would still compile.
        return {accentColor(), primaryHover(), primaryPressed(),    primaryDisabled(),
                accentColor(), onAccentText(), disabledButtonText()};
    case ButtonKind::Destructive:
        return {danger(), destructiveHover(), destructivePressed(), destructiveDisabled(),
                danger(), onAccentText(),     disabledButtonText()};
    case ButtonKind::Secondary:
        return {buttonFace(),   buttonHover(), buttonPressed(),     buttonFace(),
                buttonBorder(), buttonText(),  disabledButtonText()};
    case ButtonKind::Plain:
        break;
    }
    // Text only: no face and no outline until the pointer comes.
    return {Qt::transparent, shade(20),    shade(40),           Qt::transparent,
            Qt::transparent, buttonText(), disabledButtonText()};
}
