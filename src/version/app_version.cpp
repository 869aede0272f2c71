/*
 * Hands out, as a QString, the version text in the generated header.
 */
#include "version/app_version.h"

#include "version/app_version_generated.h"

QString appVersion() {
    return QStringLiteral(KESTRUNE_VERSION);
}
