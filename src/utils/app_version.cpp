/*
 * Turns the KESTRUNE_VERSION literal, fixed at compile time, into a QString.
 */
#include "utils/app_version.h"

#include "utils/app_version_generated.h"

QString appVersion() {
    return QStringLiteral(KESTRUNE_VERSION);
}
