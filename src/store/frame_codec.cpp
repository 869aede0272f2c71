/*
 * Turns a key and an optional JSON value into one checksummed binary frame and back. encode writes
 * the key, lets writeValue append the value recursively, then fills in the length and adds the
 * checksum. decode checks length and checksum before it looks at the key, then hands the rest to
 * read, which recurses over a bounds-checked Reader. Failures inside are thrown: encode lets them
 * reach its caller, while decode turns those from parsing into a status. Both directions share the
 * type ids and byte order, so a change on one side needs its match on the other.
 */
#include "store/frame_codec.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// These numbers are written into files, so changing one would make existing records read as
// another type.
enum TypeId : uint8_t {
    Null = 0,
    Int = 1,
    Real = 2,
    Bool = 3,
    Text = 4,
    Bytes = 5,
    IntList = 6,
    RealList = 7,
    BoolList = 8,
    TextList = 9,
    List = 10,
    Map = 11,
};

// Nesting deeper than any record goes is treated as damage, so a crafted
// file cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Writes the low byte first whatever the machine's own order is: 0x01020304 becomes 04 03 02 01.
void putU32(QByteArray& out, uint32_t v) {
    char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                 char((v >> 24) & 0xff)};
    out.append(b, 4);
}

void putDouble(QByteArray& out, double d) {
    // memcpy takes the double's bits without breaking aliasing rules; they then go out low byte
    // first, the order f64 expects.
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i)
        out.append(char((bits >> (8 * i)) & 0xff));
}

void putText(QByteArray& out, const std::string& s) {
    // The length prefix has 32 bits, so a longer text would be stored with a wrapped length and
    // break the rest of the frame.
    if (s.size() > std::numeric_limits<uint32_t>::max())
        throw StoreError("Cannot write, text too long");
    putU32(out, static_cast<uint32_t>(s.size()));
    out.append(s.data(), static_cast<qsizetype>(s.size()));
}

double asDouble(const Json& v) {
    // Unsigned comes first because is_number_integer is also true for unsigned values: one above
    // the int64 range would otherwise turn negative. Whole numbers are exact as doubles up to
    // 2^53; beyond that they may round.
    if (v.is_number_unsigned())
        return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_integer())
        return static_cast<double>(v.get<int64_t>());
    return v.get<double>();
}

// A cursor over borrowed bytes, which must outlive it. pos must never exceed size, since the
// checks subtract the two.
struct Reader {
    const char* data;
    size_t size;
    size_t pos;
    int depth = 0;

