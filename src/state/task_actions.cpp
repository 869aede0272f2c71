#include "state/task_actions.h"

#include "model/outcome_text.h"
#include "state/store_write.h"
#include "statekit/guard.h"
#include "store/task_store_manager.h"
#include "utils/console.h"

namespace {

// The record as it should read if Kestrune ends before the tool does: the
// run over, cut short. Written as a run starts, so that even a kill -9 or a
// crash leaves an honest record; the run's real end replaces it.
Json interruptedRecord(const TaskRecord& t) {
    Json j = t.toJson();
    if (t.storesRunStatus())
        j["status"] = statusCode(RunStatus::Ended);
    writeOutcome(j, kInterruptedExitCode, QString::fromLatin1(kInterruptedError));
    return j;
}

void markInterrupted(TaskRecord& t) {
    if (t.times.startedAt && !t.times.endedAt)
        t.times.endedAt = nowMs();
    t.exitCode = kInterruptedExitCode;
    t.lastError = QString::fromLatin1(kInterruptedError);
    t.setRunStatus(RunStatus::Ended);
}

} // namespace

TaskActions::Shelf* TaskActions::shelfOf(const TaskRecord& task) {
    for (Shelf& shelf : m_shelves)
        if (shelf.kind == task.taskKind())
            return &shelf;
    return nullptr;
}

const TaskActions::Shelf* TaskActions::shelfOf(const TaskRecord& task) const {
    for (const Shelf& shelf : m_shelves)
        if (shelf.kind == task.taskKind())
            return &shelf;
    return nullptr;
}

Result<void> TaskActions::write(Box* box, const QString& key, const Json& value,
                                const QString& failure) {
    const Result<void> written = recordIn(box, key, value, failure);
    if (!written)
        emit storeFailed(written.error());
    return written;
}

Result<void> TaskActions::erase(Box* box, const QString& key, const QString& failure) {
    const Result<void> erased = eraseFrom(box, key, failure);
    if (!erased)
        emit storeFailed(erased.error());
    return erased;
}

Result<void> TaskActions::save(const TaskRecord& task, const QString& failure) {
    const Shelf* shelf = shelfOf(task);
    return write(shelf ? shelf->box : nullptr, task.taskId(), task.toJson(), failure);
}

bool TaskActions::isListed(const TaskRecord& task) const {
    const Shelf* shelf = shelfOf(task);
    if (!shelf)
        return false;
    const QList<std::shared_ptr<TaskRecord>> items = shelf->items();
    return std::any_of(items.begin(), items.end(), [&](const auto& t) { return t.get() == &task; });
}

QList<std::shared_ptr<TaskRecord>> TaskActions::all(TaskKind kind) const {
    for (const Shelf& shelf : m_shelves)
        if (shelf.kind == kind)
            return shelf.items();
    return {};
}

Result<void> TaskActions::start(std::shared_ptr<TaskRecord> task, Done done, TaskRunner::Run run) {
    Shelf* shelf = shelfOf(*task);
    task->times.stampCreated();
    const Result<void> recorded =
        write(shelf ? shelf->box : nullptr, task->taskId(), task->toJson(), notStartedText(*task));
    if (!recorded) {
        later(this, done);
        return recorded;
    }
    shelf->append(task);
    return retry(task, std::move(done), std::move(run));
}

Result<void> TaskActions::retry(const std::shared_ptr<TaskRecord>& task, Done done,
                                TaskRunner::Run run) {
    Shelf* shelf = shelfOf(*task);
    if (!shelf) {
        later(this, done);
        return Result<void>::failure(QStringLiteral("Kestrune cannot run this kind of task."));
    }
    if (!run) {
        Result<TaskRunner::Run> prepared = shelf->runner.prepare(task);
        if (!prepared) {
            later(this, done);
            return Result<void>::failure(prepared.error());
        }
        run = std::move(prepared).value();
    }
    // A new run counts from nothing where the kind says so; a refused start
    // leaves the last run's figures, as the store still has them.
    std::function<void()> putBack;
    if (shelf->runner.freshProgress && !task->running())
        putBack = shelf->runner.freshProgress(*task);
    const Result<void> started = runAndStore(task, *shelf, std::move(run), std::move(done));
    if (!started && putBack)
        putBack();
    return started;
}

