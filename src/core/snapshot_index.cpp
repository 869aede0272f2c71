/*
 * Turns restic's JSON lines into a tree of index-linked nodes and answers lookups, sorted child
 * rows and name searches on it. addLine decodes a line into reused strings, finds or makes the
 * parent folder, then appends a node through addNode, which keeps the node records, both name
 * buffers, the parent's child list and the folder slots in step. Nodes are not removed or
 * renumbered, so ids and name offsets stay good while the tree grows. Reading can go on between
 * lines: child and rowOf first call sortChildren, which updates mutable state even though they are
 * const.
 */
#include "core/snapshot_index.h"

#include "core/json_scanner.h"
#include "core/name_search.h"
#include "core/rfc3339.h"
#include "core/utf8_text.h"
#include "utils/natural_order.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string.h>

namespace {

constexpr char kEnd = '/'; // after every stored name: no name holds one

// Rounds down rather than toward zero, so times before 1970 land in the right second: -1 ms gives
// -(1000 / 1000) = -1, and -1001 ms gives -2, where plain division would give 0 and -1.
std::int64_t floorSeconds(std::int64_t ms) {
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

SnapshotIndex::Type typeOf(std::string_view text) {
    if (text == "dir")
        return SnapshotIndex::Type::Folder;
    if (text == "file")
        return SnapshotIndex::Type::File;
    if (text == "symlink")
        return SnapshotIndex::Type::Symlink;
    // A missing or unknown type still gives a node, so the entry shows up in the tree.
    return SnapshotIndex::Type::Other;
}

// Room for extra more elements, growing by a quarter (see the header).
template <typename V> void reserveFor(V& v, std::size_t extra) {
    // Reserving before an insert keeps the vector from picking its own growth step. A full
    // capacity of 4000 becomes 4000 + 1000 + 1024 = 6024; a larger need wins over that.
    if (v.size() + extra > v.capacity())
        v.reserve(std::max(v.size() + extra, v.capacity() + v.capacity() / 4 + 1024));
}

// Calls f with each non-empty part of a path between slashes.
template <typename F> void forEachPart(std::string_view path, F&& f) {
    // Doubled, leading and trailing slashes yield no part: "/home//ann/" gives "home" and "ann",
    // and an empty path gives nothing. f returns false to stop early.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start && !f(path.substr(start, slash - start)))
            return;
        start = slash + 1;
    }
}

} // namespace

// The root gets an empty name, so both buffers start with a lone '/' and the next node's name
// begins at offset 1. Its folder index 0 must match the first element of m_folders, and its parent
// stays -1.
SnapshotIndex::SnapshotIndex() {
    Node root;
    root.type = Type::Folder;
    root.folder = 0;
    m_nodes.push_back(root);
    m_names.push_back(kEnd);
    m_folded.push_back(kEnd);
    m_folders.emplace_back();
}

// ---- reading lines ----

