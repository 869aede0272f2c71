#pragma once

#include "model/json_read.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// How `restic forget` groups snapshots before it applies the rules to each
// group: by host and paths (restic's own default), or by paths alone.
enum class RetentionGrouping { HostAndPaths, Paths };

// Which snapshots a repository keeps. A count of 0 and an empty duration
// mean the rule is not set.
struct RetentionRules {
    int keepLast = 0;
    int keepHourly = 0;
    int keepDaily = 0;
    int keepWeekly = 0;
    int keepMonthly = 0;
    int keepYearly = 0;
    QString keepWithin; // restic's duration form: "1y6m", "14d", "36h"
    RetentionGrouping groupBy = RetentionGrouping::HostAndPaths;

    // restic's flags for these rules: one --keep-* per rule that is set, then
    // --group-by.
    QStringList arguments() const;
    // No rule is set: restic would keep everything and say so.
    bool isEmpty() const;
    // Whether text is a duration restic takes for --keep-within: numbers
    // each followed by y, m, d or h ("1y6m", "36h"), at least one of them.
    static bool isDuration(const QString& text);

    static RetentionRules fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const RetentionRules&) const = default;
};

// How the last `restic check` of a repository went.
struct CheckRecord {
    enum class Outcome { NoErrors, Errors, Failed };
    int64_t endedAtMs = 0;
    Outcome outcome = Outcome::Failed;
    // The share of the data read back, as given to --read-data-subset ("" for none).
    QString readDataSubset;
    // restic's words for what it found, or why the check could not run.
    QString text;

    static CheckRecord fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const CheckRecord&) const = default;
};

// What the repository holds, from `restic stats` (raw-data and restore-size).
struct RepositoryStats {
    int64_t computedAtMs = 0;
    int64_t storedBytes = 0;       // raw-data total_size: what the repository occupies
    int64_t uncompressedBytes = 0; // raw-data total_uncompressed_size
    int64_t blobCount = 0;
    int64_t fileBytes = 0; // restore-size total_size: the files of every snapshot
    int64_t fileCount = 0;
    int64_t snapshotCount = 0;
    double compressionRatio = 0.0;

    // How many times smaller the repository is than the files it holds (0 when unknown).
    double savingRatio() const {
        return storedBytes > 0 ? double(fileBytes) / double(storedBytes) : 0.0;
    }
    static RepositoryStats fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const RepositoryStats&) const = default;
};

// What the program keeps about one repository's upkeep, by repository uid:
// its retention rules, its last check and its last computed size.
struct RepositoryHealth {
    QString repoUid;
    std::optional<RetentionRules> retention;
    std::optional<CheckRecord> lastCheck;
    std::optional<RepositoryStats> stats;

    // A part that does not read is dropped rather than costing the others.
    static RepositoryHealth fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const RepositoryHealth&) const = default;
};
