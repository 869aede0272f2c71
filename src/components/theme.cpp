#include "components/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <cmath>

QColor accentColor() {
    return QColor::fromRgba(kAccentRgba);
}

void applyLightTheme(QApplication& app) {
    app.setStyle(QStringLiteral("Fusion"));
    QPalette p = app.style()->standardPalette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Highlight, accentColor());
    p.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(p);
}

QString accentButtonStyle() {
    return QStringLiteral("QPushButton { background: #EE9C2B; color: white; border: none;"
                          " border-radius: 4px; padding: 6px 18px; }"
                          "QPushButton:hover { background: #D98A1F; }");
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
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress)
            if (auto* w = qobject_cast<QWidget*>(watched))
                w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
};
} // namespace

void showFocusOnKeys(QWidget* w) {
    w->installEventFilter(new KeyboardUseFilter(w));
}
