/*
 * Gives each colour role its value and sets up the application's style, palette and focus display.
 * Colours go through color(), which reads the table in light(), and css() turns them into style
 * sheet text. Focus display rests on one window attribute, WA_KeyboardFocusChange: the event
 * filters switch it on and off, and showsKeyboardFocus() reads it when an item is drawn.
 */
#include "components/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <cmath>

QColor accentColor() {
    return Theme::color(Theme::Role::Accent);
}

namespace Theme {
namespace {
// The light palette. A switch without a default: the compiler names a role
// that has no colour here.
QRgb light(Role role) {
    // Values are written as 0xAARRGGBB, with the opacity in front. A colour entered without its FF
    // would be fully transparent.
    switch (role) {
    case Role::PrimaryText:
        return 0xFF000000;
    case Role::StrongText:
        return 0xFF424242;
    case Role::SubtitleText:
        return 0xFF323130;
    case Role::MutedText:
        return 0xFF757575;
    case Role::HintText:
        return 0xFF9E9E9E;
    case Role::PathText:
        return 0xFFB4B3B3;
    case Role::TimeText:
        return 0xFF6E6E6E;
    case Role::Faint:
        return 0xFF808080;
    case Role::ErrorText:
        return 0xFFC42B1C;
    case Role::OnAccentText:
        return 0xFFFFFFFF;

    case Role::Icon:
        return 0xFF5F6368;
    case Role::ToolIcon:
        return 0xFF3C4043;
    case Role::BackIcon:
        return 0xFF303030;
    case Role::ChipIcon:
        return 0xFF444444;
    case Role::BarIcon:
        return 0xFF404040;
    case Role::PlaceholderIcon:
        return 0xFF8A8A8A;
    case Role::CardDeleteIcon:
        return 0xFFC42B1C;

    case Role::Accent:
        // Taken from the shared constant, so the accent has one source. It needs its alpha byte
        // like the others.
        return kAccentRgba;
    case Role::Success:
        return 0xFF2E7D32;
    case Role::Warning:
        return 0xFFE65100;
    case Role::Interrupted:
        return 0xFFB26A00;
    case Role::Confirmation:
        return 0xFF107C10;
    case Role::Danger:
        return 0xFFD32F2F;
    case Role::Deletion:
        return 0xFFC62828;
    case Role::Retry:
        return 0xFF1976D2;

    case Role::ButtonFace:
        return 0xFFFFFFFF;
    case Role::ButtonText:
        return 0xFF1F1F1F;
    case Role::ButtonBorder:
        return 0xFFC8C8C8;
    case Role::ButtonHover:
        return 0xFFF3F3F3;
    case Role::ButtonPressed:
        return 0xFFE6E6E6;
    case Role::DisabledButtonText:
        return 0xFFA0A0A0;
    case Role::PrimaryHover:
        return 0xFFD98A1F;
    case Role::PrimaryPressed:
        return 0xFFC27A17;
    case Role::PrimaryDisabled:
        return 0xFFF2C998;
    case Role::DestructiveHover:
        return 0xFFB71C1C;
    case Role::DestructivePressed:
        return 0xFF9A1818;
    case Role::DestructiveDisabled:
        return 0xFFEFA3A3;
    case Role::FocusRing:
        return 0xFF1F1F1F;

    case Role::PageBackground:
        return 0xFFFFFFFF;
    case Role::CardBackground:
        return 0xFFFFFFFF;
    case Role::Separator:
        return 0xFFE0E0E0;
    case Role::PaneBackground:
        return 0xFFF7F7F7;
    case Role::ListBackground:
        return 0xFFF3F3F3;
    case Role::ActionBarBackground:
        return 0xFFF0F0F0;
    case Role::ProgressTrack:
        return 0xFFECECEC;
    case Role::CardBorder:
        return 0xFFC2D2C3;
    case Role::LocationBoxBorder:
        return 0xFFD6D6D6;
    case Role::FieldFrame:
        return 0xFF9E9E9E;
    case Role::ChipBackground:
        return 0xFFEEEEEE;
    case Role::RuleChipBackground:
        return 0xFFEFEFEF;
    case Role::TrayBadgeBackground:
        return 0xFFFFFFFF;
    // Half see-through: 8A is 138 of 255, so what lies below shows through the black.
    case Role::BusyLayer:
        return 0x8A000000;
    case Role::MessageLayer:
        return 0x91A6A4A4;
    case Role::OverlayMessageBackground:
        return 0xDD000000;
    case Role::OverlayMessageText:
        return 0xFFFFFFFF;

    case Role::SuccessBarBackground:
        return 0xFFDFF6DD;
    case Role::SuccessBarBorder:
        return 0xFFA8D8A5;
    case Role::WarningBarBackground:
        return 0xFFFFF4CE;
    case Role::WarningBarBorder:
        return 0xFFF0D68A;
    case Role::ErrorBarBackground:
        return 0xFFFDE7E9;
    case Role::ErrorBarBorder:
        return 0xFFF1B3B8;
    case Role::HeldBarBackground:
        return 0xFFFFF4E0;
    case Role::HeldBarBorder:
        return 0xFFF0C98A;

    case Role::ScheduleMark:
        return 0xFF2196F3;
    case Role::SummaryMark:
        return 0xFF9C27B0;
    case Role::FilesMark:
        return 0xFF4CAF50;

    // Not a colour but the end of the list. It is named here so that the switch covers the whole
    // enum without a default.
    case Role::Count:
        break;
    }
    // Reached by Count and by numbers outside the enum; color() turns it into an invalid QColor.
    return 0;
}
} // namespace

QColor color(Role role) {
    // No role is see-through black: 0 is a role the table lacks, an invalid
    // colour that a check finds.
    const QRgb rgba = light(role);
    return rgba ? QColor::fromRgba(rgba) : QColor();
}

// Opaque colours become six hex digits, so ErrorText gives #c42b1c. Others keep their alpha, so
// BusyLayer gives rgba(0, 0, 0, 138). Alpha runs from 0 to 255 here, as Qt's style sheets read it,
// not from 0 to 1 as on the web.
QString css(const QColor& c) {
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// Black at the given opacity, 0 to 255; a value outside that range makes the QColor invalid.
QColor shade(int alpha) {
    return QColor(0, 0, 0, alpha);
}
} // namespace Theme

namespace {
// A click says where it went: after one, the window shows no focus ring
// until the keyboard is used again (Qt would keep showing them once Tab
// had been pressed anywhere in the window). A key pressed in a list or tree
// is keyboard use too: the arrows move its current row, and every list and
// tree then shows where the keyboard is.
class ClickEndsKeyboardUse : public QObject {
public:
    using QObject::QObject;
    // Installed on the application, so it sees the events of all objects in the main thread, and
    // the casts pick out widgets and item views. Testing the attribute first avoids a repaint on
    // each click or key.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
            if (auto* w = qobject_cast<QWidget*>(watched);
                w && w->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
                w->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
                // The ring may be on a widget other than the one clicked, so the whole window is
                // redrawn.
                w->window()->update();
            }
        } else if (e->type() == QEvent::KeyPress) {
            if (auto* view = qobject_cast<QAbstractItemView*>(watched);
                view && !view->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
                view->window()->setAttribute(Qt::WA_KeyboardFocusChange);
                view->viewport()->update();
            }
        }
        // Watches without taking: the click or key still reaches its widget.
        return false;
    }
};
} // namespace

