// What the system's scheduler is told about plans: systemd timer and service
// files checked by systemd's own tools, launchd plists read back as XML, and
// the files written, rewritten and removed as plans come and go.

#include "system/plan_timers.h"

#include "await.h"
#include "core/process.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Turns plan schedules into systemd units and launchd plists, and compares them with a fixed
// table, with systemd's own tools and with the plist parsed back. The small builders make
// schedules and plans; table() pairs schedules with the expected text and feeds the verify,
// calendar and plist tests. The installer tests then use the same text generators as the reference
// for what lies on disk, and need a TestEnv before they ask for the unit folder, which is expected
// below its home. PrintTo stays in the global namespace, where GoogleTest finds it for QString by
// argument-dependent lookup and so prints readable text in failures.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using Kind = PlanSchedule::Kind;

// For this kind minuteOfDay holds just the minute past the hour: every(2, 15) stores 15 and means
// 00:15, 02:15, 04:15 and so on, counted from midnight and not from the time the plan was made.
PlanSchedule every(int hours, int minute) {
    PlanSchedule s;
    s.kind = Kind::EveryHours;
    s.everyHours = hours;
    s.minuteOfDay = minute;
    return s;
}

// The time is kept as minutes since midnight, so 23:59 becomes 23 * 60 + 59 = 1439.
PlanSchedule daily(int hour, int minute) {
    PlanSchedule s;
    s.kind = Kind::Daily;
    s.minuteOfDay = hour * 60 + minute;
    return s;
}

// Takes the time of day from daily() and then overwrites the kind. The days argument is a bit set:
// weekly(Mon | Thu, 21, 30) stores weekdays 9 and minuteOfDay 1290.
PlanSchedule weekly(int days, int hour, int minute) {
    PlanSchedule s = daily(hour, minute);
    s.kind = Kind::Weekly;
    s.weekdays = days;
    return s;
}

// One bit per day, from Monday at 1 up to Sunday at 64, so 0x7f is the whole week. launchd numbers
// days differently: in the table Saturday appears as 6 and Sunday as 0.
constexpr int Mon = 1, Thu = 8, Sat = 32, Sun = 64;

// A new id per call keeps the files of two plans apart, since their names are made from the id. A
// test that compares a whole unit text sets the id itself afterwards.
Plan planWith(const PlanSchedule& schedule, const QString& name = QStringLiteral("Photos")) {
    Plan p;
    p.id = uuid();
    p.name = name;
    p.schedule = schedule;
    p.repoUid = QStringLiteral("r");
    p.paths = {QStringLiteral("/data")};
    return p;
}

// Waits until the program has ended and hands back its result. A non-zero exit is not judged here,
// so callers check exitCode themselves; the expectation below covers only the wait.
ProcessResult run(const QString& program, const QStringList& args, const EnvAdditions& env = {}) {
    ProcessResult result;
    const bool done = awaitDone([&](auto finished) {
        // The inner callback copies finished, because that is a parameter of the outer lambda and
        // may be gone when the process ends. The result is taken by reference, as it lives in the
        // frame that is waiting.
        runToCompletion(ToolCommand(program, args, env).withTimeLimit(60000), nullptr,
                        [&, finished](const ProcessResult& r) {
                            result = r;
                            finished();
                        });
    });
    EXPECT_TRUE(done) << qPrintable(program);
    return result;
}

// A program path with what needs quoting in a unit file and that systemd
// accepts in one: a space, "%", "$", ";" and a backquote. It leads to a real
// executable, so that systemd finds it only when the quoting is right.
QString awkwardProgram(const TestEnv& env) {
    const QString dir = env.makeDir(QStringLiteral("Kestrune 100% $HOME; `x`"));
    const QString program = dir + QStringLiteral("/kestrune");
    EXPECT_TRUE(QFile::link(QStringLiteral("/bin/true"), program));
    return program;
}

// One schedule with what both schedulers should be told. The first member labels failures through
// SCOPED_TRACE. The calendar test passes just the first OnCalendar line to systemd-analyze, so a
// row with several lines would be covered there in part.
struct Row {
    const char* what;
    PlanSchedule schedule;
    QStringList onCalendar;
    // launchd's StartCalendarInterval entries: {Weekday, Hour, Minute}, -1 = absent.
    QList<std::array<int, 3>> calendar;
};

