#include "system/desktop_notice.h"

QString sendDesktopNotice(const QString&, const QString&, bool) {
    return QStringLiteral("not available yet");
}