// One run of a task: running, the tool, ended, and the record written
// again, so that every run's result (a retry's too) survives a restart.
Result<void> TaskActions::runAndStore(const std::shared_ptr<TaskRecord>& task, Shelf& shelf,
                                      TaskRunner::Run run, Done done) {
    const QString key = task->taskId();
    // Once is enough: a second run of the same record would mix the two
    // runs' progress and outcomes.
    if (task->running()) {
        consoleLine(QStringLiteral("Task %1 is already running").arg(key));
        later(this, done);
        return Result<void>::failure(
            shelf.runner.notStartedAgain.isEmpty()
                ? QStringLiteral("The %1 is running already.").arg(taskNoun(*task))
                : shelf.runner.notStartedAgain);
    }
    // No run without its record: one the store does not know of would
    // leave no trace if Kestrune ended while it ran. (The record does not
    // depend on the status set below.)
    const RunTimes before = task->times;
    task->times.startedAt = nowMs();
    task->times.endedAt.reset();
    if (const Result<void> recorded =
            write(shelf.box, key, interruptedRecord(*task), notStartedText(*task));
        !recorded) {
        task->times = before;
        later(this, done);
        return recorded;
    }
    task->setRunStatus(RunStatus::Running);
    Box* box = shelf.box;
    run([this, task, box, key, done] {
        task->times.endedAt = nowMs();
        task->setRunStatus(RunStatus::Ended);
        // A task deleted while it ran stays deleted.
        if (box && box->contains(key))
            write(box, key, task->toJson(), endNotSavedText(*task));
        emit taskEnded(task);
        if (done)
            done();
    });
    return Result<void>::success();
}

bool TaskActions::cancel(const std::shared_ptr<TaskRecord>& task) {
    const Shelf* shelf = shelfOf(*task);
    return shelf && shelf->runner.cancel && shelf->runner.cancel(*task);
}

Result<void> TaskActions::remove(const std::shared_ptr<TaskRecord>& task) {
    Shelf* shelf = shelfOf(*task);
    const Result<void> erased =
        erase(shelf ? shelf->box : nullptr, task->taskId(), notDeletedText(*task));
    if (erased)
        shelf->drop(*task);
    return erased;
}

Result<void> TaskActions::reinstate(const std::shared_ptr<TaskRecord>& task) {
    if (isListed(*task))
        return Result<void>::failure(QStringLiteral("Kestrune could not record the change."));
    Shelf* shelf = shelfOf(*task);
    const Result<void> written =
        write(shelf ? shelf->box : nullptr, task->taskId(), task->toJson(), notKeptText(*task));
    if (written)
        shelf->insert(task);
    return written;
}

Result<void> TaskActions::addEnded(std::shared_ptr<TaskRecord> task) {
    Shelf* shelf = shelfOf(*task);
    task->times.stampCreated();
    task->times.startedAt = task->times.endedAt = nowMs();
    task->setRunStatus(RunStatus::Ended);
    const Result<void> written =
        write(shelf ? shelf->box : nullptr, task->taskId(), task->toJson(), notSavedText(*task));
    if (!written)
        return written;
    shelf->append(task);
    emit taskEnded(task);
    return written;
}

void TaskActions::recordInterrupted() {
    for (const Shelf& shelf : std::as_const(m_shelves)) {
        for (const auto& task : shelf.items()) {
            if (!task->running())
                continue;
            markInterrupted(*task);
            write(shelf.box, task->taskId(), task->toJson(), notSavedText(*task));
        }
    }
}

void TaskActions::settleStaleRuns() {
    for (const Shelf& shelf : std::as_const(m_shelves)) {
        if (!shelf.runner.settlesStaleRuns)
            continue;
        for (const auto& task : shelf.items()) {
            if (!task->running())
                continue;
            markInterrupted(*task);
            write(shelf.box, task->taskId(), task->toJson(), notSavedText(*task));
        }
    }
}

Box* TaskActions::boxNamed(const char* name) {
    return TaskStoreManager::instance().boxNamed(QString::fromLatin1(name));
}

void TaskActions::skipUnreadable(const QString& key, const char* box, const char* why) {
    consoleLine(QStringLiteral("Skipping unreadable record %1 in %2: %3")
                    .arg(key, QString::fromLatin1(box), QString::fromUtf8(why)));
}