// The order inside a row counts, because the lists are compared element by element: weekends must
// give 6 before 0. Every 8 hours at :59 gives 24 / 8 = 3 entries, at hours 0, 8 and 16. Where a
// field may take any value launchd leaves it out, so the full week shrinks to one entry without a
// weekday, while the systemd line still names all seven days.
QList<Row> table() {
    return {
        {"every hour", every(1, 0), {"*-*-* *:00:00"}, {{-1, -1, 0}}},
        {"every 2 hours at :15",
         every(2, 15),
         {"*-*-* 00,02,04,06,08,10,12,14,16,18,20,22:15:00"},
         {{-1, 0, 15},
          {-1, 2, 15},
          {-1, 4, 15},
          {-1, 6, 15},
          {-1, 8, 15},
          {-1, 10, 15},
          {-1, 12, 15},
          {-1, 14, 15},
          {-1, 16, 15},
          {-1, 18, 15},
          {-1, 20, 15},
          {-1, 22, 15}}},
        {"every 8 hours at :59",
         every(8, 59),
         {"*-*-* 00,08,16:59:00"},
         {{-1, 0, 59}, {-1, 8, 59}, {-1, 16, 59}}},
        {"every 12 hours", every(12, 0), {"*-*-* 00,12:00:00"}, {{-1, 0, 0}, {-1, 12, 0}}},
        {"daily at 02:00", daily(2, 0), {"*-*-* 02:00:00"}, {{-1, 2, 0}}},
        {"daily at 23:59", daily(23, 59), {"*-*-* 23:59:00"}, {{-1, 23, 59}}},
        {"Mondays and Thursdays",
         weekly(Mon | Thu, 21, 30),
         {"Mon,Thu *-*-* 21:30:00"},
         {{1, 21, 30}, {4, 21, 30}}},
        {"weekends", weekly(Sat | Sun, 7, 5), {"Sat,Sun *-*-* 07:05:00"}, {{6, 7, 5}, {0, 7, 5}}},
        {"Sundays at midnight", weekly(Sun, 0, 0), {"Sun *-*-* 00:00:00"}, {{0, 0, 0}}},
        {"every day of the week",
         weekly(0x7f, 6, 45),
         {"Mon,Tue,Wed,Thu,Fri,Sat,Sun *-*-* 06:45:00"},
         {{-1, 6, 45}}},
    };
}

// The lines systemd-analyze wrote about our files (it says nothing of a
// sound unit, and exits 0 also when it warns).
QStringList complaints(const ProcessResult& r) {
    QStringList lines;
    // Lines about other units on the machine are dropped. The match is case-sensitive and finds
    // the program path through its last part, "/kestrune", not through the folder name with its
    // capital K.
    for (const QString& line : (r.stdoutText + r.stderrText).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("kestrune")))
            lines << line;
    return lines;
}

// A plist value read back: dict -> QVariantMap, array -> QVariantList.
QVariant readPlistValue(QXmlStreamReader& xml) {
    // The reader must stand on a start element here and is left on the matching end element. The
    // dict and array loops rely on this, since readNextStartElement stops at the first end tag it
    // meets.
    const QString tag = xml.name().toString();
    if (tag == QLatin1String("dict")) {
        QVariantMap map;
        // In a plist dict a key element comes before its value, so the name is held until the next
        // element that is not a key.
        QString key;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("key"))
                key = xml.readElementText();
            else
                map.insert(key, readPlistValue(xml));
        }
        return map;
    }
    if (tag == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement())
            list << readPlistValue(xml);
        return list;
    }
    if (tag == QLatin1String("true") || tag == QLatin1String("false")) {
        // The element is empty but its end tag must still be consumed. Otherwise the loop in the
        // caller would take it for the end of the dict or array and lose the entries that follow.
        xml.skipCurrentElement();
        return tag == QLatin1String("true");
    }
    const QString text = xml.readElementText();
    // Integers come back as qlonglong, the type that calendarDict and the Nice check use for their
    // expected values.
    if (tag == QLatin1String("integer"))
        return text.toLongLong();
    return text;
}

// Gives an empty map when the root is not a plist element or holds nothing, so the caller's checks
// on the keys fail instead.
QVariantMap readPlist(const QString& text) {
    QXmlStreamReader xml(text);
    QVariantMap top;
    if (xml.readNextStartElement() && xml.name() == QLatin1String("plist") &&
        xml.readNextStartElement())
        top = readPlistValue(xml).toMap();
    // Reading on to the end lets the parser see the closing tags and anything after them; without
    // it, broken XML behind the top value would go unnoticed by the check below.
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << qPrintable(xml.errorString());
    return top;
}

