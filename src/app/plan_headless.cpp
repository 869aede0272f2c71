#include "app/plan_headless.h"

#include "app/engine_setup.h"
#include "app/quit_signals.h"
#include "core/kestrune_core.h"
#include "core/tool_versions.h"
#include "model/outcome_text.h"
#include "state/global_state.h"
#include "state/plan_runner.h"
#include "statekit/global_settings.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "system/desktop_notice.h"
#include "system/instance_channel.h"
#include "utils/console.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// How long a plan run waits for another one to let go of the store.
constexpr qint64 kStoreWaitMs = 6LL * 60 * 60 * 1000;
// Pause between two tries for the store, so a freed store is noticed about two seconds later at
// worst, plus the time the socket exchange takes.
constexpr int kRetryMs = 2000;

// The text is passed as an argument, not as the format, so a percent sign in a plan's name or a
// tool's message prints as it is.
void say(const QString& text) {
    std::fprintf(stderr, "Kestrune: %s\n", qPrintable(text));
}

// Outcomes without a case of their own, Unknown among them, count as failed, so a run with an
// unclear end does not exit with 0.
PlanExit exitFor(TaskOutcome outcome) {
    switch (outcome) {
    case TaskOutcome::Succeeded:
        return PlanExit::Succeeded;
    case TaskOutcome::FinishedWithWarnings:
        return PlanExit::Warnings;
    case TaskOutcome::Cancelled:
    case TaskOutcome::Interrupted:
        return PlanExit::Interrupted;
    default:
        return PlanExit::Failed;
    }
}

int code(PlanExit e) {
    return static_cast<int>(e);
}

void tellDesktop(const QString& planName, const PlanRun& run, bool notifyOnSuccess) {
    const QString title = headlessNoticeTitle(planName, run.outcome, notifyOnSuccess);
    if (title.isEmpty())
        return;
    if (const Result<void> shown =
            sendDesktopNotice(title, run.message, headlessNoticeUrgent(run.outcome));
        !shown)
        consoleLine(QStringLiteral("No desktop notice: ") + shown.error());
}

// No means nobody answered on the socket, so the caller may try the store. Done means the matter
// is settled and exitCode is set. Busy means wait and ask again; exitCode is then untouched.
enum class Handed { No, Done, Busy };

// Asks whoever listens on the socket. A window takes the plan and runs it;
// this process then waits for its outcome. A plan run answers that it is busy.
Handed handToOpenInstance(const QString& socketPath, const QString& planId, int* exitCode) {
    InstanceClient client;
    if (!client.connectTo(socketPath, 1000))
        return Handed::No;
    client.send(Json{{"op", "run-plan"}, {"id", planId.toStdString()}, {"scheduled", true}});
    const std::optional<Json> answer = client.waitForMessage(10000);
    if (!answer)
        return Handed::Busy; // someone is there but did not answer: try again shortly
    if (answer->value("role", "") != "window")
        return Handed::Busy;
    if (!answer->value("accepted", false)) {
        say(QString::fromStdString(answer->value("error", "The open window refused the plan.")));
        *exitCode = code(answer->value("not_run", false) ? PlanExit::NotRun : PlanExit::Usage);
        return Handed::Done;
    }
    say(QStringLiteral("The plan runs in the open Kestrune window."));
    while (client.isOpen() && QuitSignals::received() == 0) {
        const std::optional<Json> m = client.waitForMessage(1000);
        if (!m || !m->contains("ended"))
            continue;
        // The line has checked that "ended" reads as a plan's run.
        const PlanRun run = PlanRun::fromJson((*m)["ended"]);
        say(run.message);
        *exitCode = code(exitFor(run.outcome));
        return Handed::Done;
    }
    if (QuitSignals::received() != 0)
        say(QStringLiteral("This run was stopped before the plan ended; the plan goes on in the "
                           "open Kestrune window."));
    else
        say(QStringLiteral("The Kestrune window closed before the plan ended."));
    *exitCode = code(PlanExit::Interrupted);
    return Handed::Done;
}

