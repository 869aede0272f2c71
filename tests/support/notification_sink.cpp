/*
 * Puts a notification server on the session bus and keeps what it is sent. The constructor exports
 * the object before it claims the service name, so a caller that finds the name finds the object
 * too. Calls arrive through the event loop, so a test must run it, as waitFor() does, before the
 * record grows.
 */
#include "notification_sink.h"

#include "await.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

NotificationSink::NotificationSink() {
    // Numbers the connections, since connectToBus() hands back an existing one when its name is
    // reused.
    static int made = 0;
    m_connection = QStringLiteral("kestrune-notification-sink-%1").arg(++made);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connection);
    if (!bus.isConnected()) {
        ADD_FAILURE() << "notification sink: no session bus: "
                      << bus.lastError().message().toStdString();
        return;
    }
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) {
        ADD_FAILURE() << "notification sink: cannot export " << kPath.toStdString();
        return;
    }
    if (!bus.registerService(kService)) {
        const QString owner = bus.interface()->serviceOwner(kService).value();
        ADD_FAILURE() << kService.toStdString() << " is taken on this bus (owner "
                      << owner.toStdString() << "); run the test in scripts/test-session.sh";
        return;
    }
    m_registered = true;
}

NotificationSink::~NotificationSink() {
    {
        // This handle must go before disconnectFromBus(), or its reference would keep the
        // connection open.
        QDBusConnection bus(m_connection);
        if (m_registered)
            bus.unregisterService(kService);
        bus.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connection);
}

// count is the total since construction: after two notifications, waiting for one more takes 3.
bool NotificationSink::waitFor(int count, int ms) {
    return spinUntil([&] { return m_received.size() >= count; }, ms);
}

uint NotificationSink::Notify(const QString& appName, uint, const QString&, const QString& summary,
                              const QString& body, const QStringList&, const QVariantMap& hints,
                              int) {
    m_received.append({appName, summary, body, hints.value(QStringLiteral("urgency")),
                       hints.value(QStringLiteral("desktop-entry")).toString()});
    // Ids start at 1, as 0 is no valid id; a replacement also gets a new one.
    return ++m_lastId;
}

QStringList NotificationSink::GetCapabilities() {
    return {QStringLiteral("body"), QStringLiteral("body-markup")};
}

// QtDBus sends the return value first, then the reference parameters as further outputs.
QString NotificationSink::GetServerInformation(QString& vendor, QString& version,
                                               QString& specVersion) {
    vendor = QStringLiteral("Kestrune tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification-sink");
}