// Builds the expected dict from a table entry. A negative weekday or hour leaves the key out,
// while 0 is a real value (Sunday, or midnight), hence the test for >= 0. {-1, 2, 15} becomes Hour
// 2, Minute 15.
QVariantMap calendarDict(const std::array<int, 3>& e) {
    QVariantMap m;
    if (e[0] >= 0)
        m.insert(QStringLiteral("Weekday"), qlonglong(e[0]));
    if (e[1] >= 0)
        m.insert(QStringLiteral("Hour"), qlonglong(e[1]));
    m.insert(QStringLiteral("Minute"), qlonglong(e[2]));
    return m;
}

QString unitDir() {
    return systemd_units::userUnitDirectory();
}

// Looks at the link itself and not at what it leads to. A link whose timer file is already deleted
// still counts as linked, so the checks after a removal also catch a dangling one;
// QFileInfo::exists would report that as absent.
bool linked(const QString& planId) {
    const QFileInfo link(unitDir() + QStringLiteral("/timers.target.wants/") +
                         systemd_units::timerName(planId));
    return link.isSymLink();
}

} // namespace

// The table of schedules to unit files, each pair checked by
// `systemd-analyze verify`: it parses them as the user manager would and
// looks for the program on the awkward path.
TEST(PlanTimerFiles, SystemdUnitsPassVerify) {
    TestEnv env;
    const QString program = awkwardProgram(env);
    const QString dir = env.makeDir(QStringLiteral("units"));
    for (const Row& row : table()) {
        SCOPED_TRACE(row.what);
        const Plan plan = planWith(row.schedule);
        EXPECT_EQ(systemd_units::onCalendar(plan.schedule), row.onCalendar);
        const QString timer = systemd_units::timerText(plan);
        // The newlines on both sides make the whole line match, so a longer expression that merely
        // contains the expected one does not pass.
        for (const QString& when : row.onCalendar)
            EXPECT_TRUE(timer.contains(QStringLiteral("\nOnCalendar=") + when + QLatin1Char('\n')));
        const QString timerPath = dir + QLatin1Char('/') + systemd_units::timerName(plan.id);
        TestEnv::writeFile(timerPath, timer.toUtf8());
        // Only the timer is handed to verify, but the service has to lie beside it: the timer
        // starts the unit of the same name, and verify follows it to check the program path.
        TestEnv::writeFile(dir + QLatin1Char('/') + systemd_units::serviceName(plan.id),
                           systemd_units::serviceText(plan, program).toUtf8());
        const ProcessResult verified =
            run(QStringLiteral("systemd-analyze"),
                {QStringLiteral("verify"), QStringLiteral("--user"), timerPath});
        EXPECT_EQ(verified.exitCode, 0) << qPrintable(verified.stderrText);
        EXPECT_EQ(complaints(verified), QStringList()) << qPrintable(verified.stderrText);
    }

    // One pair whole, as the manager reads it.
    Plan plan = planWith(daily(2, 0), QStringLiteral("Photos"));
    plan.id = QStringLiteral("0b5c6c1e-3f7e-4c57-9a57-0d2a7c1b9e11");
    EXPECT_EQ(
        systemd_units::timerText(plan),
        QStringLiteral("[Unit]\nDescription=Kestrune plan “Photos”\n\n"
                       "[Timer]\nOnCalendar=*-*-* 02:00:00\nPersistent=true\nAccuracySec=1min\n\n"
                       "[Install]\nWantedBy=timers.target\n"));
    // In ExecStart a "%" is doubled, since systemd would read a single one as a specifier, and a
    // quote or backslash gets a backslash before it. The "$" of the path stays single. So 100%
    // turns into 100%%, and the final backslash into two.
    EXPECT_EQ(systemd_units::serviceText(plan, QStringLiteral("/opt/My Apps/100%/k\"$\\")),
              QStringLiteral("[Unit]\nDescription=Kestrune plan “Photos”\n\n"
                             "[Service]\nType=oneshot\n"
                             "ExecStart=\"/opt/My Apps/100%%/k\\\"$\\\\\" --run-plan "
                             "\"0b5c6c1e-3f7e-4c57-9a57-0d2a7c1b9e11\"\n"
                             "SuccessExitStatus=3\nNice=10\nIOSchedulingClass=idle\n"));
}

