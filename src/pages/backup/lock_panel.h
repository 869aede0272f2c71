#pragma once

#include "core/repository_locks.h"
#include "model/cloud_repository.h"

#include <QString>

#include <functional>

class MessageBar;
class QDialog;
class QObject;
class RepositoryService;

// What a locked repository looks like in a message bar: who holds it, and the
// ways out ("Remove stale locks", "Remove all locks…"). Any page whose restic
// run failed on a lock (the repository page, a task's outcome) uses it.

// Says on bar that what (a sentence: "Snapshot 1a2b3c4d could not be
// deleted.") failed because the repository is locked, then, once restic has
// listed them, who holds it, with the actions to remove locks. toolText
// (restic's words) goes behind Details. retry, when given, is offered once no
// lock is left. Every answer is dropped once context is gone.
void explainLock(MessageBar* bar, RepositoryService& repositories, const Repository& repository,
                 QObject* context, const QString& what = {}, const QString& toolText = {},
                 std::function<void()> retry = {});

// The locks held on the repository now, said on bar the same way; "No locks"
// when there are none.
void showLocks(MessageBar* bar, RepositoryService& repositories, const Repository& repository,
               QObject* context);

// Asks before `restic unlock --remove-all`: another backup may be running and
// removing its lock can damage the repository. "Cancel" is the default;
// "Remove all locks" calls removeAll. Returns the opened dialog.
QDialog* confirmRemoveAllLocks(QWidget* parent, const Repository& repository,
                               const QList<RepositoryLock>& known, std::function<void()> removeAll);
