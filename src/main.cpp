#include "app/command_line.h"
#include "app/plan_headless.h"
#include "app/startup.h"

#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = readCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Version:
    case CommandLine::Action::Help:
        // No application object: these work without a display.
        std::fputs(line.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Wrong:
        std::fprintf(stderr, "%s\n", line.text.toLocal8Bit().constData());
        return static_cast<int>(PlanExit::Usage);
    case CommandLine::Action::RunPlan:
        // A plan started by the system's timer runs without the window toolkit.
        return runPlanHeadless(argc, argv, line.planId);
    case CommandLine::Action::Window:
        break;
    }
    return runKestrune(argc, argv);
}
