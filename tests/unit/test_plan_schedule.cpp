// When a plan runs: the next and the last run time of a schedule in a time
// zone (daylight-saving days, ends of months and years), whether a run was
// missed, the schedule in words, and the plan's record.

#include "model/plan.h"

#include <gtest/gtest.h>

#include <bit>

// GoogleTest finds this by argument-dependent lookup on QString, so it has to stay outside the
// unnamed namespace below. With it, a failed comparison shows the text itself in quotes.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using Kind = PlanSchedule::Kind;

// For this kind minuteOfDay holds only the minute past the hour, 0 to 59, and not a time of day:
// every(8, 5) means 00:05, 08:05 and 16:05.
PlanSchedule every(int hours, int minute) {
    PlanSchedule s;
    s.kind = Kind::EveryHours;
    s.everyHours = hours;
    s.minuteOfDay = minute;
    return s;
}

// The time is folded into minutes since midnight, so daily(2, 30) stores 150. Nothing is checked
// here, which lets the tests build times out of range, such as daily(24, 0) with 1440.
PlanSchedule daily(int hour, int minute) {
    PlanSchedule s;
    s.kind = Kind::Daily;
    s.minuteOfDay = hour * 60 + minute;
    return s;
}

// Takes the time from daily and then replaces the kind, so the two kinds share one meaning of
// minuteOfDay.
PlanSchedule weekly(int days, int hour, int minute) {
    PlanSchedule s = daily(hour, minute);
    s.kind = Kind::Weekly;
    s.weekdays = days;
    return s;
}

// One bit per weekday with Monday lowest, so that a set is made with |: Mon | Thu is 1 + 8 = 9.
// Wednesday would be 4 and Friday 16.
constexpr int Mon = 1, Tue = 2, Thu = 8, Sat = 32, Sun = 64;

QTimeZone zone(const char* id) {
    return QTimeZone(QByteArray(id));
}

// "2026-03-28 12:00" as a wall-clock time in zone (not one in a gap or a
// repeated hour).
QDateTime local(const char* id, const char* wall) {
    // The text names no zone, so t is first read in the zone of the machine. Only its date and
    // clock time are used, and they are read again as wall time in id.
    const QDateTime t =
        QDateTime::fromString(QString::fromLatin1(wall), QStringLiteral("yyyy-MM-dd HH:mm"));
    return QDateTime(t.date(), t.time(), zone(id));
}

QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

// An absent run becomes the text "(none)", so the tables can expect it like any other result.
// Valid times are compared as UTC text, which tells the two passes of a repeated hour apart where
// the wall time could not.
QString inUtc(const QDateTime& t) {
    return t.isValid() ? t.toUTC().toString(Qt::ISODate) : QStringLiteral("(none)");
}

} // namespace

