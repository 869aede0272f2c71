/*
 * Joins a transfer's filter rules into one sentence, in the order given.
 */
#include "components/filter_rules.h"

QString filterRulesLine(const QStringList& rules) {
    if (rules.isEmpty())
        return QStringLiteral("No filter rules: every file is included");
    return QStringLiteral("Filter rules: ") + rules.join(QStringLiteral(", "));
}
