#pragma once

#include "components/page.h"
#include "pages/tasks/task_card_delegate.h"
#include "pages/tasks/task_list_model.h"
#include "statekit/observable.h"

#include <QDialog>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>

class LoadView;
class MessageBar;
class TaskService;
class QTabWidget;

// A list of painted task cards. The mouse uses the painted buttons; the
// keyboard reaches the same actions: Enter opens the files in flight or an
// ended run's details, Delete deletes, Ctrl+R retries, Ctrl+Period cancels,
// Ctrl+C copies the tool's words, and the context menu (Menu key, Shift+F10)
// lists every action in words.
class TaskCardList : public QListView {
    Q_OBJECT
public:
    explicit TaskCardList(QWidget* parent = nullptr);
    void setCardDelegate(TaskCardDelegate* delegate);
    TaskCardDelegate* cardDelegate() const { return m_delegate; }
    // The actions the card offers now, as its buttons show them.
    QList<CardAction> actionsFor(const QModelIndex& index) const;
    // The context menu's entries for the card, in words.
    QStringList menuEntries(const QModelIndex& index) const;
    void triggerMenuEntry(const QModelIndex& index, const QString& entry);
    // "Details": what the tool said of the card's last run, in a dialog
    // where it can be read, selected and copied. Null when there is none.
    QDialog* openDetails(const QModelIndex& index);
    QDialog* detailsDialog() const { return m_detailsDialog; }
    // Lays the cards out again when the one at row changed its height. A
    // relayout repaints the whole list, so it is done only then; the space
    // a shrunken card leaves is painted over too.
    void fitRow(int row);

signals:
    void actionRequested(const QModelIndex& index, CardAction action);

protected:
    // A card's height changes only where the page says so (sizeHintChanged);
    // QListView would lay out every row again for each statistics block.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void request(const QModelIndex& index, CardAction action);
    void copyError(const QModelIndex& index);
    TaskCardDelegate* m_delegate = nullptr;
    QPointer<QDialog> m_detailsDialog;
};

// The body of one tab, the same for every kind of task: its card list, or
// while there are no tasks a line that says how they come to be there. The
// cards' actions go to the task service's one set of task actions; a kind
// changes only what differs (a transfer's Retry asks first, its cards open
// their files in flight).
class TaskTab : public QWidget {
    Q_OBJECT
public:
    TaskCardList* list() const { return m_list; }
    LoadView* body() const { return m_body; }

protected:
    TaskTab(std::shared_ptr<TaskService> tasks, MessageBar* messages, QWidget* parent);
    // Shows the model's cards in a list named name, or emptyText while there
    // are none. expanded: the list position whose files in flight are open.
    void showCards(TaskListModelBase* model, const QString& name, const QString& emptyText,
                   const Observable<int>* expanded = nullptr);
    virtual void act(const std::shared_ptr<TaskRecord>& task, int row, CardAction action);
    // Runs the task again; a refusal is said in the page's bar under
    // m_retryRefused.
    virtual void retryTask(const std::shared_ptr<TaskRecord>& task);
    // Deletes the task; the bar offers Undo for as long as it shows. The
    // record is gone from the store at once, so quitting meanwhile keeps
    // the delete; Undo writes it again.
    void removeWithUndo(const std::shared_ptr<TaskRecord>& task, const QString& what);

    std::shared_ptr<TaskService> m_tasks;
    MessageBar* m_messages;
    TaskCardList* m_list;
    LoadView* m_body;
    TaskListModelBase* m_cards = nullptr;
    TaskCardDelegate* m_delegate = nullptr;
    // The bar's title when a retry could not start; "" where the window's
    // bar says it already (a refused record).
    QString m_retryRefused;
};

// The tab of one kind, over its model of the controller's list.
template <typename Model> class TaskKindTab : public TaskTab {
public:
    Model* model() const { return m_model; }

protected:
    template <typename List>
    TaskKindTab(std::shared_ptr<TaskService> tasks, MessageBar* messages, QWidget* parent,
                const List& (TaskService::*list)() const)
        : TaskTab(std::move(tasks), messages, parent),
          m_model(new Model(((*m_tasks).*list)(), this)) {}
    Model* m_model;
};

// The transfer tab: one card per transfer task, newest first.
class TransferTaskPage : public TaskKindTab<TransferTaskModel> {
    Q_OBJECT
public:
    explicit TransferTaskPage(std::shared_ptr<TaskService> tasks, MessageBar* messages = nullptr,
                              QWidget* parent = nullptr);
    // The list position whose files in flight are open, -1 for none. A
    // position, not a task: a new task on top takes the open place.
    Observable<int> expandedIndex{-1};

    // Retry: a copy runs again at once; a move or sync asks first, as its
    // first run did (the question, with Preview; Cancel where the keyboard
    // starts). The question, or null for a copy.
    QDialog* retry(const std::shared_ptr<CloudTask>& task);

private:
    void act(const std::shared_ptr<TaskRecord>& task, int row, CardAction action) override;
    void retryTask(const std::shared_ptr<TaskRecord>& task) override;
};

// The backup tab.
class BackupTaskListPage : public TaskKindTab<BackupTaskModel> {
    Q_OBJECT
public:
    explicit BackupTaskListPage(std::shared_ptr<TaskService> tasks, MessageBar* messages = nullptr,
                                QWidget* parent = nullptr);

private:
    void markAll();
    // Cards changed since they were last drawn; each drawing after a change
    // prints the card's two progress lines once.
    QSet<const CloudBackup*> m_changed;
};

// The restore tab (the class name is spelled so).
class RestoreTaskListPage : public TaskKindTab<RestoreTaskModel> {
    Q_OBJECT
public:
    explicit RestoreTaskListPage(std::shared_ptr<TaskService> tasks, MessageBar* messages = nullptr,
                                 QWidget* parent = nullptr);
};

// The maintenance tab: clean-ups and checks of repositories.
class MaintenanceTaskListPage : public TaskKindTab<MaintenanceTaskModel> {
    Q_OBJECT
public:
    explicit MaintenanceTaskListPage(std::shared_ptr<TaskService> tasks,
                                     MessageBar* messages = nullptr, QWidget* parent = nullptr);
};

// "Task list": the four tabs, transfers first, under the page's message bar.
// The lists follow the controller's as they change, so there is nothing to
// read again on Refresh.
class TaskListPage : public Page {
    Q_OBJECT
public:
    explicit TaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent = nullptr);
    QTabWidget* tabs() const { return m_tabs; }
    MessageBar* messages() const { return m_messages; }
    MessageBar* messageBar() const override { return m_messages; }
    TransferTaskPage* transfers() const { return m_transfers; }
    BackupTaskListPage* backups() const { return m_backups; }
    RestoreTaskListPage* restores() const { return m_restores; }
    MaintenanceTaskListPage* maintenance() const { return m_maintenance; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    MessageBar* m_messages;
    QTabWidget* m_tabs;
    TransferTaskPage* m_transfers;
    BackupTaskListPage* m_backups;
    RestoreTaskListPage* m_restores;
    MaintenanceTaskListPage* m_maintenance;
};
