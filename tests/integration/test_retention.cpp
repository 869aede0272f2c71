/*
 * Puts each rule set of a table to one copied repository twice, first as a preview and then as a
 * real forget, and compares the ids that go. The preview has to come first, because forget changes
 * the repository the preview reads. The ids forget took are found by listing the snapshots before
 * and after it, so the expectation rests on what restic did and not on what it printed. The last
 * test sends the same preview helper into two failures and looks at the error text.
 */
#include "app_world.h"
#include "await.h"
#include "core/kestrune_core.h"
#include "records.h"
#include "restic_repo.h"
#include "restic_templates.h"

#include <gtest/gtest.h>

#include <optional>

// What the preview marks for removal is what `restic forget` with the same
// rules then removes, over a repository of forty snapshots with known times.
namespace {

struct RuleCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores, as GoogleTest requires.
    const char* name;
    RetentionRules rules;
    bool removesAWholeSource; // beta's docs go entirely
};

// Each pair names a field by pointer to member, so {&RetentionRules::keepDaily, 3} sets
// r.keepDaily to 3. Counts that are not named keep the defaults of RetentionRules.
RetentionRules rules(std::initializer_list<std::pair<int RetentionRules::*, int>> counts,
                     const char* within = "",
                     RetentionGrouping grouping = RetentionGrouping::HostAndPaths) {
    RetentionRules r;
    for (const auto& [field, n] : counts)
        r.*field = n;
    r.keepWithin = QString::fromLatin1(within);
    r.groupBy = grouping;
    return r;
}

const RuleCase kCases[] = {
    {"LastFive", rules({{&RetentionRules::keepLast, 5}}), false},
    {"DailyAndWeekly",
     rules({{&RetentionRules::keepDaily, 3}, {&RetentionRules::keepWeekly, 2}}), false},
    {"MonthlyAndYearly",
     rules({{&RetentionRules::keepMonthly, 6}, {&RetentionRules::keepYearly, 3}}), false},
    {"HourlyAndWithin", rules({{&RetentionRules::keepHourly, 3}}, "2m"), false},
    {"GroupedByPaths",
     rules({{&RetentionRules::keepLast, 10}}, "", RetentionGrouping::Paths), true},
};

// CTest's names for the cases.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

// Sorted, so that two listings of the same snapshots compare equal whatever order restic printed
// them in.
QStringList snapshotIds(const Repository& repo) {
    QStringList ids;
    for (const BackupSnapshot& s :
         KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"})))
        ids << s.id;
    ids.sort();
    return ids;
}

// Turns the callback into a return value. The optional tells "no answer yet" from an answer that
// is a failure; after 60 seconds without one the caller still gets a Result, the failure "no
// answer".
Result<RetentionPreview> preview(AppWorld& world, const Repository& repo,
                                 const RetentionRules& r, QString* details = nullptr) {
    std::optional<Result<RetentionPreview>> got;
    world.services.repositories->previewRetention(
        repo, r, nullptr, [&](const Result<RetentionPreview>& made) { got = made; },
        [&](const QString& lines) {
            if (details)
                *details = lines;
        });
    EXPECT_TRUE(spinUntil([&] { return got.has_value(); }, 60000));
    return got.value_or(Result<RetentionPreview>::failure("no answer"));
}

class RetentionAgreement : public ::testing::TestWithParam<RuleCase> {};

} // namespace

TEST_P(RetentionAgreement, PreviewRemovesWhatForgetRemoves) {
    const RuleCase& c = GetParam();
    AppWorld world;
    Repository repo =
        testRepository(world.env.makeDir("repo"), templatePassword(kRetentionRepository));
    QString error;
    ASSERT_TRUE(copyResticTemplate(repo.path, kRetentionRepository, &error))
        << error.toStdString();

    const Result<RetentionPreview> made = preview(world, repo, c.rules);
    ASSERT_TRUE(made.ok()) << made.error().toStdString();
    const RetentionPreview& p = made.value();
    ASSERT_EQ(p.snapshotCount(), int(std::size(kRetentionSnapshots)));
    // A kept snapshot must name at least one rule that kept it, and a removed one none.
    for (const RetentionGroup& g : p.groups)
        for (const RetentionSnapshot& s : g.snapshots)
            EXPECT_EQ(s.keep, !s.matches.isEmpty()) << s.shortId.toStdString();

    const QStringList before = snapshotIds(repo);
    resticOk(repo, QStringList{"forget"} + c.rules.arguments());
    QStringList removed;
    const QStringList after = snapshotIds(repo);
    // Walking the sorted list keeps the removed ids sorted too. The comparison with removals()
    // below depends on that, since QStringList compares in order.
    for (const QString& id : before)
        if (!after.contains(id))
            removed << id;
    EXPECT_FALSE(removed.isEmpty()); // every rule of the table removes some
    EXPECT_EQ(p.removals(), removed);

    // Grouped by paths alone, two hosts with the same folder share one count of ten, so all the
    // snapshots of one host can fall outside it.
    const QList<SnapshotSource> gone = p.vanishingSources();
    if (c.removesAWholeSource) {
        ASSERT_EQ(gone.size(), 1);
        EXPECT_EQ(gone[0].host, "beta");
        EXPECT_EQ(gone[0].paths, QStringList{retentionSourcesDir() + "/docs"});
    } else {
        EXPECT_TRUE(gone.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, RetentionAgreement, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A preview restic cannot make is a failure in its words, with its lines for
// Details: a wrong password, and no rule at all (restic forgets nothing then).
TEST(RetentionPreview, FailuresAreResticsWords) {
    AppWorld world;
    Repository repo = testRepository(world.env.makeDir("repo"), "not the password");
    QString error;
    ASSERT_TRUE(copyResticTemplate(repo.path, kRetentionRepository, &error))
        << error.toStdString();
    QString details;
    const Result<RetentionPreview> locked =
        preview(world, repo, rules({{&RetentionRules::keepLast, 1}}), &details);
    ASSERT_FALSE(locked.ok());
    EXPECT_TRUE(locked.error().contains("wrong password", Qt::CaseInsensitive))
        << locked.error().toStdString();
    EXPECT_FALSE(details.isEmpty());

    // The same copy with the right password, so only the empty rules are left to fail.
    repo.password = templatePassword(kRetentionRepository);
    const Result<RetentionPreview> none = preview(world, repo, RetentionRules{});
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().contains("no policy", Qt::CaseInsensitive))
        << none.error().toStdString();
}