// The search works on wall time in the zone, and the result is checked as an instant. daily(2, 30)
// in Berlin finds no 02:30 on 2026-03-29 and goes on to 02:30 CEST on the 30th, which is 00:30
// UTC. In October, every(1, 30) asked from the first 02:30 (00:30 UTC) passes over the second one
// at 01:30 UTC and gives 03:30 CET, 02:30 UTC, two real hours later.
TEST(PlanSchedule, NextRunInTimeZones) {
    struct Case {
        const char* what;
        const char* zone;
        PlanSchedule schedule;
        // The bound is exclusive: asked at exactly 02:00, a daily 02:00 schedule answers with the
        // next day, while one millisecond earlier it answers with that same 02:00. This is what
        // lets a caller feed each result back in to walk through the runs.
        QDateTime after;
        // Written in UTC, so the offset in force on that day is part of the check. Sunday 09:00 in
        // New York on 2026-03-08 is already EDT, hence 13:00 and not 14:00.
        const char* expected; // UTC
    } cases[] = {
        {"Berlin: a plain day", "Europe/Berlin", daily(2, 0),
         local("Europe/Berlin", "2026-06-01 12:00"), "2026-06-02T00:00:00Z"},
        {"Berlin: strictly after a run time", "Europe/Berlin", daily(2, 0),
         local("Europe/Berlin", "2026-06-02 02:00"), "2026-06-03T00:00:00Z"},
        {"Berlin: just before it", "Europe/Berlin", daily(2, 0),
         local("Europe/Berlin", "2026-06-02 02:00").addMSecs(-1), "2026-06-02T00:00:00Z"},
        // Clocks go 02:00 CET -> 03:00 CEST on 2026-03-29.
        {"Berlin: a time in the spring gap skips the day", "Europe/Berlin", daily(2, 30),
         local("Europe/Berlin", "2026-03-28 12:00"), "2026-03-30T00:30:00Z"},
        {"Berlin: the gap's first minute runs", "Europe/Berlin", daily(3, 0),
         local("Europe/Berlin", "2026-03-28 12:00"), "2026-03-29T01:00:00Z"},
        {"Berlin: hourly over the gap", "Europe/Berlin", every(1, 30),
         local("Europe/Berlin", "2026-03-29 01:45"), "2026-03-29T01:30:00Z"},
        // Clocks go 03:00 CEST -> 02:00 CET on 2026-10-25.
        {"Berlin: a repeated time runs at its first occurrence", "Europe/Berlin", daily(2, 30),
         local("Europe/Berlin", "2026-10-24 12:00"), "2026-10-25T00:30:00Z"},
        {"Berlin: and not again in the repeated hour", "Europe/Berlin", every(1, 30),
         utc("2026-10-25T00:30:00Z"), "2026-10-25T02:30:00Z"},
        {"Berlin: the day after fall-back is an hour later in UTC", "Europe/Berlin", daily(2, 30),
         utc("2026-10-25T00:30:00Z"), "2026-10-26T01:30:00Z"},
        // Clocks go 02:00 EST -> 03:00 EDT on 2026-03-08, back on 2026-11-01.
        {"New York: spring gap", "America/New_York", daily(2, 30),
         local("America/New_York", "2026-03-07 12:00"), "2026-03-09T06:30:00Z"},
        {"New York: fall-back, first 01:30 (EDT)", "America/New_York", daily(1, 30),
         local("America/New_York", "2026-10-31 12:00"), "2026-11-01T05:30:00Z"},
        {"New York: weekly across the change", "America/New_York", weekly(Sun, 9, 0),
         local("America/New_York", "2026-03-02 12:00"), "2026-03-08T13:00:00Z"},
        {"Kolkata: half-hour offset, the year turns in local time first", "Asia/Kolkata",
         daily(0, 15), utc("2026-12-31T18:44:00Z"), "2026-12-31T18:45:00Z"},
        {"Kolkata: every 6 hours", "Asia/Kolkata", every(6, 0), utc("2026-06-01T00:00:00Z"),
         "2026-06-01T00:30:00Z"},
        {"UTC: end of a month", "UTC", daily(23, 59), utc("2026-04-30T23:59:00Z"),
         "2026-05-01T23:59:00Z"},
        {"UTC: end of a year", "UTC", every(8, 5), utc("2026-12-31T16:05:00Z"),
         "2027-01-01T00:05:00Z"},
        {"UTC: a leap day", "UTC", weekly(Tue, 10, 0), utc("2028-02-28T12:00:00Z"),
         "2028-02-29T10:00:00Z"},
        {"UTC: the day after a leap day", "UTC", daily(22, 0), utc("2028-02-29T23:00:00Z"),
         "2028-03-01T22:00:00Z"},
        {"UTC: February of a common year", "UTC", daily(22, 0), utc("2027-02-28T23:00:00Z"),
         "2027-03-01T22:00:00Z"},
        // +12:45, +13:45 from 02:45 on 2026-09-27 (to 03:45).
        {"Chatham: plain day", "Pacific/Chatham", daily(0, 0), utc("2026-06-30T11:00:00Z"),
         "2026-06-30T11:15:00Z"},
        {"Chatham: a time in its 02:45 gap", "Pacific/Chatham", daily(3, 0),
         local("Pacific/Chatham", "2026-09-26 12:00"), "2026-09-27T13:15:00Z"},
        {"Chatham: weekly Monday and Thursday over the gap", "Pacific/Chatham",
         weekly(Mon | Thu, 3, 0), local("Pacific/Chatham", "2026-09-24 04:00"),
         "2026-09-27T13:15:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A mistyped time or an unknown zone in the table stops here, instead of showing up as a
        // wrong answer from nextRunAfter.
        ASSERT_TRUE(c.after.isValid());
        EXPECT_EQ(inUtc(nextRunAfter(c.schedule, c.after, zone(c.zone))),
                  QString::fromLatin1(c.expected));
    }
}

// Every day set: the runs fall on exactly the chosen days, at the time, one
// a day, in order.
TEST(PlanSchedule, EveryWeekdaySet) {
    const QTimeZone berlin = zone("Europe/Berlin");
    // Starting at midnight puts Monday's own 21:30 still ahead, so the first week holds every
    // chosen day once.
    const QDateTime monday = local("Europe/Berlin", "2026-06-01 00:00"); // a Monday
    // Runs through all 127 non-empty sets of seven bits; the empty set is checked after the loop.
    for (int days = 1; days < 128; ++days) {
        SCOPED_TRACE(days);
        const PlanSchedule s = weekly(days, 21, 30);
        QDateTime at = monday;
        int seen = 0;
        // Two weeks of runs, with one run per set bit in each week. For days = 9 that is four:
        // Monday the 1st, Thursday the 4th, Monday the 8th and Thursday the 11th. std::popcount
        // takes only unsigned types, hence the cast.
        for (int i = 0; i < 2 * std::popcount(unsigned(days)); ++i) {
            const QDateTime next = nextRunAfter(s, at, berlin);
            ASSERT_TRUE(next.isValid());
            ASSERT_GT(next, at);
            const QDateTime wall = next.toTimeZone(berlin);
            EXPECT_EQ(wall.time(), QTime(21, 30));
            // Qt numbers the days from 1 for Monday to 7 for Sunday, so Thursday gives 1 << 3 = 8,
            // the same value as Thu.
            const int bit = 1 << (wall.date().dayOfWeek() - 1);
            EXPECT_TRUE(days & bit) << qPrintable(wall.toString(Qt::ISODate));
            // Only the first week is held to distinct days, since the second rightly repeats them.
            // It is there to show that the walk goes on past the end of a week.
            if (i < std::popcount(unsigned(days))) {
                EXPECT_FALSE(seen & bit) << "a day twice in the first week";
                seen |= bit;
            }
            at = next;
        }
        // Together with the check against repeats, this proves that no chosen day was left out.
        EXPECT_EQ(seen, days);
        EXPECT_EQ(weekly(days, 21, 30).problem(), QString());
    }
    // A weekly schedule with no day could never run, so it must report a problem.
    EXPECT_NE(weekly(0, 21, 30).problem(), QString());
}

// Every divisor of 24, at minute 0 and 59: runs at 00:MM, N:MM, 2N:MM..., in
// UTC and in Kolkata (whose hours are not UTC's).
TEST(PlanSchedule, EveryDivisorOfTheDay) {
    for (const char* id : {"UTC", "Asia/Kolkata"}) {
        const QTimeZone z = zone(id);
        for (const int hours : PlanSchedule::kHourDivisors)
            for (const int minute : {0, 59}) {
                SCOPED_TRACE(QStringLiteral("%1 every %2 h at :%3")
                                 .arg(QLatin1String(id))
                                 .arg(hours)
                                 .arg(minute)
                                 .toStdString());
                const PlanSchedule s = every(hours, minute);
                EXPECT_EQ(s.problem(), QString());
                // One millisecond before midnight, because the search is exclusive: from midnight
                // itself the 00:00 run of minute 0 would be missed.
                QDateTime at = local(id, "2026-12-31 00:00").addMSecs(-1);
                QList<int> hoursSeen;
                // Evaluated from the left as 48 / hours, the runs of two days. With hours = 6 that
                // is eight, four on 31 December and four on 1 January, so the walk also crosses
                // the end of the year.
                for (int i = 0; i < 2 * 24 / hours; ++i) {
                    const QDateTime next = nextRunAfter(s, at, z);
                    ASSERT_TRUE(next.isValid());
                    const QDateTime wall = next.toTimeZone(z);
                    EXPECT_EQ(wall.time().minute(), minute);
                    // The hour is counted from local midnight. In Kolkata a run at 06:00 is at
                    // 00:30 UTC, so counting in UTC hours would fail here.
                    EXPECT_EQ(wall.time().hour() % hours, 0);
                    // The first step is left out because it starts just before midnight and not at
                    // a run. The later steps are even only because neither zone changes its clocks
                    // on these days.
                    if (i > 0) {
                        EXPECT_EQ(at.secsTo(next), hours * 3600);
                    }
                    hoursSeen << wall.time().hour();
                    at = next;
                }
                EXPECT_EQ(hoursSeen.first(), 0);
                EXPECT_EQ(hoursSeen.size(), 2 * 24 / hours);
            }
    }
    // 5, 7 and 9 do not divide the day evenly. 24 does, yet it is refused as well, so a run once a
    // day has to use the daily kind.
    for (const int wrong : {0, 5, 7, 9, 24, -1})
        EXPECT_NE(every(wrong, 0).problem(), QString()) << wrong;
    EXPECT_NE(every(6, 60).problem(), QString());
    // A schedule that has a problem gives an invalid time, not an approximate one.
    EXPECT_FALSE(nextRunAfter(every(5, 0), utc("2026-06-01T00:00:00Z"), zone("UTC")).isValid());
}

TEST(PlanSchedule, LastRunAtOrBefore) {
    // An invalid time passed as since means that there is no lower bound.
    const QDateTime never;
    struct Case {
        const char* what;
        const char* zone;
        PlanSchedule schedule;
        QDateTime now;
        // The window leaves since out and takes now in. With now at 01:59 on 2 June, the run of 1
        // June 02:00 is found if since is one millisecond before it, but not if since is equal to
        // it.
        QDateTime since;
        // The runs are the same ones that nextRunAfter gives. On the spring gap day, daily(2, 30)
        // goes back to 28 March, 02:30 CET or 01:30 UTC. At 01:45 UTC in the repeated October
        // hour, the answer is the first 02:30, at 00:30 UTC.
        const char* expected; // UTC, or "(none)"
    } cases[] = {
        {"the day before", "Europe/Berlin", daily(2, 0), local("Europe/Berlin", "2026-06-02 01:59"),
         never, "2026-06-01T00:00:00Z"},
        {"at the very time", "Europe/Berlin", daily(2, 0),
         local("Europe/Berlin", "2026-06-02 02:00"), never, "2026-06-02T00:00:00Z"},
        {"since after it: none", "Europe/Berlin", daily(2, 0),
         local("Europe/Berlin", "2026-06-02 01:59"), local("Europe/Berlin", "2026-06-01 02:00"),
         "(none)"},
        {"since just before it", "Europe/Berlin", daily(2, 0),
         local("Europe/Berlin", "2026-06-02 01:59"),
         local("Europe/Berlin", "2026-06-01 02:00").addMSecs(-1), "2026-06-01T00:00:00Z"},
        {"the gap day has no run", "Europe/Berlin", daily(2, 30),
         local("Europe/Berlin", "2026-03-29 12:00"), never, "2026-03-28T01:30:00Z"},
        {"the repeated hour ran once, at its first occurrence", "Europe/Berlin", every(1, 30),
         utc("2026-10-25T01:45:00Z"), never, "2026-10-25T00:30:00Z"},
        {"weekly, a week back", "UTC", weekly(Sat, 8, 0), utc("2026-06-06T07:59:00Z"), never,
         "2026-05-30T08:00:00Z"},
        {"back over the year's end", "Asia/Kolkata", daily(23, 0), utc("2027-01-01T00:00:00Z"),
         never, "2026-12-31T17:30:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inUtc(lastRunAtOrBefore(c.schedule, c.now, c.since, zone(c.zone))),
                  QString::fromLatin1(c.expected));
    }
}

TEST(PlanSchedule, MissedRun) {
    const QTimeZone berlin = zone("Europe/Berlin");
    // Plans and runs keep their times as milliseconds since the epoch, while the cases are easier
    // to read as Berlin wall time.
    const auto ms = [](const char* wall) {
        return local("Europe/Berlin", wall).toMSecsSinceEpoch();
    };
    // A null end describes a run still going on: endedAt stays 0 and the outcome is Unknown.
    const auto run = [&](const char* started, const char* ended) {
        PlanRun r;
        r.startedAt = ms(started);
        r.endedAt = ended ? ms(ended) : 0;
        r.outcome = ended ? TaskOutcome::Succeeded : TaskOutcome::Unknown;
        r.scheduled = true;
        return r;
    };
    // The base for the cases: due daily at 02:00, made on 1 May and with no last run. Left
    // unchanged it counts as missed on 2 June, so a case expecting false shows the effect of its
    // own change.
    Plan dailyPlan;
    dailyPlan.id = QStringLiteral("p");
    dailyPlan.schedule = daily(2, 0);
    dailyPlan.createdAt = ms("2026-05-01 12:00");

    struct Case {
        const char* what;
        Plan plan;
        const char* now;
        bool missed;
    };
    QList<Case> cases;
    // Works on a copy, so that a change made for one case cannot reach the next.
    const auto with = [&](auto change) {
        Plan p = dailyPlan;
        change(p);
        return p;
    };
    cases << Case{"never ran since it was made", dailyPlan, "2026-06-02 12:00", true};
    // Both 2 and 3 June went by without a run, but the answer is still one yes or no, not a count.
    cases << Case{"asleep over two due times",
                  with([&](Plan& p) { p.lastRun = run("2026-06-01 02:00", "2026-06-01 02:05"); }),
                  "2026-06-03 09:00", true};
    cases << Case{"ran on time",
                  with([&](Plan& p) { p.lastRun = run("2026-06-02 02:00", "2026-06-02 02:05"); }),
                  "2026-06-02 12:00", false};
    // A run need not start on time to count. The start at 07:40 comes after the 02:00 due time and
    // so covers it.
    cases << Case{"ran late, after waking",
                  with([&](Plan& p) { p.lastRun = run("2026-06-02 07:40", "2026-06-02 07:45"); }),
                  "2026-06-02 12:00", false};
    // The grace is inclusive: exactly 15 minutes after 02:00 is not yet missed, and the next case,
    // at 02:16, is.
    cases << Case{"due time within the grace",
                  with([&](Plan& p) { p.lastRun = run("2026-06-01 02:00", "2026-06-01 02:05"); }),
                  "2026-06-02 02:15", false};
    cases << Case{"just past the grace",
                  with([&](Plan& p) { p.lastRun = run("2026-06-01 02:00", "2026-06-01 02:05"); }),
                  "2026-06-02 02:16", true};
    // Due times before the plan was made do not count against it. Made at 03:00, its first one is
    // 02:00 on 3 June.
    cases << Case{"made after the due time",
                  with([&](Plan& p) { p.createdAt = ms("2026-06-02 03:00"); }), "2026-06-02 12:00",
                  false};
    cases << Case{"paused", with([](Plan& p) { p.paused = true; }), "2026-06-02 12:00", false};
    // With endedAt at 0 there is no end to measure from, yet the 02:00 due time must count as
    // covered by the run that is going on.
    cases << Case{"still running, started after the due time",
                  with([&](Plan& p) { p.lastRun = run("2026-06-02 02:00", nullptr); }),
                  "2026-06-02 05:00", false};
    // 11:30 falls inside the run from 10:30 to 11:40, so it is not missed. At 11:50 it is already
    // 20 minutes old, so the grace is not what makes this false.
    cases << Case{"a due time that fell while the last run went on", with([&](Plan& p) {
                      p.schedule = every(1, 30);
                      p.lastRun = run("2026-06-02 10:30", "2026-06-02 11:40");
                  }),
                  "2026-06-02 11:50", false};
    // The same run, an hour later: 12:30 lies after the end at 11:40 and is 20 minutes past, more
    // than the grace, so it counts as missed.
    cases << Case{"and the next one after it ended", with([&](Plan& p) {
                      p.schedule = every(1, 30);
                      p.lastRun = run("2026-06-02 10:30", "2026-06-02 11:40");
                  }),
                  "2026-06-02 12:50", true};
    cases << Case{"a schedule that cannot run", with([](Plan& p) { p.schedule = every(5, 0); }),
                  "2026-06-02 12:00", false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The grace is given in milliseconds: 15 * 60 * 1000 is 900,000, or 15 minutes.
        EXPECT_EQ(missedRun(c.plan, local("Europe/Berlin", c.now), 15 * 60 * 1000, berlin),
                  c.missed);
    }
}

TEST(PlanSchedule, InWords) {
    struct Case {
        // The wording follows the set of days and not only the kind. 0x1f is the five bits from
        // Monday to Friday, and 0x7f is all seven, so that a weekly schedule reads as a daily one.
        // For hourly schedules the minute is named only when it is not 0.
        PlanSchedule schedule;
        const char* words;
    } cases[] = {
        {every(1, 0), "Every hour"},
        {every(6, 0), "Every 6 hours"},
        {every(12, 5), "Every 12 hours, at 05 past"},
        {daily(2, 0), "Daily at 02:00"},
        {weekly(Mon | Thu, 21, 30), "Mondays and Thursdays at 21:30"},
        {weekly(Mon | Tue | Thu, 7, 5), "Mondays, Tuesdays and Thursdays at 07:05"},
        {weekly(0x1f, 8, 0), "Weekdays at 08:00"},
        {weekly(Sat | Sun, 8, 0), "Weekends at 08:00"},
        {weekly(0x7f, 8, 0), "Daily at 08:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.schedule.describe(), QString::fromUtf8(c.words));
    // The allowed minutes of the day are 0 to 1439. daily(24, 0) gives 1440, daily(-1, 59) gives
    // -60 + 59 = -1, and daily(23, 59) is the last good value.
    EXPECT_NE(daily(24, 0).problem(), QString());
    EXPECT_NE(daily(-1, 59).problem(), QString());
    EXPECT_EQ(daily(23, 59).problem(), QString());
}

TEST(PlanRecord, JsonRoundTripAndOlderRecords) {
    // Fields are set away from their defaults where possible, because a field that toJson forgot
    // would come back as its default and break the equality. The curly quotes in the name also
    // take non-ASCII text through the record.
    Plan p;
    p.id = QStringLiteral("0b5c6c1e-3f7e-4c57-9a57-0d2a7c1b9e11");
    p.name = QStringLiteral("Photos “nightly”");
    p.kind = Plan::Kind::Transfer;
    p.schedule = weekly(Mon | Sat, 21, 30);
    p.paused = true;
    p.notifyOnSuccess = true;
    p.createdAt = 1'780'000'000'000;
    p.source = QStringLiteral("/home/me/Photos");
    p.target = QStringLiteral("box:Photos");
    p.transferType = 2;
    p.filters = {QStringLiteral("- *.tmp")};
    // The fields are filled by position, so this line depends on the order in which PlanRun
    // declares them.
    p.lastRun = PlanRun{1'780'000'100'000,   1'780'000'200'000,
                        TaskOutcome::Failed, QStringLiteral("Skipped: no network after 5 minutes."),
                        QString(),           true};
    // The default is true, as the older record below shows, so false has to be written out to
    // survive.
    p.failureSeen = false;
    EXPECT_EQ(Plan::fromJson(p.toJson()), p);

    // A plan without a last run, to show that the absence comes back as an absence and not as an
    // empty run.
    Plan backup;
    backup.id = QStringLiteral("b");
    backup.repoUid = QStringLiteral("r");
    backup.paths = {QStringLiteral("/a"), QStringLiteral("/b c")};
    backup.applyRetention = true;
    backup.schedule = every(3, 15);
    EXPECT_EQ(Plan::fromJson(backup.toJson()), backup);

    // A record from before some keys existed, and one with values of the
    // wrong kind: what is missing or wrong takes the default, the rest stays.
    const Plan old = Plan::fromJson(Json::parse(R"({"id":"x","name":"Old","kind":"backup",
        "schedule":{"kind":"daily","minute":75},"repo_uid":"r","paths":["/a"]})"));
    EXPECT_EQ(old.name, QStringLiteral("Old"));
    // The stored minute counts from midnight: 75 is 1 * 60 + 15, or 01:15.
    EXPECT_EQ(old.schedule, daily(1, 15));
    EXPECT_FALSE(old.paused);
    EXPECT_FALSE(old.lastRun.has_value());
    EXPECT_TRUE(old.failureSeen);
    EXPECT_EQ(old.paths, QStringList{QStringLiteral("/a")});

    const Plan odd = Plan::fromJson(Json::parse(R"({"id":"y","paused":"yes","schedule":[],
        "last_run":"soon","weekdays":3})"));
    // The text "yes" is not a boolean and is not converted. In the same way, an array is no
    // schedule and a string is no run, and none of them makes the whole record fail.
    EXPECT_FALSE(odd.paused);
    EXPECT_EQ(odd.schedule, PlanSchedule());
    EXPECT_FALSE(odd.lastRun.has_value());

    // The id is the exception to the defaults: a record without one is refused by throwing.
    EXPECT_THROW(Plan::fromJson(Json::parse(R"({"name":"no id"})")), TypeError);
}

// A transfer plan's guards: a record from before them reads as the
// defaults (keep aside for a sync only, 100 deletions, 30 days); set, they
// are kept as they were chosen, "no limit" too.
TEST(PlanRecord, TransferGuardsReadAsTheDefaultsUntilChosen) {
    const Plan sync = Plan::fromJson(Json::parse(R"({"id":"s","kind":"transfer",
        "source":"/a","target":"/b","transfer_type":2})"));
    EXPECT_TRUE(sync.keepsAside());
    EXPECT_EQ(sync.deleteLimit(), 100);
    EXPECT_EQ(sync.keptAsideDays(), 30);
    // An unchosen guard is not written out with its default, so the record still says that nothing
    // was chosen.
    EXPECT_FALSE(sync.toJson().contains("max_delete"));
    const Plan copy = Plan::fromJson(Json::parse(R"({"id":"c","kind":"transfer",
        "transfer_type":0,"max_delete":"many","keep_aside":1})"));
    // Neither value is of the right kind. The number 1 does not count as true, so the answer comes
    // from transfer type 0, which does not keep aside, and "many" falls back to 100.
    EXPECT_FALSE(copy.keepsAside());
    EXPECT_EQ(copy.deleteLimit(), 100);

    Plan chosen = sync;
    // The three values differ from what sync answers by default (100, true and 30), so a lost one
    // would show. Here -1 stands for no limit, and false and 0 must be read back as choices, not
    // as unset.
    chosen.maxDelete = -1;
    chosen.keepAside = false;
    chosen.keepAsideDays = 0;
    const Plan back = Plan::fromJson(chosen.toJson());
    EXPECT_EQ(back, chosen);
    EXPECT_EQ(back.deleteLimit(), -1);
    EXPECT_FALSE(back.keepsAside());
    EXPECT_EQ(back.keptAsideDays(), 0);
}
