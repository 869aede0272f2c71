#pragma once

#include "model/cloud_backup_task.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"
#include "model/outcome_text.h"
#include "statekit/observable.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>
#include <memory>
#include <optional>

// The words of outcomes (CardState, runPhrase, outcomeSentence, knownFailure,
// skippedText) are model/outcome_text.h's, shared with the notices and plans.

// The rules of a clean-up as lines a person reads: "Keep the last 5 snapshots".
QStringList rulesLines(const RetentionRules& rules);
// The chosen paths of a backup, or the paths of a restore, without those its
// last run left out.
QStringList backedUpFiles(const CloudBackup& backup);
QStringList restoredFiles(const CloudRetore& restore);
// The tool's lines behind a card's "Details": lastError cleaned of time
// stamps, notices and usage text.
QString detailsText(const QString& lastError);

// Ring percentages, in 64-bit real arithmetic; 0 when there is no total.
double transferPercent(const Stats& stats);
double backupPercent(const ResticProgress& progress);
double restorePercent(const ResticProgress& progress);
// The integer part of p, cut toward zero, and "%": 29/100 gives "28%".
QString ringText(double percent);

// What one card shows, the same parts for every kind of task.
struct CardText {
    struct Piece {
        QString text;
        bool fixed = false; // a fixed word of the title ("FROM", "TO"), in the accent
    };
    QList<Piece> title;   // what and where, in the screens' words
    QString tip;          // the same in the tools' forms, with the task's ids
    QString run;          // the kind of run, its start and its duration
    QString where;        // "Repo: …" or "Target Path: …"; a transfer's files kept aside
    QString stats;        // the figures of the last statistics
    QStringList facts;    // lines under the figures: a transfer's filter rules
    QString note;         // a running transfer's time line, or how an ended run went
    QString details;      // the tool's lines behind "Details"; "" for none
    QString filesHeading; // "Backup Files:" or "Restore Files:"; "" for a transfer
    QStringList files;    // the first five of them
    QString more;         // "and N more..."
    QList<QPair<QString, QString>> inFlight; // a running transfer's files: name, size
    CardState state = CardState::Running;
    double percent = 0.0;
    bool canRetry = false;
    bool canExpand = false; // a running transfer: its files in flight

    // The title as a sentence: "From photos › 2024 to /home/me/Pictures".
    QString spokenTitle() const;
};

// A time of RunTimes in local time, to the minute, as the cards show it.
QString localTime(int64_t ms);
// "Copy · Started 2024-03-05 09:07 · took 1m 05s": the start of the last run
// (else the creation), and for an ended run its duration when known.
// runningFor: how long a running run has gone, when the card shows it here.
QString runLine(const QString& kind, const RunTimes& times, const QString& createTime, bool running,
                std::optional<double> tookSeconds, std::optional<double> runningFor = std::nullopt);

// One of the controller's task lists, newest first: row i is the record at
// n - 1 - i. Follows the list and every task's status and statistics; a
// change to one task repaints only that row.
class TaskListModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    virtual CardText card(int row) const = 0;
    // The record the card at row shows; null past the end.
    virtual std::shared_ptr<TaskRecord> recordAt(int row) const = 0;
    // The words a screen reader speaks for the card, also its display text.
    QString describe(int row) const;
    virtual CardState stateAt(int row) const = 0;
    // The tool's last error when the last run failed, or what it left out
    // when it finished with warnings; else "".
    virtual QString errorAt(int row) const = 0;

signals:
    // The task at row changed; statusChanged also says the card's height may have.
    void statsChanged(int row);
    void statusChanged(int row);

protected:
    virtual int count() const = 0;
};

