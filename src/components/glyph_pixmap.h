#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>

class QLabel;
class QWidget;

// An icon-font glyph drawn into a picture, centred in box. A label showing
// this picture instead of the glyph as text has no text for a screen reader
// to spell out as a private-use character: decorative glyphs stay silent,
// and the control around them carries the words.
QPixmap glyphPixmap(char32_t materialCodePoint, int pixelSize, const QColor& color, QSize box);

// A decorative label showing the glyph in a box 4 larger than its size; it
// lets clicks through to the control it sits on.
QLabel* glyphLabel(char32_t materialCodePoint, int pixelSize, const QColor& color, QWidget* parent);
