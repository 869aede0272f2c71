#pragma once

#include "components/page.h"
#include "model/cloud_repository.h"
#include "statekit/observable.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class TaskService;
class MessageBar;
class PlanDialog;
class PlanService;
class RepositoryService;
struct Services;
class QDialog;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// Collects files and folders for one repository and makes a backup task of
// them with "Backup". The selection stays after a task is made, so the same
// paths can be backed up again. The page stack around it shows the title
// and the back button.
class BackupCreatePage : public Page {
    Q_OBJECT
public:
    MessageBar* messageBar() const override { return m_bar; }
    BackupCreatePage(std::shared_ptr<TaskService> tasks, const Repository& repository,
                     QWidget* parent = nullptr);
    // With the plan service too: "Save as plan…" is offered.
    BackupCreatePage(const Services& services, const Repository& repository,
                     QWidget* parent = nullptr);

    const Repository& repository() const { return m_repository; }
    const QStringList& selectedPaths() const { return m_selectedPaths.items(); }
    QPushButton* selectFilesButton() const { return m_selectFiles; }
    QPushButton* selectFolderButton() const { return m_selectFolder; }
    QPushButton* backupButton() const { return m_backup; }
    // Says that a task was made ("Backup Created", with Show in Tasks), or
    // that nothing is listed to back up.
    MessageBar* messages() const { return m_bar; }

    // "Select Files": every picked path is appended, also one already listed.
    void pickFiles();
    // "Select Folder": the folder is appended unless it is already listed.
    void pickFolder();
    // "Backup": a task over the listed paths, or the words that none is
    // listed.
    void createBackupTask();
    // "Save as plan…": the plan dialog over the listed paths; null when none
    // is listed (the bar says so).
    PlanDialog* saveAsPlan();
    QPushButton* saveAsPlanButton() const { return m_saveAsPlan; }

private:
    QPushButton* buildSelectionButton(const QString& title, void (BackupCreatePage::*onPress)());
    void removePathAt(qsizetype index);
    void refreshList();
    void showSuccess(bool shown);
    void showNothingSelected();

    Repository m_repository;
    ObservableList<QString> m_selectedPaths;
    std::shared_ptr<TaskService> m_tasks;
    std::shared_ptr<PlanService> m_plans;
    std::shared_ptr<RepositoryService> m_repositories;
    QPushButton* m_saveAsPlan = nullptr;
    MessageBar* m_bar = nullptr;
    QPushButton* m_selectFiles = nullptr;
    QPushButton* m_selectFolder = nullptr;
    QStackedWidget* m_listStack = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPushButton* m_backup = nullptr;
    // Where the keyboard goes once a row it was on is removed.
    qsizetype m_focusRowAfterRefresh = -1;
};
