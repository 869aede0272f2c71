#pragma once

#include "core/folder_slots.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The tree of one snapshot, built from the lines of `restic ls --json` as they
// arrive. It is made for snapshots of millions of entries, so it holds little
// per entry: the names sit back to back in one UTF-8 buffer (and once more
// case-folded, for searching), the entries are small records
// linked by index, and a folder's children are put in order only when someone
// asks for them.
//
// Node 0 is the root "/", a folder restic never prints. The other nodes are
// numbered in the order they arrived. Out-of-range ids give empty answers, so
// a view holding an old id never reads past the end.
class SnapshotIndex {
public:
    enum class Type : std::uint8_t { Folder, File, Symlink, Other };

    SnapshotIndex();

    // Decodes one line. True when it brought a node (a new one, or the real
    // entry of a folder made up earlier for a child that came first). The
    // snapshot's own line fills snapshotId() and snapshotTime(); anything
    // that is not one of restic's lines is skipped.
    bool addLine(QByteArrayView line);
    bool addLine(const QByteArray& line) { return addLine(QByteArrayView(line)); }

    QString snapshotId() const { return m_snapshotId; }
    QDateTime snapshotTime() const { return m_snapshotTime; }

    int count() const { return static_cast<int>(m_nodes.size()) - 1; }
    int parent(int node) const;
    QString name(int node) const;
    // The full path as restic prints it: "/home/ann/a b.txt".
    QString path(int node) const;
    Type type(int node) const;
    bool isDir(int node) const { return valid(node) && m_nodes[node].type == Type::Folder; }
    std::int64_t size(int node) const { return valid(node) ? m_nodes[node].size : 0; }
    // Seconds since the epoch (UTC).
    std::int64_t mtime(int node) const { return valid(node) ? m_nodes[node].mtime : 0; }

    // Children in display order: folders first, then by name ignoring case,
    // then by the exact name.
    int childCount(int node) const;
    int child(int node, int row) const;
    int rowOf(int node) const;
    // The node at path ("/" is the root), or -1.
    int findPath(const QString& path) const;

    // Nodes whose name holds text, ignoring case, in arrival order; at most limit.
    std::vector<int> search(const QString& text, int limit) const;

    // What the index holds in memory, in bytes.
    std::size_t memoryBytes() const;
    // Goes up with every change, so a model can tell whether to look again.
    std::uint64_t changes() const { return m_changes; }
    // The node of the last line that brought one, or -1.
    int lastAdded() const { return m_lastAdded; }

private:
    struct Node {
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        // Where the name starts in m_names; it ends one byte (a '/') before
        // the next node's name, as names are stored in node order.
        std::uint64_t nameAt = 0;
        std::int32_t parent = -1;
        std::int32_t folder = -1;     // index in m_folders, for a folder
        mutable std::int32_t row = 0; // among its siblings, once they are sorted
        Type type = Type::Other;
        bool madeUp = false; // a folder created for a child that came before it
    };
    struct Folder {
        std::vector<std::int32_t> children;
        std::uint32_t sorted = 0; // how many of children are in order
    };

    bool valid(int node) const { return node >= 0 && node < static_cast<int>(m_nodes.size()); }
    std::string_view nameBytes(int node) const;
    std::string_view foldedBytes(int node) const;
    int addNode(int parent, std::string_view name, Type type);
    int resolveFolder(std::string_view path);
    int findFolder(int parent, std::string_view name) const;
    void rememberFolder(int node);
    void sortChildren(int folder) const;
    bool before(std::int32_t a, std::int32_t b) const;

    // These grow by a quarter at a time, not double: at a million entries a
    // doubling would leave nearly half of what they hold unused.
    std::vector<Node> m_nodes;
    std::vector<char> m_names;  // every name followed by '/'
    std::vector<char> m_folded; // the same names case-folded, byte for byte in step
    mutable std::vector<Folder> m_folders;
    FolderSlots m_folderSlots;

    // The folder the previous line's parent path led to: restic prints a
    // folder's entries together, so most lines need no lookup at all.
    std::string m_lastParentPath;
    int m_lastParent = 0;

    QString m_snapshotId;
    QDateTime m_snapshotTime;
    std::uint64_t m_changes = 0;
    int m_lastAdded = -1;

    // Reused for every line, so that decoding allocates nothing.
    std::string m_key, m_path, m_text, m_mtime, m_kind, m_structType, m_messageType, m_id, m_time;
};
