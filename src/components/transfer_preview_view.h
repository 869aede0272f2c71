#pragma once

#include "core/transfer_preview.h"
#include "services/task_service.h"
#include "statekit/guard.h"

#include <QAbstractListModel>
#include <QWidget>

#include <array>
#include <functional>

class LoadView;
class QDialog;
class QLabel;
class QListView;
class QPushButton;

// What a preview found, deletions first: they are what a person must not
// miss. Rows arrive in batches while rclone lists; each batch goes in two
// inserts at most (its deletions after the deletions, the rest at the end),
// so a long list never has to be reset.
class PreviewModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ActionRole = Qt::UserRole, PathRole, SizeRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const PreviewEntry& entryAt(int row) const;
    void append(const QList<PreviewEntry>& batch);
    void clear();

    qsizetype count(PreviewEntry::Action action) const;
    // The bytes of the entries of action whose size rclone gave.
    qint64 bytes(PreviewEntry::Action action) const;
    // "3 to copy (12.30 KB) · 2 to delete"; "" while there is nothing.
    QString summaryText() const;

    // "copy", "delete", or rclone's words for another change.
    static QString actionWord(const PreviewEntry& entry);
    // The row as shown: "copy  photos/a.jpg  5.00 B".
    static QString rowText(const PreviewEntry& entry);
    // The row as a screen reader says it: "Delete photos/old.jpg, 5 bytes".
    static QString spokenText(const PreviewEntry& entry);
    // The colour deletions are marked with.
    static QColor deletionColor();

private:
    static int slot(PreviewEntry::Action action) { return static_cast<int>(action); }

    QList<PreviewEntry> m_deletions;
    QList<PreviewEntry> m_others;
    std::array<qsizetype, 4> m_counts{};
    std::array<qint64, 4> m_bytes{};
};

// The preview of one transfer: a ring while rclone lists what it would do,
// the list, a summary of counts and bytes, rclone's error text when it
// failed, and "Start transfer" once it has succeeded. The page that shows it
// creates the real task when startRequested() comes.
class TransferPreviewView : public QWidget {
    Q_OBJECT
public:
    enum class State { Idle, Running, Succeeded, Failed, Cancelled };

    explicit TransferPreviewView(std::shared_ptr<TaskService> tasks, QWidget* parent = nullptr);

    // Starts a preview of task, ending one that still runs.
    void start(const CloudTask& task);
    // Ends a running preview (no signal; the "Cancel" button also says so).
    void stop();
    bool isRunning() const { return m_state == State::Running; }
    State state() const { return m_state; }

    PreviewModel* model() const { return m_model; }
    QListView* listView() const { return m_list; }
    QString summaryText() const;
    // The filter rules the transfer runs with, in words (also "No filter rules…").
    QString rulesText() const;
    // rclone's error text after a failure, else "".
    QString errorText() const;

signals:
    void finished(bool ok);
    void startRequested();
    // "Cancel" was pressed (a running preview has been stopped).
    void cancelled();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onEntries(const QList<PreviewEntry>& batch);
    void onDone(const QString& error);
    void setState(State state, const QString& error = {});
    void updateSummary();
    void updateRoute();

    std::shared_ptr<TaskService> m_tasks;
    PreviewModel* m_model;
    QLabel* m_route;
    QLabel* m_rules;
    LoadView* m_load;
    QListView* m_list;
    QPushButton* m_cancel;
    QPushButton* m_start;

    State m_state = State::Idle;
    QString m_verb, m_from, m_to;
    bool m_filtered = false; // the transfer runs with filter rules
    // The running preview: cancelling it ends rclone and drops its callbacks.
    LatestRequest m_run;
};

// A window-modal dialog (640 × 520, deleted once closed) with a preview of
// task. "Start transfer" closes it and calls onStart; "Cancel", Escape and
// the window's close button stop the preview and close it. A Form-shaped
// Dialog: a confirmation's 368 would be too narrow for paths in columns.
QDialog* showTransferPreview(QWidget* parent, std::shared_ptr<TaskService> tasks,
                             const CloudTask& task, std::function<void()> onStart);
