/*
 * Makes page titles and gives labels their look, 20-pixel demi-bold plain text.
 */
#include "components/page_header.h"

#include <QLabel>

void stylePageHeader(QLabel* label) {
    QFont font = label->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    // A copy: after a later setText() the label needs styling again.
    label->setAccessibleName(label->text());
}

QLabel* makePageHeader(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setObjectName(QStringLiteral("pageHeader"));
    stylePageHeader(label);
    return label;
}
