#pragma once

#include <QString>

// The order every file list shows names in: letters without regard to case,
// runs of digits by their value, so "file2" comes before "file10" and "B"
// after "a". Names that differ only in case or leading zeros still get a
// fixed order, so a list never shuffles between two listings.
int naturalCompare(const QString& a, const QString& b);

inline bool naturalLess(const QString& a, const QString& b) {
    return naturalCompare(a, b) < 0;
}
