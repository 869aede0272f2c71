/*
 * Turns the JSON that restic's forget prints into groups of snapshots marked keep or remove, and
 * answers questions about the result. fromJson() parses the text and passes each array element to
 * readGroup(), which calls readSnapshot() for the entries of both lists. A reader that meets a
 * wrong type throws, and fromJson() turns that into a failed Result. The counting and listing
 * methods walk the decoded groups afresh on each call, so nothing has to be kept in step with
 * them.
 */
#include "core/retention_preview.h"

#include "core/rfc3339.h"
#include "model/json_read.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

using namespace json_read;

namespace {

QStringList listOrNone(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || v->is_null())
        return {};
    return textList(*v, key);
}

RetentionSnapshot readSnapshot(const Json& map, bool keep) {
    requireMap(map, "snapshot");
    RetentionSnapshot s;
    s.id = text(map, "id");
    s.shortId = optionalText(map, "short_id", s.id.left(8));
    s.time = text(map, "time");
    const std::string stamp = s.time.toStdString();
    // A time that does not parse becomes 0 instead of failing the preview; such a snapshot sorts
    // behind those dated after 1970.
    s.timeMs = rfc3339Ms(stamp).value_or(0);
    s.hostname = optionalText(map, "hostname");
    s.paths = listOrNone(map, "paths");
    s.keep = keep;
    return s;
}

RetentionGroup readGroup(const Json& map) {
    requireMap(map, "group");
    RetentionGroup g;
    g.host = optionalText(map, "host");
    g.paths = listOrNone(map, "paths");
    g.tags = listOrNone(map, "tags");
    // Reasons come in a list of their own beside the snapshots, so they are gathered by full id
    // first and looked up while the keep list is read. If an id comes twice, the later entry wins.
    QHash<QString, QStringList> reasons;
    if (const Json* rs = member(map, "reasons"); rs && rs->is_array()) {
        for (const Json& r : *rs) {
            const Json* snapshot = r.is_object() ? member(r, "snapshot") : nullptr;
            const Json* matches = r.is_object() ? member(r, "matches") : nullptr;
            if (snapshot && snapshot->is_object() && matches && matches->is_array())
                reasons.insert(text(*snapshot, "id"), textList(*matches, "matches"));
        }
    }
    // A list that is absent or null counts as empty; a value of another type fails the group,
    // since skipping it would hide snapshots.
    for (const auto& [key, keep] : {std::pair{"keep", true}, std::pair{"remove", false}}) {
        const Json* list = member(map, key);
        if (!list || list->is_null())
            continue;
        if (!list->is_array())
            fail(key, "List?", list);
        for (const Json& e : *list) {
            RetentionSnapshot s = readSnapshot(e, keep);
            if (keep)
                s.matches = reasons.value(s.id);
            g.snapshots << std::move(s);
        }
    }
    // Merges the two lists into one timeline, newest first. Being stable, the sort leaves
    // snapshots of equal time in reading order, kept ones before removed ones.
    std::stable_sort(g.snapshots.begin(), g.snapshots.end(),
                     [](const RetentionSnapshot& a, const RetentionSnapshot& b) {
                         return a.timeMs > b.timeMs;
                     });
    return g;
}

} // namespace

int RetentionGroup::removalCount() const {
    return int(std::count_if(snapshots.begin(), snapshots.end(),
                             [](const RetentionSnapshot& s) { return !s.keep; }));
}

int RetentionPreview::snapshotCount() const {
    int n = 0;
    for (const RetentionGroup& g : groups)
        n += int(g.snapshots.size());
    return n;
}

int RetentionPreview::removalCount() const {
    int n = 0;
    for (const RetentionGroup& g : groups)
        n += g.removalCount();
    return n;
}

QStringList RetentionPreview::removals() const {
    QStringList ids;
    for (const RetentionGroup& g : groups)
        for (const RetentionSnapshot& s : g.snapshots)
            if (!s.keep)
                ids << s.id;
    ids.sort();
    return ids;
}

// Looks across all groups, because one host and path list may appear in several: a single kept
// snapshot anywhere spares the source. With host a's snapshot kept and both of host b's removed
// from the same paths, only b is returned, with the time of its newer one. Path lists match only
// in the same order.
QList<SnapshotSource> RetentionPreview::vanishingSources() const {
    struct Seen {
        bool anyKept = false;
        const RetentionSnapshot* newest = nullptr;
    };
    // Ordered, so that the second confirmation names them the same way each time.
    std::map<std::pair<QString, QStringList>, Seen> sources;
    for (const RetentionGroup& g : groups) {
        for (const RetentionSnapshot& s : g.snapshots) {
            Seen& seen = sources[{s.hostname, s.paths}];
            seen.anyKept = seen.anyKept || s.keep;
            // The pointer refers into groups, which this const method leaves unchanged, so it
            // stays valid until the result is built.
            if (!seen.newest || s.timeMs > seen.newest->timeMs)
                seen.newest = &s;
        }
    }
    QList<SnapshotSource> gone;
    for (const auto& [key, seen] : sources)
        if (!seen.anyKept)
            gone << SnapshotSource{key.first, key.second, seen.newest->time};
    return gone;
}

Result<RetentionPreview> RetentionPreview::fromJson(QByteArrayView json) {
    RetentionPreview preview;
    const QByteArrayView trimmed = json.trimmed();
    if (trimmed.isEmpty()) // an empty repository: restic has no group to print
        return Result<RetentionPreview>::success(preview);
    const Json doc = parseOrDiscarded(trimmed.data(), trimmed.data() + trimmed.size());
    if (doc.is_discarded() || !doc.is_array())
        return Result<RetentionPreview>::failure(
            QStringLiteral("restic's forget preview is not a JSON array"));
    // Half a preview would show snapshots as kept that restic would remove:
    // an element that does not read fails the whole.
    try {
        for (const Json& g : doc)
            preview.groups << readGroup(g);
    } catch (const TypeError& e) {
        return Result<RetentionPreview>::failure(
            QStringLiteral("restic's forget preview could not be read: ") +
            QString::fromUtf8(e.what()));
    } catch (const Json::exception& e) {
        return Result<RetentionPreview>::failure(
            QStringLiteral("restic's forget preview could not be read: ") +
            QString::fromUtf8(e.what()));
    }
    return Result<RetentionPreview>::success(std::move(preview));
}
