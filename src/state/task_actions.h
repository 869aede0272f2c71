#pragma once

#include "model/task_record.h"
#include "statekit/observable.h"
#include "statekit/result.h"
#include "store/box.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// How one kind of task runs: the plug-in a kind gives the task list beside
// its list and its box.
struct TaskRunner {
    using Done = std::function<void()>;
    // One run, bound to what it needs; ended once the run is over.
    using Run = std::function<void(Done ended)>;

    // The run of the task as things are now, or why it cannot run, in words
    // (a restore whose repository is no longer listed). Asked at every start.
    std::function<Result<Run>(const std::shared_ptr<TaskRecord>&)> prepare;
    // Stops the task's run, which then ends as cancelled; false when none runs.
    std::function<bool(const TaskRecord&)> cancel;
    // Each run counts from nothing (restic reports totals per run): the
    // progress is cleared as a run starts, and the last run's put back when
    // the start is refused. Takes the task, returns how to put it back.
    std::function<std::function<void()>(TaskRecord&)> freshProgress;
    // Said when a run is refused because one is going on already; "" for the
    // store's words only.
    QString notStartedAgain;
    // Whether a record stored as running belongs to an earlier Kestrune that
    // ended during its run (false for a kind that stores no run status).
    bool settlesStaleRuns = true;
};

// The tasks of every kind, the boxes they are kept in, and the one set of
// task actions over any kind: start, retry, cancel, delete and reinstate.
// A kind plugs in its list, its box and its runner (addKind). Each change is
// written to the task store first: one the store refuses (a full disk) is
// not made in the lists either, no run starts without its record, and the
// refusal is the answer, in the words storeFailed also tells the user.
class TaskActions : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;

    template <typename Task>
    void addKind(ObservableList<std::shared_ptr<Task>>& list, Box* box, TaskRunner runner);
    // A kind whose list the task actions keep themselves, in the box its
    // record names (Task::kBoxName), which must be open: its records are
    // read at once, oldest first; one its reader rejects is skipped with a
    // console line. How a kind is added that no screen names by a field.
    template <typename Task> ObservableList<std::shared_ptr<Task>>& addOwnKind(TaskRunner runner);

    // Records the task, lists it and starts its run (with run, when given,
    // in place of the runner's). A failure lists nothing when the record
    // could not be written; done comes in any case (from the event loop when
    // nothing ran).
    Result<void> start(std::shared_ptr<TaskRecord> task, Done done = {}, TaskRunner::Run run = {});
    // Runs the task again, its record written as the run starts and ends.
    Result<void> retry(const std::shared_ptr<TaskRecord>& task, Done done = {},
                       TaskRunner::Run run = {});
    // Stops its run; false when it is not running.
    bool cancel(const std::shared_ptr<TaskRecord>& task);
    // Forgets the task and its record. A running process is not touched.
    Result<void> remove(const std::shared_ptr<TaskRecord>& task);
    // Undo of a remove: writes the ended task's record again and lists it at
    // its place by creation time. A failure when it is listed already.
    Result<void> reinstate(const std::shared_ptr<TaskRecord>& task);
    // Records and lists a run that ended as it was made (a guard held it back).
    Result<void> addEnded(std::shared_ptr<TaskRecord> task);
    bool isListed(const TaskRecord& task) const;
    // The list of the kind whose record type is Task; null until it is added.
    template <typename Task> const ObservableList<std::shared_ptr<Task>>* listOf() const {
        for (const Shelf& shelf : m_shelves)
            if (shelf.kind == Task::kKind)
                return static_cast<const ObservableList<std::shared_ptr<Task>>*>(shelf.list);
        return nullptr;
    }
    // Every listed task of the kind, in list order.
    QList<std::shared_ptr<TaskRecord>> all(TaskKind kind) const;
    // Writes the task's record as it is now; failure: what was not done.
    Result<void> save(const TaskRecord& task, const QString& failure);

    // Records every task still running as interrupted (ended, with the
    // interrupted outcome) and writes it.
    void recordInterrupted();
    // At start-up: tasks stored as running belong to an earlier Kestrune
    // that ended without recording their end.
    void settleStaleRuns();

