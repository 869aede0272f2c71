#include "components/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <cmath>

QColor accentColor() {
    return QColor::fromRgba(kAccentRgba);
}

QMap<QString, QColor> accentSwatch() {
    const std::pair<const char*, double> shades[] = {
        {"darkest", 0.7}, {"darker", 0.8},  {"dark", 0.9},     {"normal", 1.0},
        {"light", 0.9},   {"lighter", 0.8}, {"lightest", 0.7},
    };
    QMap<QString, QColor> swatch;
    for (const auto& [name, opacity] : shades) {
        QColor c = accentColor();
        c.setAlpha(static_cast<int>(std::lround(255 * opacity)));
        swatch.insert(QString::fromLatin1(name), c);
    }
    return swatch;
}

void applyLightTheme(QApplication& app) {
    app.setStyle(QStringLiteral("Fusion"));
    QPalette p = app.style()->standardPalette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Highlight, accentColor());
    p.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(p);
}

QString accentButtonStyle() {
    return QStringLiteral("QPushButton { background: #EE9C2B; color: white; border: none;"
                          " border-radius: 4px; padding: 6px 18px; }"
                          "QPushButton:hover { background: #D98A1F; }");
}
