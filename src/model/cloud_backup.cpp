#include "model/cloud_backup.h"

#include "utils/console.h"

using namespace json_read;

namespace {

bool holdsPassword(const Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key() == "password" || holdsPassword(it.value()))
                return true;
    } else if (value.is_array()) {
        for (const Json& e : value)
            if (holdsPassword(e))
                return true;
    }
    return false;
}

void maskPasswords(Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "password")
                it.value() = "******";
            else
                maskPasswords(it.value());
        }
    } else if (value.is_array()) {
        for (Json& e : value)
            maskPasswords(e);
    }
}

std::string dumpOf(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

QString consoleText(const Json& map) {
    if (!holdsPassword(map))
        return toQString(dumpOf(map));
    Json masked = map;
    maskPasswords(masked);
    return toQString(dumpOf(masked));
}

ResticProgress ResticProgress::fromJson(const Json& map, bool echo) {
    if (echo)
        consoleLine(QStringLiteral("要转化的数据: ") + consoleText(map));
    requireMap(map);
    ResticProgress p;
    p.messageType = optionalText(map, "message_type");
    p.percentDone = realOr(map, "percent_done", 0.0);
    p.totalFiles = realOr(map, "total_files", 0.0);
    p.filesDone = realOr(map, "files_done", 0.0);
    p.totalBytes = realOr(map, "total_bytes", 0.0);
    p.bytesDone = realOr(map, "bytes_done", 0.0);
    p.bytesRestored = realOr(map, "bytes_restored", 0.0);
    p.filesRestored = realOr(map, "files_restored", 0.0);
    if (const Json* files = member(map, "current_files"); files && !files->is_null())
        p.currentFiles = textList(*files, "current_files");
    return p;
}

Json ResticProgress::toJson() const {
    Json j = Json::object();
    j["message_type"] = messageType.toStdString();
    j["percent_done"] = percentDone;
    j["total_files"] = totalFiles;
    j["files_done"] = filesDone;
    j["total_bytes"] = totalBytes;
    j["bytes_done"] = bytesDone;
    Json list = Json::array();
    for (const QString& f : currentFiles)
        list.push_back(f.toStdString());
    j["current_files"] = std::move(list);
    j["files_restored"] = filesRestored;
    j["bytes_restored"] = bytesRestored;
    return j;
}
