#pragma once

#include <QString>

// The path inside a location: the text after the first ":" of a remote
// location ("nas:2020/a:b" gives "2020/a:b"; a remote's name cannot hold a
// ":"), or the whole of a local one, which is absolute.
inline QString pathInside(const QString& location) {
    if (location.startsWith(QLatin1Char('/')))
        return location;
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    return colon < 0 ? location : location.mid(colon + 1);
}

// A location that names a file rather than a folder: the last segment of its
// path holds a dot and it does not end in "/". Only the text is looked at, and
// never the remote's name; a folder picked in a tree is stored with a
// trailing "/", so its name may hold a dot too.
inline bool isFilePath(const QString& location) {
    const QString inside = pathInside(location);
    if (inside.endsWith(QLatin1Char('/')))
        return false;
    return inside.mid(inside.lastIndexOf(QLatin1Char('/')) + 1).contains(QLatin1Char('.'));
}

// A folder location that a name is appended to as it is: a remote's root
// ("nas:") or a path ending in "/".
inline bool endsAtFolderMark(const QString& location) {
    if (location.endsWith(QLatin1Char('/')))
        return true;
    return location.endsWith(QLatin1Char(':')) && !location.startsWith(QLatin1Char('/')) &&
           location.indexOf(QLatin1Char(':')) == location.size() - 1;
}

// A name inside a folder location. A child of a remote's root is "nas:Docs",
// never "nas:/Docs": on SFTP and FTP the root is where the server puts its
// user, and "/Docs" would be a folder at the top of the server instead.
// Deeper levels join with one "/": "nas:Docs" + "2024" = "nas:Docs/2024".
inline QString joinLocation(const QString& folder, const QString& name) {
    if (folder.isEmpty() || endsAtFolderMark(folder))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// A location as the screens show it: "photos › Photos 2024" for the rclone
// form "photos:Photos 2024", "photos" for a remote's root, and a local path as
// it is. Folder marks at the end are dropped. The rclone form itself goes in
// a tooltip and in "Copy location", never in the main text.
inline QString displayLocation(const QString& location) {
    if (location.isEmpty() || location.startsWith(QLatin1Char('/')))
        return location;
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return location;
    const QString remote = location.left(colon);
    QString inside = location.mid(colon + 1);
    while (inside.size() > 1 && inside.endsWith(QLatin1Char('/')))
        inside.chop(1);
    if (inside.isEmpty() || inside == QLatin1String("/"))
        return remote;
    if (inside.startsWith(QLatin1Char('/')))
        inside.remove(0, 1);
    return remote + QStringLiteral(" \u203A ") + inside.replace(QLatin1Char('/'), QStringLiteral(" \u203A "));
}

// A folder a transfer writes to, as the screens show it: displayLocation
// without the "/" that rclone is given after a local folder
// ("/home/me/Pictures/" reads "/home/me/Pictures").
inline QString displayFolder(const QString& location) {
    QString shown = displayLocation(location);
    while (shown.size() > 1 && shown.startsWith(QLatin1Char('/')) &&
           shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    return shown;
}
