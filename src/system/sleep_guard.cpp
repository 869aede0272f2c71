#include "system/sleep_guard.h"

#include <QtGlobal>

#if defined(Q_OS_MACOS)
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#elif defined(Q_OS_UNIX)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QString mayYetSleep(const QString& why) {
    return QStringLiteral("The machine may sleep during this run: %1").arg(why);
}

class NoGuard final : public SleepGuard {
public:
    explicit NoGuard(QString problem) : m_problem(std::move(problem)) {}
    bool held() const override { return false; }
    QString problem() const override { return m_problem; }

private:
    QString m_problem;
};

#if defined(Q_OS_MACOS)

// An IOKit assertion that keeps the system from idle sleep; released with
// the guard.
class PowerAssertion final : public SleepGuard {
public:
    explicit PowerAssertion(IOPMAssertionID id) : m_id(id) {}
    ~PowerAssertion() override { IOPMAssertionRelease(m_id); }
    bool held() const override { return true; }
    QString problem() const override { return {}; }

private:
    IOPMAssertionID m_id;
};

std::unique_ptr<SleepGuard> acquireGuard(const QString& who, const QString& why) {
    // The name is what `pmset -g assertions` shows.
    CFStringRef name = QStringLiteral("%1: %2").arg(who, why).toCFString();
    IOPMAssertionID id = kIOPMNullAssertionID;
    const IOReturn result = IOPMAssertionCreateWithName(
        kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, name, &id);
    CFRelease(name);
    if (result != kIOReturnSuccess)
        return std::make_unique<NoGuard>(
            mayYetSleep(QStringLiteral("the system refused the power assertion (IOKit error 0x%1).")
                            .arg(quint32(result), 8, 16, QLatin1Char('0'))));
    return std::make_unique<PowerAssertion>(id);
}

#elif defined(Q_OS_UNIX)

// A logind inhibitor: logind keeps the machine awake while any copy of the
// descriptor it handed out stays open, so the guard holds one and closes it
// when it dies.
class LogindInhibitor final : public SleepGuard {
public:
    explicit LogindInhibitor(int fd) : m_fd(fd) {}
    ~LogindInhibitor() override { ::close(m_fd); }
    bool held() const override { return true; }
    QString problem() const override { return {}; }

private:
    int m_fd;
};

// A blocking call needs an answer soon: a run must not wait for the bus.
constexpr int kCallTimeoutMs = 2000;

// logind lives on the system bus; tests, where no logind can run, put one of
// their own on the session bus and say so here.
QDBusConnection logindBus() {
    if (qEnvironmentVariable("KESTRUNE_LOGIND_BUS") == QLatin1String("session"))
        return QDBusConnection::sessionBus();
    return QDBusConnection::systemBus();
}

std::unique_ptr<SleepGuard> acquireGuard(const QString& who, const QString& why) {
    QDBusConnection bus = logindBus();
    if (!bus.isConnected()) {
        const QString error = bus.lastError().message();
        return std::make_unique<NoGuard>(mayYetSleep(
            error.isEmpty()
                ? QStringLiteral("there is no system bus to ask logind on.")
                : QStringLiteral("there is no system bus to ask logind on (%1).").arg(error)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // "block" rather than "delay": a delay lock lasts only a few seconds once
    // the system wants to sleep, and a backup can take hours.
    call << QStringLiteral("sleep") << who << why << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString error =
            reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return std::make_unique<NoGuard>(
            mayYetSleep(QStringLiteral("logind did not grant a sleep inhibitor (%1).")
                            .arg(error.isEmpty() ? QStringLiteral("no answer") : error)));
    }
    const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
    if (!fd.isValid())
        return std::make_unique<NoGuard>(
            mayYetSleep(QStringLiteral("logind's answer held no inhibitor.")));
    // Our own copy, closed on exec: a tool we start must not keep the
    // machine awake after the run.
    const int own = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return std::make_unique<NoGuard>(
            mayYetSleep(QStringLiteral("the inhibitor could not be kept (%1).")
                            .arg(QString::fromLocal8Bit(strerror(errno)))));
    return std::make_unique<LogindInhibitor>(own);
}

#else

std::unique_ptr<SleepGuard> acquireGuard(const QString&, const QString&) {
    return std::make_unique<NoGuard>(
        mayYetSleep(QStringLiteral("this system offers no way to keep it awake.")));
}

#endif

} // namespace

std::unique_ptr<SleepGuard> SleepGuard::acquire(const QString& who, const QString& why) {
    return acquireGuard(who, why);
}
