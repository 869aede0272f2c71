#include "components/glyph_pixmap.h"

#include "tools/image_utils.h"

#include <QGuiApplication>
#include <QPainter>

QPixmap glyphPixmap(char32_t materialCodePoint, int pixelSize, const QColor& color, QSize box) {
    // Drawn at the screen's density so that it stays as sharp as text would.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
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
