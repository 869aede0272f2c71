#pragma once

#include <QWidget>

class MyHomePage;
struct Services;
class OverlayHost;

// The root view: the main page inside the overlay host that carries the busy
// indicator and messages above every page.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(const Services& services, QWidget* parent = nullptr);
    MyHomePage* homePage() const { return m_home; }

private:
    MyHomePage* m_home;
    OverlayHost* m_host;
};
