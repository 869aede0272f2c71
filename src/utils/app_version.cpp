#include "utils/app_version.h"

#include "app_version_generated.h"

QString appVersion() {
    return QStringLiteral(KESTRUNE_VERSION);
}
