/*
 * Declares a ring whose show and hide events start and stop its own animation.
 */
#pragma once

#include "components/theme.h"
#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate circular progress ring: an arc that turns while shown.
class BusyRing : public QWidget {
    Q_OBJECT
public:
    explicit BusyRing(QWidget* parent = nullptr, QColor color = accentColor(),
                      qreal strokeWidth = 4.5);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QColor m_color;
    qreal m_stroke;
    // In degrees, 0 to 354 in steps of 6; hiding keeps it, so the arc resumes there.
    int m_angle = 0;
    QTimer m_timer;
};
