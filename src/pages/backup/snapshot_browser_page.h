#pragma once

#include "components/load_view.h"
#include "components/page.h"
#include "core/snapshot_index.h"
#include "model/cloud_repository.h"
#include "services/repository_service.h"
#include "services/task_service.h"

#include <QAbstractItemModel>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <memory>

class BusyRing;
class ErrorLabel;
class QLabel;
class QLineEdit;
class QListWidget;
class MessageBar;
class QPushButton;
class QTreeView;

// A snapshot's folders and files as a tree, read from an index that grows
// while restic lists. Folders first, then names in natural order; a check box on every row, a
// folder counting as a whole.
class SnapshotTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, ColumnCount };

    explicit SnapshotTreeModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    SnapshotIndex& snapshot() { return m_index; }
    const SnapshotIndex& snapshot() const { return m_index; }
    // Takes lines in; the view hears of them at the next refresh().
    void addLines(const QList<QByteArray>& lines);
    // Tells the view what arrived since the last time (rows move as they sort).
    void refresh();
    void clear();
    QModelIndex indexOfNode(int node) const;
    int nodeOf(const QModelIndex& index) const;

    // The checked paths, fewest covering: a checked folder stands for all
    // inside it.
    QStringList checkedPaths() const;

private:
    bool coveredByCheckedFolder(int node) const;
    SnapshotIndex m_index;
    QSet<int> m_checked;
    std::uint64_t m_shown = 0;
};

// "Browse" on a snapshot: the whole tree as restic lists it, a search over
// every name read so far, and a restore of just the checked files and
// folders into a folder the user picks.
class SnapshotBrowserPage : public Page {
    Q_OBJECT
public:
    MessageBar* messageBar() const override { return m_messages; }
    SnapshotBrowserPage(std::shared_ptr<RepositoryService> repositories,
                        std::shared_ptr<TaskService> tasks, const Repository& repository,
                        const BackupSnapshot& snapshot, QWidget* parent = nullptr);
    ~SnapshotBrowserPage() override;

    SnapshotTreeModel* model() const { return m_model; }
    QTreeView* tree() const { return m_tree; }
    QLineEdit* searchField() const { return m_search; }
    QListWidget* hits() const { return m_hits; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* retryButton() const { return m_load->streamRetryButton(); }
    ErrorLabel* problem() const { return m_load->streamProblem(); }
    // Why the last "Restore selected…" did not go through, beside the button.
    ErrorLabel* restoreProblem() const { return m_restoreProblem; }
    // What the page's last action did ("Restore started").
    MessageBar* messages() const { return m_messages; }
    QLabel* countLabel() const { return m_load->progressLabel(); }
    LoadView* loadView() const { return m_load; }
    bool isListing() const { return m_run.isRunning(); }

    void load();
    void stop();
    // Shows the search's hits for text.
    void search(const QString& text);
    // Opens the folder of the hit and selects it.
    void reveal(int node);
    // Opens the folders down to path and selects it as soon as the listing
    // has read it (at once when it has); says so if the snapshot lacks it.
    void revealPath(const QString& path);
    // "Restore selected…": asks for a folder, then makes the restore task.
    void restoreSelected();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ended(bool ok, const QString& error);
    QString countText() const;
    void showCount();
    void openSoleFolders();
    void revealPending();

    std::shared_ptr<RepositoryService> m_repositories;
    std::shared_ptr<TaskService> m_tasks;
    Repository m_repository;
    BackupSnapshot m_snapshot;
    SnapshotTreeModel* m_model;
    QTreeView* m_tree;
    QLineEdit* m_search;
    QListWidget* m_hits;
    LoadView* m_load;
    QPushButton* m_stop;
    QPushButton* m_restore;
    ErrorLabel* m_restoreProblem;
    MessageBar* m_messages;
    QTimer m_refresh;
    QTimer m_searchDelay;
    ListingRun m_run;
    bool m_stopped = false;
    QSet<int> m_opened; // folders opened for the user once
    QString m_pendingPath; // to be revealed once the listing has read it
};
