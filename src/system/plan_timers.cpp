#include "system/plan_timers.h"

#include "core/process.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSet>

#ifdef Q_OS_MACOS
#include <unistd.h>
#endif

namespace {

const QString kUnitPrefix = QStringLiteral("kestrune-plan-");
const QString kAgentPrefix = QStringLiteral("org.kestrune.plan.");

// Asking the scheduler answers at once; one that does not within this long
// is hung (a user manager that is stuck), and the files are written anyway.
constexpr int kToolTimeLimitMs = 20000;

constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// "" when path can be the program a timer starts.
QString programProblem(const QString& path) {
    if (!QFileInfo(path).isAbsolute())
        return QStringLiteral("The program's own path (%1) is not absolute.").arg(path);
    if (std::any_of(path.begin(), path.end(), isControl))
        return QStringLiteral("The program's own path holds a control character.");
    return {};
}

// The plan's name as unit-file text: one line whatever it holds, and no
// "%" left for systemd to read as a specifier.
QString unitText(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (isControl(c))
            out += QLatin1Char(' ');
        else if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else
            out += c;
    }
    return out;
}

// One word of ExecStart=, in double quotes. systemd expands specifiers in
// the whole line, so "%" is doubled everywhere; "$" is doubled only in the
// arguments, since the program's path is not searched for variables
// (systemd-analyze verify reports "k$$x" as a missing file).
QString execWord(const QString& word, bool isProgram) {
    QString out = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else if (c == QLatin1Char('$') && !isProgram)
            out += QStringLiteral("$$");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString xmlText(const QString& text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&apos;");
            break;
        default:
            // XML 1.0 has no way to write most control characters at all.
            out += c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')
                       ? QChar(QChar::ReplacementCharacter)
                       : c;
        }
    }
    return out;
}

// Writes bytes to path unless it already holds them: whole or not at all
// (QSaveFile), mode 0644. "" or why not.
QString writeFile(const QString& path, const QByteArray& bytes, bool* changed) {
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) {
            existing.close();
            if (QFile::permissions(path) != kFileMode)
                QFile::setPermissions(path, kFileMode);
            return {};
        }
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Could not make the folder %1.").arg(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    QFile::setPermissions(path, kFileMode);
    if (changed)
        *changed = true;
    return {};
}

// Removes path if it is there (also a link that leads nowhere). "" or why not.
QString removeFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    QFile file(path);
    return file.remove() ? QString()
                         : QStringLiteral("Could not remove %1: %2").arg(path, file.errorString());
}

// Runs a scheduler's tool and waits for it (the timer calls are a few quick
// ones at a time, and their callers want the answer). User input waits too,
// so nothing of the window's can start meanwhile.
ProcessResult runWaiting(const QString& program, const QStringList& args) {
    struct Wait {
        std::optional<ProcessResult> result;
        QPointer<QEventLoop> loop;
    };
    auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    runToCompletion(ToolCommand(program, args).withTimeLimit(kToolTimeLimitMs), nullptr,
                    [wait](const ProcessResult& result) {
                        wait->result = result;
                        if (wait->loop)
                            wait->loop->quit();
                    });
    if (!wait->result)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (wait->result)
        return *wait->result;
    // The program is quitting and ended the loop first.
    ProcessResult stopped;
    stopped.startError =
        QStringLiteral("%1 was not waited for: the program is quitting").arg(program);
    return stopped;
}

// What went wrong with a tool call in words, naming it; "" when it went well.
QString toolProblem(const QString& program, const QStringList& args, const ProcessResult& run) {
    if (run.ok())
        return {};
    if (run.timedOut)
        return hungText(program, args, kToolTimeLimitMs) + QLatin1Char('.');
    const QString said = failureText(run, program, [](const QString& err) {
        QStringList lines;
        for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // What it did before it failed is no part of why.
            if (!line.startsWith(QLatin1String("Created symlink")) &&
                !line.startsWith(QLatin1String("Removed")) &&
                !line.startsWith(QLatin1String("See ")))
                lines << line.trimmed();
        }
        return lines.join(QLatin1Char(' '));
    });
    return QStringLiteral("%1 %2 failed: %3")
        .arg(program, args.mid(0, 2).join(QLatin1Char(' ')), said);
}

