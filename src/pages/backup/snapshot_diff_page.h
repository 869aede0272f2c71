#pragma once

#include "components/page.h"
#include "core/name_search.h"
#include "core/snapshot_diff.h"
#include "model/cloud_repository.h"
#include "services/repository_service.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class LoadView;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

// The changes between two snapshots as a flat list: path, what happened to
// it, and its size once looked up. Rows are read into a SnapshotDiff while
// restic streams; the view hears of them at refresh(). A search keeps the rows
// whose name holds the text, tested a slice at a time so that a long list
// never holds up the window.
class SnapshotDiffModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { PathColumn, ChangeColumn, SizeColumn, ColumnCount };
    // A size not known (yet), or not in the snapshot when looked up.
    static constexpr qint64 kUnknown = -1;
    static constexpr qint64 kLooking = -2;
    static constexpr qint64 kMissing = -3;

    explicit SnapshotDiffModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const SnapshotDiff& diff() const { return m_diff; }
    void addLines(const QList<QByteArray>& lines);
    // Tells the view of the rows read or matched since the last time. False
    // while the search has rows left to test.
    bool refresh();
    void clear();

    // Keeps only rows whose name holds text (the snapshot browser's matching);
    // "" shows all.
    void setFilter(const QString& text);
    QString filter() const { return m_filterText; }
    bool filtering() const { return m_search.has_value(); }
    // The change behind a row of the view, or -1.
    int changeRow(int viewRow) const;

    // The words of a change ("Added", "Removed", "Changed") and its mark,
    // which says it without colour.
    static QString changeWords(SnapshotDiff::Change change);
    static QString changeMark(SnapshotDiff::Change change);
    // Whether the change's path is in the first snapshot, the second, or both.
    static bool inFirst(SnapshotDiff::Change change);
    static bool inSecond(SnapshotDiff::Change change);

    // Sizes in the first and the second snapshot, as looked up.
    struct Sizes {
        qint64 first = kUnknown;
        qint64 second = kUnknown;
    };
    Sizes sizes(int changeRow) const { return m_sizes.value(changeRow); }
    void setSizes(int changeRow, Sizes sizes);
    // How many rows have sizes kept; they are let go past kMostSizes.
    qsizetype sizesKept() const { return m_sizes.size(); }
    static constexpr qsizetype kMostSizes = 20000;

    // The view rows of changes: the store, the search's matches and the sizes.
    std::size_t memoryBytes() const;

private:
    QString sizeText(int changeRow) const;
    QModelIndex indexOfChange(int changeRow, int column) const;

    SnapshotDiff m_diff;
    int m_shown = 0; // rows the view knows of
    QString m_filterText;
    std::optional<NameSearch> m_search;
    std::vector<std::int32_t> m_matches; // change rows, while searching
    int m_tested = 0;                    // change rows the search has looked at
    QHash<int, Sizes> m_sizes;
};

// "Compare": what changed from one snapshot to another, with restic's totals
// on top, a search over the names, and a way into the snapshot browser for a
// path, where it can be restored. Sizes are looked up for the rows in view
// once restic has listed every change, so the lookups never slow the list.
class SnapshotDiffPage : public Page {
    Q_OBJECT
public:
    SnapshotDiffPage(std::shared_ptr<RepositoryService> repositories, const Repository& repository,
                     const BackupSnapshot& from, const BackupSnapshot& to,
                     QWidget* parent = nullptr);
    ~SnapshotDiffPage() override;

    // "Changes from <short id> to <short id>".
    QString title() const override;
    SnapshotDiffModel* model() const { return m_model; }
    QTreeView* list() const { return m_list; }
    LoadView* loadView() const { return m_load; }
    QLineEdit* searchField() const { return m_search; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* againButton() const;
    QLabel* countLabel() const;
    // The totals: added, removed, changed.
    QLabel* addedLabel() const { return m_added; }
    QLabel* removedLabel() const { return m_removed; }
    QLabel* changedLabel() const { return m_changed; }
    QLabel* noMatchLabel() const { return m_noMatch; }
    bool isComparing() const { return m_run.isRunning(); }
    bool isLookingUpSizes() const { return m_sizeRun.isRunning(); }
    const BackupSnapshot& from() const { return m_from; }
    const BackupSnapshot& to() const { return m_to; }

    void load();
    void stop();
    void search(const QString& text);
    // Opens the snapshot that holds the row's path in the browser.
    void activate(int viewRow);
    // Looks up the sizes of the rows in view that have none yet.
    void lookUpSizes();

signals:
    // The path (without a folder's final "/") in snapshot, to be shown there.
    void browseRequested(const BackupSnapshot& snapshot, const QString& path);

private:
    void ended(const Result<void>& compared);
    void showTotals();
    void showCount();
    void tick();
    void sizesRead(const QList<ListedSize>& entries);
    void sizesEnded();

    std::shared_ptr<RepositoryService> m_repositories;
    Repository m_repository;
    BackupSnapshot m_from;
    BackupSnapshot m_to;
    SnapshotDiffModel* m_model;
    QLabel* m_added;
    QLabel* m_removed;
    QLabel* m_changed;
    QPushButton* m_stop;
    QLineEdit* m_search;
    QLabel* m_noMatch;
    LoadView* m_load;
    QTreeView* m_list;
    QTimer m_refresh;
    QTimer m_searchDelay;
    QTimer m_sizeDelay;
    ListingRun m_run;
    bool m_stopped = false;
    bool m_ended = false;

    // The size lookup under way: which change rows it answers, by path, and
    // on which side; the other side's rows wait for the next run.
    ListingRun m_sizeRun;
    QHash<QString, int> m_sizeWanted;
    bool m_sizeFirst = true;
    bool m_sizeAgain = false;
};
