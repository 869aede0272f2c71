#pragma once

#include "model/cloud_repository.h"
#include "model/repository_health.h"
#include "services/task_service.h"

#include <QString>

#include <memory>
#include <optional>

class MessageBar;
class QDialog;
class QWidget;

// The last check of a repository in words, for its page and its row in the
// list: "Checked 3 days ago: no errors", "Checked yesterday: 2 errors
// found", "Last check 5 minutes ago could not run", "Never checked".
QString lastCheckText(const std::optional<CheckRecord>& check, int64_t nowMs);

// "Check": whether to read back part of the data too, and how much. "Check"
// starts the check as a task; bar says it started (with Show in Tasks), or
// why it could not. The dialog may outlive parent.
QDialog* openCheckDialog(QWidget* parent, std::shared_ptr<TaskService> tasks,
                         const Repository& repository, MessageBar* bar);