QString systemctl(const QStringList& args) {
    const QString program = QStringLiteral("systemctl");
    const QStringList all = QStringList{QStringLiteral("--user")} + args;
    return toolProblem(program, all, runWaiting(program, all));
}

// The plan ids that name files in dir: "<prefix><id><suffix>".
QSet<QString> idsInFolder(const QString& dir, const QString& prefix, const QStringList& suffixes) {
    QSet<QString> ids;
    QStringList patterns;
    for (const QString& suffix : suffixes)
        patterns << prefix + QLatin1Char('*') + suffix;
    for (const QString& name :
         QDir(dir).entryList(patterns, QDir::Files | QDir::System | QDir::Hidden)) {
        for (const QString& suffix : suffixes)
            if (name.endsWith(suffix))
                ids.insert(name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    return ids;
}

// The files are as they should be but the scheduler's own answer was a
// failure: the first one says why (those after it mostly repeat it).
QString notToldText(const QString& done, const QString& firstProblem) {
    if (firstProblem.isEmpty())
        return {};
    return QStringLiteral("%1, but systemd was not told: %2").arg(done, firstProblem);
}

// Keeps the first of the manager's answers that was a failure.
void keepFirst(QString* first, const QString& problem) {
    if (first->isEmpty())
        *first = problem;
}

QString planLabel(const Plan& plan) {
    return QStringLiteral("“%1”").arg(plan.name);
}

} // namespace

bool isPlanFileId(const QString& id) {
    if (id.isEmpty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
    });
}

// ---- systemd ------------------------------------------------------------

QString systemd_units::timerName(const QString& planId) {
    return kUnitPrefix + planId + QStringLiteral(".timer");
}

QString systemd_units::serviceName(const QString& planId) {
    return kUnitPrefix + planId + QStringLiteral(".service");
}

QStringList systemd_units::onCalendar(const PlanSchedule& schedule) {
    if (!schedule.problem().isEmpty())
        return {};
    const QString minute = twoDigits(schedule.minuteOfDay % 60);
    switch (schedule.kind) {
    case PlanSchedule::Kind::EveryHours: {
        if (schedule.everyHours == 1)
            return {QStringLiteral("*-*-* *:%1:00").arg(minute)};
        QStringList hours;
        for (int h = 0; h < 24; h += schedule.everyHours)
            hours << twoDigits(h);
        return {QStringLiteral("*-*-* %1:%2:00").arg(hours.join(QLatin1Char(',')), minute)};
    }
    case PlanSchedule::Kind::Daily:
        return {QStringLiteral("*-*-* %1:%2:00").arg(twoDigits(schedule.minuteOfDay / 60), minute)};
    case PlanSchedule::Kind::Weekly: {
        static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        QStringList days;
        for (int d = 0; d < 7; ++d)
            if (schedule.weekdays & (1 << d))
                days << QLatin1String(names[d]);
        return {
            QStringLiteral("%1 *-*-* %2:%3:00")
                .arg(days.join(QLatin1Char(',')), twoDigits(schedule.minuteOfDay / 60), minute)};
    }
    }
    return {};
}

QString systemd_units::timerText(const Plan& plan) {
    QString text = QStringLiteral("[Unit]\nDescription=Kestrune plan “%1”\n\n[Timer]\n")
                       .arg(unitText(plan.name));
    for (const QString& when : onCalendar(plan.schedule))
        text += QStringLiteral("OnCalendar=") + when + QLatin1Char('\n');
    // Persistent: a time missed while the machine slept or was off runs
    // once at the next start. AccuracySec: a minute's slack lets systemd
    // fire it together with other timers due near it instead of waking the
    // CPU for it alone; no WakeSystem=, so it never wakes a sleeping machine.
    text +=
        QStringLiteral("Persistent=true\nAccuracySec=1min\n\n[Install]\nWantedBy=timers.target\n");
    return text;
}

QString systemd_units::serviceText(const Plan& plan, const QString& programPath) {
    // A run costs the user little: the lowest CPU share it can ask for
    // without privileges, and disk time only when nobody else wants it.
    // No Restart=: a failed run is reported, and the next one is the
    // schedule's. Exit status 3 is a run held back on purpose (all plans
    // paused for a while), which is no failure of the unit.
    return QStringLiteral("[Unit]\nDescription=Kestrune plan “%1”\n\n[Service]\nType=oneshot\n"
                          "ExecStart=%2 --run-plan %3\nSuccessExitStatus=3\nNice=10\n"
                          "IOSchedulingClass=idle\n")
        .arg(unitText(plan.name), execWord(programPath, true), execWord(plan.id, false));
}

