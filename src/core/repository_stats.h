#pragma once

#include "model/cloud_repository.h"
#include "model/repository_health.h"
#include "statekit/result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The repository's size from `restic stats --json`: rawData is the output of
// --mode raw-data (what the repository stores), restoreSize that of --mode
// restore-size (the files its snapshots hold). compressionRatio is restic's
// own (uncompressed over stored); savingRatio() adds deduplication to it.
// nullopt, with why in error, when either does not read.
std::optional<RepositoryStats>
decodeRepositoryStats(const QString& rawData, const QString& restoreSize, QString* error = nullptr);

// Runs both stats modes side by side, without locking the repository (a
// backup that starts meanwhile is never kept waiting), and hands on the
// decoded figures stamped with the time they were computed. A failure is
// restic's words.
void computeRepositoryStats(const Repository& repository, QObject* context,
                            std::function<void(const Result<RepositoryStats>&)> done);
