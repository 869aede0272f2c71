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
