#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Read before any application object exists,
// so that --version and --help need no display.
struct CommandLine {
    enum class Action {
        Window,  // the ordinary start
        RunPlan, // one plan, headless (planId; empty when the id is missing)
        Version, // text goes to standard output, exit 0
        Help,    // text goes to standard output, exit 0
        Wrong,   // text (the problem) goes to standard error, exit 2
    };
    Action action = Action::Window;
    QString planId;
    QString text;
};

// arguments as main receives them, the program's own name first.
CommandLine readCommandLine(const QStringList& arguments);
