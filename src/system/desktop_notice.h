#pragma once

#include "statekit/result.h"

#include <QString>
#include <QtGlobal>

// A desktop notification from a process without a window (QtCore only):
// org.freedesktop.Notifications on the session bus on Linux, the
// notification centre through osascript on macOS (the texts passed as
// arguments, never as script). Waits at most a moment; a missing service is
// no error. A failure says why it could not be shown (for the log).
Result<void> sendDesktopNotice(const QString& title, const QString& body, bool urgent);

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
class QDBusMessage;
// The org.freedesktop.Notifications Notify call itself, as the window's
// notifier (without waiting) and sendDesktopNotice (waiting) both send it:
// the body escaped for servers that read markup, the urgency as a byte.
QDBusMessage freedesktopNotifyCall(const QString& title, const QString& body, bool urgent);
#endif
