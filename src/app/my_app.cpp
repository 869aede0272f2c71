#include "app/my_app.h"

#include "app/my_home_page.h"
#include "components/overlay_alert.h"

#include <QVBoxLayout>

MyApp::MyApp(const Services& services, QWidget* parent)
    : QWidget(parent), m_home(new MyHomePage(services)), m_host(new OverlayHost(m_home, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);
    GlobalOverlay::overlayKey() = m_host;
    setAutoFillBackground(true);
}
