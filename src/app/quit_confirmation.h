#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;
struct Services;

// What still runs when the user asks to quit.
struct RunningWork {
    int transfers = 0;
    int backups = 0;
    int restores = 0;
    int upkeep = 0; // clean-ups and checks
    int plans = 0;  // plan runs (a plan's task is counted with the tasks too)

    int tasks() const { return transfers + backups + restores + upkeep; }
    bool any() const { return tasks() > 0 || plans > 0; }
};

RunningWork runningWork(const Services& services);

// "2 tasks are running (1 transfer, 1 backup). Quit Kestrune and stop them?"
QString quitQuestion(const RunningWork& work);

// The one way the window asks to quit (its menu, its close box, the tray):
// quits at once when nothing runs, else asks first, with Cancel as the
// default. quit is what quitting does (QCoreApplication::quit, the road to
// the orderly end). Returns the question, or null when it quit at once.
QDialog* askToQuit(QWidget* window, const Services& services, std::function<void()> quit = {});
