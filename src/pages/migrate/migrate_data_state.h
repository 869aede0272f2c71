#pragma once

#include "statekit/observable.h"

#include <QString>
#include <QStringList>

// The migrate page's choices, one instance for the whole run (registered with
// the service locator on the page's first showing), so that they survive
// leaving the page and coming back.
class MigrateDataState {
public:
    Observable<QString> sourceRemotePath;
    Observable<QString> targetRemotePath;
    Observable<QString> sourceLocalPath;
    Observable<QString> targetLocalPath;
    const QStringList actions{QStringLiteral("copy"), QStringLiteral("move"),
                              QStringLiteral("sync")};
    Observable<QString> selectedAction{QStringLiteral("copy")};
    // Carried to every later task until the filter dialog is confirmed again.
    Observable<QStringList> filterRules;

    // Both sides empty again and the action back to "copy"; the filter rules stay.
    void clearSelect() {
        sourceRemotePath.set(QString());
        targetRemotePath.set(QString());
        sourceLocalPath.set(QString());
        targetLocalPath.set(QString());
        selectedAction.set(QStringLiteral("copy"));
    }
};
