// libFuzzer target over the task store's frame parser: the input is taken as
// a whole data file and read the way a box reads it at start-up. Every frame
// that decodes must encode back to a frame that decodes to the same key and
// the same value, and encoding that again must give the same bytes.

#include "store/frame_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The same number, whether it is held as a signed or an unsigned integer.
bool sameInteger(const Json& a, const Json& b) {
    auto asSigned = [](const Json& j, int64_t& out) {
        if (j.is_number_unsigned()) {
            const uint64_t u = j.get<uint64_t>();
            if (u > uint64_t(std::numeric_limits<int64_t>::max()))
                return false;
            out = int64_t(u);
            return true;
        }
        out = j.get<int64_t>();
        return true;
    };
    if (a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<uint64_t>() == b.get<uint64_t>();
    int64_t x = 0, y = 0;
    return asSigned(a, x) && asSigned(b, y) && x == y;
}

// Equal values, stricter than Json's own ==: an integer stays an integer and
// a real a real, reals are compared bit for bit (so a NaN equals itself and
// -0.0 differs from 0.0), and map keys keep their order.
bool sameValue(const Json& a, const Json& b) {
    if (a.is_number_integer() || b.is_number_integer())
        return a.is_number_integer() && b.is_number_integer() && sameInteger(a, b);
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::number_float: {
        const double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Json::value_t::array:
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    case Json::value_t::object: {
        if (a.size() != b.size())
            return false;
        auto i = a.begin();
        auto j = b.begin();
        for (; i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !sameValue(i.value(), j.value()))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

bool sameFrame(const DecodedFrame& a, const DecodedFrame& b) {
    if (!(a.key == b.key) || a.value.has_value() != b.value.has_value())
        return false;
    return !a.value || sameValue(*a.value, *b.value);
}

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "frame round trip: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t offset = 0;
    while (offset < size) {
        DecodedFrame frame;
        if (frame_codec::decode(bytes, size, offset, frame) != FrameStatus::Ok)
            break;
        if (frame.length == 0 || frame.length > size - offset)
            mismatch("the parser did not move forward within the input");
        offset += frame.length;
        // A text key that needs more than 255 bytes once invalid UTF-8 has
        // been replaced cannot be written again.
        if (frame.key.isText() && frame.key.toText().toUtf8().size() > 255)
            continue;
        QByteArray again;
        try {
            again = frame_codec::encode(frame.key, frame.value);
        } catch (const StoreError&) {
            // A value the writer refuses (it never writes such a frame) is fine.
            continue;
        }
        DecodedFrame back;
        if (frame_codec::decode(again.constData(), size_t(again.size()), 0, back) !=
            FrameStatus::Ok)
            mismatch("an encoded frame does not decode");
        if (back.length != size_t(again.size()))
            mismatch("an encoded frame decodes to another length");
        if (!sameFrame(frame, back))
            mismatch("the decoded frame differs after encoding and decoding");
        // A value that went through the codec once is in its written form:
        // encoding it again gives the very same bytes.
        if (frame_codec::encode(back.key, back.value) != again)
            mismatch("encoding a decoded frame again gives other bytes");
    }
    return 0;
}
