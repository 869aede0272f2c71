#pragma once

#include "statekit/result.h"
#include "store/frame_codec.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// One named box of the task store: an append-only file of frames, a lock file
// held while the box is open, and an in-memory index of the live records
// ordered by key. Writes happen synchronously, one frame per put or delete.
class Box {
public:
    struct Entry {
        Json value;
        uint64_t offset = 0;
        uint32_t length = 0;
    };

    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // Takes the box's lock without waiting; fails at once (touching no data
    // file) when another process holds it.
    static Result<std::unique_ptr<Box>> lock(const QString& directory, const QString& name);
    // Restores or creates the data file, reads it, and cuts a damaged tail,
    // whose bytes are first kept in a file beside the box (damagedPath). When
    // they cannot be kept the box is not opened, and nothing is cut.
    Result<void> load();

    // What the last load cut off, if anything.
    struct Damage {
        uint64_t bytes = 0;
        QString keptIn; // the file that holds those bytes
    };
    const std::optional<Damage>& damage() const { return m_damage; }
    // "<data file>.damaged-<UTC time>": sorts by time, safe in a file name.
    QString damagedPath(const QDateTime& when) const;

    const QString& name() const { return m_name; }
    QString dataPath() const;
    QString compactionPath() const;
    QString lockPath() const;

    // Both change the index and append one frame; on a failed write the index
    // and the file stay as they were and the error is returned.
    Result<void> put(const QString& key, const Json& value);
    Result<void> remove(const QString& key);

    const std::map<StoreKey, Entry>& entries() const { return m_index; }
    const Json* get(const QString& key) const;
    bool contains(const QString& key) const { return get(key) != nullptr; }
    size_t size() const { return m_index.size(); }
    size_t staleCount() const { return m_stale; }

    static constexpr const char* kExtension = ".nest";
    static bool needsCompaction(size_t stale, size_t live);
    Result<void> compact();

private:
    Box(QString directory, QString name, int lockFd);
    Result<void> append(const StoreKey& key, const std::optional<Json>& value);
    void apply(const StoreKey& key, std::optional<Json> value, uint64_t offset, uint32_t length);
    Result<void> openData();
    Result<void> keepDamagedTail(const QByteArray& bytes, size_t from);

    QString m_directory;
    QString m_name;
    int m_lockFd = -1;
    int m_dataFd = -1;
    uint64_t m_end = 0;
    std::map<StoreKey, Entry> m_index;
    size_t m_stale = 0;
    std::optional<Damage> m_damage;
};
