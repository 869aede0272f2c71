/*
 * Reads folder listing elements into FsEntity values, writes them back as JSON or text, and orders
 * a listing.
 */
#include "model/fs_entity.h"

#include <algorithm>

using namespace json_read;

FsEntity FsEntity::fromJson(const Json& map) {
    requireMap(map);
    FsEntity e;
    e.Path = text(map, "Path");
    e.Name = text(map, "Name");
    // Takes a real number too and cuts it toward zero, 1024.7 to 1024; a negative size is kept as
    // it is.
    e.Size = truncated(map, "Size");
    e.MimeType = text(map, "MimeType");
    e.ModTime = text(map, "ModTime");
    e.IsDir = boolean(map, "IsDir");
    e.ID = optionalText(map, "ID");
    return e;
}

FsEntity FsEntity::rootOf(const QString& remoteName, const QString& icon) {
    FsEntity e;
    // For "drive" the path is "drive:" while Name and ID stay without the colon; ModTime stays
    // empty.
    e.Path = remoteName + QLatin1Char(':');
    e.Name = remoteName;
    e.Size = 0;
    e.MimeType = QStringLiteral("root");
    e.IsDir = true;
    e.ID = remoteName;
    e.icon = icon;
    return e;
}

Json FsEntity::toJson() const {
    Json j = Json::object();
    j["Path"] = Path.toStdString();
    j["Name"] = Name.toStdString();
    j["Size"] = Size;
    j["MimeType"] = MimeType.toStdString();
    j["ModTime"] = ModTime.toStdString();
    j["IsDir"] = IsDir;
    j["ID"] = ID.toStdString();
    return j;
}

QString FsEntity::toJsonText() const {
    return toQString(toJson().dump());
}

QString FsEntity::toString() const {
    // One arg() call with all the texts fills the markers in a single pass, so a file name holding
    // %2 is not taken for a marker.
    return QStringLiteral("FsEntity(Path: %1, Name: %2, Size: %3, MimeType: %4, ModTime: %5, "
                          "IsDir: %6, ID: %7)")
        .arg(Path, Name, QString::number(Size), MimeType, ModTime,
             IsDir ? QStringLiteral("true") : QStringLiteral("false"), ID);
}

// Must cover no field that operator== leaves out: equal entries could then hash differently and
// lookups would miss them.
size_t qHash(const FsEntity& e, size_t seed) noexcept {
    return qHash(e.Path, seed) ^ qHash(e.Name, seed) ^ qHash(e.Size, seed) ^
           qHash(e.MimeType, seed) ^ qHash(e.ModTime, seed) ^ qHash(e.IsDir, seed) ^
           qHash(e.ID, seed);
}

void sortFoldersFirst(QList<FsEntity>& entries) {
    // Folders first, each group in rclone's order: a stable partition, linear
    // where a sort would compare n log n times.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const FsEntity& e) { return e.IsDir; });
}