QString systemd_units::userUnitDirectory() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

SystemdTimers::SystemdTimers(QString programPath, QString directory)
    : m_program(std::move(programPath)), m_directory(std::move(directory)) {}

QString SystemdTimers::writeUnits(const Plan& plan, bool* changed) {
    if (!isPlanFileId(plan.id))
        return QStringLiteral("The plan %1 has an id that cannot name a file.")
            .arg(planLabel(plan));
    if (const QString problem = programProblem(m_program); !problem.isEmpty())
        return problem;
    // systemd refuses to start a program whose path holds a quote or a
    // backslash, however it is escaped ("Executable name contains special
    // characters"): a unit that can never start is not written.
    for (const QChar c : {QLatin1Char('"'), QLatin1Char('\''), QLatin1Char('\\')})
        if (m_program.contains(c))
            return QStringLiteral("systemd cannot start a program whose path holds %1 (%2). "
                                  "Move Kestrune to a folder without it.")
                .arg(c, m_program);
    if (const QString problem = plan.schedule.problem(); !problem.isEmpty())
        return QStringLiteral("The plan %1 cannot be scheduled: %2").arg(planLabel(plan), problem);
    const QDir dir(m_directory);
    if (QString e = writeFile(dir.filePath(systemd_units::serviceName(plan.id)),
                              systemd_units::serviceText(plan, m_program).toUtf8(), changed);
        !e.isEmpty())
        return e;
    return writeFile(dir.filePath(systemd_units::timerName(plan.id)),
                     systemd_units::timerText(plan).toUtf8(), changed);
}

bool SystemdTimers::isEnabled(const QString& planId) const {
    // `systemctl enable` links the timer into timers.target's wants; the
    // link is there also when the user manager is not running.
    const QFileInfo link(m_directory + QStringLiteral("/timers.target.wants/") +
                         systemd_units::timerName(planId));
    return link.exists() || link.isSymLink();
}

QString SystemdTimers::tellManager(const Plan& plan) {
    const QString timer = systemd_units::timerName(plan.id);
    return plan.paused ? systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timer})
                       : systemctl({QStringLiteral("enable"), QStringLiteral("--now"), timer});
}

Result<void> SystemdTimers::install(const Plan& plan) {
    if (const QString problem = writeUnits(plan, nullptr); !problem.isEmpty())
        return Result<void>::failure(problem);
    // Enabled also when the reload failed: the link it makes still starts
    // the timer at the next log-in.
    QString managerProblem = systemctl({QStringLiteral("daemon-reload")});
    keepFirst(&managerProblem, tellManager(plan));
    return Result<void>::fromError(notToldText(
        QStringLiteral("The timer files are written to ") + m_directory, managerProblem));
}

void SystemdTimers::removeFiles(const QString& planId, QStringList* fileProblems,
                                QString* managerProblem) {
    const QDir dir(m_directory);
    const QString timer = systemd_units::timerName(planId);
    if (QFileInfo::exists(dir.filePath(timer)) || isEnabled(planId))
        keepFirst(managerProblem,
                  systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timer}));
    // systemctl removes the link itself; where it could not run, a link to
    // a file that is gone would only make the manager complain.
    for (const QString& path :
         {dir.filePath(timer), dir.filePath(systemd_units::serviceName(planId)),
          dir.filePath(QStringLiteral("timers.target.wants/") + timer)})
        if (const QString p = removeFile(path); !p.isEmpty())
            *fileProblems << p;
}

Result<void> SystemdTimers::remove(const QString& planId) {
    if (!isPlanFileId(planId))
        return Result<void>::success();
    const QDir dir(m_directory);
    if (!QFileInfo::exists(dir.filePath(systemd_units::timerName(planId))) &&
        !QFileInfo::exists(dir.filePath(systemd_units::serviceName(planId))) && !isEnabled(planId))
        return Result<void>::success();
    QStringList fileProblems;
    QString managerProblem;
    removeFiles(planId, &fileProblems, &managerProblem);
    keepFirst(&managerProblem, systemctl({QStringLiteral("daemon-reload")}));
    if (!fileProblems.isEmpty())
        return Result<void>::failure(fileProblems.join(QLatin1Char(' ')));
    return Result<void>::fromError(notToldText(
        QStringLiteral("The timer files are removed from ") + m_directory, managerProblem));
}

