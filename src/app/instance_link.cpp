/*
 * Holds both ends of the talk between two starts of the program, carried as JSON messages over a
 * socket. settleHeldStore is the newcomer's end: it says hello, then either asks an open window to
 * come forward or shows a small dialog until the plan run closes the connection, and returns how
 * that ended. WindowLink is the open window's end: it answers with its role, raises the window, or
 * starts a plan and keeps that connection until the plan's outcome has been sent.
 */
#include "app/instance_link.h"

#include "app/quit_signals.h"
#include "components/buttons.h"
#include "services/plan_service.h"
#include "state/plan_runner.h"
#include "system/instance_channel.h"
#include "utils/console.h"

#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString planWaitText(const QString& plan) {
    return QStringLiteral("Kestrune is running the plan \u201C%1\u201D in the background. The "
                          "window opens as soon as it has finished.")
        .arg(plan);
}

} // namespace

StoreHolder settleHeldStore(const QString& socketPath, QuitSignals* quitSignals) {
    InstanceClient client;
    if (!client.connectTo(socketPath, 1000))
        return StoreHolder::Nobody;
    client.send(Json{{"op", "hello"}, {"role", "window"}});
    const std::optional<Json> answer = client.waitForMessage(3000);
    if (!answer)
        return StoreHolder::Nobody;
    // A missing role reads as an empty string, and whatever is not "window" is handled as a plan
    // run.
    if (answer->value("role", "") == "window") {
        client.send(Json{{"op", "raise"}});
        client.waitForMessage(1000); // its acknowledgement, so the request is not cut off
        return StoreHolder::Window;
    }

    const QString plan = QString::fromStdString(answer->value("plan", ""));
    consoleLine(QStringLiteral("Waiting for the plan \u201C%1\u201D to finish").arg(plan));
    QDialog wait;
    wait.setWindowTitle(QStringLiteral("Kestrune"));
    wait.setAccessibleName(QStringLiteral("Waiting for a plan to finish"));
    auto* layout = new QVBoxLayout(&wait);
    auto* text = new QLabel(planWaitText(plan), &wait);
    text->setWordWrap(true);
    auto* state = new QLabel(QString::fromStdString(answer->value("state", "")), &wait);
    state->setWordWrap(true);
    state->setAccessibleName(QStringLiteral("What the plan is doing"));
    auto* bar = new QProgressBar(&wait);
    // A range of 0 to 0 puts the bar in its busy look: the messages used here carry a state text
    // and no fraction done.
    bar->setRange(0, 0);
    bar->setAccessibleName(QStringLiteral("The plan is running"));
    auto* stop = makeButton(QStringLiteral("Stop the Plan"), ButtonKind::Destructive, &wait);
    stop->setAccessibleName(
        QStringLiteral("Stop the plan \u201C%1\u201D; it ends cancelled").arg(plan));
    auto* quit = makeButton(QStringLiteral("Quit"), ButtonKind::Secondary, &wait);
    quit->setAccessibleName(QStringLiteral("Quit Kestrune; the plan goes on"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop);
    buttons->addWidget(quit);
    layout->addWidget(text);
    layout->addWidget(state);
    layout->addWidget(bar);
    layout->addLayout(buttons);
    wait.setMinimumWidth(420);

    // The handlers below hold these locals by reference. That works because the loop delivering
    // their signals runs inside this function and has ended before it returns.
    QEventLoop loop;
    bool quitting = false;
    bool stopping = false;
    // Once a stop has been asked for, later state messages are ignored; otherwise one still under
    // way would overwrite "Stopping the plan…".
    QObject::connect(&client, &InstanceClient::received, &wait, [state, &stopping](const Json& m) {
        if (m.contains("state") && !stopping)
            state->setText(QString::fromStdString(m.value("state", "")));
    });
    // The closing of the connection is what marks the end of the run. It leaves quitting false, so
    // the result is PlanRun, also after a stop.
    QObject::connect(&client, &InstanceClient::closed, &loop, &QEventLoop::quit);
    // The run ends cancelled and lets go of the store; the window then opens.
    QObject::connect(stop, &QPushButton::clicked, &wait, [&, stop, state] {
        stopping = true;
        client.send(Json{{"op", "stop-plan"}});
        consoleLine(QStringLiteral("Asked the plan \u201C%1\u201D to stop").arg(plan));
        state->setText(QStringLiteral("Stopping the plan\u2026"));
        // Disabling the button lets the request go out once. The focus is moved on because a
        // disabled button cannot keep it.
        stop->setEnabled(false);
        quit->setFocus();
    });
    QObject::connect(quit, &QPushButton::clicked, &loop, [&] {
        quitting = true;
        loop.quit();
    });
    // Escape and the dialog's close box both arrive as a rejection, so they count as Quit.
    QObject::connect(&wait, &QDialog::rejected, &loop, [&] {
        quitting = true;
        loop.quit();
    });
    // A SIGTERM, SIGINT or SIGHUP quits at once; the plan goes on.
    if (quitSignals)
        QObject::connect(quitSignals, &QuitSignals::arrived, &loop, [&] {
            quitting = true;
            loop.quit();
        });
    wait.show();
    // Covers what happened before the loop runs. A signal received before the handler was
    // connected shows up here, and a peer that has already closed must not be waited for: quit()
    // has no effect on a loop that has not started, so exec() would then miss its end.
    if (QuitSignals::received() != 0)
        quitting = true;
    else if (client.isOpen())
        loop.exec();
    wait.hide();
    return quitting ? StoreHolder::Quit : StoreHolder::PlanRun;
}

WindowLink::WindowLink(const QString& socketPath, PlanService& plans, QWidget* window,
                       QObject* parent)
    : QObject(parent), m_plans(plans), m_window(window), m_server(new InstanceServer(this)) {
    // A failure to listen does not keep the window from opening. The reason goes to the console
    // and to the plan service, and construction carries on.
    if (const Result<void> listening = m_server->listen(socketPath); !listening) {
        consoleLine(listening.error());
        plans.setHandOverProblem(listening.error());
    }
    connect(m_server, &InstanceServer::connected, this, [this](InstancePeer* peer) {
        // The handler holds the peer through a QPointer, which turns null when the peer is
        // deleted, and checks it before use.
        connect(peer, &InstancePeer::received, this,
                [this, p = QPointer<InstancePeer>(peer)](const Json& m) {
                    if (!p)
                        return;
                    const std::string op = m.value("op", "");
                    if (op == "raise") {
                        consoleLine(QStringLiteral("Kestrune was started again: coming to the front"));
                        bringToFront();
                        p->send(Json{{"role", "window"}, {"ok", true}});
                        return;
                    }
                    // Any op other than raise and run-plan, hello among them, is answered with the
                    // role alone, which is what settleHeldStore reads first.
                    if (op != "run-plan") {
                        p->send(Json{{"role", "window"}});
                        return;
                    }
                    const QString id = QString::fromStdString(m.value("id", ""));
                    PlanRunner::Options options;
                    options.scheduled = m.value("scheduled", false);
                    const std::optional<Plan> plan = m_plans.plan(id);
                    // True only for a plan that exists and may not run now. An unknown id leaves
                    // it false and goes on to start(), whose error becomes the reply.
                    const bool held =
                        plan && !m_plans.mayRun(*plan, QDateTime::currentMSecsSinceEpoch());
                    const QString refused =
                        held ? QStringLiteral("The plan \u201C%1\u201D is paused; it did not run.")
                                   .arg(plan->name)
                             : m_plans.runner().start(id, options).error();
                    if (!refused.isEmpty()) {
                        // not_run sets a plan that was left alone, being paused or already
                        // running, apart from one that was refused for another reason.
                        p->send(Json{{"role", "window"},
                                     {"accepted", false},
                                     {"not_run", held || m_plans.isRunning(id)},
                                     {"error", refused.toStdString()}});
                        p->close();
                        return;
                    }
                    consoleLine(QStringLiteral("Running plan %1 handed over by the timer").arg(id));
                    p->send(Json{{"role", "window"}, {"accepted", true}});
                    // With p as the context, the connection ends when the peer is deleted. The
                    // signal names the plan that ended, and the comparison keeps the end of plan A
                    // from answering a peer that asked for plan B.
                    connect(&m_plans.runner(), &PlanRunner::ended, p,
                            [p, id](const QString& endedId, const PlanRun& run) {
                                if (endedId != id || !p)
                                    return;
                                p->send(Json{{"ended", run.toJson()}});
                                p->close();
                            });
                });
    });
}

void WindowLink::bringToFront() {
    if (!m_window)
        return;
    // show() alone would leave a minimized window minimized. raise() then puts it above the
    // others, and activateWindow() asks for the keyboard.
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
