#include "app/my_app.h"

#include "app/my_home_page.h"
#include "app/quit_confirmation.h"
#include "components/overlay_alert.h"
#include "utils/console.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QCoreApplication>
#include <QVBoxLayout>

MyApp::MyApp(const Services& services, QWidget* parent, MyHomePage::Pages pages)
    : QWidget(parent), m_services(services), m_home(new MyHomePage(services, nullptr, pages)), m_host(new OverlayHost(m_home, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);
    GlobalOverlay::overlayKey() = m_host;
    setAutoFillBackground(true);
}

void MyApp::closeEvent(QCloseEvent* event) {
    // Only the user's close (the window's close box, the window manager)
    // asks: QApplication::quit closes the windows too, and a quit already
    // asked for (the menu, the tray) or told (SIGTERM) must go on.
    if (m_quitting || !event->spontaneous() || !runningWork(m_services).any()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    askToQuit(this, m_services, [this] {
        m_quitting = true;
        QCoreApplication::quit();
    });
}

void MyApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        consoleLine(QStringLiteral("window shown"));
    }
}
