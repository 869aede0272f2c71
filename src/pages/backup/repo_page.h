#pragma once

#include "components/page.h"
#include "model/cloud_repository.h"
#include "services/repository_service.h"
#include "services/task_service.h"
#include "statekit/guard.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class BusyRing;
class LoadView;
class MessageBar;
class ErrorLabel;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class RestoreDialog;
class QVBoxLayout;
class RetentionDialog;

// One backup repository: its snapshots as restic lists them, newest first,
// each with "Restore", "View Details" and "Delete". The page stack around it
// shows the repository's name and the "Backup" action (backupAction).
class RepoPage : public Page {
    Q_OBJECT
public:
    MessageBar* messageBar() const override { return m_bar; }
    RepoPage(std::shared_ptr<RepositoryService> repositories, std::shared_ptr<TaskService> tasks,
             const Repository& repository, QWidget* parent = nullptr);

    // The repository as the page uses it now (the controller's copy when it
    // has one: a password read late from the keychain counts).
    const Repository& repository() const { return m_repository; }
    QString title() const override { return m_repository.name; }
    // The app bar's "Backup" action, made on first use without a parent:
    // the page stack places it in its header and owns it from then on. It
    // does nothing once the page is gone.
    QPushButton* backupAction();
    // "Compare…" among the repository's tools: two snapshots chosen in a
    // dialog; enabled while there are two snapshots.
    QPushButton* compareAction() const { return m_compareAction; }
    ~RepoPage() override;

    // What the body shows.
    enum class Body { Loading, Empty, Failed, List };
    Body body() const;
    // The snapshots in display order (newest first).
    const QList<BackupSnapshot>& snapshots() const { return m_snapshots; }
    // Why the listing failed, "" when it did not.
    QString failure() const;
    // restic's lines behind the failure's Details, "" when none.
    QString failureDetails() const;
    // Above the snapshots: what became of a restore, a deletion, the
    // repository's creation.
    MessageBar* messages() const { return m_bar; }

    // Above the snapshots, below the messages: the repository's size line,
    // then any further lines about its health, appended here.
    QVBoxLayout* healthArea() const { return m_healthColumn; }
    // The size line: figures, "Computing size…" or why it could not be computed.
    QLabel* sizeLine() const { return m_sizeLine; }
    // The quiet note beside it while figures are computed or failed ("" else).
    QString sizeNote() const;
    bool computingSize() const { return m_statsRun.pending(); }
    // Computes the size in the background; the kept figures stay shown meanwhile.
    void computeSize();
    // The locks held on the repository now, said in the message bar.
    void showLocks();

    // Lists the snapshots again; the body shows the ring meanwhile.
    void loadRepo();
    // Lists them again, keeping the cards shown until the answer (also after
    // a backup into the repository has ended, and from the window's Refresh).
    void refresh() override;
    // Opens the restore dialog for snapshot and returns it.
    QDialog* openRestoreDialog(const BackupSnapshot& snapshot);
    // Opens "Keep…": which snapshots to keep, with a preview of what goes.
    RetentionDialog* openRetentionDialog();
    // Asks whether to forget the snapshot; "Delete" runs restic.
    QDialog* confirmDelete(const BackupSnapshot& snapshot);
    // Asks for two snapshots to compare; "Compare" asks for their changes.
    QDialog* openCompareDialog();
    // The snapshot a card compares with: the next older one of the same host
    // and paths, else the next older one; none for the oldest.
    std::optional<BackupSnapshot> previousOf(const BackupSnapshot& snapshot) const;
    // "Check…": how much to check; "Check" starts it as a task.
    QDialog* openCheck();
    // The last check in words, under the message bar.
    QLabel* checkLine() const { return m_checkLine; }

signals:
    void backupRequested(const Repository& repository);
    void detailsRequested(const BackupSnapshot& snapshot);
    // "Browse": the snapshot's files, to find and restore some of them.
    void browseRequested(const BackupSnapshot& snapshot);
    // The changes from one snapshot to another.
    void compareRequested(const BackupSnapshot& from, const BackupSnapshot& to);

private:
    void listSnapshots();
    void showListing(const Result<SnapshotList>& listed);
    void showFailure(const QString& text);
    void fillCards();
    QWidget* makeCard(const BackupSnapshot& snapshot);
    void deleteSnapshot(const BackupSnapshot& snapshot);
    void dropSnapshot(const QString& shortId);
    void submitRestore(RestoreDialog* dialog, const BackupSnapshot& snapshot);
    void refreshRepository();
    void showSize(const RepositoryHealth& health);
    void sizeComputed(const Result<RepositoryStats>& computed);
    void showHealth();

    std::shared_ptr<RepositoryService> m_repositories;
    std::shared_ptr<TaskService> m_tasks;
    Repository m_repository;
    QList<BackupSnapshot> m_snapshots;
    LatestRequest m_listing; // a newer listing's answer counts

    MessageBar* m_bar = nullptr;
    LoadView* m_load = nullptr;
    ErrorLabel* m_note = nullptr; // snapshots restic listed that could not be read
    QWidget* m_cardsHost = nullptr;
    QVBoxLayout* m_cards = nullptr;
    QHash<QString, QPointer<QWidget>> m_cardById;
    QPointer<QPushButton> m_backupAction;
    QPushButton* m_compareAction = nullptr;
    // The repository's upkeep under the bar: what is known of it on the
    // left (size, last check), its actions on the right.
    QVBoxLayout* m_healthColumn = nullptr;
    QHBoxLayout* m_toolsRow = nullptr;
    QLabel* m_checkLine = nullptr;

    BusyRing* m_sizeRing = nullptr;
    QLabel* m_sizeLine = nullptr;
    QLabel* m_sizeNote = nullptr;
    QWidget* m_sizeProblem = nullptr; // the failure's line, with Retry
    QLabel* m_sizeProblemText = nullptr;
    QPushButton* m_sizeRetry = nullptr;
    LatestRequest m_statsRun; // a newer stats run's answer counts
    QString m_sizeFailure;    // why the last computation failed, "" when it did not
};
