#pragma once

// The on-disk form of the task store: frames of (key, typed value) with a
// CRC-32, all integers little-endian.
//
//   u32 length (whole frame, this field and the checksum included)
//   u8  key kind: 0 integer key (u32 follows), 1 text key (u8 length + UTF-8)
//   typed value (absent in a deletion frame)
//   u32 CRC-32 of everything before it

#include "model/json_read.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key as stored: integer keys sort before text keys; text keys compare by
// UTF-16 code units.
struct StoreKey {
    std::variant<uint32_t, QString> value;

    static StoreKey text(const QString& s) { return StoreKey{s}; }
    bool isText() const { return std::holds_alternative<QString>(value); }
    QString toText() const;
    bool operator<(const StoreKey& o) const;
    bool operator==(const StoreKey& o) const { return value == o.value; }
};

struct DecodedFrame {
    StoreKey key;
    std::optional<Json> value; // nullopt for a deletion frame
    uint32_t length = 0;
};

enum class FrameStatus {
    Ok,
    Incomplete, // fewer bytes than the frame needs: an interrupted write
    Corrupt,    // a wrong length or a wrong checksum: a damaged tail
    Unreadable, // checksum fine, but a key kind or type id this program cannot read
};

namespace frame_codec {

uint32_t crc32Of(const char* data, size_t size);

// Encodes one frame; a value that the format cannot hold throws StoreError.
QByteArray encode(const StoreKey& key, const std::optional<Json>& value);

// Decodes the frame at offset; on Ok fills frame. Never reads outside data.
FrameStatus decode(const char* data, size_t size, size_t offset, DecodedFrame& frame,
                   QString* error = nullptr);

// The typed value alone (exposed for tests).
void writeValue(QByteArray& out, const Json& value);
Json readValue(const char* data, size_t size, size_t& pos);

} // namespace frame_codec