bool SnapshotIndex::addLine(QByteArrayView line) {
    JsonScanner in(line.data(), line.data() + line.size());
    // Cleared first, so a key this line lacks reads as empty instead of keeping the previous
    // line's value.
    for (std::string* s :
         {&m_path, &m_kind, &m_mtime, &m_structType, &m_messageType, &m_id, &m_time})
        s->clear();
    std::int64_t size = 0;
    if (!in.eat('{'))
        return false;
    if (!in.eat('}')) {
        for (;;) {
            if (!in.string(&m_key) || !in.eat(':'))
                return false;
            std::string* target = nullptr;
            if (m_key == "path")
                target = &m_path;
            else if (m_key == "type")
                target = &m_kind;
            else if (m_key == "mtime")
                target = &m_mtime;
            else if (m_key == "struct_type")
                target = &m_structType;
            else if (m_key == "message_type")
                target = &m_messageType;
            else if (m_key == "id")
                target = &m_id;
            else if (m_key == "time")
                target = &m_time;

            // A known key whose value has another JSON type, such as a null, is skipped like an
            // unknown key, and its string stays empty. The line is not refused for it.
            bool read = false;
            if (target && in.peek() == '"')
                read = in.string(target);
            else if (m_key == "size" &&
                     (in.peek() == '-' || (in.peek() >= '0' && in.peek() <= '9')))
                read = in.integer(&size);
            else
                read = in.skipValue();
            if (!read)
                return false;
            if (in.eat(','))
                continue;
            if (in.eat('}'))
                break;
            return false;
        }
    }
    // Up to here only the scratch strings have changed, so a cut-off line or one with trailing
    // text leaves the tree as it was.
    if (!in.atEnd())
        return false;

    // restic 0.18 names the line's kind twice; earlier versions only in struct_type.
    const std::string& kind = m_structType.empty() ? m_messageType : m_structType;
    if (kind == "snapshot") {
        if (!m_id.empty())
            m_snapshotId = QString::fromUtf8(m_id.data(), qsizetype(m_id.size()));
        if (const auto ms = rfc3339Ms(m_time))
            m_snapshotTime = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        // Counted although the result is false: no node came, but the id or time shown for the
        // snapshot may have changed.
        ++m_changes;
        return false;
    }
    if (kind != "node")
        return false;

    // "/home/ann/" is cut to "/home/ann", then split into parent "/home" and name "ann". A bare
    // "/" keeps its slash, gives an empty name and is skipped, as the root already exists.
    std::string_view path(m_path);
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return false;
    const std::string_view parentPath =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    // For "/home" the parent path is empty, which matches the initial cache of an empty path and
    // node 0. The cached id cannot go stale, because nodes keep their numbers.
    if (parentPath != m_lastParentPath) {
        m_lastParent = resolveFolder(parentPath);
        m_lastParentPath.assign(parentPath);
    }
    const int parent = m_lastParent;
    const Type type = typeOf(m_kind);
    const auto mtime = rfc3339Ms(m_mtime);

    int node = -1;
    // Only folders are checked for an earlier node. A made-up one is filled in place, so its id
    // and the children already hung on it are kept.
    if (type == Type::Folder) {
        node = findFolder(parent, name);
        if (node >= 0) {
            // Made up for a child that came first, or printed twice.
            if (!m_nodes[node].madeUp)
                return false;
            m_nodes[node].madeUp = false;
            ++m_changes;
        }
    }
    if (node < 0)
        node = addNode(parent, name, type);
    // Taken only after addNode, which may move m_nodes to new memory and would leave an earlier
    // reference dangling.
    Node& n = m_nodes[node];
    n.size = type == Type::Folder ? 0 : size;
    n.mtime = mtime ? floorSeconds(*mtime) : 0;
    // Set for the line's own node, not for folders made up on the way to it.
    m_lastAdded = node;
    return true;
}

// parent must be a folder's node, since its folder index is used unchecked. name must not point
// into m_names, which may be moved before the bytes are copied.
int SnapshotIndex::addNode(int parent, std::string_view name, Type type) {
    const int id = static_cast<int>(m_nodes.size());
    Node n;
    n.parent = parent;
    n.type = type;
    // Taken before the name is appended. Until the node is pushed below, nameBytes of the previous
    // last node would run on into the new name, so no name may be read in between.
    n.nameAt = m_names.size();
    reserveFor(m_names, name.size() + 1);
    m_names.insert(m_names.end(), name.begin(), name.end());
    m_names.push_back(kEnd);
    reserveFor(m_folded, name.size() + 1);
    // The folded name must take exactly as many bytes as the original, because nameAt serves as
    // the offset into both buffers.
    appendFolded(m_folded, name);
    m_folded.push_back(kEnd);
    if (type == Type::Folder) {
        n.folder = static_cast<std::int32_t>(m_folders.size());
        m_folders.emplace_back();
    }
    reserveFor(m_nodes, 1);
    m_nodes.push_back(n);
    m_folders[m_nodes[parent].folder].children.push_back(id);
    // Comes after the push, because the slots may ask for this node's parent and name.
    if (type == Type::Folder)
        rememberFolder(id);
    ++m_changes;
    return id;
}