    void need(size_t n) const {
        // Comparing with what is left, instead of adding n to pos, cannot overflow.
        if (n > size - pos)
            throw StoreError("Not enough bytes available.");
    }
    uint8_t u8() {
        need(1);
        return static_cast<uint8_t>(data[pos++]);
    }
    uint32_t u32() {
        need(4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(static_cast<uint8_t>(data[pos + i])) << (8 * i);
        pos += 4;
        return v;
    }
    double f64() {
        need(8);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t(static_cast<uint8_t>(data[pos + i])) << (8 * i);
        pos += 8;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    std::string text() {
        const uint32_t n = u32();
        need(n);
        std::string s(data + pos, n);
        pos += n;
        return s;
    }
    // A count of elements that each take at least `each` bytes must fit.
    uint32_t count(size_t each) {
        const uint32_t n = u32();
        // With 100 bytes left and 8 per element, 12 elements pass and 13 throw. This runs before
        // the callers reserve memory, so a damaged count cannot ask for gigabytes.
        if (each > 0 && n > (size - pos) / each)
            throw StoreError("Not enough bytes available.");
        return n;
    }
};

Json integerFrom(double d) {
    // Integers travel as doubles; read back, they are cut to an integer.
    if (!std::isfinite(d))
        return Json(0);
    // Converting an out-of-range double to an integer is undefined, so the ends are clamped first.
    // The literal rounds to 2^63, one above the largest int64, hence >=. Values in range lose
    // their fraction: -2.7 gives -2.
    if (d >= 9223372036854775807.0)
        return Json(std::numeric_limits<int64_t>::max());
    if (d <= -9223372036854775808.0)
        return Json(std::numeric_limits<int64_t>::min());
    return Json(static_cast<int64_t>(std::trunc(d)));
}

// Reads one type id and its payload, calling itself for list elements and for map keys and values.
// depth goes up on entry and down on the normal way out; after an exception the Reader is
// abandoned. A plain value uses one level too, so 63 lists around a number pass and 64 throw.
Json read(Reader& r) {
    if (++r.depth > kMaxDepth)
        throw StoreError("Value nested too deeply. Frame might be corrupted.");
    const uint8_t id = r.u8();
    Json out;
    switch (id) {
    case Null:
        out = nullptr;
        break;
    case Int:
        out = integerFrom(r.f64());
        break;
    case Real:
        out = r.f64();
        break;
    case Bool:
        out = r.u8() != 0;
        break;
    case Text:
        out = r.text();
        break;
    // writeValue never produces this type: small integers read from it are written back as an
    // IntList.
    case Bytes: {
        const uint32_t n = r.count(1);
        out = Json::array();
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(r.u8());
        break;
    }
    case IntList:
    case RealList: {
        const uint32_t n = r.count(8);
        out = Json::array();
        for (uint32_t i = 0; i < n; ++i) {
            const double d = r.f64();
            out.push_back(id == IntList ? integerFrom(d) : Json(d));
        }
        break;
    }
    case BoolList: {
        const uint32_t n = r.count(1);
        out = Json::array();
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(r.u8() != 0);
        break;
    }
    case TextList: {
        // An element takes at least 4 bytes here, the length prefix of an empty text.
        const uint32_t n = r.count(4);
        out = Json::array();
        auto& list = out.get_ref<Json::array_t&>();
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            list.emplace_back(r.text());
        break;
    }
    case List: {
        const uint32_t n = r.count(1);
        out = Json::array();
        auto& list = out.get_ref<Json::array_t&>();
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            list.push_back(read(r));
        break;
    }
    case Map: {
        // Key and value each need at least their type id, so an entry takes 2 bytes or more.
        const uint32_t n = r.count(2);
        out = Json::object();
        auto& map = out.get_ref<Json::object_t&>();
        map.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            Json key = read(r);
            Json value = read(r);
            std::string name;
            // JSON names are text, so an integer key 7 becomes "7", and writing the map again
            // stores it as text. Other key types are refused.
            if (key.is_string())
                name = std::move(key.get_ref<std::string&>());
            else if (key.is_number_integer())
                name = std::to_string(key.get<int64_t>());
            else
                throw StoreError("Map key of an unsupported kind. Frame might be corrupted.");
            // A repeated key keeps its last value, in its first place.
            auto it = map.find(name);
            if (it != map.end())
                it->second = std::move(value);
            else
                map.emplace_back(std::move(name), std::move(value));
        }
        break;
    }
    default:
        throw StoreError("Cannot read, unknown typeId: " + std::to_string(id) +
                         ". Did you forget to register an adapter?");
    }
    --r.depth;
    return out;
}

// True for an empty list, which is why writeValue tests for emptiness separately.
template <typename Pred> bool all(const Json& list, Pred pred) {
    for (const Json& e : list)
        if (!pred(e))
            return false;
    return true;
}

} // namespace

QString StoreKey::toText() const {
    if (const auto* s = std::get_if<QString>(&value))
        return *s;
    return QString::number(std::get<uint32_t>(value));
}

bool StoreKey::operator<(const StoreKey& o) const {
    if (value.index() != o.value.index())
        return value.index() < o.value.index(); // integer keys first
    if (const auto* s = std::get_if<QString>(&value))
        return *s < std::get<QString>(o.value); // UTF-16 code units
    return std::get<uint32_t>(value) < std::get<uint32_t>(o.value);
}