signals:
    // A run has ended and its outcome is recorded with the task.
    void taskEnded(const std::shared_ptr<TaskRecord>& task);
    // A change could not be written to the task store; message says so in
    // words for the user ("<what was not done>: <the store's reason>").
    void storeFailed(const QString& message);

private:
    // One kind's list, box and runner.
    struct Shelf {
        TaskKind kind = TaskKind::Transfer;
        const void* list = nullptr; // the kind's ObservableList<std::shared_ptr<Task>>
        Box* box = nullptr;
        TaskRunner runner;
        std::function<QList<std::shared_ptr<TaskRecord>>()> items;
        std::function<void(const std::shared_ptr<TaskRecord>&)> append;
        std::function<void(const TaskRecord&)> drop;
        // Lists it at its place by creation time.
        std::function<void(const std::shared_ptr<TaskRecord>&)> insert;
    };
    Shelf* shelfOf(const TaskRecord& task);
    const Shelf* shelfOf(const TaskRecord& task) const;
    Result<void> runAndStore(const std::shared_ptr<TaskRecord>& task, Shelf& shelf,
                             TaskRunner::Run run, Done done);
    Result<void> write(Box* box, const QString& key, const Json& value, const QString& failure);
    Result<void> erase(Box* box, const QString& key, const QString& failure);
    QList<Shelf> m_shelves; // in the order the kinds were added
    // The stored records of the box, read by fromJson.
    template <typename Task> static QList<std::shared_ptr<Task>> readBox(const Box* box);
    static Box* boxNamed(const char* name);
    static void skipUnreadable(const QString& key, const char* box, const char* why);
    QList<std::shared_ptr<void>> m_ownLists; // the lists of addOwnKind
};

template <typename Task>
void TaskActions::addKind(ObservableList<std::shared_ptr<Task>>& list, Box* box,
                          TaskRunner runner) {
    Shelf shelf;
    shelf.kind = Task::kKind;
    shelf.list = &list;
    shelf.box = box;
    shelf.runner = std::move(runner);
    ObservableList<std::shared_ptr<Task>>* l = &list;
    shelf.items = [l] {
        QList<std::shared_ptr<TaskRecord>> all;
        for (const auto& t : *l)
            all << t;
        return all;
    };
    shelf.append = [l](const std::shared_ptr<TaskRecord>& t) {
        l->append(std::static_pointer_cast<Task>(t));
    };
    shelf.drop = [l](const TaskRecord& t) {
        l->removeWhere([&](const std::shared_ptr<Task>& x) { return x.get() == &t; });
    };
    shelf.insert = [l](const std::shared_ptr<TaskRecord>& t) {
        QList<std::shared_ptr<Task>> items = l->items();
        items.append(std::static_pointer_cast<Task>(t));
        sortByCreation(items);
        l->assign(std::move(items));
    };
    m_shelves.append(std::move(shelf));
}

template <typename Task> QList<std::shared_ptr<Task>> TaskActions::readBox(const Box* box) {
    QList<std::shared_ptr<Task>> out;
    if (!box)
        return out;
    for (const auto& [key, entry] : box->entries()) {
        try {
            out << Task::fromJson(entry.value);
        } catch (const std::exception& e) {
            skipUnreadable(key.toText(), Task::kBoxName, e.what());
        }
    }
    sortByCreation(out);
    return out;
}

template <typename Task>
ObservableList<std::shared_ptr<Task>>& TaskActions::addOwnKind(TaskRunner runner) {
    auto list = std::make_shared<ObservableList<std::shared_ptr<Task>>>();
    m_ownLists << list;
    Box* box = boxNamed(Task::kBoxName);
    list->assign(readBox<Task>(box));
    addKind(*list, box, std::move(runner));
    return *list;
}
