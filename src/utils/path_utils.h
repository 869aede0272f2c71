#pragma once

#include <QString>

// A path that names a file rather than a folder: it holds a dot somewhere and
// does not end in "/". Only the text is looked at.
inline bool isFilePath(const QString& path) {
    return path.contains(QLatin1Char('.')) && !path.endsWith(QLatin1Char('/'));
}
