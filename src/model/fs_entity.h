#pragma once

#include "model/json_read.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// One entry of a one-level folder listing.
struct FsEntity {
    QString Path;
    QString Name;
    int64_t Size = 0;
    QString MimeType;
    QString ModTime;
    bool IsDir = false;
    QString ID;
    QString icon; // only on the root entries the folder trees make per remote

    // Reads one listing element; throws TypeError when a required key is
    // missing or of the wrong kind.
    static FsEntity fromJson(const Json& map);
    // The root entry a folder tree shows for a remote.
    static FsEntity rootOf(const QString& remoteName, const QString& icon);

    // The map form: the seven listed fields, keys in the listing's order.
    Json toJson() const;
    QString toJsonText() const;
    QString toString() const;

    // icon takes no part in equality or hashing.
    bool operator==(const FsEntity& o) const {
        return Path == o.Path && Name == o.Name && Size == o.Size && MimeType == o.MimeType &&
               ModTime == o.ModTime && IsDir == o.IsDir && ID == o.ID;
    }
};

size_t qHash(const FsEntity& e, size_t seed = 0) noexcept;

// Folders before files; entries of the same kind keep their order.
void sortFoldersFirst(QList<FsEntity>& entries);
