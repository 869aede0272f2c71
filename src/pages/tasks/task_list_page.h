#pragma once

#include "pages/tasks/task_card_delegate.h"
#include "pages/tasks/task_list_model.h"
#include "statekit/observable.h"

#include <QListView>
#include <QSet>
#include <QWidget>

#include <memory>

class TaskService;
class QTabWidget;

// A list of painted task cards. The mouse uses the painted buttons; the
// keyboard reaches the same actions: Enter opens the files in flight, Delete
// deletes, Ctrl+R retries, Ctrl+Period cancels, Ctrl+C copies the error, and
// the context menu (Menu key, Shift+F10) lists every action in words.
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
};

// The transfer tab: one card per transfer task, newest first.
class TransferTaskPage : public QWidget {
    Q_OBJECT
public:
    explicit TransferTaskPage(std::shared_ptr<TaskService> tasks, QWidget* parent = nullptr);
    // The list position whose files in flight are open, -1 for none. A
    // position, not a task: a new task on top takes the open place.
    Observable<int> expandedIndex{-1};

    TaskCardList* list() const { return m_list; }
    TransferTaskModel* model() const { return m_model; }

private:
    void act(const QModelIndex& index, CardAction action);
    std::shared_ptr<TaskService> m_tasks;
    TaskCardList* m_list;
    TransferTaskModel* m_model;
    TransferCardDelegate* m_delegate;
};

// The backup tab.
class BackupTaskListPage : public QWidget {
    Q_OBJECT
public:
    explicit BackupTaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent = nullptr);
    TaskCardList* list() const { return m_list; }
    BackupTaskModel* model() const { return m_model; }

private:
    void act(const QModelIndex& index, CardAction action);
    void markAll();
    std::shared_ptr<TaskService> m_tasks;
    TaskCardList* m_list;
    BackupTaskModel* m_model;
    ResticCardDelegate* m_delegate;
    // Cards changed since they were last drawn; each drawing after a change
    // prints the card's two progress lines once.
    QSet<const CloudBackup*> m_changed;
};

// The restore tab (the class name is spelled so).
class RestoreTaskListPage : public QWidget {
    Q_OBJECT
public:
    explicit RestoreTaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent = nullptr);
    TaskCardList* list() const { return m_list; }
    RestoreTaskModel* model() const { return m_model; }

private:
    void act(const QModelIndex& index, CardAction action);
    std::shared_ptr<TaskService> m_tasks;
    TaskCardList* m_list;
    RestoreTaskModel* m_model;
    ResticCardDelegate* m_delegate;
};

// "Task list": the three tabs, transfers first.
class TaskListPage : public QWidget {
    Q_OBJECT
public:
    explicit TaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent = nullptr);
    QTabWidget* tabs() const { return m_tabs; }
    TransferTaskPage* transfers() const { return m_transfers; }
    BackupTaskListPage* backups() const { return m_backups; }
    RestoreTaskListPage* restores() const { return m_restores; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTabWidget* m_tabs;
    TransferTaskPage* m_transfers;
    BackupTaskListPage* m_backups;
    RestoreTaskListPage* m_restores;
};
