#include "core/retention_preview.h"
#include "model/repository_health.h"

#include <gtest/gtest.h>

// The rules as restic's flags, and their stored form.
TEST(RetentionRules, FlagsDurationsAndStoredForm) {
    RetentionRules none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.arguments(), (QStringList{"--group-by=host,paths"}));

    RetentionRules r;
    r.keepLast = 3;
    r.keepWeekly = 4;
    r.keepYearly = 2;
    r.keepWithin = "1y6m";
    r.groupBy = RetentionGrouping::Paths;
    EXPECT_FALSE(r.isEmpty());
    EXPECT_EQ(r.arguments(), (QStringList{"--keep-last=3", "--keep-weekly=4", "--keep-yearly=2",
                                          "--keep-within=1y6m", "--group-by=paths"}));
    EXPECT_EQ(RetentionRules::fromJson(r.toJson()), r);

    for (const char* good : {"1y6m", "36h", "14d", "2y3m4d5h", "0d"})
        EXPECT_TRUE(RetentionRules::isDuration(good)) << good;
    for (const char* bad : {"", "1x", "y", "1.5d", "1 d", "-1d", "1y6", "d1", "--prune"})
        EXPECT_FALSE(RetentionRules::isDuration(bad)) << bad;

    // A stored record that says nonsense keeps no rule that would mislead:
    // a negative count and an unreadable duration count as not set.
    const RetentionRules odd = RetentionRules::fromJson(
        Json::parse(R"({"keep_last": -4, "keep_daily": 7, "keep_within": "forever"})"));
    EXPECT_EQ(odd.keepLast, 0);
    EXPECT_EQ(odd.keepDaily, 7);
    EXPECT_TRUE(odd.keepWithin.isEmpty());
    EXPECT_EQ(odd.groupBy, RetentionGrouping::HostAndPaths);
}

namespace {

QByteArray snapshotJson(const char* id, const char* time, const char* host, const char* path) {
    return QStringLiteral(R"({"time":"%2","paths":["%4"],"hostname":"%3","id":"%1","short_id":"%5"})")
        .arg(QLatin1String(id), QLatin1String(time), QLatin1String(host), QLatin1String(path),
             QLatin1String(id).left(8))
        .toUtf8();
}

} // namespace

// restic's array: keep and remove lists (remove null when nothing goes),
// reasons with or without counters, groups with an empty host when grouped by
// paths; and what does not read gives no half preview.
TEST(RetentionPreview, DecodesRestic018Groups) {
    const QByteArray a1 = snapshotJson("aaaa000000000001", "2026-03-10T18:00:00+01:00", "alpha", "/d");
    const QByteArray a2 = snapshotJson("aaaa000000000002", "2026-03-10T16:00:00+01:00", "alpha", "/d");
    const QByteArray b1 = snapshotJson("bbbb000000000001", "2024-11-01T09:00:00Z", "beta", "/d");
    const QByteArray c1 = snapshotJson("cccc000000000001", "2026-01-01T00:00:00Z", "alpha", "/p");
    const QByteArray json =
        "[{\"tags\":null,\"host\":\"\",\"paths\":[\"/d\"],\"keep\":[" + a1 +
        "],\"remove\":[" + b1 + "," + a2 + "],\"reasons\":[{\"snapshot\":" + a1 +
        ",\"matches\":[\"last snapshot\",\"daily snapshot\"],\"counters\":{\"last\":1}}]},"
        "{\"tags\":null,\"host\":\"\",\"paths\":[\"/p\"],\"keep\":[" + c1 +
        "],\"remove\":null,\"reasons\":[{\"snapshot\":" + c1 + ",\"matches\":[\"last snapshot\"]}]}]\n";
    const Result<RetentionPreview> read = RetentionPreview::fromJson(json);
    ASSERT_TRUE(read) << read.error().toStdString();
    const RetentionPreview& p = read.value();
    ASSERT_EQ(p.groups.size(), 2);
    EXPECT_EQ(p.snapshotCount(), 4);
    EXPECT_EQ(p.removalCount(), 2);
    EXPECT_EQ(p.removals(), (QStringList{"aaaa000000000002", "bbbb000000000001"}));
    // Newest first within a group, whatever order restic's two lists give.
    const RetentionGroup& docs = p.groups[0];
    ASSERT_EQ(docs.snapshots.size(), 3);
    EXPECT_EQ(docs.snapshots[0].shortId, "aaaa0000");
    EXPECT_EQ(docs.snapshots[0].matches, (QStringList{"last snapshot", "daily snapshot"}));
    EXPECT_EQ(docs.snapshots[1].id, "aaaa000000000002");
    EXPECT_FALSE(docs.snapshots[1].keep);
    EXPECT_EQ(docs.snapshots[2].hostname, "beta");
    // beta's only snapshot of /d goes although the group keeps one.
    EXPECT_EQ(p.vanishingSources(),
              (QList<SnapshotSource>{{"beta", {"/d"}, "2024-11-01T09:00:00Z"}}));
    EXPECT_FALSE(p.removesEverything());

    const Result<RetentionPreview> empty = RetentionPreview::fromJson("");
    ASSERT_TRUE(empty) << empty.error().toStdString();
    EXPECT_EQ(empty.value().snapshotCount(), 0);
    for (const QByteArray& bad :
         {QByteArray("{\"message_type\":\"exit_error\"}"), QByteArray("[{\"keep\":[{\"id\":3}]}]"),
          QByteArray("[") , json.left(json.size() / 2)}) {
        const Result<RetentionPreview> unread = RetentionPreview::fromJson(bad);
        EXPECT_FALSE(unread) << bad.constData();
        EXPECT_FALSE(unread.error().isEmpty()) << bad.constData();
    }
}
