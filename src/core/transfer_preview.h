#pragma once

#include "core/line_splitter.h"
#include "core/process.h"
#include "model/cloud_task.h"
#include "statekit/result.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

// One thing a transfer would do, as rclone reports it in a --dry-run.
struct PreviewEntry {
    enum class Action { Copy, Move, Delete, Other };

    Action action = Action::Other;
    // Relative to the transfer's source (copy, move) or to its target (a
    // sync's deletions); "" for the whole folder at once.
    QString path;
    qint64 size = -1; // bytes; -1 when rclone did not say (folders)
    bool folder = false;
    // rclone's own words for an Other ("update modification time").
    QString what;

    bool operator==(const PreviewEntry&) const = default;
};

// Reads the JSON log of a `--dry-run` transfer (rclone's standard error)
// into preview entries, one complete line at a time. rclone reports each
// skipped step as a notice:
//   {"level":"notice","msg":"Skipped copy as --dry-run is set (size 5)",
//    "skipped":"copy","size":5,"object":"a.txt","objectType":"*local.Object",...}
// Folder creations and folder time stamps are left out: they follow from the
// files, and with --metadata rclone does not report the creations at all.
// Statistics lines are left out too. Errors are kept for failureText().
class DryRunReader {
public:
    void piece(const QString& chunk);
    // Handles a last line that ended without a newline.
    void finish();
    // The entries read since the last call.
    QList<PreviewEntry> takeEntries();
    // What a person should read about a failed run: rclone's error lines
    // (without its retry notes), else its closing "Failed to ..." notice,
    // else its plain-text lines; "" when it reported none of these.
    QString failureText() const;

private:
    void handle(const QString& line);

    LineBuffer m_lines;
    QList<PreviewEntry> m_entries;
    QStringList m_errors;
    bool m_moreErrors = false;
    QString m_failedNotice;
    QString m_plain;
};

// The arguments of the transfer task runs, with --dry-run: the same verb,
// source, target, flags and filter rules, so the preview lists what the
// transfer would do.
QStringList previewArguments(const CloudTask& task);

// Runs the preview of task. onEntries gets the entries in batches as rclone
// reports them (one batch per piece of its output); done runs once when
// rclone has exited or could not start, with the run and how it went (its
// error text when it failed). Stop it with the returned run's terminate(), or by
// destroying context: the child ends with it and no callback runs any more.
QPointer<ToolRun>
previewTransfer(const CloudTask& task, QObject* context,
                std::function<void(QList<PreviewEntry>)> onEntries,
                std::function<void(const ProcessResult& run, const Result<void>& previewed)> done);
