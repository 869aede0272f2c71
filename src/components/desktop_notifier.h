#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// What the program asks of the desktop's notification centre.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // title: short ("Transfer failed"); body: plain text; urgent: a failure.
    // Returns at once; never blocks, never fails loudly when no service runs.
    virtual void notify(const QString& title, const QString& body, bool urgent) = 0;
};

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// org.freedesktop.Notifications on the session bus, called without waiting
// for the answer: a busy or missing server must never stall the window.
class FreedesktopNotifier final : public DesktopNotifier {
public:
    void notify(const QString& title, const QString& body, bool urgent) override;
};
#else
class QSystemTrayIcon;

// The system's notification centre through a tray icon, made on first use.
class TrayNotifier final : public DesktopNotifier {
public:
    TrayNotifier();
    ~TrayNotifier() override;
    void notify(const QString& title, const QString& body, bool urgent) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
#endif

// The notifier registered with the service locator, else the platform's own.
std::shared_ptr<DesktopNotifier> desktopNotifier();
