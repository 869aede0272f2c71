#include "utils/natural_order.h"

#include <cstddef>

namespace {

bool isDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// A letter as a list orders it: without case and without its accent, so that
// "Ärger" sorts among the A's.
char32_t letterKey(char32_t c) {
    if (c < 0x80)
        return c >= U'A' && c <= U'Z' ? c + 32 : c;
    if (QChar::decompositionTag(c) == QChar::Canonical) {
        const QString base = QChar::decomposition(c);
        if (!base.isEmpty())
            c = base.at(0).unicode();
    }
    return QChar::toCaseFolded(c);
}

// Reads code points from UTF-16 or UTF-8; malformed UTF-8 reads byte by byte.
struct Utf16Reader {
    const QChar* p;
    const QChar* end;
    bool atEnd() const { return p == end; }
    char32_t peek() const {
        if (p->isHighSurrogate() && p + 1 != end && (p + 1)->isLowSurrogate())
            return QChar::surrogateToUcs4(*p, *(p + 1));
        return p->unicode();
    }
    char32_t next() {
        const char32_t c = peek();
        p += c > 0xFFFF ? 2 : 1;
        return c;
    }
};

struct Utf8Reader {
    const unsigned char* p;
    const unsigned char* end;
    bool atEnd() const { return p == end; }
    char32_t peek() const {
        const unsigned char b = *p;
        const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (extra == 0 || end - p <= extra)
            return b;
        char32_t c = b & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return b;
            c = (c << 6) | (p[i] & 0x3F);
        }
        return c;
    }
    char32_t next() {
        const char32_t c = peek();
        p += c < 0x80 || c == *p ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        return c;
    }
};

template <typename Reader> int compareBy(Reader a, Reader b) {
    while (!a.atEnd() && !b.atEnd()) {
        if (isDigit(a.peek()) && isDigit(b.peek())) {
            // Two numbers by value, however long: without their leading
            // zeros, more digits is larger, then digit by digit.
            while (!a.atEnd() && a.peek() == U'0')
                a.next();
            while (!b.atEnd() && b.peek() == U'0')
                b.next();
            Reader endA = a, endB = b;
            size_t digitsA = 0, digitsB = 0;
            for (; !endA.atEnd() && isDigit(endA.peek()); endA.next())
                ++digitsA;
            for (; !endB.atEnd() && isDigit(endB.peek()); endB.next())
                ++digitsB;
            if (digitsA != digitsB)
                return digitsA < digitsB ? -1 : 1;
            while (digitsA-- > 0) {
                const char32_t x = a.next();
                const char32_t y = b.next();
                if (x != y)
                    return x < y ? -1 : 1;
            }
            continue;
        }
        // Anything else character by character: "a.jpg", "a2.jpg", "ab.jpg".
        const char32_t x = letterKey(a.next());
        const char32_t y = letterKey(b.next());
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (!a.atEnd() || !b.atEnd())
        return a.atEnd() ? -1 : 1;
    return 0;
}

} // namespace

int naturalCompare(const QString& a, const QString& b) {
    if (const int c = compareBy(Utf16Reader{a.constData(), a.constData() + a.size()},
                                Utf16Reader{b.constData(), b.constData() + b.size()}))
        return c;
    // Equal to the eye: "a" and "A", "7" and "007". The shorter first, then
    // by the plain text.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int plain = a.compare(b);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}

int naturalCompare(std::string_view a, std::string_view b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    if (const int c = compareBy(Utf8Reader{pa, pa + a.size()}, Utf8Reader{pb, pb + b.size()}))
        return c;
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int plain = a.compare(b);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}
