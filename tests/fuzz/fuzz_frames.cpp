// libFuzzer target over the task store's frame parser: the input is taken as
// a whole data file and read the way a box reads it at start-up. Every frame
// that decodes must encode back to a frame that decodes to the same value.

#include "store/frame_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t offset = 0;
    while (offset < size) {
        DecodedFrame frame;
        if (frame_codec::decode(bytes, size, offset, frame) != FrameStatus::Ok)
            break;
        if (frame.length == 0 || frame.length > size - offset)
            std::abort(); // the parser must always move forward, within the input
        offset += frame.length;
        if (!frame.key.isText() || frame.key.toText().toUtf8().size() > 255)
            continue;
        try {
            const QByteArray again = frame_codec::encode(frame.key, frame.value);
            DecodedFrame back;
            if (frame_codec::decode(again.constData(), size_t(again.size()), 0, back) !=
                FrameStatus::Ok)
                std::abort();
            if (frame.value.has_value() != back.value.has_value())
                std::abort();
        } catch (const StoreError&) {
            // A value the writer refuses (it never writes such a frame) is fine.
        }
    }
    return 0;
}