// The OnCalendar lines fire exactly when nextRunAfter says, in zones with
// and without daylight saving, over the days the clocks change: systemd's
// calendar is the judge of both.
TEST(PlanTimerFiles, CalendarAgreesWithNextRunAfter) {
    // The Berlin, New York and Chatham starts are the evenings before a clock change, one in each
    // direction. Kolkata crosses the end of a year at a half-hour offset without changing clocks,
    // and UTC crosses 29 February 2028. Chatham adds an offset that is not a whole or half hour.
    struct Base {
        const char* zone;
        const char* localStart;
    } bases[] = {
        {"Europe/Berlin", "2026-03-28T20:00:00"},    {"Europe/Berlin", "2026-10-24T20:00:00"},
        {"America/New_York", "2026-03-07T20:00:00"}, {"America/New_York", "2026-10-31T20:00:00"},
        {"Asia/Kolkata", "2026-12-30T20:00:00"},     {"UTC", "2028-02-27T20:00:00"},
        {"Pacific/Chatham", "2026-09-26T20:00:00"},  {"Pacific/Chatham", "2026-04-04T20:00:00"},
    };
    // Captures date and time without the weekday, and only from lines given in UTC. In other zones
    // systemd prints the local time first and the UTC time on an "(in UTC)" line; when the zone is
    // UTC, the "Next elapse" and "Iter." lines carry it themselves.
    const QRegularExpression elapse(
        QStringLiteral(R"((?:Next elapse|Iter\. #\d+|\(in UTC\)): \w+ (\S+ \S+) UTC)"));
    for (const Base& base : bases) {
        const QTimeZone zone{QByteArray(base.zone)};
        const QDateTime wall =
            QDateTime::fromString(QString::fromLatin1(base.localStart), Qt::ISODate);
        // The parsed value is in the machine's own zone, so only its date and clock time are used
        // and placed in the zone under test.
        const QDateTime start(wall.date(), wall.time(), zone);
        for (const Row& row : table()) {
            SCOPED_TRACE(QStringLiteral("%1 from %2: %3")
                             .arg(QLatin1String(base.zone), QLatin1String(base.localStart),
                                  QLatin1String(row.what))
                             .toStdString());
            // From 20:00, thirty hourly runs reach past the second midnight and so cover the night
            // of the change; a row with one weekday reaches thirty weeks ahead.
            const int iterations = 30;
            // TZ makes systemd read the expression in the zone under test, while the base time is
            // given in epoch seconds and so means the same instant in any zone.
            const ProcessResult r =
                run(QStringLiteral("systemd-analyze"),
                    {QStringLiteral("calendar"), QStringLiteral("--iterations=%1").arg(iterations),
                     QStringLiteral("--base-time=@%1").arg(start.toSecsSinceEpoch()),
                     row.onCalendar.first()},
                    {{QStringLiteral("TZ"), QString::fromLatin1(base.zone)}});
            ASSERT_EQ(r.exitCode, 0) << qPrintable(r.stderrText);
            QStringList theirs;
            for (auto it = elapse.globalMatch(r.stdoutText); it.hasNext();)
                theirs << it.next().captured(1);
            // A change in systemd's output that the pattern misses would shorten the list;
            // stopping here shows the raw output instead of a confusing mismatch.
            ASSERT_EQ(theirs.size(), iterations) << qPrintable(r.stdoutText);
            QStringList ours;
            QDateTime at = start;
            for (int i = 0; i < iterations; ++i) {
                // Each answer is the start of the next question, so nextRunAfter has to return a
                // strictly later time, or the list would repeat itself. Daily at 02:00 in Kolkata
                // gives 2026-12-30 20:30:00 in UTC as its first entry.
                at = nextRunAfter(row.schedule, at, zone);
                // Comparing in UTC keeps the two passes through a repeated autumn hour apart,
                // which local clock times would not.
                ours << at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            }
            EXPECT_EQ(ours, theirs);
        }
    }
}

