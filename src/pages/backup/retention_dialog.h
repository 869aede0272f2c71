#pragma once

#include "components/dialog.h"
#include "core/retention_preview.h"
#include "model/cloud_repository.h"
#include "model/repository_health.h"
#include "services/repository_service.h"
#include "services/task_service.h"
#include "statekit/guard.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QTimer>

#include <memory>

class BusyRing;
class ErrorLabel;
class LoadView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeView;

// The preview as rows: each group's heading, then its snapshots, newest first.
class RetentionModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { When, Decision, Id, Host, Reasons, ColumnCount };
    // True on a group's heading row.
    static constexpr int HeadingRole = Qt::UserRole + 1;

    using QAbstractItemModel::QAbstractItemModel;
    void setPreview(const RetentionPreview& preview);
    const RetentionPreview& preview() const { return m_preview; }
    // Shown greyed while a newer preview is being made.
    void setStale(bool stale);
    bool isStale() const { return m_stale; }
    // The snapshot shown in row, null for a heading.
    const RetentionSnapshot* snapshotAt(int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return ColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // "h1 · /home/ann/docs": where a group's snapshots come from.
    static QString sourceText(const QString& host, const QStringList& paths);
    // What a screen reader says for a snapshot: its decision, time, id, host
    // and, for a kept one, restic's reasons.
    static QString spokenText(const RetentionSnapshot& snapshot);

private:
    struct Row {
        int group;
        int snapshot; // -1 for the group's heading
    };
    RetentionPreview m_preview;
    QList<Row> m_rows;
    bool m_stale = false;
};

// "Keep…": which snapshots of a repository to keep, with a live preview of
// what restic would remove, and Apply, which starts forget and prune as one
// task. The rules start from those saved for the repository and are saved when
// applied; closing the dialog otherwise leaves the saved ones as they were.
class RetentionDialog : public Dialog {
    Q_OBJECT
public:
    RetentionDialog(std::shared_ptr<RepositoryService> repositories,
                    std::shared_ptr<TaskService> tasks, const Repository& repository,
                    QWidget* parent = nullptr);

    // The rules as the fields give them now (an unreadable duration as typed).
    RetentionRules rules() const;
    void setRules(const RetentionRules& rules);

    // The preview shown; stale while a newer one is being made.
    const RetentionPreview& preview() const { return m_model->preview(); }
    bool previewIsCurrent() const;
    // What the preview's heading says: "3 of 40 snapshots will be removed".
    QString countText() const;
    QPushButton* applyButton() const { return m_apply; }
    LoadView* previewView() const { return m_load; }
    QTreeView* list() const { return m_list; }
    ErrorLabel* withinProblem() const { return m_withinProblem; }
    ErrorLabel* applyProblem() const { return m_applyProblem; }
    // How many dry runs were started (each change of the rules starts one).
    int previewRuns() const { return m_runs; }

    // The words of the second confirmation for preview, "" when it needs none.
    static QString lossText(const RetentionPreview& preview, const QString& repositoryName);

    static constexpr int kDebounceMs = 250;

signals:
    // The clean-up task was started and the dialog closes; rulesNotSaved is
    // why the rules could not be kept for next time ("" when they were).
    void retentionStarted(const QString& rulesNotSaved);

private:
    void rulesChanged();
    void startPreview();
    void showPreview(const Result<RetentionPreview>& made);
    void setBusy(bool busy);
    void updateApply();
    void apply();
    void confirmLoss(const QString& loss);
    void startRetention();

    std::shared_ptr<RepositoryService> m_repositories;
    std::shared_ptr<TaskService> m_tasks;
    Repository m_repository;

    QSpinBox* m_last;
    QSpinBox* m_hourly;
    QSpinBox* m_daily;
    QSpinBox* m_weekly;
    QSpinBox* m_monthly;
    QSpinBox* m_yearly;
    QLineEdit* m_within;
    ErrorLabel* m_withinProblem;
    QComboBox* m_grouping;
    QLabel* m_count;
    BusyRing* m_ring;
    LoadView* m_load;
    QTreeView* m_list;
    RetentionModel* m_model;
    ErrorLabel* m_applyProblem;
    QPushButton* m_apply;
    QPushButton* m_cancel;

    QTimer m_debounce;
    LatestRequest m_run;        // the dry run whose answer counts
    RetentionRules m_previewed; // the rules the shown preview was made for
    bool m_hasPreview = false;
    bool m_loading = false;
    QString m_details;            // restic's lines of the last failed run
    int m_runs = 0;
};
