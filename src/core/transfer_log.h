#pragma once

#include "core/line_splitter.h"
#include "model/cloud_task.h"

#include <memory>

// Reads rclone's JSON log (its standard error) one complete line at a time
// into a task: each statistics line replaces the task's statistics, and the
// last error the tool reported is kept. A line that is not JSON is the tool's
// plain-text fatal error; it is kept as the error and the lines after it are
// still read. What rclone did on the server is kept in the task's work:
// the server-side counts of each statistics line, and each folder it says it
// moved whole.
class TransferLogReader {
public:
    explicit TransferLogReader(std::shared_ptr<CloudTask> task) : m_task(std::move(task)) {}

    void piece(const QString& chunk);
    // Handles a last line that ended without a newline. A sync that stopped
    // at its delete limit says so, in words, after rclone's own last error.
    void finish();

private:
    void handle(const QString& line);

    std::shared_ptr<CloudTask> m_task;
    LineBuffer m_lines;
    // rclone stopped at the task's limit of deletions.
    bool m_deleteLimitReached = false;
};
