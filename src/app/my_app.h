#pragma once

#include "app/my_home_page.h"
#include "services/services.h"

#include <QWidget>

class OverlayHost;

// The root view: the main page inside the overlay host that carries the busy
// indicator and messages above every page.
class MyApp : public QWidget {
    Q_OBJECT
public:
    // pages: when the entries' pages are built (see MyHomePage::Pages).
    explicit MyApp(const Services& services, QWidget* parent = nullptr,
                   MyHomePage::Pages pages = MyHomePage::Pages::Now);
    MyHomePage* homePage() const { return m_home; }

protected:
    // Closing the window from its frame quits; while something runs, only
    // once the user has said so.
    void closeEvent(QCloseEvent* event) override;
    // Says on the console when the window first shows (an installed
    // package's test looks for it).
    void showEvent(QShowEvent* event) override;

private:
    Services m_services;
    bool m_quitting = false;
    bool m_shown = false;
    MyHomePage* m_home;
    OverlayHost* m_host;
};