// The same table as launchd agents: well-formed, the keys launchd needs,
// and one calendar dict per weekday or hour.
TEST(PlanTimerFiles, LaunchdPlists) {
    // The path needs XML escaping for "&", "<" and ">", and must come back unchanged when the
    // plist is parsed.
    const QString program =
        QStringLiteral("/Applications/K & R <1>/Kestrune.app/Contents/MacOS/kestrune");
    // Empty where plutil is not installed, and then the lint step below is skipped and the parser
    // alone judges the file.
    const QString plutil = QStandardPaths::findExecutable(QStringLiteral("plutil"));
    TestEnv env;
    for (const Row& row : table()) {
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(
                QStringLiteral("%1%2")
                    .arg(QLatin1String(row.what), paused ? QStringLiteral(", paused") : QString())
                    .toStdString());
            Plan plan = planWith(row.schedule, QStringLiteral("<b>&amp;</b>"));
            plan.paused = paused;
            const QString text = launchd_agent::plistText(plan, program);
            const QVariantMap top = readPlist(text);
            EXPECT_EQ(top.value(QStringLiteral("Label")).toString(),
                      QStringLiteral("org.kestrune.plan.") + plan.id);
            EXPECT_EQ(top.value(QStringLiteral("ProgramArguments")).toList(),
                      (QVariantList{program, QStringLiteral("--run-plan"), plan.id}));
            EXPECT_EQ(top.value(QStringLiteral("ProcessType")).toString(),
                      QStringLiteral("Background"));
            EXPECT_EQ(top.value(QStringLiteral("LowPriorityIO")), QVariant(true));
            EXPECT_EQ(top.value(QStringLiteral("Nice")), QVariant(qlonglong(10)));
            // Either key would let launchd start the program outside the schedule: RunAtLoad when
            // the agent is loaded, KeepAlive whenever it has ended.
            EXPECT_FALSE(top.contains(QStringLiteral("RunAtLoad")));
            EXPECT_FALSE(top.contains(QStringLiteral("KeepAlive")));
            // A missing key also reads as false, so an active plan may leave Disabled out; a
            // paused one must set it.
            EXPECT_EQ(top.value(QStringLiteral("Disabled")).toBool(), paused);
            const QVariant calendar = top.value(QStringLiteral("StartCalendarInterval"));
            // A single entry is written as a plain dict and several as an array of dicts. The
            // wrong shape converts to an empty map or list and fails the comparison.
            if (row.calendar.size() == 1) {
                EXPECT_EQ(calendar.toMap(), calendarDict(row.calendar.first()));
            } else {
                QVariantList expected;
                for (const auto& e : row.calendar)
                    expected << calendarDict(e);
                EXPECT_EQ(calendar.toList(), expected);
            }
            // The plan's name is no part of the agent.
            EXPECT_FALSE(text.contains(QLatin1String("<b>")));
            if (!plutil.isEmpty()) {
                const QString path =
                    env.makeDir(QStringLiteral("plist")) + QStringLiteral("/a.plist");
                TestEnv::writeFile(path, text.toUtf8());
                const ProcessResult lint = run(plutil, {QStringLiteral("-lint"), path});
                EXPECT_EQ(lint.exitCode, 0) << qPrintable(lint.stdoutText + lint.stderrText);
            }
        }
    }
}

// A name is only ever the Description: a newline cannot start a line of its
// own, and "%" cannot become a specifier.
TEST(PlanTimerFiles, NameCannotChangeWhatTheUnitDoes) {
    TestEnv env;
    const QString program = awkwardProgram(env);
    const QString dir = env.makeDir(QStringLiteral("units"));
    const Plan plain = planWith(daily(2, 0), QStringLiteral("plain"));
    for (const QString& name :
         {QStringLiteral("Evil\nExecStartPre=/bin/false %h\n[Install]\nWantedBy=default.target"),
          QStringLiteral("cr\rline\u2028sep\u0085nel\\"), QStringLiteral("100% %n %%")}) {
        SCOPED_TRACE(name.toStdString());
        Plan plan = plain;
        plan.name = name;
        const QString timer = systemd_units::timerText(plan);
        const QString service = systemd_units::serviceText(plan, program);
        EXPECT_EQ(timer.count(QLatin1Char('\n')),
                  systemd_units::timerText(plain).count(QLatin1Char('\n')));
        EXPECT_EQ(service.count(QLatin1Char('\n')),
                  systemd_units::serviceText(plain, program).count(QLatin1Char('\n')));
        for (const QString& text : {timer, service}) {
            EXPECT_FALSE(text.contains(QLatin1Char('\r')));
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("(^|[^%])%[a-zA-Z]"))));
            EXPECT_FALSE(text.contains(QLatin1String("\nExecStartPre")));
        }
        TestEnv::writeFile(dir + QLatin1Char('/') + systemd_units::timerName(plan.id),
                           timer.toUtf8());
        TestEnv::writeFile(dir + QLatin1Char('/') + systemd_units::serviceName(plan.id),
                           service.toUtf8());
        const ProcessResult verified =
            run(QStringLiteral("systemd-analyze"),
                {QStringLiteral("verify"), QStringLiteral("--user"),
                 dir + QLatin1Char('/') + systemd_units::timerName(plan.id)});
        EXPECT_EQ(verified.exitCode, 0);
        EXPECT_EQ(complaints(verified), QStringList()) << qPrintable(verified.stderrText);
    }
    // An id that is not one of ours names no file.
    SystemdTimers timers(program, unitDir());
    Plan odd = plain;
    odd.id = QStringLiteral("../../escape");
    EXPECT_NE(timers.install(odd).error(), QString());
    EXPECT_EQ(TestEnv::filesBelow(env.home()).keys().filter(QStringLiteral("escape")),
              QStringList());
}