// The folder at path, made up (with every missing folder above it) when no
// line has brought it yet, so that no entry is ever dropped.
int SnapshotIndex::resolveFolder(std::string_view path) {
    // Starts at the root and goes down one part at a time, so an empty path gives node 0. For
    // "/a/b" with only "a" known, "b" alone is made up.
    int folder = 0;
    forEachPart(path, [&](std::string_view part) {
        int next = findFolder(folder, part);
        if (next < 0) {
            next = addNode(folder, part, Type::Folder);
            m_nodes[next].madeUp = true;
        }
        folder = next;
        return true;
    });
    return folder;
}

// ---- folders by name ----

int SnapshotIndex::findFolder(int parent, std::string_view name) const {
    // Both parent and name must agree, so folders called "src" in two places stay apart. Callers
    // take a negative result as not found.
    return m_folderSlots.find(parent, name, [&](int node) {
        return m_nodes[node].parent == parent && nameBytes(node) == name;
    });
}

void SnapshotIndex::rememberFolder(int node) {
    m_folderSlots.insert(node, [this](int n) {
        return std::pair<int, std::string_view>(m_nodes[n].parent, nameBytes(n));
    });
}

// ---- reading the tree ----

std::string_view SnapshotIndex::nameBytes(int node) const {
    // The last node has no successor, so its name runs to the end of the buffer. With "home" at 1
    // and the next name at 6, the length is 6 - 1 - 1 = 4, leaving out the slash. node must be
    // valid.
    const std::size_t end =
        node + 1 < static_cast<int>(m_nodes.size()) ? m_nodes[node + 1].nameAt : m_names.size();
    const std::size_t start = m_nodes[node].nameAt;
    return std::string_view(m_names.data() + start, end - 1 - start);
}

std::string_view SnapshotIndex::foldedBytes(int node) const {
    const std::string_view name = nameBytes(node);
    return std::string_view(m_folded.data() + m_nodes[node].nameAt, name.size());
}

int SnapshotIndex::parent(int node) const {
    return valid(node) ? m_nodes[node].parent : -1;
}

SnapshotIndex::Type SnapshotIndex::type(int node) const {
    return valid(node) ? m_nodes[node].type : Type::Other;
}

