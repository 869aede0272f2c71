#pragma once

#include <QString>

#include <string_view>

// The order every file list shows names in: letters without regard to case
// or accent, runs of digits by their value, so "file2" comes before "file10"
// and "B" after "a". Names that differ only in case or leading zeros still
// get a fixed order, so a list never shuffles between two listings.
int naturalCompare(const QString& a, const QString& b);
// The same order for names kept as UTF-8 (the snapshot index holds millions).
int naturalCompare(std::string_view a, std::string_view b);

inline bool naturalLess(const QString& a, const QString& b) {
    return naturalCompare(a, b) < 0;
}
