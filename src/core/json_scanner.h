#pragma once

#include "core/utf8_text.h"

#include <cstdint>
#include <string>

// Reads one flat JSON object in place: a reader decodes the few fields it
// wants and steps over everything else (the snapshot index reads restic's
// listing this way). A line of restic's takes well
// under a microsecond this way, several times less than building a JSON
// document for it; at millions of lines that is the difference between
// keeping up with restic and not.
class JsonScanner {
public:
    JsonScanner(const char* begin, const char* end) : p(begin), e(end) {}

    char peek() {
        skipSpace();
        return p < e ? *p : '\0';
    }
    bool eat(char c) {
        if (peek() != c)
            return false;
        ++p;
        return true;
    }
    bool atEnd() { return peek() == '\0' && p == e; }

    // A string, decoded into out (or only stepped over, for a null out).
    bool string(std::string* out) {
        if (!eat('"'))
            return false;
        if (out)
            out->clear();
        for (;;) {
            const char* run = p;
            while (p < e && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            if (out)
                out->append(run, static_cast<std::size_t>(p - run));
            if (p == e || static_cast<unsigned char>(*p) < 0x20)
                return false;
            if (*p++ == '"')
                return true;
            if (p == e)
                return false;
            const char escape = *p++;
            char plain = 0;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                plain = escape;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                char32_t cp = 0;
                if (!hex4(&cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // Half of a pair; a half without its other half is no character.
                    const char* pair = p;
                    char32_t low = 0;
                    if (e - p >= 6 && p[0] == '\\' && p[1] == 'u' && (p += 2, hex4(&low)) &&
                        low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        p = pair;
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                if (out)
                    appendUtf8(*out, cp);
                continue;
            }
            default:
                return false;
            }
            if (out)
                *out += plain;
        }
    }

    // A number; its integer part (restic's sizes are integers).
    bool integer(std::int64_t* out) {
        skipSpace();
        const bool negative = p < e && *p == '-';
        if (negative)
            ++p;
        if (p == e || *p < '0' || *p > '9')
            return false;
        std::uint64_t value = 0;
        // Clamped before it could wrap: 2^64 must not read as 0.
        for (; p < e && *p >= '0' && *p <= '9'; ++p) {
            const auto digit = static_cast<std::uint64_t>(*p - '0');
            value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
        }
        while (p < e && (*p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-' ||
                         (*p >= '0' && *p <= '9')))
            ++p;
        *out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
        return true;
    }

    // Steps over any value: nested objects and arrays are only counted.
    bool skipValue() {
        const char c = peek();
        if (c == '"')
            return string(nullptr);
        if (c == '{' || c == '[') {
            int depth = 0;
            while (p < e) {
                const char d = *p;
                if (d == '"') {
                    if (!string(nullptr))
                        return false;
                    continue;
                }
                ++p;
                if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0)
                    return true;
            }
            return false;
        }
        const char* start = p;
        while (p < e && ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || *p == '-' ||
                         *p == '+' || *p == '.' || *p == 'E'))
            ++p;
        return p > start;
    }

private:
    void skipSpace() {
        while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }
    bool hex4(char32_t* out) {
        if (e - p < 4)
            return false;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i, ++p) {
            const char c = *p;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return false;
        }
        *out = v;
        return true;
    }

    const char* p;
    const char* e;
};
