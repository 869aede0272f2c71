/*
 * Shows desktop notifications through one of two backends chosen at compile time: a D-Bus call on
 * Unix systems other than macOS, a tray icon message elsewhere. Each branch aliases its own class
 * as PlatformNotifier, so desktopNotifier() at the end builds the right one without a further
 * condition. That function hands out the notifier registered in ServiceLocator, or else one shared
 * instance. notify() returns nothing in either backend, so a caller cannot tell that a message was
 * dropped.
 */
#include "platform/desktop_notifier.h"

#include "statekit/service_locator.h"
#include "utils/logger.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {

// Servers may read the body as markup; a file named "<b>x" must show as typed.
QString escapedBody(const QString& body) {
    QString out;
    out.reserve(body.size());
    // One pass over the input, so the ampersand that begins an inserted entity is not escaped
    // again: "a<b" gives "a&lt;b", not "a&amp;lt;b".
    for (const QChar c : body) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

void FreedesktopNotifier::notify(const QString& title, const QString& body, bool urgent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nobody to ask, and the message is dropped without a log line.
    if (!bus.isConnected())
        return;

    // A method call built by hand: a QDBusInterface would introspect the
    // server first, and that call blocks.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The urgency must go out as a byte; servers ignore or refuse an int.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kestrune"));
    // Order and types must match the Notify signature: application, replaced id, icon, summary,
    // body, actions, hints, timeout. The id 0 replaces no earlier notification, and -1 leaves the
    // expiry to the server. Only the body is escaped, since the summary is plain text.
    call << QStringLiteral("Kestrune") << uint(0) << QString() << title << escapedBody(body)
         << QStringList() << hints << int(-1);

    // The call returns at once and the reply arrives through the event loop. The watcher has no
    // parent, so the handler below must delete it on success and failure alike.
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

TrayNotifier::TrayNotifier() = default;
TrayNotifier::~TrayNotifier() = default;

void TrayNotifier::notify(const QString& title, const QString& body, bool urgent) {
    if (!QSystemTrayIcon::supportsMessages())
        return;
    // The icon is made at the first message and kept for later ones, so an application that never
    // notifies shows none.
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
    // Asked on every call, so a notifier registered later takes over from the fallback; the
    // fallback itself is built only when first needed.
    if (ServiceLocator::has<DesktopNotifier>())
        return ServiceLocator::find<DesktopNotifier>();
    static const std::shared_ptr<DesktopNotifier> own = std::make_shared<PlatformNotifier>();
    return own;
}
