/*
 * Words a plan for the screens: what it runs, when it runs next, and a name to propose for a new
 * one. planWhat and proposedPlanName branch on backup or transfer, and nextRunText puts its own
 * prefix before the day and time from whenText. The functions share no state, and those that need
 * the current time take it as an argument.
 */
#include "pages/plans/plan_text.h"

#include "utils/format.h"
#include "utils/path_utils.h"

#include <QFileInfo>
#include <QLocale>

namespace {

QString clockText(const QTime& time) {
    return time.toString(QStringLiteral("HH:mm"));
}

QString capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// The last part of a location, for a name: "photos:2024/Summer" gives
// "Summer", "photos:" gives "photos", "/home/me/Pictures" gives "Pictures".
QString lastPart(const QString& location) {
    // For "photos:/" the slash goes first, which leaves the colon last and gives "photos". The
    // size check keeps a lone "/" whole, and it is returned as it is because its file name is
    // empty. Without a colon, indexOf gives -1 and mid(0) takes the whole path.
    QString path = location;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon > 0 && colon == path.size() - 1)
        return path.left(colon);
    const QString name = QFileInfo(path.mid(colon + 1)).fileName();
    return name.isEmpty() ? path : name;
}

QString scheduleWord(const PlanSchedule& s) {
    switch (s.kind) {
    case PlanSchedule::Kind::EveryHours:
        return s.everyHours == 1 ? QStringLiteral("hourly")
                                 : QStringLiteral("every %1 hours").arg(s.everyHours);
    case PlanSchedule::Kind::Daily:
        return QStringLiteral("daily");
    case PlanSchedule::Kind::Weekly:
        return QStringLiteral("weekly");
    }
    return {};
}

} // namespace

QString planWhat(const Plan& plan, const QString& repositoryName) {
    if (plan.kind == Plan::Kind::Backup) {
        if (repositoryName.isEmpty())
            return QStringLiteral("Backup into a repository that is no longer listed");
        return QStringLiteral("Backup into \u201c%1\u201d").arg(repositoryName);
    }
    return capitalised(transferKind(plan.transferType).toLower()) + QStringLiteral(" from ") +
           displayLocation(plan.source) + QStringLiteral(" to ") +
           displayFolder(transferDestination(plan.source, plan.target));
}

QString whenText(const QDateTime& when, const QDateTime& now) {
    const QDateTime local = when.toLocalTime();
    // Counts calendar dates, not spans of 24 hours: at 23:50 a run due at 00:10 is one day off and
    // reads "tomorrow at 00:10".
    const qint64 days = now.toLocalTime().date().daysTo(local.date());
    const QString at = QStringLiteral(" at ") + clockText(local.time());
    if (days == 0)
        return QStringLiteral("today") + at;
    if (days == 1)
        return QStringLiteral("tomorrow") + at;
    const QLocale english(QLocale::English);
    // Stops at six days, as at seven the weekday would be today's own name. A past date gives a
    // negative count and falls through to day and month.
    if (days > 1 && days < 7)
        return english.dayName(local.date().dayOfWeek()) + at;
    return english.toString(local.date(), QStringLiteral("d MMMM")) + at;
}

QString nextRunText(const Plan& plan, const QDateTime& next, int64_t pausedUntil,
                    const QDateTime& now) {
    // The order decides which reason is told: the plan's own pause, then the hold on every plan,
    // then a missing time. -1 is a hold without an end; 0 or a time gone by holds nothing.
    if (plan.paused)
        return QStringLiteral("Paused");
    if (pausedUntil == -1)
        return QStringLiteral("Held until you resume plans");
    if (pausedUntil > now.toMSecsSinceEpoch())
        return QStringLiteral("Held until ") +
               whenText(QDateTime::fromMSecsSinceEpoch(pausedUntil), now);
    if (!next.isValid())
        return QStringLiteral("Not scheduled");
    return QStringLiteral("Next: ") + whenText(next, now);
}

std::shared_ptr<CloudBackup> newestEndedBackup(const QList<std::shared_ptr<CloudBackup>>& backups,
                                               const QString& repoUid) {
    std::shared_ptr<CloudBackup> newest;
    int64_t newestAt = -1;
    for (const auto& b : backups) {
        if (!b || b->repo.uid != repoUid || isRunning(b->status) || !b->exitCode)
            continue;
        // The list is in the order the backups were made; an older record
        // without its end time still counts, after those that have one.
        const int64_t at = b->times.endedAt.value_or(b->times.startedAt.value_or(0));
        // Equal times go to the later entry. Starting from -1 lets a record with neither time,
        // counted as 0, still be picked.
        if (at >= newestAt) {
            newest = b;
            newestAt = at;
        }
    }
    return newest;
}

QString proposedPlanName(const Plan& plan, const QString& repositoryName) {
    // One path "/home/me/documents" into "Vault" on a weekly schedule gives "Documents into Vault
    // weekly"; with several paths, or none, the name starts with "Files".
    const QString when = scheduleWord(plan.schedule);
    if (plan.kind == Plan::Kind::Backup) {
        const QString what =
            plan.paths.size() == 1 ? lastPart(plan.paths.first()) : QStringLiteral("Files");
        const QString into = repositoryName.isEmpty() ? QStringLiteral("backup") : repositoryName;
        return capitalised(what) + QStringLiteral(" into ") + into + QLatin1Char(' ') + when;
    }
    return capitalised(lastPart(plan.source)) + QStringLiteral(" to ") + lastPart(plan.target) +
           QLatin1Char(' ') + when;
}
