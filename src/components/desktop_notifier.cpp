/*
 * Hands a title and a body to the desktop, over the session bus on Unix other than macOS and
 * through a tray icon elsewhere. The preprocessor compiles just one of the two and names it
 * PlatformNotifier, which desktopNotifier() falls back on when no notifier is registered.
 */
#include "components/desktop_notifier.h"

#include "statekit/service_locator.h"
#include "system/desktop_notice.h"
#include "utils/logger.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

void FreedesktopNotifier::notify(const QString& title, const QString& body, bool urgent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;

    const QDBusMessage call = freedesktopNotifyCall(title, body, urgent);
    // The watcher has no parent, so the deleteLater() in its own handler is what frees it, after a
    // reply and after an error alike.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [](QDBusPendingCallWatcher* w) {
                         if (w->isError())
                             KsLogger::instance().logInfo(
                                 QStringLiteral("notification not shown: ") + w->error().name());
                         w->deleteLater();
                     });
}

namespace {
using PlatformNotifier = FreedesktopNotifier;
}

#else

#include <QApplication>
#include <QSystemTrayIcon>

// Defined here, where QSystemTrayIcon is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
TrayNotifier::TrayNotifier() = default;
TrayNotifier::~TrayNotifier() = default;

void TrayNotifier::notify(const QString& title, const QString& body, bool urgent) {
    if (!QSystemTrayIcon::supportsMessages())
        return;
    if (!m_tray) {
        m_tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
        // Messages go out only through a visible icon.
        m_tray->show();
    }
    m_tray->showMessage(title, body,
                        urgent ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

namespace {
using PlatformNotifier = TrayNotifier;
}

#endif

std::shared_ptr<DesktopNotifier> desktopNotifier() {
    // Asked on every call, so a notifier registered later still takes over from the shared
    // platform one.
    if (ServiceLocator::has<DesktopNotifier>())
        return ServiceLocator::find<DesktopNotifier>();
    static const std::shared_ptr<DesktopNotifier> own = std::make_shared<PlatformNotifier>();
    return own;
}
