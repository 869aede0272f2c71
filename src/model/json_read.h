#pragma once

// Typed readers over decoded JSON. Each throws TypeError on the first value
// that does not fit, so a record is either read whole or not at all.

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

using Json = nlohmann::ordered_json;

class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json_read {

// Deeper than anything the tools print. nlohmann's parser is iterative, but
// an ordered_json object copies its members, by recursion, each time it
// grows; a line within the length limit can nest 200,000 levels deep and
// would run that out of stack. Such text is not read at all.
inline constexpr int kDeepestJson = 512;

// Whether the JSON text [first, last) nests objects and arrays more than
// limit levels deep (brackets inside strings do not count).
inline bool nestsDeeperThan(const char* first, const char* last, int limit = kDeepestJson) {
    int depth = 0;
    for (const char* p = first; p < last; ++p) {
        const char c = *p;
        if (c == '"') {
            for (++p; p < last && *p != '"'; ++p) {
                if (*p == '\\')
                    ++p;
            }
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// Decodes JSON text; throws on text that is no JSON (nlohmann's parse_error)
// or that nests deeper than kDeepestJson (TypeError).
inline Json parse(const char* first, const char* last) {
    if (nestsDeeperThan(first, last))
        throw TypeError("JSON nested more than " + std::to_string(kDeepestJson) + " levels deep");
    return Json::parse(first, last);
}

// Decodes JSON text; a discarded value for text that is no JSON or that
// nests deeper than kDeepestJson.
inline Json parseOrDiscarded(const char* first, const char* last) {
    if (nestsDeeperThan(first, last))
        return Json(Json::value_t::discarded);
    return Json::parse(first, last, nullptr, false);
}

inline QString toQString(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline const Json* member(const Json& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

[[noreturn]] inline void fail(const char* key, const char* expected, const Json* value) {
    throw TypeError(std::string("type '") + (value ? value->type_name() : "null") +
                    "' is not a subtype of type '" + expected + "' for \"" + key + "\"");
}

inline void requireMap(const Json& value, const char* what = "map") {
    if (!value.is_object())
        throw TypeError(std::string("type '") + value.type_name() + "' is not a subtype of type '" +
                        what + "'");
}

// A required text.
inline QString text(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_string())
        fail(key, "String", v);
    return toQString(v->get_ref<const std::string&>());
}

// A text that may be missing or null.
inline QString optionalText(const Json& map, const char* key, const QString& fallback = {}) {
    const Json* v = member(map, key);
    if (!v || v->is_null())
        return fallback;
    if (!v->is_string())
        fail(key, "String?", v);
    return toQString(v->get_ref<const std::string&>());
}

// An unsigned number as a signed one: beyond the signed range (2^63 and up)
// it is clamped, never wrapped around to a negative.
inline int64_t clampedUnsigned(const Json& v) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
}

// A required integer; a real number is a type error.
inline int64_t integer(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_number_integer())
        fail(key, "int", v);
    return v->is_number_unsigned() ? clampedUnsigned(*v) : v->get<int64_t>();
}

// Any number cut toward zero; nullopt for missing or null.
inline std::optional<int64_t> truncatedOrNull(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_number_integer())
        return v->is_number_unsigned() ? clampedUnsigned(*v) : v->get<int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d))
            fail(key, "num", v);
        // Beyond the 64-bit range the cast would be undefined: clamp instead.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(std::trunc(d));
    }
    fail(key, "num?", v);
}

// Any number cut toward zero; a required value.
inline int64_t truncated(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_number())
        fail(key, "num", v);
    return *truncatedOrNull(map, key);
}

inline bool boolean(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_boolean())
        fail(key, "bool", v);
    return v->get<bool>();
}

inline double realOr(const Json& map, const char* key, double fallback) {
    const Json* v = member(map, key);
    if (!v || v->is_null())
        return fallback;
    if (!v->is_number())
        fail(key, "num?", v);
    return v->get<double>();
}

inline QStringList textList(const Json& value, const char* key) {
    if (!value.is_array())
        fail(key, "List<String>", &value);
    QStringList out;
    out.reserve(static_cast<qsizetype>(value.size()));
    for (const Json& e : value) {
        if (!e.is_string())
            fail(key, "String", &e);
        out << toQString(e.get_ref<const std::string&>());
    }
    return out;
}

} // namespace json_read