namespace {

// systemctl is-active's words for a unit the manager runs (a timer waiting
// for its time is "active").
bool isRunningState(const QString& state) {
    return state == QLatin1String("active") || state == QLatin1String("reloading") ||
           state == QLatin1String("activating");
}

} // namespace

void SystemdTimers::askWhichRun(const QList<Plan>& plans, QList<Plan>* toTell,
                                PlanTimersSync* found) {
    if (plans.isEmpty())
        return;
    const QString program = QStringLiteral("systemctl");
    QStringList args{QStringLiteral("--user"), QStringLiteral("is-active")};
    for (const Plan& plan : plans)
        args << systemd_units::timerName(plan.id);
    const ProcessResult run = runWaiting(program, args);
    // One state a line in the order asked; it exits 3 when any is not
    // active, so the lines, not the code, are the answer. A manager that
    // cannot be reached prints none.
    const QStringList states = run.stdoutText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (run.started() && !run.timedOut && states.size() == plans.size()) {
        for (qsizetype i = 0; i < plans.size(); ++i)
            if (isRunningState(states.at(i).trimmed()) == plans.at(i).paused)
                *toTell << plans.at(i);
        return;
    }
    QString why = toolProblem(program, args, run);
    if (why.isEmpty())
        why = QStringLiteral("systemctl --user is-active gave %1 states for %2 timers.")
                  .arg(states.size())
                  .arg(plans.size());
    // A paused plan's timer runs nowhere the manager cannot be reached.
    for (const Plan& plan : plans)
        if (!plan.paused)
            found->planProblems.insert(
                plan.id, QStringLiteral("The timer files are in %1, but systemd did not say "
                                        "whether it has the timer: %2")
                             .arg(m_directory, why));
}

PlanTimersSync SystemdTimers::sync(const QList<Plan>& plans) {
    PlanTimersSync found;
    QString managerProblem;
    QSet<QString> wanted;
    for (const Plan& plan : plans)
        wanted.insert(plan.id);
    bool reload = false;
    const QSet<QString> present =
        idsInFolder(m_directory, kUnitPrefix,
                    {QStringLiteral(".timer"), QStringLiteral(".service")}) |
        idsInFolder(m_directory + QStringLiteral("/timers.target.wants"), kUnitPrefix,
                    {QStringLiteral(".timer")});
    for (const QString& id : present)
        if (!wanted.contains(id) && isPlanFileId(id)) {
            removeFiles(id, &found.problems, &managerProblem);
            reload = true;
        }
    QList<Plan> toTell;
    QList<Plan> toAsk;
    for (const Plan& plan : plans) {
        bool changed = false;
        if (const QString p = writeUnits(plan, &changed); !p.isEmpty()) {
            found.planProblems.insert(plan.id, p);
            continue;
        }
        reload = reload || changed;
        if (changed || isEnabled(plan.id) == plan.paused)
            toTell << plan;
        else
            toAsk << plan;
    }
    // Files in place say nothing of a manager that never took them (there
    // was none when the plan was saved): it is asked.
    askWhichRun(toAsk, &toTell, &found);
    if (reload)
        keepFirst(&managerProblem, systemctl({QStringLiteral("daemon-reload")}));
    for (const Plan& plan : toTell)
        if (const QString p = tellManager(plan); !p.isEmpty())
            found.planProblems.insert(
                plan.id,
                notToldText(QStringLiteral("The timer files are written to ") + m_directory, p));
    if (!managerProblem.isEmpty())
        found.problems << notToldText(QStringLiteral("The plans' timer files in ") + m_directory +
                                          QStringLiteral(" are up to date"),
                                      managerProblem);
    return found;
}

// ---- launchd ------------------------------------------------------------

QString launchd_agent::label(const QString& planId) {
    return kAgentPrefix + planId;
}

QString launchd_agent::agentDirectory() {
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents");
}

