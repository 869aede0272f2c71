#pragma once

#include <QColor>
#include <QMap>
#include <QString>

class QApplication;

// The program's one accent colour and its swatch of seven named shades: the
// base colour with its alpha set to 255 × opacity (nearest, halves up).
inline constexpr QRgb kAccentRgba = 0xFFEE9C2B;
QColor accentColor();
QMap<QString, QColor> accentSwatch();

// A light theme: white page background, the accent for highlights.
void applyLightTheme(QApplication& app);
// A push button filled with the accent colour (the confirming action).
QString accentButtonStyle();
