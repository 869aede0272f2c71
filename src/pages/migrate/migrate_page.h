#pragma once

#include "components/create_folder_flyout.h"
#include "components/location_box.h"
#include "components/page.h"
#include "statekit/observable.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class PlanDialog;
class PlanService;
class RemoteService;
class RepositoryService;
class TaskService;
struct Services;
class MigrateDataState;
class MessageBar;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class RemoteTreeModel;
class RemoteTreeView;

// One side of the migrate page ("Source" or "Target"): the location the task
// will use, the local folder button and row, and the tree of every remote.
// The later choice wins: a local pick clears the tree's, a tree pick the
// local folder.
class MigrateSide : public QWidget {
    Q_OBJECT
public:
    MigrateSide(std::shared_ptr<RemoteService> remotes, const QString& title,
                Observable<QString>& remotePath, Observable<QString>& localPath,
                QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // What the task takes from this side: the remote path, else the local one.
    QString location() const;
    LocationLabel* locationLabel() const { return m_location; }
    LocationBox* box() const { return m_box; }
    RemoteTreeView* tree() const { return m_box->tree(); }
    RemoteTreeModel* treeModel() const { return m_box->treeModel(); }
    QPushButton* localButton() const { return m_box->localButton(); }
    QWidget* localRow() const { return m_box->localRow(); }
    // Whether the last choice on this side came from the tree.
    bool treeSelected() const { return m_box->treeSelected(); }
    void pickFolder() { m_box->pickFolder(); }

private:
    void refreshLocation();

    QString m_title;
    Observable<QString>& m_remotePath;
    Observable<QString>& m_localPath;
    LocationLabel* m_location;
    LocationBox* m_box;
};

// Source and target, each a remote item or a local folder; an action; filter
// rules; "Migrate" makes the transfer task, "Preview" shows first what it
// would do.
class MigratePage : public Page {
    Q_OBJECT
public:
    MessageBar* messageBar() const override { return m_bar; }
    MigratePage(std::shared_ptr<RemoteService> remotes, std::shared_ptr<TaskService> tasks,
                QWidget* parent = nullptr);
    // With the plan service too: "Save as plan…" is offered.
    explicit MigratePage(const Services& services, QWidget* parent = nullptr);

    MigrateSide* source() const { return m_source; }
    MigrateSide* target() const { return m_target; }
    QComboBox* actionBox() const { return m_action; }
    // The line under the bar saying what the chosen action does.
    QLabel* actionExplanation() const { return m_explanation; }
    // Says that a task was made ("Task Created", with Show in Tasks), or what
    // is missing for one.
    MessageBar* messages() const { return m_bar; }
    CreateFolderFlyout* flyout() const { return m_flyout; }
    QStringList activeRuleTexts() const;

    // The "Migrate" button: copy starts at once, move and sync ask first.
    void migrate();
    // Makes the task from the choices and starts it, without asking.
    void createNewTask();
    // The "Preview" button.
    void preview();
    // "Save as plan…": the plan dialog over the transfer "Migrate" would
    // make now; null when a side is missing (the bar says so).
    PlanDialog* saveAsPlan();
    QPushButton* saveAsPlanButton() const { return m_saveAsPlan; }

private:
    std::shared_ptr<class CloudTask> taskFromChoices() const;
    void showSuccess(bool shown);
    // "Move files?" / "Sync and delete?": what will be deleted, with Cancel,
    // Preview and the go-ahead.
    QDialog* confirmTransfer(const class CloudTask& task);
    void showMissingSide();
    void withdrawMissingSide();
    void refreshRules();

    std::shared_ptr<RemoteService> m_remotes;
    std::shared_ptr<TaskService> m_tasks;
    std::shared_ptr<PlanService> m_plans;
    std::shared_ptr<RepositoryService> m_repositories;
    QPushButton* m_saveAsPlan = nullptr;
    std::shared_ptr<MigrateDataState> m_data;
    MigrateSide* m_source;
    MigrateSide* m_target;
    QComboBox* m_action;
    QLabel* m_explanation = nullptr;
    MessageBar* m_bar;
    QLabel* m_rulesLabel;
    QWidget* m_rulesChips;
    QToolButton* m_clearRules = nullptr;
    QPointer<CreateFolderFlyout> m_flyout;
};