// Serves the processes that knock while this run holds the store: a window
// that opens waits and shows this plan's progress; another plan run waits
// its turn.
class RunAnnouncer : public QObject {
public:
    RunAnnouncer(const QString& socketPath, PlanRunner& runner, QString planId, QString planName)
        : m_runner(runner), m_planId(std::move(planId)), m_planName(std::move(planName)) {
        auto* server = new InstanceServer(this);
        if (const Result<void> listening = server->listen(socketPath); !listening)
            consoleLine(listening.error());
        connect(server, &InstanceServer::connected, this, [this](InstancePeer* peer) {
            m_peers << peer;
            connect(peer, &InstancePeer::received, this,
                    [this, p = QPointer<InstancePeer>(peer)](const Json& m) {
                        // A waiting window's "Stop the Plan": the run ends cancelled.
                        if (m.value("op", "") == "stop-plan" && m_runner.isRunning(m_planId)) {
                            say(QStringLiteral("Stopped from the Kestrune window."));
                            m_runner.cancel(m_planId);
                            return;
                        }
                        if (p)
                            p->send(status());
                    });
        });
        connect(&runner, &PlanRunner::progress, this, [this](const QString& id, const QString&) {
            if (id != m_planId)
                return;
            for (const QPointer<InstancePeer>& p : m_peers)
                if (p)
                    p->send(status());
        });
    }

    Json status() const {
        return Json{{"role", "plan"},
                    {"plan", m_planName.toStdString()},
                    {"state", m_runner.stateText(m_planId).toStdString()}};
    }

private:
    // Held by reference, so the runner must outlive this object. runPlanHeadless declares the
    // runner first, and it is therefore destroyed last.
    PlanRunner& m_runner;
    QString m_planId;
    QString m_planName;
    QList<QPointer<InstancePeer>> m_peers;
};

} // namespace

