#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// Why a restore may not go into target, or "" when it may. restic puts each
// file under target followed by its full path, and overwrites what is there:
// into "/" that is the original files themselves. The folder is resolved
// first, so a link to "/" (or "/tmp/..") is caught as "/" too.
inline QString restoreTargetProblem(const QString& target) {
    const QFileInfo info(target);
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) // not there yet: restic will make it
        resolved = QDir::cleanPath(info.absoluteFilePath());
    if (resolved == QDir::rootPath())
        return QStringLiteral("Restoring over the original files is not offered. Choose another "
                              "folder.");
    return {};
}
