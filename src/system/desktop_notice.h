#pragma once

#include <QString>

// A desktop notification from a process without a window (QtCore only):
// org.freedesktop.Notifications on the session bus on Linux, the
// notification centre through osascript on macOS (the texts passed as
// arguments, never as script). Waits at most a moment; a missing service is
// no error. Returns "" or why it could not be shown (for the log).
QString sendDesktopNotice(const QString& title, const QString& body, bool urgent);
