#include "model/plan.h"

#include <algorithm>

// Next-run arithmetic, kept apart from the record's JSON.
//
// The times follow systemd's calendar (systemd 252, checked with
// `systemd-analyze calendar` under TZ=Europe/Berlin, America/New_York and
// Pacific/Chatham), since that is what starts the runs:
// - a wall-clock time that does not exist on a day (it falls in the gap when
//   the clocks go forward) does not run that day at all; the next run is the
//   next time that exists ("*-*-* 02:30" on Berlin's spring-forward Sunday
//   goes straight to Monday 02:30);
// - a wall-clock time that occurs twice (the clocks go back) runs once, at
//   its first occurrence (02:30 CEST, not 02:30 CET).
// On macOS launchd starts the runs; what it does on these two days could not
// be checked here, so a Mac may show one run a year an hour off.
// Qt 6.4's QDateTime moves a time in a gap forward by the gap's length and
// picks one of the two occurrences of a repeated time by its own rules, so
// local times are resolved here by hand through the zone's UTC offsets.

namespace {

constexpr qint64 kDayMs = 24 * 60 * 60 * 1000LL;

// The earliest instant whose wall-clock time in zone is date + minuteOfDay,
// or nullopt when there is none (a daylight-saving gap).
std::optional<qint64> firstInstantAt(const QDate& date, int minuteOfDay, const QTimeZone& zone) {
    const qint64 wall =
        QDateTime(date, QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch() + minuteOfDay * 60000LL;
    // Any offset in force within a day either side is a candidate; an
    // instant is the answer when the zone really has that offset there.
    std::optional<qint64> best;
    for (const qint64 probe :
         {wall - kDayMs, wall - kDayMs / 2, wall, wall + kDayMs / 2, wall + kDayMs}) {
        const int offset =
            zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(probe, QTimeZone::utc()));
        const qint64 instant = wall - offset * 1000LL;
        const int actual =
            zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instant, QTimeZone::utc()));
        if (actual == offset && (!best || instant < *best))
            best = instant;
    }
    return best;
}

// The schedule's wall-clock times on date, earliest first.
QList<int> timesOn(const PlanSchedule& s, const QDate& date) {
    QList<int> minutes;
    switch (s.kind) {
    case PlanSchedule::Kind::EveryHours:
        for (int hour = 0; hour < 24; hour += s.everyHours)
            minutes << hour * 60 + s.minuteOfDay;
        break;
    case PlanSchedule::Kind::Daily:
        minutes << s.minuteOfDay;
        break;
    case PlanSchedule::Kind::Weekly:
        if (s.weekdays & (1 << (date.dayOfWeek() - 1)))
            minutes << s.minuteOfDay;
        break;
    }
    return minutes;
}

QDate localDate(qint64 ms, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(ms, zone).date();
}

QDateTime instantIn(qint64 ms, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

// A weekly run on one day whose time falls in a gap that year still comes
// within two weeks; a year bounds every search with room to spare.
constexpr int kDaysSearched = 370;

} // namespace

QDateTime nextRunAfter(const PlanSchedule& schedule, const QDateTime& after,
                       const QTimeZone& zone) {
    if (!after.isValid() || !zone.isValid() || !schedule.problem().isEmpty())
        return {};
    const qint64 from = after.toMSecsSinceEpoch();
    // Start a day early: the local date of `after` may lag a run that is
    // already on the next day in a zone far east of the offset guessed.
    const QDate first = localDate(from, zone).addDays(-1);
    for (int d = 0; d < kDaysSearched; ++d) {
        const QDate date = first.addDays(d);
        for (const int minute : timesOn(schedule, date))
            if (const auto at = firstInstantAt(date, minute, zone); at && *at > from)
                return instantIn(*at, zone);
    }
    return {};
}

QDateTime lastRunAtOrBefore(const PlanSchedule& schedule, const QDateTime& now,
                            const QDateTime& since, const QTimeZone& zone) {
    if (!now.isValid() || !zone.isValid() || !schedule.problem().isEmpty())
        return {};
    const qint64 until = now.toMSecsSinceEpoch();
    const qint64 floor =
        since.isValid() ? since.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const QDate last = localDate(until, zone).addDays(1);
    for (int d = 0; d < kDaysSearched; ++d) {
        const QDate date = last.addDays(-d);
        QList<int> minutes = timesOn(schedule, date);
        std::reverse(minutes.begin(), minutes.end());
        for (const int minute : minutes) {
            const auto at = firstInstantAt(date, minute, zone);
            if (!at || *at > until)
                continue;
            return *at > floor ? instantIn(*at, zone) : QDateTime();
        }
        // The whole day lies before `since`: nothing earlier can count.
        if (since.isValid() &&
            QDateTime(date, QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch() + 2 * kDayMs < floor)
            return {};
    }
    return {};
}

bool missedRun(const Plan& plan, const QDateTime& now, int64_t graceMs, const QTimeZone& zone) {
    if (plan.paused)
        return false;
    // A due time counts only after the plan was made and after the last run:
    // one that fell while a run went on was covered by it (the timer does
    // not start a second run while one is active).
    int64_t since = plan.createdAt;
    if (plan.lastRun)
        since = std::max({since, plan.lastRun->startedAt, plan.lastRun->endedAt});
    const QDateTime due = lastRunAtOrBefore(
        plan.schedule, now, QDateTime::fromMSecsSinceEpoch(since, QTimeZone::utc()), zone);
    if (!due.isValid())
        return false;
    return now.toMSecsSinceEpoch() - due.toMSecsSinceEpoch() > graceMs;
}
