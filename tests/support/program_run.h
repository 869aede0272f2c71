#pragma once

#include "await.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <optional>
#include <sys/types.h>

// The assembled program started as a user would, with the given HOME (or
// none) and arguments: offscreen for a window, or with no display at all
// (as the system's timer starts a plan). Its console lines, both streams,
// collect in output; it is killed if still running when this goes.
struct ProgramRun {
    enum class Display { Offscreen, None };
    QProcess process;
    QString output;

    ProgramRun(const QString& executable, const std::optional<QString>& home,
               const QStringList& args = {}, Display display = Display::Offscreen) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (home)
            env.insert("HOME", *home);
        else
            env.remove("HOME");
        if (display == Display::Offscreen) {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            env.remove("QT_QPA_PLATFORM");
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(executable, args);
    }
    ~ProgramRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool waitForText(const QString& text, int ms = 30000) {
        return spinUntil(
                   [&] {
                       output += QString::fromUtf8(process.readAll());
                       return output.contains(text) || process.state() == QProcess::NotRunning;
                   },
                   ms) &&
               output.contains(text);
    }
    // The exit code once it has ended (-1 when it has not within ms).
    int finish(int ms = 30000) {
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, ms);
        output += QString::fromUtf8(process.readAll());
        return process.state() == QProcess::NotRunning ? process.exitCode() : -1;
    }
    // What systemd or a logout does to end it.
    int terminate(int ms = 30000) {
        // Once the program is gone its id reads 0, and kill(0) would end the
        // test's own process group.
        if (const pid_t pid = pid_t(process.processId()); pid > 0)
            ::kill(pid, SIGTERM);
        return finish(ms);
    }
};
