#pragma once

#include <QChar>

#include <cstddef>
#include <string_view>

// UTF-8 at the byte level, for readers that keep names as the tool's bytes
// and turn them into QString only when shown.

inline int utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

template <typename Bytes> void appendUtf8(Bytes& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at s[i], with its code point;
// 0 for a byte that does not start one.
inline int decodeUtf8(std::string_view s, std::size_t i, char32_t* cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    int n = 0;
    char32_t value = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (int k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (utf8Length(value) != n || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    *cp = value;
    return n;
}

// Appends s case-folded. The folded copy must keep every name's length in
// bytes, so that it stays in step with the names: the few characters whose
// folded form is longer or shorter in UTF-8 (the Kelvin sign) stay as they are.
template <typename Bytes> void appendFolded(Bytes& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int n = decodeUtf8(s, i, &cp);
        if (n == 0) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const char32_t folded = QChar::toCaseFolded(cp);
        if (utf8Length(folded) == n)
            appendUtf8(out, folded);
        else
            out.insert(out.end(), s.begin() + i, s.begin() + i + n);
        i += n;
    }
}
