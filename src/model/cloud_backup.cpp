#include "model/cloud_backup.h"

#include "utils/console.h"

#include <algorithm>
#include <vector>

using namespace json_read;

namespace {

// Deeper values are not echoed: the writer and a copy of the value would
// recurse once per level, and a tool line 200,000 levels deep (well within
// the line limit) would run out of stack. No message of restic nests more
// than a few levels.
constexpr int kDeepestEcho = 64;

struct Shape {
    int depth = 0; // levels of objects and arrays, 0 for a plain value
    bool password = false;
};

// Walks the value with a stack of its own; stops as soon as it is known to be
// too deep to echo.
Shape shapeOf(const Json& value) {
    Shape shape;
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [v, level] = pending.back();
        pending.pop_back();
        if (!v->is_structured())
            continue;
        shape.depth = std::max(shape.depth, level + 1);
        if (shape.depth > kDeepestEcho)
            return shape;
        if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (it.key() == "password")
                    shape.password = true;
                pending.emplace_back(&it.value(), level + 1);
            }
        } else {
            for (const Json& e : *v)
                pending.emplace_back(&e, level + 1);
        }
    }
    return shape;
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
    const Shape shape = shapeOf(map);
    if (shape.depth > kDeepestEcho)
        return QStringLiteral("(a %1 nested more than %2 levels deep, not shown)")
            .arg(QString::fromLatin1(map.type_name()))
            .arg(kDeepestEcho);
    if (!shape.password)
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