QString SnapshotIndex::name(int node) const {
    if (node == 0)
        return QStringLiteral("/");
    if (!valid(node))
        return {};
    const std::string_view bytes = nameBytes(node);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString SnapshotIndex::path(int node) const {
    if (!valid(node))
        return {};
    if (node == 0)
        return QStringLiteral("/");
    // Climbs from the node to the root, then joins the names in reverse. The root is left out of
    // the chain, as each name brings its own leading slash.
    std::vector<int> chain;
    for (int n = node; n > 0; n = m_nodes[n].parent)
        chain.push_back(n);
    std::string bytes;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        bytes += '/';
        bytes.append(nameBytes(*it));
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int SnapshotIndex::childCount(int node) const {
    if (!valid(node) || m_nodes[node].folder < 0)
        return 0;
    return static_cast<int>(m_folders[m_nodes[node].folder].children.size());
}

int SnapshotIndex::child(int node, int row) const {
    if (!valid(node) || m_nodes[node].folder < 0)
        return -1;
    const int folder = m_nodes[node].folder;
    if (row < 0 || row >= static_cast<int>(m_folders[folder].children.size()))
        return -1;
    // Row numbers mean nothing until the folder is in order. Later arrivals can shift them, so a
    // row is good only until the folder gets another child.
    sortChildren(folder);
    return m_folders[folder].children[row];
}

int SnapshotIndex::rowOf(int node) const {
    if (!valid(node) || node == 0)
        return -1;
    // A node's row stays 0 until its siblings are sorted, so the sort must come before the read.
    sortChildren(m_nodes[m_nodes[node].parent].folder);
    return m_nodes[node].row;
}

bool SnapshotIndex::before(std::int32_t a, std::int32_t b) const {
    const bool folderA = m_nodes[a].type == Type::Folder;
    const bool folderB = m_nodes[b].type == Type::Folder;
    if (folderA != folderB)
        return folderA;
    // The order of every file list: natural, case and accents aside.
    if (const int c = naturalCompare(nameBytes(a), nameBytes(b)))
        return c < 0;
    // Names that compare equal go by arrival, which gives any two children a fixed order.
    return a < b;
}

// Children arrive in restic's order (by bytes), and more of them may come
// after a view has shown the folder: only the new ones are sorted, then
// merged with those already in order.
void SnapshotIndex::sortChildren(int folder) const {
    Folder& f = m_folders[folder];
    if (f.sorted == f.children.size())
        return;
    const auto less = [this](std::int32_t a, std::int32_t b) { return before(a, b); };
    // The first f.sorted children are still in order, since a node's name and type do not change
    // once it is added, even when a made-up folder becomes real. With 100 in order and 3 new, the
    // 3 are sorted and merged in.
    const auto middle = f.children.begin() + f.sorted;
    std::sort(middle, f.children.end(), less);
    std::inplace_merge(f.children.begin(), middle, f.children.end(), less);
    // A new child can push back those after it, so rows are renumbered from the start.
    for (std::size_t row = 0; row < f.children.size(); ++row)
        m_nodes[f.children[row]].row = static_cast<std::int32_t>(row);
    f.sorted = static_cast<std::uint32_t>(f.children.size());
}

int SnapshotIndex::findPath(const QString& path) const {
    if (path.isEmpty())
        return -1;
    const QByteArray utf8 = path.toUtf8();
    const std::string_view whole(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    std::vector<std::string_view> parts;
    forEachPart(whole, [&](std::string_view part) {
        parts.push_back(part);
        return true;
    });
    // "/" has no parts, so the loop is passed over and the root is returned. Names must match byte
    // for byte, case included.
    int node = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const int folder = findFolder(node, parts[i]);
        if (folder >= 0) {
            node = folder;
            continue;
        }
        // A part that is not a folder can have nothing below it, so only the last part goes on to
        // the scan of the children.
        if (i + 1 < parts.size())
            return -1;
        // Only folders are kept by name; the last part may be any entry.
        for (const std::int32_t c : m_folders[m_nodes[node].folder].children) {
            if (nameBytes(c) == parts[i])
                return c;
        }
        return -1;
    }
    return node;
}

std::vector<int> SnapshotIndex::search(const QString& text, int limit) const {
    std::vector<int> found;
    if (limit <= 0 || text.isEmpty() || m_nodes.size() < 2)
        return found;
    const std::string needle = NameSearch(text).folded();
    // Names hold no '/', and in the folded copy it only ends names.
    if (needle.find(kEnd) != std::string::npos)
        return found;
    // One pass of memmem over all folded names, which are in node order, so a
    // hit's offset tells its node.
    const char* base = m_folded.data();
    const std::size_t end = m_folded.size();
    // Skips the root's lone slash; the size check above makes sure node 1 exists.
    std::size_t from = m_nodes[1].nameAt;
    while (static_cast<int>(found.size()) < limit && from < end) {
        const void* hit = ::memmem(base + from, end - from, needle.data(), needle.size());
        if (!hit)
            break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        // Finds the first node that starts after the hit; the one before it holds the hit. With
        // names at 1, 6 and 10, a hit at 7 stops at 10 and gives the node at 6.
        const auto after =
            std::upper_bound(m_nodes.begin(), m_nodes.end(), at,
                             [](std::size_t offset, const Node& n) { return offset < n.nameAt; });
        const int node = static_cast<int>(after - m_nodes.begin()) - 1;
        found.push_back(node);
        // Goes on at the next node's name, so a name holding the text twice is listed once.
        from = after == m_nodes.end() ? end : after->nameAt;
    }
    return found;
}

std::size_t SnapshotIndex::memoryBytes() const {
    // Counts capacity, not size, so room reserved but not yet filled is included.
    std::size_t bytes = sizeof(*this) + m_nodes.capacity() * sizeof(Node) + m_names.capacity() +
                        m_folded.capacity() + m_folders.capacity() * sizeof(Folder) +
                        m_folderSlots.memoryBytes();
    for (const Folder& f : m_folders)
        bytes += f.children.capacity() * sizeof(std::int32_t);
    return bytes;
}
