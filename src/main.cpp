#include "app/plan_headless.h"
#include "app/startup.h"

#include <cstring>

int main(int argc, char* argv[]) {
    // A plan started by the system's timer runs without the window toolkit.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--run-plan") == 0)
            return runPlanHeadless(argc, argv, i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1])
                                                            : QString());
        if (std::strncmp(argv[i], "--run-plan=", 11) == 0)
            return runPlanHeadless(argc, argv, QString::fromLocal8Bit(argv[i] + 11));
    }
    return runKestrune(argc, argv);
}
