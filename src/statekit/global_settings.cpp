/*
 * Puts the configuration directory under HOME; an unset HOME gives /.config/Kestrune.
 */
#include "statekit/global_settings.h"

#include <QtGlobal>

GlobalSettings::GlobalSettings()
    : configDirectory(qEnvironmentVariable("HOME") + QStringLiteral("/.config/Kestrune")) {}
