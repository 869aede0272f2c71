#pragma once

#include "statekit/result.h"
#include "store/box.h"
#include "utils/console.h"

#include <QString>

// Writes value under key, or removes key, for the lists of the controller;
// a refusal comes back as "<failure>: <the store's reason>", the words the
// user is told, and goes to the console with the key.
inline Result<void> recordIn(Box* box, const QString& key, const Json& value,
                             const QString& failure) {
    QString error;
    if (!box)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> put = box->put(key, value))
        return put;
    else
        error = put.error();
    consoleLine(QStringLiteral("Could not save %1: %2").arg(key, error));
    return Result<void>::failure(failure + QStringLiteral(": ") + error);
}

inline Result<void> eraseFrom(Box* box, const QString& key, const QString& failure) {
    QString error;
    if (!box)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> removed = box->remove(key))
        return removed;
    else
        error = removed.error();
    consoleLine(QStringLiteral("Could not delete %1: %2").arg(key, error));
    return Result<void>::failure(failure + QStringLiteral(": ") + error);
}