namespace {

// One StartCalendarInterval entry; -1 leaves a field out (any value).
struct CalendarEntry {
    int weekday = -1; // launchd's: 0 = Sunday ... 6 = Saturday
    int hour = -1;
    int minute = 0;
};

QList<CalendarEntry> calendarEntries(const PlanSchedule& s) {
    QList<CalendarEntry> entries;
    switch (s.kind) {
    case PlanSchedule::Kind::EveryHours:
        if (s.everyHours == 1)
            entries << CalendarEntry{-1, -1, s.minuteOfDay};
        else
            for (int h = 0; h < 24; h += s.everyHours)
                entries << CalendarEntry{-1, h, s.minuteOfDay};
        break;
    case PlanSchedule::Kind::Daily:
        entries << CalendarEntry{-1, s.minuteOfDay / 60, s.minuteOfDay % 60};
        break;
    case PlanSchedule::Kind::Weekly:
        if ((s.weekdays & 0x7f) == 0x7f) {
            entries << CalendarEntry{-1, s.minuteOfDay / 60, s.minuteOfDay % 60};
            break;
        }
        for (int d = 0; d < 7; ++d)
            if (s.weekdays & (1 << d))
                entries << CalendarEntry{(d + 1) % 7, s.minuteOfDay / 60, s.minuteOfDay % 60};
        break;
    }
    return entries;
}

QString calendarDict(const CalendarEntry& e, const QString& indent) {
    QString text = indent + QStringLiteral("<dict>\n");
    const auto field = [&](const char* key, int value) {
        if (value >= 0)
            text += indent + QStringLiteral("\t<key>%1</key>\n").arg(QLatin1String(key)) + indent +
                    QStringLiteral("\t<integer>%1</integer>\n").arg(value);
    };
    field("Weekday", e.weekday);
    field("Hour", e.hour);
    field("Minute", e.minute);
    return text + indent + QStringLiteral("</dict>\n");
}

} // namespace

QString launchd_agent::plistText(const Plan& plan, const QString& programPath) {
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n<dict>\n");
    const auto key = [&](const QString& name) {
        text += QStringLiteral("\t<key>%1</key>\n").arg(name);
    };
    key(QStringLiteral("Label"));
    text += QStringLiteral("\t<string>%1</string>\n").arg(xmlText(label(plan.id)));
    key(QStringLiteral("ProgramArguments"));
    text += QStringLiteral("\t<array>\n");
    for (const QString& arg : {programPath, QStringLiteral("--run-plan"), plan.id})
        text += QStringLiteral("\t\t<string>%1</string>\n").arg(xmlText(arg));
    text += QStringLiteral("\t</array>\n");
    // launchd runs a calendar time that passed while the machine slept
    // once at wake (several missed times make one run).
    key(QStringLiteral("StartCalendarInterval"));
    const QList<CalendarEntry> entries = calendarEntries(plan.schedule);
    if (entries.size() == 1) {
        text += calendarDict(entries.first(), QStringLiteral("\t"));
    } else {
        text += QStringLiteral("\t<array>\n");
        for (const CalendarEntry& e : entries)
            text += calendarDict(e, QStringLiteral("\t\t"));
        text += QStringLiteral("\t</array>\n");
    }
    // A run costs the user little: background scheduling, throttled disk,
    // and a lower CPU priority.
    key(QStringLiteral("ProcessType"));
    text += QStringLiteral("\t<string>Background</string>\n");
    key(QStringLiteral("LowPriorityIO"));
    text += QStringLiteral("\t<true/>\n");
    key(QStringLiteral("Nice"));
    text += QStringLiteral("\t<integer>10</integer>\n");
    // A paused plan's agent is not loaded, and this keeps it so at the next
    // log-in too, when launchd loads the folder by itself.
    if (plan.paused) {
        key(QStringLiteral("Disabled"));
        text += QStringLiteral("\t<true/>\n");
    }
    return text + QStringLiteral("</dict>\n</plist>\n");
}

LaunchdAgents::LaunchdAgents(QString programPath, QString directory)
    : m_program(std::move(programPath)), m_directory(std::move(directory)) {}

QString LaunchdAgents::plistPath(const QString& planId) const {
    return QDir(m_directory).filePath(launchd_agent::label(planId) + QStringLiteral(".plist"));
}

