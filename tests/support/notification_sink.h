#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// A notification server on the test's session bus, in the desktop's place. It
// owns org.freedesktop.Notifications through a connection of its own, so a
// call from the program travels through the bus as it would to a real server,
// and it records every Notify it receives.
class NotificationSink : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Received {
        QString appName;
        QString summary;
        QString body;
        QVariant urgency; // as it arrived: a byte (uchar) from a well-behaved client
        QString desktopEntry;
    };

    // Fails the test when another owner holds the name already.
    NotificationSink();
    ~NotificationSink() override;

    bool registered() const { return m_registered; }
    const QList<Received>& received() const { return m_received; }
    // Runs the event loop until count notifications have arrived, or ms passed.
    bool waitFor(int count, int ms);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QString m_connection;
    bool m_registered = false;
    uint m_lastId = 0;
    QList<Received> m_received;
};
