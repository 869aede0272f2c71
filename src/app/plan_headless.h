#pragma once

#include <QString>

// `kestrune --run-plan <id>`: runs one plan with no window and no display,
// as the system's timer starts it. When a Kestrune window is open, the plan
// is handed to it and runs there (on its Task page); this process waits for
// the outcome. When another plan run holds the store, it waits its turn.
// The exit status says what happened.
enum class PlanExit : int {
    Succeeded = 0,
    Failed = 1,
    Usage = 2,       // no such plan, or the command line is wrong
    NotRun = 3,      // paused, held, or running already
    Warnings = 4,    // it ran, but something was left out
    Interrupted = 5, // cancelled, or ended before the plan did
    NoStore = 6,     // the task store could not be opened
};

int runPlanHeadless(int argc, char* argv[], const QString& planId);
