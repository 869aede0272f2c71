#pragma once

#include <QLabel>

// Why something did not go through, in red under the controls it concerns.
// Selectable, so that a tool's words can be copied; hidden while it has
// nothing to say; said at once to a screen reader when it appears.
class ErrorLabel : public QLabel {
    Q_OBJECT
public:
    explicit ErrorLabel(QWidget* parent = nullptr);
    // Shows text, or hides the label for "".
    void say(const QString& text);
    // What it says now, "" while hidden.
    QString shown() const { return isHidden() ? QString() : text(); }
};
