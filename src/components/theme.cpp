/*
 * Holds the colours the widgets paint with and sets up the application's look, along with the rule
 * for when a focus ring is drawn. That rule rests on one flag of each window,
 * WA_KeyboardFocusChange: key presses in chosen widgets set it, mouse presses clear it, and
 * showsKeyboardFocus() reads it. applyLightTheme() must have run for the mouse presses to clear
 * it.
 */
#include "components/theme.h"

#include <QApplication>
#include <QPointer>
#include <QEvent>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <cmath>

QColor accentColor() {
    return QColor::fromRgba(kAccentRgba);
}

namespace Theme {
QColor strongText() {
    return QColor(0x42, 0x42, 0x42);
}
QColor subtitleText() {
    return QColor(0x32, 0x31, 0x30);
}
QColor mutedText() {
    return QColor(0x75, 0x75, 0x75);
}
QColor hintText() {
    return QColor(0x9E, 0x9E, 0x9E);
}
QColor pathText() {
    return QColor(0xB4, 0xB3, 0xB3);
}
QColor timeText() {
    return QColor(0x6E, 0x6E, 0x6E);
}
QColor faint() {
    return QColor(0x80, 0x80, 0x80);
}
QColor errorText() {
    return QColor(0xC4, 0x2B, 0x1C);
}

QColor icon() {
    return QColor(0x5F, 0x63, 0x68);
}
QColor toolIcon() {
    return QColor(0x3C, 0x40, 0x43);
}
QColor backIcon() {
    return QColor(0x30, 0x30, 0x30);
}
QColor chipIcon() {
    return QColor(0x44, 0x44, 0x44);
}
QColor barIcon() {
    return QColor(0x40, 0x40, 0x40);
}
QColor placeholderIcon() {
    return QColor(0x8A, 0x8A, 0x8A);
}

QColor success() {
    return QColor(0x2E, 0x7D, 0x32);
}
QColor warning() {
    return QColor(0xE6, 0x51, 0x00);
}
QColor interrupted() {
    return QColor(0xB2, 0x6A, 0x00);
}
QColor confirmation() {
    return QColor(0x10, 0x7C, 0x10);
}
QColor danger() {
    return QColor(0xD3, 0x2F, 0x2F);
}
QColor deletion() {
    return QColor(0xC6, 0x28, 0x28);
}
QColor retry() {
    return QColor(0x19, 0x76, 0xD2);
}

QColor separator() {
    return QColor(0xE0, 0xE0, 0xE0);
}
QColor paneBackground() {
    return QColor(0xF7, 0xF7, 0xF7);
}
QColor listBackground() {
    return QColor(0xF3, 0xF3, 0xF3);
}
QColor progressTrack() {
    return QColor(0xEC, 0xEC, 0xEC);
}
QColor cardBorder() {
    return QColor(0xC2, 0xD2, 0xC3);
}
QColor fieldFrame() {
    return QColor(0x9E, 0x9E, 0x9E);
}
// fromRgba() keeps the alpha, which QColor's constructor for a QRgb drops; 0x8A is 138 of 255, so
// this is black at about 54 %.
QColor busyLayer() {
    return QColor::fromRgba(0x8A000000);
}
QColor messageLayer() {
    return QColor::fromRgba(0x91A6A4A4);
}
// From 0, invisible, to 255, solid; shade(12) is a wash of about 5 %.
QColor shade(int alpha) {
    return QColor(0, 0, 0, alpha);
}

QColor scheduleMark() {
    return QColor(0x21, 0x96, 0xF3);
}
QColor summaryMark() {
    return QColor(0x9C, 0x27, 0xB0);
}
QColor filesMark() {
    return QColor(0x4C, 0xAF, 0x50);
}
} // namespace Theme

namespace {
// A click says where it went: after one, the window shows no focus ring
// until the keyboard is used again (Qt would keep showing them once Tab
// had been pressed anywhere in the window).
class ClickEndsKeyboardUse : public QObject {
public:
    using QObject::QObject;
    // Sees the events of the whole application and returns false, so that the click still reaches
    // its target. The flag is tested first, which saves a repaint of the window for clicks that
    // change nothing.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
            if (auto* w = qobject_cast<QWidget*>(watched);
                w && w->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
                w->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
                w->window()->update();
            }
        }
        return false;
    }
};
} // namespace

void applyLightTheme(QApplication& app) {
    app.setStyle(QStringLiteral("Fusion"));
    // After setStyle(), so that the palette is Fusion's own.
    QPalette p = app.style()->standardPalette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Highlight, accentColor());
    p.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(p);
    static QPointer<QObject> clicks;
    // A second call adds no second filter. The application owns it, and the QPointer turns null
    // when it is destroyed.
    if (!clicks) {
        clicks = new ClickEndsKeyboardUse(&app);
        app.installEventFilter(clicks);
    }
}

bool showsKeyboardFocus(const QStyleOptionViewItem& option) {
    if (!(option.state & QStyle::State_HasFocus))
        return false;
    return (option.state & QStyle::State_KeyboardFocusChange) ||
           (option.widget && option.widget->window()->testAttribute(Qt::WA_KeyboardFocusChange));
}

namespace {
class KeyboardUseFilter : public QObject {
public:
    using QObject::QObject;
    // Filters run before the widget handles the key, so the repaint an arrow key causes already
    // finds the flag set.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress)
            if (auto* w = qobject_cast<QWidget*>(watched))
                w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
};
} // namespace

void showFocusOnKeys(QWidget* w) {
    // Owned by w, so the filter lasts as long as the widget it watches.
    w->installEventFilter(new KeyboardUseFilter(w));
}
