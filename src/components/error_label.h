#pragma once

#include <QLabel>

// A word-wrapped label that keeps every line: it asks its layout for the
// height its text needs at the width it got, so that a squeezed form grows or
// scrolls instead of cutting the last line.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void fitHeight();
};

// Why something did not go through, in red under the controls it concerns.
// Selectable, so that a tool's words can be copied; hidden while it has
// nothing to say; said at once to a screen reader when it appears.
class ErrorLabel : public WrappingLabel {
    Q_OBJECT
public:
    explicit ErrorLabel(QWidget* parent = nullptr);
    // Shows text, or hides the label for "".
    void say(const QString& text);
    // What it says now, "" while hidden.
    QString shown() const { return isHidden() ? QString() : text(); }
};
