/*
 * Turns the argument list into a CommandLine value and does nothing else: it neither prints nor
 * exits, which is left to the caller. The checks run in order of precedence, namely parse failure,
 * help, version, stray arguments, plan, and the first four return as soon as they match. So
 * "--version --run-plan x" yields Version. When nothing matches, the default action, Window,
 * stands.
 */
#include "app/command_line.h"

#include "version/app_version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// The options Qt's window toolkit reads itself (-style fusion, -platform
// offscreen, -session <id> from the session manager): accepted and left to
// it, but kept out of --help.
void acceptToolkitOptions(QCommandLineParser& parser) {
    // The parser rejects options it was not told about, so each name has to be listed. Which list
    // matters: a name in withValue consumes the next argument, so in "-style fusion" the word
    // fusion is not taken for a stray argument.
    const char* const withValue[] = {"platform",   "platformpluginpath", "platformtheme",
                                     "plugin",     "qwindowgeometry",    "qwindowicon",
                                     "qwindowtitle", "session",          "style",
                                     "stylesheet", "display",            "geometry"};
    const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

CommandLine readCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kestrune puts a window on rclone (cloud storage) and restic (backups).\n"
                       "Started with no option, it opens its window."));
    // -platform and the other toolkit options are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption runPlan(
        QStringLiteral("run-plan"),
        QStringLiteral("Run the saved plan <id> without a window, as the system's timer does, "
                       "and exit with its outcome: 0 succeeded, 1 failed, 2 no such plan or a "
                       "wrong command line, 3 not run, 4 finished with warnings, 5 cancelled "
                       "or cut short, 6 the task store could not be opened."),
        QStringLiteral("id"));
    parser.addOption(runPlan);
    acceptToolkitOptions(parser);

    // first() needs a non-empty list, hence the fixed name for an empty one. "/usr/bin/kestrune"
    // is shortened to kestrune for the messages.
    const QString program = arguments.isEmpty() ? QStringLiteral("kestrune")
                                                : QFileInfo(arguments.first()).fileName();
    CommandLine line;
    // parse() reports failure through its result, whereas process() would print the message and
    // end the program itself.
    if (!parser.parse(arguments)) {
        // "--run-plan" with nothing after it: the plan run itself says what is missing.
        if (arguments.size() > 1 &&
            (arguments.last() == QLatin1String("--run-plan") ||
             arguments.last() == QLatin1String("-run-plan"))) {
            line.action = CommandLine::Action::RunPlan;
            return line;
        }
        line.action = CommandLine::Action::Wrong;
        // Both values go into one arg() call, which fills the places in a single pass. A "%1"
        // typed by the user inside the error text is therefore not replaced in turn.
        line.text = QStringLiteral("%1: %2\nTry '%1 --help' for the options.")
                        .arg(program, parser.errorText());
        return line;
    }
    // --help-all (which Qt adds) says the same: the toolkit's options stay unlisted.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        line.action = CommandLine::Action::Help;
        // With no application object yet, Qt does not know the program's name.
        line.text = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
        line.text = QStringLiteral("Kestrune %1\n").arg(appVersion());
        return line;
    }
    // The parser accepts positional arguments without complaint, so they are refused here:
    // "kestrune foo" gives "unexpected argument 'foo'".
    if (!parser.positionalArguments().isEmpty()) {
        line.action = CommandLine::Action::Wrong;
        line.text = QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help' for the options.")
                        .arg(program, parser.positionalArguments().first());
        return line;
    }
    if (parser.isSet(runPlan)) {
        line.action = CommandLine::Action::RunPlan;
        // When the option is given more than once, value() returns the last id.
        line.planId = parser.value(runPlan);
    }
    return line;
}