template <typename Task> class TaskListModel : public TaskListModelBase {
public:
    TaskListModel(const ObservableList<std::shared_ptr<Task>>& list, QObject* parent)
        : TaskListModelBase(parent), m_list(list) {
        connect(list.notifier(), &ObservableNotifier::changed, this, [this] { follow(); });
        follow();
    }

    std::shared_ptr<Task> taskAt(int row) const { return m_rows.value(row); }
    std::shared_ptr<TaskRecord> recordAt(int row) const override { return taskAt(row); }
    int rowOf(const Task* task) const { return m_rowOf.value(task, -1); }
    CardState stateAt(int row) const override {
        const auto& t = m_rows.at(row);
        return cardState(t->rxStatus.value(), t->outcome());
    }

    QString errorAt(int row) const override {
        const CardState state = stateAt(row);
        return state == CardState::Failed || state == CardState::FinishedWithWarnings
                   ? m_rows.at(row)->lastError
                   : QString();
    }

protected:
    int count() const override { return static_cast<int>(m_rows.size()); }

private:
    // Mirrors the list. An append is one row inserted on top and a removal one
    // row removed, so a view keeps its place; anything else resets.
    void follow() {
        QList<std::shared_ptr<Task>> next;
        next.reserve(m_list.size());
        for (auto it = m_list.items().crbegin(); it != m_list.items().crend(); ++it)
            next.append(*it);
        const qsizetype n = m_rows.size();
        if (next.size() == n + 1) {
            // A new task on top, or a deleted one put back at its place.
            qsizetype added = 0;
            while (added < n && next.at(added) == m_rows.at(added))
                ++added;
            if (std::equal(m_rows.cbegin() + added, m_rows.cend(), next.cbegin() + added + 1)) {
                beginInsertRows({}, static_cast<int>(added), static_cast<int>(added));
                m_rows = std::move(next);
                watch(m_rows.at(added));
                reindex();
                endInsertRows();
                return;
            }
        }
        if (next.size() == n - 1) {
            qsizetype gone = 0;
            while (gone < next.size() && next.at(gone) == m_rows.at(gone))
                ++gone;
            if (std::equal(next.cbegin() + gone, next.cend(), m_rows.cbegin() + gone + 1)) {
                beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
                unwatch(m_rows.at(gone));
                m_rows = std::move(next);
                reindex();
                endRemoveRows();
                return;
            }
        }
        beginResetModel();
        for (const auto& t : m_rows)
            unwatch(t);
        m_rows = std::move(next);
        for (const auto& t : m_rows)
            watch(t);
        reindex();
        endResetModel();
    }

    void reindex() {
        m_rowOf.clear();
        m_rowOf.reserve(m_rows.size());
        for (int i = 0; i < m_rows.size(); ++i)
            m_rowOf.insert(m_rows.at(i).get(), i);
    }

    void watch(const std::shared_ptr<Task>& t) {
        const Task* raw = t.get();
        connect(t->rxStats.notifier(), &ObservableNotifier::changed, this, [this, raw] {
            if (const int row = rowOf(raw); row >= 0) {
                emit dataChanged(index(row), index(row));
                emit statsChanged(row);
            }
        });
        connect(t->rxStatus.notifier(), &ObservableNotifier::changed, this, [this, raw] {
            if (const int row = rowOf(raw); row >= 0) {
                emit dataChanged(index(row), index(row));
                emit statusChanged(row);
            }
        });
    }
    void unwatch(const std::shared_ptr<Task>& t) {
        disconnect(t->rxStats.notifier(), nullptr, this, nullptr);
        disconnect(t->rxStatus.notifier(), nullptr, this, nullptr);
    }

    const ObservableList<std::shared_ptr<Task>>& m_list;
    QList<std::shared_ptr<Task>> m_rows; // newest first; holds the records it shows
    QHash<const Task*, int> m_rowOf;
};

class TransferTaskModel final : public TaskListModel<CloudTask> {
public:
    using TaskListModel::TaskListModel;
    CardText card(int row) const override;
};

class BackupTaskModel final : public TaskListModel<CloudBackup> {
public:
    using TaskListModel::TaskListModel;
    CardText card(int row) const override;
};

class RestoreTaskModel final : public TaskListModel<CloudRetore> {
public:
    using TaskListModel::TaskListModel;
    CardText card(int row) const override;
};

class MaintenanceTaskModel final : public TaskListModel<MaintenanceTask> {
public:
    using TaskListModel::TaskListModel;
    CardText card(int row) const override;
};

// The lines under a backup or restore card's heading: the first five paths,
// then "and N more..." when there are more.
QStringList firstFiles(const QStringList& files);
QString moreFilesLine(const QStringList& files);

// The statistics lines, as the cards print them. An ended transfer has no
// speed to show.
QString transferStatsLine(const Stats& stats, bool running);
QString transferTimeLine(const Stats& stats);
// What an ended transfer did, from rclone's own counts: "Copied 5 files
// (10 B) · Deleted 3 files in the target · Checked 4 files"; a move says what
// it moved and what of it was renamed on the server, or that it moved the
// whole folder there in one step.
QString transferDoneLine(int64_t type, const Stats& stats, const TransferWork& work);
// "Kept aside: 2 files deleted or overwritten, in nas › Backup › .kestrune-deleted › …".
QString keptAsideLine(const TransferGuards& guards);
QString backupStatsLine(const ResticProgress& p, const QString& createTime);
QString restoreStatsLine(const ResticProgress& p, const QString& createTime);
