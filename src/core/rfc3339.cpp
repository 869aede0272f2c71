/*
 * Reads a timestamp from left to right with one shared index, then turns the calendar date, clock
 * time and zone offset into UTC milliseconds. The digits and sep helpers move the index past what
 * they accept, and text that breaks the expected form gives nullopt.
 */
#include "core/rfc3339.h"

#include <cstddef>

namespace {

// Days from 1970-01-01 to the given date. Years are counted from March, so a leap day falls at the
// end, and in eras of 400 years, which always have 146097 days. For 1970-01-01, y becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

std::optional<std::int64_t> rfc3339Ms(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&](int n, int* out) {
        if (i + n > s.size())
            return false;
        int v = 0;
        for (int k = 0; k < n; ++k, ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            v = v * 10 + (s[i] - '0');
        }
        *out = v;
        return true;
    };
    // On a mismatch the index stays put, which lets the fraction and the Z be tried as optional
    // parts.
    auto sep = [&](char a, char b = '\0') {
        if (i < s.size() && (s[i] == a || (b && s[i] == b))) {
            ++i;
            return true;
        }
        return false;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(4, &year) || !sep('-') || !digits(2, &month) || !sep('-') || !digits(2, &day) ||
        !sep('T', 't') || !digits(2, &hour) || !sep(':') || !digits(2, &minute) || !sep(':') ||
        !digits(2, &second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    int ms = 0;
    if (sep('.')) {
        // ".25" gives 2 * 100 + 5 * 10 = 250. From the fourth digit on scale is 0, so finer digits
        // are read but dropped, not rounded.
        int scale = 100, any = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++any) {
            ms += (s[i] - '0') * scale;
            scale /= 10;
        }
        if (!any)
            return std::nullopt;
    }
    int offsetMinutes = 0;
    if (!sep('Z', 'z')) {
        if (i >= s.size() || (s[i] != '+' && s[i] != '-'))
            return std::nullopt;
        const int sign = s[i++] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!digits(2, &oh) || !sep(':') || !digits(2, &om))
            return std::nullopt;
        // Subtracted below, since local time runs ahead of UTC by a positive offset: 09:01 at
        // +01:00 is 08:01 UTC.
        offsetMinutes = sign * (oh * 60 + om);
    }
    if (i != s.size())
        return std::nullopt;
    const std::int64_t seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 +
                                 hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return seconds * 1000 + ms;
}
