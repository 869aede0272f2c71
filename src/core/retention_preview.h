#pragma once

#include "statekit/result.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// One snapshot as `restic forget --dry-run --json` judged it.
struct RetentionSnapshot {
    QString id;
    QString shortId;
    QString time;        // restic's RFC 3339 text
    int64_t timeMs = 0;  // the same, for ordering (0 when it does not read)
    QString hostname;
    QStringList paths;
    bool keep = false;
    QStringList matches; // restic's reasons for keeping it: "daily snapshot", ...
    bool operator==(const RetentionSnapshot&) const = default;
};

// One of restic's groups: the rules apply to each on its own. host is empty
// when snapshots are grouped by paths alone.
struct RetentionGroup {
    QString host;
    QStringList paths;
    QStringList tags;
    QList<RetentionSnapshot> snapshots; // newest first
    int removalCount() const;
};

// Where a set of snapshots came from: a host and the paths it saved.
struct SnapshotSource {
    QString host;
    QStringList paths;
    QString lastTime; // RFC 3339 time of its newest snapshot
    bool operator==(const SnapshotSource&) const = default;
};

// What a set of rules would keep and remove, group by group.
struct RetentionPreview {
    QList<RetentionGroup> groups;

    int snapshotCount() const;
    int removalCount() const;
    // The full ids of the snapshots that would go, sorted.
    QStringList removals() const;
    // Hosts with paths every snapshot of which would go. restic keeps the
    // newest of each of its groups, but grouped by paths alone a host's own
    // snapshots of those paths can all be among the older ones.
    QList<SnapshotSource> vanishingSources() const;
    bool removesEverything() const { return snapshotCount() > 0 && removalCount() == snapshotCount(); }

    // Decodes restic's array, or says why it does not read. Throws nothing.
    static Result<RetentionPreview> fromJson(QByteArrayView json);
};
