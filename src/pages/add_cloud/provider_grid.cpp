/*
 * Paints the provider tiles and arranges them in a grid that reflows with its width. TileGrid
 * works out columns and tile size from the width alone, and heightForWidth(), layoutTiles() and
 * moveFocus() all use the same column count, so the reserved height, the positions and the arrow
 * keys agree. A tile offers its key presses to its parent grid first and handles them itself only
 * when the grid does not move the focus.
 */
#include "pages/add_cloud/provider_grid.h"

#include "components/theme.h"
#include "components/image_utils.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include <cmath>

ProviderTile::ProviderTile(const QString& key, const QString& name, const QString& icon,
                           QWidget* parent)
    : QAbstractButton(parent), m_key(key),
      m_picture(ImageUtils::imageWithName(QStringLiteral("clouds/") + icon, 40, 40)) {
    setText(name);
    setAccessibleName(QStringLiteral("Add ") + name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(name);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
}

void ProviderTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the one-pixel outline falls on whole pixels instead of being
    // smeared over two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, 20, 20);
    // The ink: a light wash on hover, a deeper one while pressed.
    if (isDown())
        p.fillPath(outline, Theme::shade(26));
    else if (underMouse())
        p.fillPath(outline, Theme::shade(10));
    // The ring shows only while the window is marked as navigated by keyboard, so focus gained by
    // a mouse click keeps the plain border.
    const bool focusRing = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
    p.setPen(focusRing ? QPen(accentColor(), 2) : QPen(Theme::cardBorder(), 1));
    p.drawPath(outline);

    // Picture and name spread evenly down the box, inside an inset of 10.
    const QRect inner = rect().adjusted(10, 10, -10, -10);
    const QFontMetrics fm(font());
    const QString name = fm.elidedText(text(), Qt::ElideRight, inner.width());
    const int pictureHeight = 40;
    const int textHeight = fm.height();
    // Three equal gaps: above the picture, between it and the name, and below the name. In a tile
    // 144 tall with text 16 high that is (124 - 40 - 16) / 3 = 22. A tile too short gets 0 rather
    // than a negative gap.
    const int gap = std::max(0, (inner.height() - pictureHeight - textHeight) / 3);
    const QRect pictureBox(inner.center().x() - 20, inner.top() + gap, 40, pictureHeight);
    if (!m_picture.isNull()) {
        // The size in logical pixels, as a high-density pixmap holds more physical ones.
        // QRect::center() rounds down for even sizes, hence the + 1: a 40-wide picture starts at
        // 19 - 20 + 1 = 0 within its box.
        const QSize logical = m_picture.deviceIndependentSize().toSize();
        p.drawPixmap(QRect(QPoint(pictureBox.center().x() - logical.width() / 2 + 1,
                                  pictureBox.center().y() - logical.height() / 2 + 1),
                           logical),
                     m_picture);
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(inner.left(), pictureBox.bottom() + gap, inner.width(), textHeight),
               Qt::AlignCenter, name);
}

void ProviderTile::keyPressEvent(QKeyEvent* e) {
    if (auto* grid = qobject_cast<TileGrid*>(parentWidget());
        grid && e->modifiers() == Qt::NoModifier && grid->moveFocus(this, e->key()))
        return;
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

TileGrid::TileGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The position in m_tiles decides the cell. The tile needs the grid as its parent, both for its
// coordinates and for keyPressEvent() to find the grid. updateGeometry() tells the enclosing
// layout that the height may have changed.
void TileGrid::addTile(ProviderTile* tile) {
    tile->setParent(this);
    m_tiles << tile;
    layoutTiles();
    updateGeometry();
}

int TileGrid::columnsFor(int width) const {
    // As many columns as it takes to keep each tile within its largest width.
    return std::max(1, static_cast<int>(std::ceil(static_cast<double>(width) /
                                                  (kMaxTileWidth + kSpacing))));
}

namespace {

double tileWidthFor(int width, int columns) {
    return std::max(1.0, (width - TileGrid::kSpacing * (columns - 1.0)) / columns);
}

} // namespace

int TileGrid::heightForWidth(int width) const {
    // Without this an empty grid would have 0 rows and come out at -15, one spacing below zero.
    if (m_tiles.isEmpty())
        return 0;
    const int columns = columnsFor(width);
    // Rounded up: 10 tiles in 4 columns take 3 rows. At width 500 a tile is 113.75 wide and 142.19
    // tall, so the height is 3 * 142.19 + 30, rounded up to 457.
    const int rows = static_cast<int>((m_tiles.size() + columns - 1) / columns);
    const double tileHeight = tileWidthFor(width, columns) / kRatio;
    return static_cast<int>(std::ceil(rows * tileHeight + (rows - 1) * kSpacing));
}

QSize TileGrid::sizeHint() const {
    // Six tiles of the largest width with five gaps, 765 in all.
    const int width = 6 * kMaxTileWidth + 5 * kSpacing;
    return {width, heightForWidth(width)};
}

void TileGrid::resizeEvent(QResizeEvent*) {
    layoutTiles();
}

void TileGrid::layoutTiles() {
    const int columns = columnsFor(width());
    const double tileWidth = tileWidthFor(width(), columns);
    const double tileHeight = tileWidth / kRatio;
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int row = i / columns, column = i % columns;
        // Computed in fractions from the index and rounded only at the end, so rounding errors do
        // not add up along a row.
        const QPointF topLeft(column * (tileWidth + kSpacing), row * (tileHeight + kSpacing));
        m_tiles[i]->setGeometry(QRectF(topLeft, QSizeF(tileWidth, tileHeight)).toRect());
    }
}

bool TileGrid::moveFocus(ProviderTile* tile, int key) {
    const int i = static_cast<int>(m_tiles.indexOf(tile));
    if (i < 0)
        return false;
    const int columns = columnsFor(width());
    int to = -1;
    // Works on the index, so Left from the first tile of a row goes to the last of the row above.
    // Down is refused where the last row has no tile beneath: with 10 tiles in 4 columns, from 7
    // to 11.
    switch (key) {
    case Qt::Key_Left:
        to = i - 1;
        break;
    case Qt::Key_Right:
        to = i + 1;
        break;
    case Qt::Key_Up:
        to = i - columns;
        break;
    case Qt::Key_Down:
        to = i + columns;
        break;
    default:
        return false;
    }
    if (to < 0 || to >= m_tiles.size())
        return false;
    m_tiles[to]->setFocus(Qt::TabFocusReason);
    return true;
}
