/*
 * Converts the guard settings to and from optional keys of a JSON map; a key that is missing or of
 * the wrong kind leaves its member at the default.
 */
#include "model/transfer_guards.h"

using namespace json_read;

namespace {
std::optional<int64_t> whole(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->is_number_unsigned() ? clampedUnsigned(*v) : v->get<int64_t>();
}
} // namespace

TransferGuards TransferGuards::read(const Json& map) {
    TransferGuards g;
    // Any negative number becomes -1, no limit, while 0 stays 0.
    if (const auto n = whole(map, "maxDelete"))
        g.maxDelete = std::max<int64_t>(-1, *n);
    if (const Json* v = member(map, "keepAside"); v && v->is_boolean())
        g.keepAside = v->get<bool>();
    if (const Json* v = member(map, "keptAsideIn"); v && v->is_string())
        g.keptAsideIn = toQString(v->get<std::string>());
    if (const auto n = whole(map, "keptAside"))
        g.keptAside = std::max<int64_t>(0, *n);
    return g;
}

void TransferGuards::write(Json& map) const {
    if (maxDelete >= 0)
        map["maxDelete"] = maxDelete;
    if (keepAside)
        map["keepAside"] = true;
    // The count is written only along with its folder, so without a folder it is dropped.
    if (!keptAsideIn.isEmpty()) {
        map["keptAsideIn"] = keptAsideIn.toStdString();
        map["keptAside"] = keptAside;
    }
}