// Install, pause, remove and start-up sync over a private config folder.
// This machine has no user manager: systemctl fails, and the problem says
// so by name while the files stay written. `systemctl enable` still links the
// timer into timers.target's wants, which is what makes it run at log-in.
TEST(SystemdTimers, InstallPauseRemoveAndSync) {
    TestEnv env;
    const QString program = awkwardProgram(env);
    const std::unique_ptr<PlanTimers> timers = systemPlanTimers(program);
    ASSERT_TRUE(timers);
    EXPECT_EQ(timers->directory(), env.home() + QStringLiteral("/.config/systemd/user"));
    const QDir dir(timers->directory());
    const auto expectNamesSystemctl = [](const QString& problem) {
        if (!problem.isEmpty()) {
            EXPECT_TRUE(problem.contains(QLatin1String("systemctl"))) << qPrintable(problem);
        }
    };

    const Plan active = planWith(daily(2, 0), QStringLiteral("Active"));
    Plan paused = planWith(every(6, 0), QStringLiteral("Paused"));
    paused.paused = true;
    expectNamesSystemctl(timers->install(active).error());
    expectNamesSystemctl(timers->install(paused).error());
    for (const Plan& p : {active, paused}) {
        const QString timer = dir.filePath(systemd_units::timerName(p.id));
        const QString service = dir.filePath(systemd_units::serviceName(p.id));
        EXPECT_EQ(TestEnv::readFile(timer), systemd_units::timerText(p).toUtf8());
        EXPECT_EQ(TestEnv::readFile(service), systemd_units::serviceText(p, program).toUtf8());
        for (const QString& path : {timer, service}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
    EXPECT_TRUE(linked(active.id));
    EXPECT_FALSE(linked(paused.id)) << "a paused plan's timer is written, not enabled";

    // Resuming and pausing again follow.
    Plan resumed = paused;
    resumed.paused = false;
    expectNamesSystemctl(timers->install(resumed).error());
    EXPECT_TRUE(linked(paused.id));
    expectNamesSystemctl(timers->install(paused).error());
    EXPECT_FALSE(linked(paused.id));

    // A deleted plan leaves nothing behind; deleting it again is no error.
    expectNamesSystemctl(timers->remove(active.id).error());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(systemd_units::timerName(active.id))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(systemd_units::serviceName(active.id))));
    EXPECT_FALSE(linked(active.id));
    EXPECT_EQ(timers->remove(active.id).error(), QString());

    // Start-up: a missing service comes back, an edited timer is put right,
    // an orphan (files and link) goes, and what is not ours stays.
    const Plan other = planWith(weekly(Mon | Thu, 21, 30), QStringLiteral("Other"));
    expectNamesSystemctl(timers->install(other).error());
    ASSERT_TRUE(QFile::remove(dir.filePath(systemd_units::serviceName(paused.id))));
    TestEnv::writeFile(dir.filePath(systemd_units::timerName(other.id)),
                       "[Timer]\nOnCalendar=minutely\n");
    const QString orphan = uuid();
    TestEnv::writeFile(dir.filePath(systemd_units::timerName(orphan)),
                       systemd_units::timerText(planWith(daily(1, 0))).toUtf8());
    TestEnv::writeFile(dir.filePath(systemd_units::serviceName(orphan)), "[Service]\n");
    ASSERT_TRUE(dir.mkpath(QStringLiteral("timers.target.wants")));
    ASSERT_TRUE(QFile::link(
        dir.filePath(systemd_units::timerName(orphan)),
        dir.filePath(QStringLiteral("timers.target.wants/") + systemd_units::timerName(orphan))));
    TestEnv::writeFile(dir.filePath(QStringLiteral("backup-mine.timer")), "[Timer]\n");

    const PlanTimersSync synced = timers->sync({paused, other});
    for (const QString& problem : synced.problems + synced.planProblems.values())
        expectNamesSystemctl(problem);
    EXPECT_EQ(TestEnv::readFile(dir.filePath(systemd_units::serviceName(paused.id))),
              systemd_units::serviceText(paused, program).toUtf8());
    EXPECT_EQ(TestEnv::readFile(dir.filePath(systemd_units::timerName(other.id))),
              systemd_units::timerText(other).toUtf8());
    EXPECT_TRUE(linked(other.id));
    EXPECT_FALSE(linked(paused.id));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(systemd_units::timerName(orphan))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(systemd_units::serviceName(orphan))));
    EXPECT_FALSE(linked(orphan));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("backup-mine.timer"))));

    // With everything in place, start-up has nothing to put right, but the
    // files say nothing of a manager that never took them: it is asked, and
    // with none here the plan that should run says so; the paused one, whose
    // timer rightly runs nowhere, says nothing.
    const PlanTimersSync again = timers->sync({paused, other});
    EXPECT_EQ(again.problems, QStringList());
    EXPECT_FALSE(again.planProblems.contains(paused.id));
    EXPECT_TRUE(again.planProblems.value(other.id).contains(
        QLatin1String("systemctl --user is-active failed")))
        << qPrintable(again.planProblems.value(other.id));
}