namespace frame_codec {

uint32_t crc32Of(const char* data, size_t size) {
    // The inner call returns zlib's starting value, from which the outer one computes the
    // checksum.
    return static_cast<uint32_t>(::crc32(
        ::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

void writeValue(QByteArray& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        out.append(char(Null));
        return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        out.append(char(Int));
        putDouble(out, asDouble(v));
        return;
    case Json::value_t::number_float:
        out.append(char(Real));
        putDouble(out, v.get<double>());
        return;
    case Json::value_t::boolean:
        out.append(char(Bool));
        out.append(char(v.get<bool>() ? 1 : 0));
        return;
    case Json::value_t::string:
        out.append(char(Text));
        putText(out, v.get_ref<const std::string&>());
        return;
    case Json::value_t::object:
        out.append(char(Map));
        putU32(out, static_cast<uint32_t>(v.size()));
        // Keys carry their own type id because read parses a key like any other value.
        for (auto it = v.begin(); it != v.end(); ++it) {
            out.append(char(Text));
            putText(out, it.key());
            writeValue(out, it.value());
        }
        return;
    case Json::value_t::array: {
        // An array whose elements share one type gets a compact form with a single id: [1,2,3]
        // takes 1 + 4 + 24 = 29 bytes, against 32 as a List. Empty, mixed or null-holding arrays,
        // such as [1, 2.5] or ["a", null], fall through to List, where each element names its
        // type.
        const bool empty = v.empty();
        const bool hasNull = !all(v, [](const Json& e) { return !e.is_null(); });
        if (!empty && !hasNull && all(v, [](const Json& e) { return e.is_string(); })) {
            out.append(char(TextList));
            putU32(out, static_cast<uint32_t>(v.size()));
            for (const Json& e : v)
                putText(out, e.get_ref<const std::string&>());
        } else if (!empty && !hasNull &&
                   all(v, [](const Json& e) { return e.is_number_integer(); })) {
            out.append(char(IntList));
            putU32(out, static_cast<uint32_t>(v.size()));
            for (const Json& e : v)
                putDouble(out, asDouble(e));
        } else if (!empty && !hasNull &&
                   all(v, [](const Json& e) { return e.is_number_float(); })) {
            out.append(char(RealList));
            putU32(out, static_cast<uint32_t>(v.size()));
            for (const Json& e : v)
                putDouble(out, e.get<double>());
        } else if (!empty && !hasNull && all(v, [](const Json& e) { return e.is_boolean(); })) {
            out.append(char(BoolList));
            putU32(out, static_cast<uint32_t>(v.size()));
            for (const Json& e : v)
                out.append(char(e.get<bool>() ? 1 : 0));
        } else {
            out.append(char(List));
            putU32(out, static_cast<uint32_t>(v.size()));
            for (const Json& e : v)
                writeValue(out, e);
        }
        return;
    }
    default:
        throw StoreError(std::string("Cannot write, unknown type: ") + v.type_name() +
                         ". Did you forget to register an adapter?");
    }
}

// pos must not be past size. It moves on success alone; if read throws, the caller's position is
// unchanged.
Json readValue(const char* data, size_t size, size_t& pos) {
    Reader r{data, size, pos};
    Json v = read(r);
    pos = r.pos;
    return v;
}

QByteArray encode(const StoreKey& key, const std::optional<Json>& value) {
    QByteArray out;
    putU32(out, 0); // length, filled in below
    if (const auto* s = std::get_if<QString>(&key.value)) {
        const QByteArray utf8 = s->toUtf8();
        // The limit counts UTF-8 bytes, not characters, because the length has one byte: 200
        // Cyrillic letters make 400 bytes and throw.
        if (utf8.size() > 255)
            throw StoreError("Cannot write, key longer than 255 bytes");
        out.append(char(1));
        out.append(char(utf8.size()));
        out.append(utf8);
    } else {
        out.append(char(0));
        putU32(out, std::get<uint32_t>(key.value));
    }
    if (value)
        writeValue(out, *value);
    // The 4 added bytes are the checksum still to come. Deleting the text key "ab" gives 4 + 1 + 1
    // + 2 = 8 bytes, so length is 12. It must be filled in before the checksum, which covers it.
    const uint32_t length = static_cast<uint32_t>(out.size() + 4);
    for (int i = 0; i < 4; ++i)
        out[i] = char((length >> (8 * i)) & 0xff);
    putU32(out, crc32Of(out.constData(), static_cast<size_t>(out.size())));
    return out;
}

FrameStatus decode(const char* data, size_t size, size_t offset, DecodedFrame& frame,
                   QString* error) {
    if (offset > size || size - offset < 4)
        return FrameStatus::Incomplete;
    Reader head{data, size, offset};
    const uint32_t length = head.u32();
    // A frame holds at least its length and checksum. This also keeps length - 4 from wrapping
    // below and the body's start at or before its end.
    if (length < 8)
        return FrameStatus::Corrupt;
    if (length > size - offset)
        return FrameStatus::Incomplete;
    const char* f = data + offset;
    Reader tail{f, length, length - 4};
    // Nothing past this point runs on bytes with a wrong checksum, so a later parse error means
    // unknown content instead of damage.
    if (tail.u32() != crc32Of(f, length - 4))
        return FrameStatus::Corrupt;
    try {
        // Within the frame: the checksum's four bytes are not part of the body.
        Reader r{f, length - 4, 4};
        const uint8_t kind = r.u8();
        if (kind == 0) {
            frame.key = StoreKey{r.u32()};
        } else if (kind == 1) {
            const uint8_t n = r.u8();
            r.need(n);
            frame.key = StoreKey{QString::fromUtf8(f + r.pos, n)};
            r.pos += n;
        } else {
            throw StoreError("Unsupported key type. Frame might be corrupted.");
        }
        // No bytes after the key marks a deletion. The reset matters when the caller reuses a
        // frame that still holds a value.
        if (r.pos == length - 4) {
            frame.value.reset();
        } else {
            frame.value = read(r);
            // A value that ends early means the body was not understood, so it is not accepted in
            // part.
            if (r.pos != length - 4)
                throw StoreError("Frame has bytes after its value. Frame might be corrupted.");
        }
        frame.length = length;
        return FrameStatus::Ok;
    } catch (const std::exception& e) {
        // On this path frame may already hold the new key, so callers should use it on Ok alone.
        if (error)
            *error = QString::fromUtf8(e.what());
        return FrameStatus::Unreadable;
    }
}

} // namespace frame_codec
