#pragma once

#include "statekit/observable.h"

#include <QString>

// App-wide settings holder. The configuration directory is where the log
// lives; it is derived from HOME once and never changes.
class GlobalSettings {
public:
    GlobalSettings();
    Observable<QString> configDirectory;
};
