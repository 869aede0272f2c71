#pragma once

#include "model/cloud_task.h"

#include <functional>
#include <memory>

class QDialog;
class QWidget;
class TaskService;

// "Move files?" / "Sync and delete?": what the transfer deletes, with
// Cancel (where the keyboard starts), Preview and the go-ahead ("Move now",
// "Sync now"). The same question for a first run and for a retry. The
// source is looked at while the question shows: when it holds no files
// while the target does (as an unplugged drive leaves it), the question
// says so and the go-ahead becomes "Move anyway" / "Sync anyway"; a go-ahead
// pressed before the answer waits for it. onPreview and onGo run after the
// dialog has closed.
QDialog* confirmTransfer(QWidget* parent, std::shared_ptr<TaskService> tasks, const CloudTask& task,
                         std::function<void()> onPreview, std::function<void()> onGo);
