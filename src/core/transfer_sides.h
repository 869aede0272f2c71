#pragma once

#include "model/cloud_task.h"
#include "statekit/result.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// What a move or sync would start from, looked at before it runs: an
// unplugged drive leaves an empty folder where it was mounted, and a sync
// from it empties the target.
struct TransferSides {
    enum class Source { HasFiles, Empty, Missing, Unreadable };
    Source source = Source::HasFiles;
    // Looked at only when the source has no files: the destination holds
    // files the transfer would take (or could not be listed, which counts
    // as holding them).
    bool targetHasFiles = false;
    // rclone's words when the source could not be listed.
    QString error;

    // The transfer would leave the target emptied (a sync) or do nothing
    // at all (a move) from a source that is not there.
    bool sourceGoneWhileTargetFull() const {
        return (source == Source::Empty || source == Source::Missing) && targetHasFiles;
    }
    // In words, for a run that was held back: "its source holds no files,
    // while its target does". "" when nothing is wrong.
    QString problem(const CloudTask& task) const;
};

// Lists the source, and the destination when the source has no files, with
// the task's filter rules, stopping at the first file either holds.
void checkTransferSides(const CloudTask& task, QObject* context,
                        std::function<void(const TransferSides&)> done);

// The filter arguments every run of task takes: the keep-aside folder left
// out (when it keeps files aside), then its rules in order, closed by "- **"
// when a rule says what to include.
QStringList filterArguments(const CloudTask& task);

// Where a task's deleted and overwritten files go: the kKeepAsideFolder at
// the top of the folder it writes to.
QString keepAsideRoot(const CloudTask& task);
// One run's folder there, named after the time it starts.
QString keepAsideFolder(const CloudTask& task, const QDateTime& at);

// How many files folder holds (0 when it is not there).
void countFiles(const QString& folder, QObject* context,
                std::function<void(const Result<qint64>&)> done);

// Removes the dated folders under root older than keepDays days before now,
// and only those: a folder whose name is not a run's time stays. done gets
// how many were removed, or why one could not be.
void purgeKeptAside(const QString& root, int keepDays, const QDateTime& now, QObject* context,
                    std::function<void(const Result<int>&)> done);
