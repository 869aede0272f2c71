#pragma once

#include "model/fs_entity.h"
#include "utils/natural_order.h"

#include <algorithm>

// The order of a folder's entries in every browser: folders first, then names
// in natural order (file2 before file10, case aside).
inline void sortForBrowsing(QList<FsEntity>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const FsEntity& a, const FsEntity& b) {
        if (a.IsDir != b.IsDir)
            return a.IsDir;
        return naturalLess(a.Name, b.Name);
    });
}