int runPlanHeadless(int argc, char* argv[], const QString& planId) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
    QuitSignals quitSignals;
    if (planId.isEmpty()) {
        say(QStringLiteral("--run-plan needs the id of a plan."));
        return code(PlanExit::Usage);
    }
    if (qEnvironmentVariableIsEmpty("HOME")) {
        say(QStringLiteral("HOME is not set, so there is no place for the configuration."));
        return code(PlanExit::NoStore);
    }
    put(std::make_shared<GlobalSettings>());

    const QString storeDirectory = TaskStoreManager::defaultDirectory();
    const QString socketPath = instanceSocketPath(storeDirectory);
    QElapsedTimer waited;
    waited.start();
    bool toldWaiting = false;
    for (;;) {
        if (QuitSignals::received() != 0)
            return code(PlanExit::Interrupted);
        int exitCode = 0;
        const Handed handed = handToOpenInstance(socketPath, planId, &exitCode);
        if (handed == Handed::Done)
            return exitCode;
        if (handed == Handed::No) {
            // No store, so no plan: none is made just to say so.
            if (!TaskStoreManager::holdsPlans(storeDirectory)) {
                say(QStringLiteral("There is no plan with the id %1.").arg(planId));
                return code(PlanExit::Usage);
            }
            const Result<void> opened = TaskStoreManager::instance().init(storeDirectory);
            if (opened)
                break;
            const QString& error = opened.error();
            if (error != QLatin1String("Kestrune is already running")) {
                say(error);
                sendDesktopNotice(QStringLiteral("A plan could not run"), error, true);
                return code(PlanExit::NoStore);
            }
        }
        if (waited.elapsed() > kStoreWaitMs) {
            const QString why = QStringLiteral("Another Kestrune held the task store for six "
                                               "hours; the plan did not run.");
            say(why);
            sendDesktopNotice(QStringLiteral("A plan could not run"), why, true);
            return code(PlanExit::NotRun);
        }
        if (!toldWaiting) {
            say(QStringLiteral("Another Kestrune run holds the task store; waiting for it."));
            toldWaiting = true;
        }
        QThread::msleep(kRetryMs);
    }

    auto controller = std::make_shared<GlobalStateController>();
    const std::optional<Plan> plan = controller->plan(planId);
    // No password is read here: the run reads its repository's own when it
    // needs it, and fails in words when the keychain does not give it.
    fillController(*controller, readStoredRecords(), QString());
    controller->settleStaleRuns();
    put(controller);

    if (!plan) {
        say(QStringLiteral("There is no plan with the id %1.").arg(planId));
        return code(PlanExit::Usage);
    }
    if (!controller->planMayRun(*plan, QDateTime::currentMSecsSinceEpoch())) {
        say(QStringLiteral("The plan \u201C%1\u201D is paused; it did not run.").arg(plan->name));
        return code(PlanExit::NotRun);
    }

    PlanRunner runner(*controller);
    RunAnnouncer announcer(socketPath, runner, plan->id, plan->name);

    KestruneCore::locateTools();
    // Nobody watches a headless run's progress line by line: restic's
    // default of 60 a second would only cost time to read.
    if (!qEnvironmentVariableIsSet("RESTIC_PROGRESS_FPS"))
        qputenv("RESTIC_PROGRESS_FPS", "1");
    QString toolProblem;
    for (const QString& tool : {KestruneCore::rclonePath, KestruneCore::resticPath})
        if (toolProblem.isEmpty())
            toolProblem = KestruneCore::toolProblem(tool);
    // The versions the window would refuse to start with stop the run too.
    if (toolProblem.isEmpty()) {
        ToolVersions::setCacheFile(find<GlobalSettings>()->configDirectory.value() +
                                   QStringLiteral("/tool-versions.json"));
        waitFor([&](auto done) {
            KestruneCore::initRclone(&app, [&toolProblem, done](const Result<void>& ready) {
                toolProblem = ready.error();
                done();
            });
        });
    }

    int exitCode = code(PlanExit::Interrupted);
    bool over = false;
    // A record the store could not write (a full disk) is the run's outcome:
    // what the store keeps of it would not be true.
    QString storeFailure;
    QObject::connect(controller.get(), &GlobalStateController::storeFailed, &app,
                     [&](const QString& message) {
                         say(message);
                         if (storeFailure.isEmpty())
                             storeFailure = message;
                     });
    // The steps go to the journal (or the terminal) as they happen.
    QObject::connect(&runner, &PlanRunner::progress, &app,
                     [](const QString&, const QString& text) { say(text); });
    QObject::connect(&runner, &PlanRunner::ended, &app, [&](const QString&, const PlanRun& ended) {
        PlanRun run = ended;
        if (!storeFailure.isEmpty() && run.outcome != TaskOutcome::Failed) {
            run.outcome = TaskOutcome::Failed;
            run.message += QStringLiteral(" But Kestrune could not keep its "
                                          "record: ") +
                           storeFailure;
            // The plan's record says so too, where it can still be written.
            if (std::optional<Plan> stored = controller->plan(plan->id)) {
                stored->lastRun = run;
                stored->failureSeen = false;
                controller->savePlan(*stored);
            }
        }
        say(run.message);
        tellDesktop(plan->name, run, plan->notifyOnSuccess);
        exitCode = code(exitFor(run.outcome));
        over = true;
        QCoreApplication::quit();
    });
    const QString refused =
        toolProblem.isEmpty() ? runner.start(planId, {.scheduled = true}).error() : toolProblem;
    if (!refused.isEmpty()) {
        runner.recordRefusal(planId, refused, true);
        PlanRun run;
        run.outcome = TaskOutcome::Failed;
        run.message = refused;
        say(refused);
        tellDesktop(plan->name, run, false);
        return code(PlanExit::Failed);
    }
    // However this process is asked to end, running tasks and the plan's
    // run are recorded as cut short first, then every tool is ended.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, controller.get(), [&] {
        if (!over) {
            controller->recordInterrupted();
            ToolRun::terminateAll();
        }
    });
    QTimer::singleShot(0, &app, [] {
        if (QuitSignals::received() != 0)
            QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return exitCode;
}
