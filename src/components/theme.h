#pragma once

#include <QColor>
#include <QMap>
#include <QString>

class QApplication;
class QStyleOptionViewItem;
class QWidget;

// The program's one accent colour.
inline constexpr QRgb kAccentRgba = 0xFFEE9C2B;
QColor accentColor();

// A light theme: white page background, the accent for highlights.
void applyLightTheme(QApplication& app);
// A push button filled with the accent colour (the confirming action).
QString accentButtonStyle();

// Whether a row of an item view draws the keyboard's focus ring: it is the
// view's current row, the view has the keyboard, and the keyboard has been
// used in the window (Tab, or keys in a view passed to showFocusOnKeys); a
// click alone already shows where it went.
bool showsKeyboardFocus(const QStyleOptionViewItem& option);
// Keys pressed in w count as keyboard use for the focus ring: moving through
// a list with the arrow keys shows where the keyboard is, as Tab does.
void showFocusOnKeys(QWidget* w);
