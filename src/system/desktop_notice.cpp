#include "system/desktop_notice.h"

#include <QtGlobal>

#if defined(Q_OS_MACOS)

#include "core/process.h"

#include <QEventLoop>

namespace {
// osascript answers at once; one that hangs must not hold up the run's end.
constexpr int kTimeLimitMs = 3000;
} // namespace

Result<void> sendDesktopNotice(const QString& title, const QString& body, bool urgent) {
    Q_UNUSED(urgent); // the notification centre has no urgency to give
    // The script is fixed; the texts reach it only as its arguments, so no
    // quote in a plan's name can become script.
    const QStringList args = {QStringLiteral("-e"),
                              QStringLiteral("on run argv"),
                              QStringLiteral("-e"),
                              QStringLiteral("display notification (item 2 of argv) with title "
                                             "(item 1 of argv)"),
                              QStringLiteral("-e"),
                              QStringLiteral("end run"),
                              title,
                              body};
    QEventLoop loop;
    ProcessResult result;
    bool ended = false;
    runToCompletion(ToolCommand(QStringLiteral("/usr/bin/osascript"), args)
                        .keepingOutput()
                        .withTimeLimit(kTimeLimitMs),
                    &loop, [&](const ProcessResult& r) {
                        result = r;
                        ended = true;
                        loop.quit();
                    });
    if (!ended)
        loop.exec();
    if (result.ok())
        return Result<void>::success();
    if (result.timedOut)
        return Result<void>::failure(
            QStringLiteral("The notification centre did not answer within %1 s.")
                .arg(kTimeLimitMs / 1000));
    return Result<void>::failure(
        QStringLiteral("The notification was not shown: %1")
            .arg(failureText(result, QStringLiteral("osascript"),
                             [](const QString& err) { return err.trimmed(); })));
}

#elif defined(Q_OS_UNIX)

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

// A process without a window has nothing else to do meanwhile, but a
// notification server that hangs must not hold up the run's end for long.
constexpr int kCallTimeoutMs = 2000;

// Servers may read the body as markup; a file named "<b>x" must show as typed.
QString markupEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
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

QDBusMessage freedesktopNotifyCall(const QString& title, const QString& body, bool urgent) {
    // Built by hand: a QDBusInterface would first introspect the server.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The urgency goes out as a byte; servers ignore or refuse an int.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.kestrune.Kestrune"));
    call << QStringLiteral("Kestrune") << uint(0) << QString() << title << markupEscaped(body)
         << QStringList() << hints << int(-1);
    return call;
}

Result<void> sendDesktopNotice(const QString& title, const QString& body, bool urgent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Result<void>::failure(
            QStringLiteral("No notification was shown: there is no session bus."));

    const QDBusMessage call = freedesktopNotifyCall(title, body, urgent);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Result<void>::success();
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return Result<void>::failure(
            QStringLiteral("No notification was shown: the desktop has no notification "
                           "service."));
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        return Result<void>::failure(
            QStringLiteral("No notification was shown: the notification service did not "
                           "answer within %1 s.")
                .arg(kCallTimeoutMs / 1000));
    return Result<void>::failure(
        QStringLiteral("No notification was shown: %1")
            .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
}

#else

Result<void> sendDesktopNotice(const QString&, const QString&, bool) {
    return Result<void>::failure(
        QStringLiteral("No notification was shown: this system has no notification service "
                       "for a program without a window."));
}

#endif
