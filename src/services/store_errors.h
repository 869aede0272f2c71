#pragma once

#include "state/global_state.h"

#include <QObject>
#include <QString>

// Catches what the controller says while one of its synchronous writes runs,
// so that a refused write can hand the store's own words back as a failure.
// The controller still tells the user through storeFailed as before.
class StoreErrors {
public:
    explicit StoreErrors(GlobalStateController* controller)
        : m_connection(QObject::connect(controller, &GlobalStateController::storeFailed,
                                        [this](const QString& message) { m_last = message; })) {}
    ~StoreErrors() { QObject::disconnect(m_connection); }
    StoreErrors(const StoreErrors&) = delete;
    StoreErrors& operator=(const StoreErrors&) = delete;

    // The last refusal, or a plain one when the controller gave no words.
    QString last() const {
        return m_last.isEmpty() ? QStringLiteral("Kestrune could not record the change.") : m_last;
    }

private:
    QMetaObject::Connection m_connection;
    QString m_last;
};
