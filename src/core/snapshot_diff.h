#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The changes between two snapshots as `restic diff --json` reports them,
// read line by line while restic streams. A diff of two big snapshots can name
// millions of paths, so a change costs its path's bytes and nine more: the
// paths sit back to back in one UTF-8 buffer, with one end offset and one kind
// byte per change. Text for a view is made only for the rows it shows.
//
// Rows keep restic's order (depth first, by name). Out-of-range rows give
// empty answers, so a view holding an old row never reads past the end.
class SnapshotDiff {
public:
    // restic's modifiers: "+", "-", "M", "T", "U" (only with --metadata), "?".
    enum class Change : std::uint8_t { Added, Removed, Modified, TypeChanged, Metadata, Bitrot };
    static constexpr int kChangeKinds = 6;

    // One side of restic's closing statistics.
    struct Side {
        std::int64_t files = 0;
        std::int64_t dirs = 0;
        std::int64_t others = 0;
        std::int64_t bytes = 0; // of the blobs only one of the snapshots has
    };
    struct Statistics {
        Side added;
        Side removed;
        std::int64_t changedFiles = 0;
    };

    // Decodes one line. True when it brought a change; the closing
    // statistics fill statistics(). Anything else is skipped.
    bool addLine(QByteArrayView line);

    int count() const { return static_cast<int>(m_kinds.size()); }
    Change change(int row) const;
    // restic ends a folder's path with "/"; the path here goes without it.
    bool isFolder(int row) const;
    std::string_view pathBytes(int row) const;
    std::string_view nameBytes(int row) const;
    QString path(int row) const;
    QString name(int row) const;
    // The folder that holds row's path ("/" at the top).
    QString parentPath(int row) const;

    // How many changes of a kind were read so far.
    std::int64_t counted(Change change) const { return m_counted[static_cast<int>(change)]; }
    const std::optional<Statistics>& statistics() const { return m_statistics; }

    // What the changes hold in memory, in bytes.
    std::size_t memoryBytes() const;

    // restic's modifier as a kind; false for one it does not print.
    static bool changeOf(std::string_view modifier, Change* change);

private:
    static constexpr std::uint8_t kFolder = 0x80; // in a kind byte, beside the change

    bool valid(int row) const { return row >= 0 && row < count(); }
    void add(std::string_view path, Change change);

    // These grow by a quarter at a time, not double, as the snapshot index's do.
    std::vector<char> m_paths;
    std::vector<std::uint64_t> m_ends; // where each path ends in m_paths
    std::vector<std::uint8_t> m_kinds; // the change, and kFolder
    std::int64_t m_counted[kChangeKinds] = {};
    std::optional<Statistics> m_statistics;

    // Reused for every line, so that decoding allocates nothing.
    std::string m_key, m_type, m_path, m_modifier;
};