QString LaunchdAgents::writeAgent(const Plan& plan, bool* changed) {
    if (!isPlanFileId(plan.id))
        return QStringLiteral("The plan %1 has an id that cannot name a file.")
            .arg(planLabel(plan));
    if (const QString problem = programProblem(m_program); !problem.isEmpty())
        return problem;
    if (const QString problem = plan.schedule.problem(); !problem.isEmpty())
        return QStringLiteral("The plan %1 cannot be scheduled: %2").arg(planLabel(plan), problem);
    return writeFile(plistPath(plan.id), launchd_agent::plistText(plan, m_program).toUtf8(),
                     changed);
}

namespace {

#ifdef Q_OS_MACOS
QString launchctl(const QStringList& args) {
    const QString program = QStringLiteral("/bin/launchctl");
    return toolProblem(program, args, runWaiting(program, args));
}

QString guiDomain() {
    return QStringLiteral("gui/%1").arg(getuid());
}
#endif

// Takes the agent out of launchd; one that was not loaded is no error.
void unloadAgent([[maybe_unused]] const QString& planId) {
#ifdef Q_OS_MACOS
    launchctl(
        {QStringLiteral("bootout"), guiDomain() + QLatin1Char('/') + launchd_agent::label(planId)});
#endif
}

QString loadAgent([[maybe_unused]] const QString& plist) {
#ifdef Q_OS_MACOS
    return launchctl({QStringLiteral("bootstrap"), guiDomain(), plist});
#else
    return {};
#endif
}

bool agentLoaded([[maybe_unused]] const QString& planId) {
#ifdef Q_OS_MACOS
    const QStringList args{QStringLiteral("print"),
                           guiDomain() + QLatin1Char('/') + launchd_agent::label(planId)};
    return runWaiting(QStringLiteral("/bin/launchctl"), args).ok();
#else
    return true;
#endif
}

QString agentNotToldText(const QString& directory, const QString& problem) {
    return QStringLiteral("The plan's agent is written to %1, but launchd was not told: %2")
        .arg(directory, problem);
}

} // namespace

Result<void> LaunchdAgents::install(const Plan& plan) {
    if (const QString problem = writeAgent(plan, nullptr); !problem.isEmpty())
        return Result<void>::failure(problem);
    // bootstrap refuses a label that is loaded already: out first, so that
    // launchd reads the new file.
    unloadAgent(plan.id);
    if (plan.paused)
        return Result<void>::success();
    if (const QString p = loadAgent(plistPath(plan.id)); !p.isEmpty())
        return Result<void>::failure(agentNotToldText(m_directory, p));
    return Result<void>::success();
}

Result<void> LaunchdAgents::remove(const QString& planId) {
    if (!isPlanFileId(planId) || !QFileInfo::exists(plistPath(planId)))
        return Result<void>::success();
    unloadAgent(planId);
    return Result<void>::fromError(removeFile(plistPath(planId)));
}

PlanTimersSync LaunchdAgents::sync(const QList<Plan>& plans) {
    PlanTimersSync found;
    QSet<QString> wanted;
    for (const Plan& plan : plans)
        wanted.insert(plan.id);
    for (const QString& id : idsInFolder(m_directory, kAgentPrefix, {QStringLiteral(".plist")}))
        if (!wanted.contains(id) && isPlanFileId(id))
            if (const Result<void> removed = remove(id); !removed)
                found.problems << removed.error();
    for (const Plan& plan : plans) {
        bool changed = false;
        if (const QString p = writeAgent(plan, &changed); !p.isEmpty()) {
            found.planProblems.insert(plan.id, p);
            continue;
        }
        if (changed || (!plan.paused && !agentLoaded(plan.id))) {
            unloadAgent(plan.id);
            if (!plan.paused)
                if (const QString p = loadAgent(plistPath(plan.id)); !p.isEmpty())
                    found.planProblems.insert(plan.id, agentNotToldText(m_directory, p));
        }
    }
    found.problems.removeDuplicates();
    return found;
}

// ---- the platform's one -------------------------------------------------

std::unique_ptr<PlanTimers> systemPlanTimers(const QString& programPath) {
#if defined(Q_OS_MACOS)
    return std::make_unique<LaunchdAgents>(programPath, launchd_agent::agentDirectory());
#elif defined(Q_OS_LINUX)
    return std::make_unique<SystemdTimers>(programPath, systemd_units::userUnitDirectory());
#else
    Q_UNUSED(programPath);
    return nullptr;
#endif
}
