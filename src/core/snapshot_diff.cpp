/*
 * Collects the changes between two snapshots in flat arrays, so that a very long diff stays small
 * in memory. addLine reads one JSON line into scratch strings that are reused from line to line,
 * and passes a change on to add. That appends the path's bytes to one shared buffer, and its end
 * offset and kind to two parallel arrays, so a row number indexes both. The reading methods cut a
 * row's path out of the buffer and decode it to QString only on request.
 */
#include "core/snapshot_diff.h"

#include "core/json_scanner.h"
#include "model/json_read.h"

#include <algorithm>

namespace {

// Room for extra more elements, growing by a quarter (see the header).
template <typename V> void reserveFor(V& v, std::size_t extra) {
    // A full buffer with a capacity of 1,000,000 grows to 1,251,024 rather than to the bare need,
    // so appending row by row does not reallocate each time. The larger of the two wins, which
    // covers a single very long path.
    if (v.size() + extra > v.capacity())
        v.reserve(std::max(v.size() + extra, v.capacity() + v.capacity() / 4 + 1024));
}

SnapshotDiff::Side sideOf(const Json& json) {
    SnapshotDiff::Side s;
    if (!json.is_object())
        return s;
    // A count that is missing or not an integer reads as 0.
    const auto number = [&](const char* key) -> std::int64_t {
        const auto it = json.find(key);
        return it != json.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
    };
    s.files = number("files");
    s.dirs = number("dirs");
    s.others = number("others");
    s.bytes = number("bytes");
    return s;
}

} // namespace

// *change is written only when the answer is true.
bool SnapshotDiff::changeOf(std::string_view modifier, Change* change) {
    if (modifier.size() != 1)
        return false;
    switch (modifier[0]) {
    case '+':
        *change = Change::Added;
        return true;
    case '-':
        *change = Change::Removed;
        return true;
    case 'M':
        *change = Change::Modified;
        return true;
    case 'T':
        *change = Change::TypeChanged;
        return true;
    case 'U':
        *change = Change::Metadata;
        return true;
    case '?':
        *change = Change::Bitrot;
        return true;
    default:
        return false;
    }
}

// True only when the line added a row. Malformed lines, other message types and the statistics
// line all give false, though the last is stored.
bool SnapshotDiff::addLine(QByteArrayView line) {
    JsonScanner in(line.data(), line.data() + line.size());
    // Cleared first, because a line may lack a member and would otherwise inherit the value of the
    // line before.
    m_type.clear();
    m_path.clear();
    m_modifier.clear();
    if (!in.eat('{'))
        return false;
    if (!in.eat('}')) {
        for (;;) {
            if (!in.string(&m_key) || !in.eat(':'))
                return false;
            std::string* target = nullptr;
            if (m_key == "message_type")
                target = &m_type;
            else if (m_key == "path")
                target = &m_path;
            else if (m_key == "modifier")
                target = &m_modifier;
            // A wanted key whose value is not a string is skipped like an unknown one. Its target
            // stays empty and the checks below turn the line down.
            const bool read = target && in.peek() == '"' ? in.string(target) : in.skipValue();
            if (!read)
                return false;
            if (in.eat(','))
                continue;
            if (in.eat('}'))
                break;
            return false;
        }
    }
    if (!in.atEnd())
        return false;

    if (m_type == "statistics") {
        // One line at the end, with nested objects: the JSON library reads it.
        const Json json = json_read::parseOrDiscarded(line.data(), line.data() + line.size());
        if (!json.is_object())
            return false;
        Statistics s;
        // A missing side is passed as a JSON null, for which sideOf returns its default.
        s.added = sideOf(json.value("added", Json()));
        s.removed = sideOf(json.value("removed", Json()));
        const auto changed = json.find("changed_files");
        if (changed != json.end() && changed->is_number_integer())
            s.changedFiles = changed->get<std::int64_t>();
        m_statistics = s;
        return false;
    }
    // Filled in by changeOf, the last test in the condition, so it is set whenever add is reached.
    Change change;
    if (m_type != "change" || m_path.empty() || !changeOf(m_modifier, &change))
        return false;
    add(m_path, change);
    return true;
}

void SnapshotDiff::add(std::string_view path, Change change) {
    std::uint8_t kind = static_cast<std::uint8_t>(change);
    // A trailing slash marks a folder. It is kept as a bit beside the change and cut from the
    // text: "/home/ann/" is stored as "/home/ann". The root "/" alone stays as it is.
    if (path.size() > 1 && path.back() == '/') {
        kind |= kFolder;
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
    }
    reserveFor(m_paths, path.size());
    m_paths.insert(m_paths.end(), path.begin(), path.end());
    reserveFor(m_ends, 1);
    // Taken after the bytes are in, so it is the offset just past this path and the start of the
    // next.
    m_ends.push_back(m_paths.size());
    reserveFor(m_kinds, 1);
    m_kinds.push_back(kind);
    ++m_counted[static_cast<int>(change)];
}

SnapshotDiff::Change SnapshotDiff::change(int row) const {
    return valid(row) ? static_cast<Change>(m_kinds[row] & ~kFolder) : Change::Modified;
}

bool SnapshotDiff::isFolder(int row) const {
    return valid(row) && (m_kinds[row] & kFolder);
}

// The view points into the shared buffer, so a later add may reallocate it and leave the view
// dangling.
std::string_view SnapshotDiff::pathBytes(int row) const {
    if (!valid(row))
        return {};
    // With "/a" and "/bc" stored, the ends are 2 and 5, and row 1 is the 3 bytes from offset 2.
    const std::size_t start = row == 0 ? 0 : m_ends[row - 1];
    return std::string_view(m_paths.data() + start, m_ends[row] - start);
}

std::string_view SnapshotDiff::nameBytes(int row) const {
    const std::string_view path = pathBytes(row);
    const std::size_t slash = path.rfind('/');
    // The root is its own name; cutting after its slash would leave nothing.
    if (slash == std::string_view::npos || path.size() == 1)
        return path;
    return path.substr(slash + 1);
}

QString SnapshotDiff::path(int row) const {
    const std::string_view bytes = pathBytes(row);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Cutting at a slash before decoding is sound in UTF-8, where that byte is never part of a longer
// character.
QString SnapshotDiff::name(int row) const {
    const std::string_view bytes = nameBytes(row);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// "/home/ann" gives "/home". "/etc", a path without a slash and a row out of range all give "/".
QString SnapshotDiff::parentPath(int row) const {
    const std::string_view path = pathBytes(row);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return QStringLiteral("/");
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(slash));
}

// Counts capacity rather than size, so room reserved but not yet used is included.
std::size_t SnapshotDiff::memoryBytes() const {
    return sizeof(*this) + m_paths.capacity() + m_ends.capacity() * sizeof(std::uint64_t) +
           m_kinds.capacity() + m_key.capacity() + m_type.capacity() + m_path.capacity() +
           m_modifier.capacity();
}
