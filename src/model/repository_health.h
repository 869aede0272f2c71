#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Provisional: the health record's shape as agreed, until the full record
// (retention, last check, JSON forms) lands; replaced by it on merge.
struct RepositoryStats {
    std::int64_t computedAtMs = 0;
    std::int64_t storedBytes = 0;
    std::int64_t uncompressedBytes = 0;
    std::int64_t fileBytes = 0;
    std::int64_t fileCount = 0;
    std::int64_t snapshotCount = 0;
    std::int64_t blobCount = 0;
    double compressionRatio = 0;
};

struct RepositoryHealth {
    QString repoUid;
    std::optional<RepositoryStats> stats;
};
