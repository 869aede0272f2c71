#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

// One provider of the add page: its picture over its name in a rounded box.
// A button, so that it is reached with Tab and pressed with Space or Enter.
class ProviderTile : public QAbstractButton {
    Q_OBJECT
public:
    ProviderTile(const QString& key, const QString& name, const QString& icon,
                 QWidget* parent = nullptr);
    QString key() const { return m_key; }
    QSize sizeHint() const override { return {115, 144}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QString m_key;
    QPixmap m_picture;
};

// Tiles at most 115 wide, 15 apart both ways, each 0.8 as wide as it is tall;
// as many columns as the width takes, and as tall as its rows. The arrow keys
// move between tiles.
class TileGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTileWidth = 115;
    static constexpr int kSpacing = 15;
    static constexpr double kRatio = 0.8;

    explicit TileGrid(QWidget* parent = nullptr);
    void addTile(ProviderTile* tile);
    const QList<ProviderTile*>& tiles() const { return m_tiles; }
    int columnsFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {kMaxTileWidth, 0}; }

    // Moves the keyboard from tile by the arrow key; false when there is no
    // tile that way.
    bool moveFocus(ProviderTile* tile, int key);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutTiles();
    QList<ProviderTile*> m_tiles;
};
