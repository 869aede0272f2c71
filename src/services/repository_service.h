#pragma once

#include "core/kestrune_core.h"
#include "core/repository_locks.h"
#include "core/repository_stats.h"
#include "model/cloud_repository.h"
#include "model/repository_health.h"
#include "services/listing_run.h"
#include "state/global_state.h"
#include "statekit/observable.h"
#include "statekit/result.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

// The snapshots `restic snapshots` listed, oldest first as restic prints
// them; unread gives why some of them could not be read ("" when all could).
struct SnapshotList {
    QList<BackupSnapshot> snapshots;
    QString unread;
};

// The pages' one way to backup repositories and their snapshots: the kept
// list, creating, opening and recording a repository, listing, browsing and
// forgetting snapshots. Virtual so that a page test can put a stand-in in its
// place where the page's own logic is what it checks.
class RepositoryService {
public:
    template <typename T> using Done = std::function<void(const Result<T>&)>;
    enum class Creation {
        Created,
        Found, // restic found a repository at the location and made none
    };

    explicit RepositoryService(std::shared_ptr<GlobalStateController> controller);
    virtual ~RepositoryService();
    RepositoryService(const RepositoryService&) = delete;
    RepositoryService& operator=(const RepositoryService&) = delete;

    const ObservableList<Repository>& repositories() const;

    // restic init at location with password.
    virtual void create(const QString& location, const QString& password, QObject* context,
                        Done<Creation> done);
    // Whether password opens the repository at location; four outcomes, so
    // not a Result: a wrong password is not the same failure as no repository.
    virtual void open(const QString& location, const QString& password, QObject* context,
                      std::function<void(const RepositoryOpening&)> done);
    // Keeps the repository; its password goes to the credential store, and
    // passwordStored says how that went. A failure is the store's own words.
    virtual Result<Repository> record(const QString& name, const QString& password,
                                      const QString& location, const QString& remote,
                                      Done<void> passwordStored);

    // The repository's snapshots. A listing restic refused or that reads to
    // nothing is a failure in restic's words.
    virtual void listSnapshots(const Repository& repository, QObject* context,
                               Done<SnapshotList> done);
    // Forgets one snapshot (no pruning). done runs whether or not context lives.
    virtual void forgetSnapshot(const Repository& repository, const QString& shortId,
                                Done<void> done);
    // Streams the snapshot's entries (SnapshotIndex reads the lines); see
    // KestruneCore::listSnapshot. done gets restic's error for a run that
    // failed or was refused. The caller keeps the ListingRun; dropping it ends restic.
    virtual ListingRun browseSnapshot(const Repository& repository, const QString& snapshotId,
                                      QObject* context,
                                      std::function<void(const QList<QByteArray>& lines)> onLines,
                                      Done<void> done);
    // Streams the changes from one snapshot to another (SnapshotDiff reads
    // the lines); see KestruneCore::diffSnapshots. Same contract as browseSnapshot.
    virtual ListingRun compareSnapshots(const Repository& repository, const QString& fromId,
                                        const QString& toId, QObject* context,
                                        std::function<void(const QList<QByteArray>& lines)> onLines,
                                        Done<void> done);
    // Streams the paths and sizes of the entries of a few folders of a
    // snapshot (KestruneCore::listFolderSizes). Same contract as browseSnapshot.
    virtual ListingRun
    listFolderSizes(const Repository& repository, const QString& snapshotId,
                    const QStringList& folders, QObject* context,
                    std::function<void(const QList<ListedSize>& entries)> onSizes, Done<void> done);

    // Who holds the repository locked, read without taking a lock.
    virtual void listLocks(const Repository& repository, QObject* context,
                           Done<QList<RepositoryLock>> done);
    // `restic unlock`: the stale locks go; with all, every lock goes.
    virtual void removeLocks(const Repository& repository, bool all, QObject* context,
                             Done<LockRemoval> done);
    // The repository's stored size, its files' size and snapshot count, read
    // without locking it; see computeRepositoryStats.
    virtual void computeStats(const Repository& repository, QObject* context,
                              Done<RepositoryStats> done);

    // What rules would keep and remove: restic's dry run, decoded. A run
    // restic refused, or whose answer does not read, is a failure in restic's
    // words; details (optional) gets restic's standard error first, for the
    // failure's Details. Deleting context or terminating the returned run
    // stops it; done then never runs.
    virtual QPointer<ToolRun> previewRetention(const Repository& repository,
                                               const RetentionRules& rules, QObject* context,
                                               Done<RetentionPreview> done,
                                               std::function<void(const QString&)> details = {});

    // What is kept about the repository's upkeep: retention rules, last
    // check, last computed size. onHealthChanged tells of changes.
    virtual RepositoryHealth health(const QString& repoUid) const;
    // Writes the record; a failure is the store's words.
    virtual Result<void> saveHealth(const RepositoryHealth& health);
    // Calls changed with the repository's uid whenever its upkeep record
    // changes, for as long as context lives.
    void onHealthChanged(QObject* context,
                         std::function<void(const QString& repoUid)> changed) const;

protected:
    std::shared_ptr<GlobalStateController> m_controller;
};
