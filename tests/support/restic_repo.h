#pragma once

#include "await.h"
#include "core/kestrune_core.h"

#include <QString>

// A new restic repository at dir; false when restic refused.
inline bool initRepository(const QString& dir, const QString& password) {
    bool ok = false;
    awaitDone(
        [&](auto done) {
            KestruneCore::backupInit(
                KestruneCore::resticEnvironment(dir, password), nullptr,
                [done](const QString&) { done(); },
                [&, done] {
                    ok = true;
                    done();
                });
        },
        120000);
    return ok;
}
