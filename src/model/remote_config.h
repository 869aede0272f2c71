#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One remote of the sync tool's configuration. Built from the configuration
// dump only; the tool's config file is the one store of remotes.
struct RemoteConfig {
    QString remote;   // the name the tool knows it by
    QString type;     // backend type, "" when the configuration has none
    QString provider; // S3 provider key, "" otherwise
    QString vendor;   // WebDAV vendor key, "" otherwise
    QString icon;     // provider picture file name, "" when unknown

    // What the user typed when the add page appended "-<type>" to the name:
    // the name without a final "-<type>", else the whole name.
    QString showName() const;
    QString toString() const;

    bool operator==(const RemoteConfig&) const = default;
};

// Why rclone would refuse name as a remote name, or "" when it takes it. rclone
// allows letters, digits, "_", "-", ".", "+", "@" and spaces, with no space or
// "-" first and no space last; a name starting with "-" would even be read as
// an option of config create.
QString remoteNameProblem(const QString& name);

// The labels the remotes are shown under, one per remote in the same order:
// showName(), except where two remotes would then read alike; those show
// their full names.
QStringList remoteLabels(const QList<RemoteConfig>& remotes);
