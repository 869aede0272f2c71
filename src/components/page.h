#pragma once

#include <QWidget>

class MessageBar;

// What every page is to the window around it: its title, a way to read again
// what it shows (the window's Refresh, F5), where the keyboard goes when the
// page opens, and its message bar, where what happened is said. The window
// and the page stack ask these of the page in sight.
class Page : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The page's own title ("photos:2020", the repository's name); "" when
    // its header says what the page is.
    virtual QString title() const { return {}; }
    // Reads again what the page shows; nothing for a page that reads nothing.
    virtual void refresh() {}
    // Gives the keyboard to the page, as it opens from the keyboard.
    virtual void takeKeyboard() { setFocus(); }
    // The bar that says what happened on this page; null for a page without one.
    virtual MessageBar* messageBar() const { return nullptr; }
};
