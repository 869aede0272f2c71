#include "components/error_label.h"
#include "components/theme.h"

#include <QAccessible>
#include <QEvent>

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

void WrappingLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    fitHeight();
}

void WrappingLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        fitHeight();
}

void WrappingLabel::fitHeight() {
    // Only ever from the width given: no loop, as the height does not change it.
    const int needed = heightForWidth(width());
    if (needed > 0 && needed != minimumHeight())
        setMinimumHeight(needed);
}

ErrorLabel::ErrorLabel(QWidget* parent) : WrappingLabel(QString(), parent) {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Theme::errorText());
    setPalette(pal);
    hide();
}

void ErrorLabel::say(const QString& text) {
    setText(text);
    // A longer text at the same width needs its height now, not at the next resize.
    if (!text.isEmpty() && isVisible())
        setMinimumHeight(heightForWidth(width()));
    setAccessibleName(text);
    setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}
