/*
 * Paints a single icon-font glyph into a transparent pixmap and, for labels, wraps such a pixmap
 * in a widget that ignores the mouse.
 */
#include "components/glyph_pixmap.h"

#include <QLabel>

#include "components/image_utils.h"

#include <QGuiApplication>
#include <QPainter>

QPixmap glyphPixmap(char32_t materialCodePoint, int pixelSize, const QColor& color, QSize box) {
    // Drawn at the screen's density so that it stays as sharp as text would.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // Device pixels here, logical units once the ratio is set: at ratio 2 a box of 24 gives 48
    // pixels, yet the text is still centred in a rectangle of 24.
    QPixmap pm(box * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(ImageUtils::iconFont(pixelSize));
    p.setPen(color);
    p.drawText(QRect(QPoint(0, 0), box), Qt::AlignCenter, QString::fromUcs4(&materialCodePoint, 1));
    return pm;
}

QLabel* glyphLabel(char32_t materialCodePoint, int pixelSize, const QColor& color,
                   QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(
        glyphPixmap(materialCodePoint, pixelSize, color, QSize(pixelSize + 4, pixelSize + 4)));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}
