#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

// A stack of pages inside one body of the window, each under a header with
// its title, the back button (from the second page on) and the page's own
// commands at the right. Back: the button, Alt+Left, or the Back key.
class PageStack : public QWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);

    // The bottom page, which stays for the stack's whole life.
    void setRoot(QWidget* page, const QString& title, const QList<QWidget*>& actions = {});
    // Puts page on top; the stack owns it from now on.
    void push(QWidget* page, const QString& title, const QList<QWidget*>& actions = {});
    // Removes the top page (never the root) and shows the one below.
    void pop();

    QWidget* current() const;
    int depth() const;
    QString title() const;
    QToolButton* backButton() const;

    // Asks the page on top to read again what it shows (the window's Refresh
    // calls this on the page it shows, which may be a stack).
    void refresh();

    // The stack a widget is shown in, or null.
    static PageStack* of(const QWidget* widget);

private:
    QWidget* frameFor(QWidget* page, const QString& title, const QList<QWidget*>& actions,
                      bool back);

    QStackedWidget* m_frames;
    QList<QWidget*> m_pages;
    // Per pushed page, the control that had the keyboard before it came.
    QList<QPointer<QWidget>> m_focusBefore;
};