void applyLightTheme(QApplication& app) {
    // The style comes first, since the palette below starts from that style's standard one and
    // changes four colours of it.
    app.setStyle(QStringLiteral("Fusion"));
    QPalette p = app.style()->standardPalette();
    p.setColor(QPalette::Window, Theme::pageBackground());
    p.setColor(QPalette::Base, Theme::pageBackground());
    p.setColor(QPalette::Highlight, accentColor());
    p.setColor(QPalette::HighlightedText, Theme::onAccentText());
    app.setPalette(p);
    // The filter belongs to the application and is deleted with it, which sets this pointer to
    // null. A second call on the same application adds no second filter, while a new application
    // gets its own.
    static QPointer<QObject> clicks;
    if (!clicks) {
        clicks = new ClickEndsKeyboardUse(&app);
        app.installEventFilter(clicks);
    }
}

// For delegates that draw their own focus ring. The item must have the focus, and either the
// option's state or the window's attribute must say that the keyboard is in use. An option without
// a widget is judged by its state alone.
bool showsKeyboardFocus(const QStyleOptionViewItem& option) {
    if (!(option.state & QStyle::State_HasFocus))
        return false;
    return (option.state & QStyle::State_KeyboardFocusChange) ||
           (option.widget && option.widget->window()->testAttribute(Qt::WA_KeyboardFocusChange));
}

namespace {
// Counts a key on any widget it is installed on, where the filter above heeds keys in item views
// only. It switches the attribute on and leaves switching it off to clicks.
class KeyboardUseFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress)
            if (auto* w = qobject_cast<QWidget*>(watched))
                w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
};
} // namespace

void showFocusOnKeys(QWidget* w) {
    // The filter is a child of the widget it watches, so it lives as long as that widget and needs
    // no removal.
    w->installEventFilter(new KeyboardUseFilter(w));
}
