#pragma once

#include "components/page.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "services/services.h"
#include "statekit/observable.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ErrorLabel;
class LoadView;
class LocationBox;
class MessageBar;
class PageStack;
class QLabel;
class QLineEdit;
class QPushButton;

// The controller's repositories, one row each, in list order.
class RepositoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit RepositoryListModel(const ObservableList<Repository>& list, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Repository repositoryAt(int row) const { return m_list.at(row); }
    // The last check of each row's repository, by uid; the rows show it.
    // LastBackupRole: the newest ended backup's age and outcome in words.
    enum Role { LastCheckRole = Qt::UserRole + 1, LastBackupRole, LastBackupFailedRole };
    void setLastCheck(std::function<std::optional<CheckRecord>(const QString& uid)> lastCheck);
    // The backups whose newest ended run each row shows.
    void setBackups(const ObservableList<std::shared_ptr<CloudBackup>>* backups);
    // The kept facts changed: every row is drawn again.
    void healthChanged();

private:
    const ObservableList<Repository>& m_list;
    std::function<std::optional<CheckRecord>(const QString& uid)> m_lastCheck;
    const ObservableList<std::shared_ptr<CloudBackup>>* m_backups = nullptr;
};

// A repository row: its picture, name over location, creation time and a chevron.
class RepositoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The repository list; a row opens its repository (click, Enter).
class ListPage : public QListView {
    Q_OBJECT
public:
    explicit ListPage(std::shared_ptr<RepositoryService> repositories, QWidget* parent = nullptr);
    // With each repository's last backup, following the backups as they end.
    ListPage(std::shared_ptr<RepositoryService> repositories, std::shared_ptr<TaskService> tasks,
             QWidget* parent = nullptr);
    RepositoryListModel* repositories() const { return m_model; }

signals:
    void repositoryActivated(const Repository& repository);

private:
    std::shared_ptr<RepositoryService> m_repositories;
    RepositoryListModel* m_model;
};

// Where a new repository goes, its password (typed twice) and its name;
// "Create" has restic make it and the controller record it. A place that
// holds a repository already (made on another machine, or before a
// reinstall) is offered to be opened instead, with its password. Once
// recorded, the page announces the repository (recorded) for its own page to
// be opened.
class BackupAddPage : public Page {
    Q_OBJECT
public:
    MessageBar* messageBar() const override { return m_bar; }
    BackupAddPage(std::shared_ptr<RemoteService> remotes,
                  std::shared_ptr<RepositoryService> repositories, QWidget* parent = nullptr);

    LocationBox* locationBox() const { return m_box; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmField() const { return m_confirm; }
    QLineEdit* nameField() const { return m_name; }
    QPushButton* createButton() const { return m_create; }
    ErrorLabel* problem() const { return m_problem; }
    // Under the location: nothing chosen.
    ErrorLabel* locationProblem() const { return m_locationProblem; }
    // Under the password field: none typed, or one that does not open the
    // repository.
    ErrorLabel* passwordProblem() const { return m_passwordProblem; }
    // Under the second password field: the two differ.
    ErrorLabel* confirmProblem() const { return m_confirmProblem; }
    // What happened to the last creation or opening.
    MessageBar* messages() const { return m_bar; }
    // The offer to open the repository found where one was to be created.
    QWidget* openOffer() const { return m_offer; }
    QPushButton* openButton() const { return m_open; }
    Observable<bool> hidePassword{true};
    Observable<QString> remotePath;
    Observable<QString> localPath;

    // The "Create" button.
    void createNewTask();
    // The offer's "Open": checks the password against the repository found,
    // and records it when the password opens it.
    void openExisting();

signals:
    // The repository is in the list now; opened: it was there already.
    void recorded(const Repository& repository, bool opened);

private:
    void startBusy();
    void offerToOpen(const QString& location, const QString& remote);
    void withdrawOffer();
    // The second password field and its warning: for a new repository only.
    void showConfirmation(bool shown);
    void record(const QString& name, const QString& password, const QString& location,
                const QString& remote, bool opened);

    std::shared_ptr<RemoteService> m_remotes;
    std::shared_ptr<RepositoryService> m_repositories;
    MessageBar* m_bar;
    LocationBox* m_box;
    ErrorLabel* m_locationProblem;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QLabel* m_warning;
    QLineEdit* m_name;
    QPushButton* m_create;
    ErrorLabel* m_problem;
    ErrorLabel* m_passwordProblem;
    ErrorLabel* m_confirmProblem;
    QWidget* m_offer;
    QPushButton* m_open;
    // Where the offered repository is, and its remote's kind, as the
    // creation that found it had them.
    QString m_offerLocation;
    QString m_offerRemote;
    bool m_creating = false;
};

// The "Backup" entry: its own page stack with the repository list at the
// bottom; repositories, new repositories, backups and snapshot details are
// pushed onto it.
class BackupPage : public Page {
    Q_OBJECT
public:
    explicit BackupPage(const Services& services, QWidget* parent = nullptr);
    PageStack* stack() const { return m_stack; }
    ListPage* list() const { return m_list; }
    // The list, or the line saying how to add the first repository.
    LoadView* listView() const { return m_listView; }
    QPushButton* addButton() const { return m_add; }

    void openAdd();
    void openRepository(const Repository& repository);
    // The changes from one snapshot of repository to another.
    void openComparison(const Repository& repository, const BackupSnapshot& from,
                        const BackupSnapshot& to);

private:
    Services m_services;
    PageStack* m_stack;
    ListPage* m_list;
    LoadView* m_listView = nullptr;
    QPushButton* m_add;
};