// A user manager that answers cannot run here: a stand-in systemctl answers
// is-active as the real one does (one state a line, in the order asked) and
// records what it is told. Start-up asks once for all plans, starts the
// timer the manager had stopped, stops a paused plan's that it still ran,
// leaves the running one alone, and gives a refusal to the plan it was for.
TEST(SystemdTimers, SyncAsksTheManagerOnceAndPutsRightWhatItRuns) {
    TestEnv env;
    const QString program = awkwardProgram(env);
    SystemdTimers timers(program, unitDir());
    const Plan running = planWith(daily(2, 0), QStringLiteral("Running"));
    const Plan stopped = planWith(daily(3, 0), QStringLiteral("Stopped"));
    Plan paused = planWith(daily(4, 0), QStringLiteral("Paused"));
    paused.paused = true;
    // Written and linked by the real systemctl.
    for (const Plan& p : {running, stopped, paused})
        timers.install(p);
    ASSERT_TRUE(linked(running.id) && linked(stopped.id) && !linked(paused.id));

    const QString state = env.makeDir(QStringLiteral("manager"));
    TestEnv::writeFile(state + QStringLiteral("/running"),
                       (systemd_units::timerName(running.id) + QLatin1Char('\n') +
                        systemd_units::timerName(paused.id) + QLatin1Char('\n'))
                           .toUtf8());
    const QString standIn = env.writeScript(
        QStringLiteral("systemctl"),
        QStringLiteral("echo \"$*\" >> '%1/told'\n"
                       "case \"$2\" in\n"
                       "is-active) shift 2; code=3\n"
                       "  for u in \"$@\"; do\n"
                       "    if grep -qx \"$u\" '%1/running'; then echo active; code=0;\n"
                       "    else echo inactive; fi\n"
                       "  done; exit $code;;\n"
                       "enable) if [ -e '%1/refuse' ]; then\n"
                       "    echo 'Failed to enable unit: Access denied' >&2; exit 1; fi;;\n"
                       "esac\n")
            .arg(state));
    ScopedEnvVar path("PATH", (QFileInfo(standIn).absolutePath() + QLatin1Char(':') +
                               qEnvironmentVariable("PATH"))
                                  .toUtf8());
    const auto told = [&] {
        const QString text = QString::fromUtf8(TestEnv::readFile(state + QStringLiteral("/told")));
        QFile::remove(state + QStringLiteral("/told"));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    const PlanTimersSync synced = timers.sync({running, stopped, paused});
    EXPECT_EQ(synced.problems, QStringList());
    EXPECT_TRUE(synced.planProblems.isEmpty())
        << qPrintable(synced.planProblems.values().join('\n'));
    EXPECT_EQ(told(),
              QStringList(
                  {QStringLiteral("--user is-active ") + systemd_units::timerName(running.id) +
                       QLatin1Char(' ') + systemd_units::timerName(stopped.id) + QLatin1Char(' ') +
                       systemd_units::timerName(paused.id),
                   QStringLiteral("--user enable --now ") + systemd_units::timerName(stopped.id),
                   QStringLiteral("--user disable --now ") + systemd_units::timerName(paused.id)}));

    TestEnv::writeFile(state + QStringLiteral("/refuse"), "");
    const PlanTimersSync refused = timers.sync({running, stopped, paused});
    EXPECT_EQ(refused.problems, QStringList());
    EXPECT_EQ(refused.planProblems.keys(), QStringList({stopped.id}));
    EXPECT_TRUE(refused.planProblems.value(stopped.id).contains(QLatin1String("Access denied")))
        << qPrintable(refused.planProblems.value(stopped.id));
}

// Where systemctl cannot even be started, the files are written all the
// same and the problem names it.
TEST(SystemdTimers, WithoutSystemctl) {
    TestEnv env;
    const QString program = awkwardProgram(env);
    ScopedEnvVar path("PATH", env.makeDir(QStringLiteral("empty-bin")).toUtf8());
    SystemdTimers timers(program, unitDir());
    const Plan plan = planWith(daily(2, 0));
    const QString problem = timers.install(plan).error();
    EXPECT_TRUE(problem.contains(QLatin1String("systemctl"))) << qPrintable(problem);
    EXPECT_TRUE(
        QFileInfo::exists(unitDir() + QLatin1Char('/') + systemd_units::timerName(plan.id)));
    EXPECT_TRUE(
        QFileInfo::exists(unitDir() + QLatin1Char('/') + systemd_units::serviceName(plan.id)));
}

// The launchd side writes and removes its files everywhere (launchctl is
// called on macOS only).
TEST(LaunchdAgents, WritesRemovesAndSyncsPlists) {
    TestEnv env;
    const QString dir = env.home() + QStringLiteral("/Library/LaunchAgents");
    LaunchdAgents agents(QStringLiteral("/Applications/Kestrune.app/Contents/MacOS/kestrune"), dir);
    const auto plist = [&](const QString& id) {
        return dir + QLatin1Char('/') + launchd_agent::label(id) + QStringLiteral(".plist");
    };
    const Plan a = planWith(daily(2, 0));
    Plan b = planWith(weekly(Sat, 9, 0));
    b.paused = true;
    EXPECT_EQ(agents.install(a).error(), QString());
    EXPECT_EQ(agents.install(b).error(), QString());
    EXPECT_EQ(TestEnv::readFile(plist(b.id)),
              launchd_agent::plistText(
                  b, QStringLiteral("/Applications/Kestrune.app/Contents/MacOS/kestrune"))
                  .toUtf8());
    EXPECT_EQ(agents.remove(a.id).error(), QString());
    EXPECT_FALSE(QFileInfo::exists(plist(a.id)));

    const QString orphan = uuid();
    TestEnv::writeFile(plist(orphan), "<plist/>");
    ASSERT_TRUE(QFile::remove(plist(b.id)));
    const PlanTimersSync synced = agents.sync({a, b});
    EXPECT_EQ(synced.problems, QStringList());
    EXPECT_TRUE(synced.planProblems.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(plist(a.id)));
    EXPECT_TRUE(QFileInfo::exists(plist(b.id)));
    EXPECT_FALSE(QFileInfo::exists(plist(orphan)));
}

// systemd starts no program whose path holds a quote or a backslash: such a
// path is refused in words, and no unit that could never start is written.
TEST(SystemdTimers, RefusesAProgramPathSystemdCannotStart) {
    TestEnv env;
    for (const char* name : {"it's", "say \"hi\"", "back\\slash"}) {
        SCOPED_TRACE(name);
        const QString dir = env.makeDir(QString::fromUtf8(name));
        const QString program = dir + QStringLiteral("/kestrune");
        ASSERT_TRUE(QFile::link(QStringLiteral("/bin/true"), program));
        SystemdTimers timers(program, unitDir());
        const Plan plan = planWith(daily(2, 0));
        const QString problem = timers.install(plan).error();
        EXPECT_TRUE(problem.contains(program)) << qPrintable(problem);
        EXPECT_FALSE(
            QFileInfo::exists(unitDir() + QLatin1Char('/') + systemd_units::timerName(plan.id)));
        EXPECT_FALSE(
            QFileInfo::exists(unitDir() + QLatin1Char('/') + systemd_units::serviceName(plan.id)));
    }
}
