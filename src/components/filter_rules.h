#pragma once

#include <QString>
#include <QStringList>

// The filter rules a transfer runs with, in the words every screen of it
// uses (the confirmation, the preview, the card): "Filter rules: + *.jpg,
// - *.tmp", or "No filter rules: every file is included".
QString filterRulesLine(const QStringList& rules);
