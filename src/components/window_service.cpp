/*
 * Keeps each window setting as it comes and pushes the whole kept set to the widget, so setters
 * and attach() may come in any order. With no window, or once QPointer has seen it deleted, a
 * setter only stores.
 */
#include "components/window_service.h"

void QtWindowService::setTitle(const QString& title) {
    m_title = title;
    apply();
}
void QtWindowService::setMinimumSize(QSize size) {
    m_min = size;
    apply();
}
void QtWindowService::setMaximumSize(QSize size) {
    m_max = size;
    apply();
}
void QtWindowService::setFrame(QRect frame) {
    m_frame = frame;
    apply();
}

void QtWindowService::attach(QWidget* window) {
    m_window = window;
    apply();
}

void QtWindowService::apply() {
    if (!m_window)
        return;
    // A null title leaves the window's own; an empty but non-null one replaces it.
    if (!m_title.isNull())
        m_window->setWindowTitle(m_title);
    if (m_min.isValid())
        m_window->setMinimumSize(m_min);
    m_window->setMaximumSize(m_max.width() == kUnlimited ? QWIDGETSIZE_MAX : m_max.width(),
                             m_max.height() == kUnlimited ? QWIDGETSIZE_MAX : m_max.height());
    if (m_frame.isValid()) {
        m_window->resize(m_frame.size());
        m_window->move(m_frame.topLeft());
    }
}
