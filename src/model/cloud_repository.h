#pragma once

#include "keychain/credential_store.h"
#include "model/json_read.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// One backup repository the user has added. The password lives in memory and
// in the credential store only: toJson never writes it.
struct Repository {
    QString uid;
    QString path; // exactly what restic gets in RESTIC_REPOSITORY
    QString name;
    QString password;
    QString remote; // rclone type of the remote holding it, or "local"
    QString createTime;
    QString subType;

    // Takes the password from the map's "password" when it has one and leaves
    // it empty otherwise, for the credential store to fill. Reading stays
    // synchronous so that stored records can be read in one pass.
    static Repository fromJson(const Json& map);
    Json toJson() const;
    // The location without its first ":"-separated piece ("" for a local path).
    QString showPath() const;
    // Whether the repository lives on the rclone remote of that name: its
    // location starts with "rclone:<remote>:". A local folder whose path only
    // holds the name (/mnt/x:photos:y) is not on it.
    bool isOnRemote(const QString& remoteName) const;

    bool operator==(const Repository&) const = default;
};

// The statistics restic records with a snapshot.
struct Summary {
    QString backupStart; // kept as printed
    QString backupEnd;
    int64_t filesNew = 0;
    int64_t filesChanged = 0;
    int64_t filesUnmodified = 0;
    int64_t dirsNew = 0;
    int64_t dirsChanged = 0;
    int64_t dirsUnmodified = 0;
    int64_t dataBlobs = 0;
    int64_t treeBlobs = 0;
    int64_t dataAdded = 0;
    int64_t dataAddedPacked = 0;
    int64_t totalFilesProcessed = 0;
    int64_t totalBytesProcessed = 0;

    static Summary fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const Summary&) const = default;
};

// One element of `restic snapshots --json`.
struct BackupSnapshot {
    QString time; // local "yyyy-MM-dd HH:mm", or the tool's text when it does not parse
    QString tree;
    QStringList paths;
    QString hostname;
    QString username;
    int64_t uid = 0;
    int64_t gid = 0;
    QString programVersion;
    Summary summary;
    QString id;
    QString shortId;

    static BackupSnapshot fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const BackupSnapshot&) const = default;

    // An RFC 3339 time stamp as local "yyyy-MM-dd HH:mm"; the text itself when
    // it is not one.
    static QString localTime(const QString& stamp);
};
