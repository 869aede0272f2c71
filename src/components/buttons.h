#pragma once

#include <QColor>

class QAbstractButton;
class QPushButton;
class QString;
class QWidget;

// The one family of push buttons. Every page takes its buttons from here, so
// that one action looks the same wherever it stands.
enum class ButtonKind {
    Primary,     // the action a page or dialog is for: filled with the accent
    Secondary,   // a further action: outlined, on white
    Destructive, // deletes or discards: red, never the accent
    Plain,       // a quiet action inside a message or a row: text only
};

// A push button of the given kind.
QPushButton* makeButton(const QString& text, ButtonKind kind, QWidget* parent = nullptr);
// Gives an existing button the look of kind (replacing its style sheet). The
// focus ring shows only once the keyboard moved focus to the button.
void styleButton(QAbstractButton* button, ButtonKind kind);

// The colours of a button of the given kind, from the theme's roles: the
// style sheets are made of them, and a button painted on a card uses them too.
struct ButtonLook {
    QColor face, hover, pressed, disabledFace, border, text, disabledText;
};
ButtonLook buttonLook(ButtonKind kind);
