#pragma once

class QLabel;
class QString;
class QWidget;

// The title at the top of a page: one size and weight on every page, so that
// the pages read as one program's.
QLabel* makePageHeader(const QString& title, QWidget* parent = nullptr);
// Gives an existing label the header's look.
void stylePageHeader(QLabel* label);
