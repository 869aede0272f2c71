#pragma once

#include "components/buttons.h"

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The one dialog frame: over the whole window (window-modal on the parent's
// top-level window), deleted once closed, with the title as its window title
// and its heading, the program's margins, its body, and a row of actions made
// with the button family. Escape and the window's close button press the
// first action ("Cancel"), so that however the dialog is dismissed the same
// handler runs.
//
// A Confirmation is at most 368 × 756, its actions share the row's width, and
// with a Destructive action it opens with the keyboard on its first action,
// which is then the default: Enter alone never destroys. A Form is as large
// as its content asks, its actions sit at the right, and it opens on its
// first field.
class Dialog : public QDialog {
    Q_OBJECT
public:
    enum class Shape { Confirmation, Form };
    static constexpr int kConfirmationWidth = 368;
    static constexpr int kConfirmationHeight = 756;

    Dialog(QWidget* parent, const QString& title, Shape shape = Shape::Confirmation);

    // Where the dialog's own controls go, between the heading and the actions.
    QVBoxLayout* body() const { return m_body; }
    // The heading, when it says more than the window title ("Which snapshots
    // of Photos to keep" under "Keep Snapshots").
    void setHeading(const QString& heading);
    // The space between the heading, the body's rows and the actions.
    void setSpacing(int spacing);

    // Appends an action to the row, left to right. A Primary action is the
    // dialog's default; Enter presses the action the keyboard is on.
    QPushButton* addAction(const QString& text, ButtonKind kind);
    // The action Escape and the window's close button press; null until the
    // first action is added.
    QPushButton* cancelAction() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    Shape m_shape;
    QLabel* m_heading;
    QVBoxLayout* m_frame;
    QVBoxLayout* m_body;
    QHBoxLayout* m_actions;
    bool m_destructive = false; // an action of the row destroys something
};
