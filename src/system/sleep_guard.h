#pragma once

#include <QString>

#include <memory>

// Keeps the machine from sleeping while a run goes on: a logind inhibitor
// (org.freedesktop.login1 Manager.Inhibit "sleep", mode "block") on Linux,
// an IOKit power assertion on macOS. Released when the guard is destroyed.
// Where neither service exists the run goes on; problem() says why there is
// no guard, for the log.
class SleepGuard {
public:
    // who/why are shown by the system ("Kestrune", "Running the plan “Photos”").
    static std::unique_ptr<SleepGuard> acquire(const QString& who, const QString& why);
    virtual ~SleepGuard() = default;
    virtual bool held() const = 0;
    // "" when held, else why not in words.
    virtual QString problem() const = 0;
};
