#pragma once

#include "model/cloud_repository.h"
#include "model/fs_entity.h"

#include <QStringList>
#include <QUuid>

// The names of a listing, in its order.
inline QStringList entryNames(const QList<FsEntity>& list) {
    QStringList out;
    for (const auto& e : list)
        out << e.Name;
    return out;
}

// A repository record at path with password, under a fresh uid.
inline Repository testRepository(const QString& path, const QString& password) {
    Repository r;
    r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.path = path;
    r.name = "test";
    r.password = password;
    r.remote = "local";
    r.createTime = "2024-03-05 08:08";
    return r;
}
