/*
 * Turns an arc with a timer that runs only while the ring is shown; each tick advances the angle
 * and asks for a repaint.
 */
#include "components/busy_ring.h"

#include <QPainter>

BusyRing::BusyRing(QWidget* parent, QColor color, qreal strokeWidth)
    : QWidget(parent), m_color(color), m_stroke(strokeWidth) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only drawn; this is what it means to someone who cannot see it turn.
    setAccessibleName(QStringLiteral("Loading"));
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Sixty steps of 6 degrees make one turn, about 0.96 s at 16 ms a step.
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void BusyRing::showEvent(QShowEvent*) {
    m_timer.start();
}
void BusyRing::hideEvent(QHideEvent*) {
    m_timer.stop();
}

void BusyRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height()) - m_stroke - 2;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    QPen pen(m_color, m_stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Qt counts sixteenths of a degree counter-clockwise, so the minus makes it turn clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}
