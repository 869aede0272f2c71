/*
 * Speaks both ends of a small Json conversation over a socket. A starting process says hello as a
 * window and learns from the role in the answer whether a window or a plan run holds the store; it
 * then either asks for a raise or waits in a dialog until the connection closes. In the open
 * window, WindowLink answers each peer by the op of its message: raise, run-plan, or anything
 * else, which just gets the role back. A peer whose plan is accepted stays connected so that the
 * outcome can follow.
 */
#include "app/instance_link.h"

#include "components/buttons.h"
#include "services/plan_service.h"
#include "state/plan_runner.h"
#include "system/instance_channel.h"
#include "utils/console.h"

#include <QDialog>
#include <QEventLoop>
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

StoreHolder settleHeldStore(const QString& socketPath) {
    InstanceClient client;
    if (!client.connectTo(socketPath, 1000))
        return StoreHolder::Nobody;
    client.send(Json{{"op", "hello"}, {"role", "window"}});
    const std::optional<Json> answer = client.waitForMessage(3000);
    if (!answer)
        return StoreHolder::Nobody;
    // Any role other than window, even a missing one, is taken as a plan run; its plan and state
    // read as empty text when absent.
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
    // A range of 0 to 0 makes Qt show a busy bar without a percentage; only state text is read
    // from the messages.
    bar->setRange(0, 0);
    bar->setAccessibleName(QStringLiteral("The plan is running"));
    auto* quit = makeButton(QStringLiteral("Quit"), ButtonKind::Secondary, &wait);
    quit->setAccessibleName(QStringLiteral("Quit Kestrune; the plan goes on"));
    layout->addWidget(text);
    layout->addWidget(state);
    layout->addWidget(bar);
    layout->addWidget(quit, 0, Qt::AlignRight);
    wait.setMinimumWidth(420);

    QEventLoop loop;
    bool quitting = false;
    QObject::connect(&client, &InstanceClient::received, &wait, [state](const Json& m) {
        if (m.contains("state"))
            state->setText(QString::fromStdString(m.value("state", "")));
    });
    // The other end closing means the run is over: quitting stays false, so the result is PlanRun.
    QObject::connect(&client, &InstanceClient::closed, &loop, &QEventLoop::quit);
    QObject::connect(quit, &QPushButton::clicked, &loop, [&] {
        quitting = true;
        loop.quit();
    });
    // Escape and the dialog's close box count as the Quit button.
    QObject::connect(&wait, &QDialog::rejected, &loop, [&] {
        quitting = true;
        loop.quit();
    });
    wait.show();
    // If the connection closed before the handlers above were attached, closed is not coming any
    // more, and the loop would wait until the user quits.
    if (client.isOpen())
        loop.exec();
    wait.hide();
    return quitting ? StoreHolder::Quit : StoreHolder::PlanRun;
}

WindowLink::WindowLink(const QString& socketPath, PlanService& plans, QWidget* window,
                       QObject* parent)
    : QObject(parent), m_plans(plans), m_window(window), m_server(new InstanceServer(this)) {
    // listen() returns the problem as text, empty on success. A failure is only written to the
    // console; the window carries on.
    if (const QString problem = m_server->listen(socketPath); !problem.isEmpty())
        consoleLine(problem);
    connect(m_server, &InstanceServer::connected, this, [this](InstancePeer* peer) {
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
                    if (op != "run-plan") {
                        p->send(Json{{"role", "window"}});
                        return;
                    }
                    const QString id = QString::fromStdString(m.value("id", ""));
                    PlanRunner::Options options;
                    options.scheduled = m.value("scheduled", false);
                    const std::optional<Plan> plan = m_plans.plan(id);
                    // An unknown id leaves held false, so start() receives it and the text it
                    // returns decides. A plan that may not run now does not reach start().
                    const bool held =
                        plan && !m_plans.controller().planMayRun(
                                    *plan, QDateTime::currentMSecsSinceEpoch());
                    const QString refused =
                        held ? QStringLiteral("The plan \u201C%1\u201D is paused; it did not run.")
                                   .arg(plan->name)
                             : m_plans.runner().start(id, options);
                    if (!refused.isEmpty()) {
                        // not_run is true for a held plan and for one that is already running; any
                        // other refusal sends false, with the reason in error.
                        p->send(Json{{"role", "window"},
                                     {"accepted", false},
                                     {"not_run", held || m_plans.isRunning(id)},
                                     {"error", refused.toStdString()}});
                        p->close();
                        return;
                    }
                    consoleLine(QStringLiteral("Running plan %1 handed over by the timer").arg(id));
                    p->send(Json{{"role", "window"}, {"accepted", true}});
                    // ended carries the id of the run it reports, so the end of another plan is
                    // passed over. With p as the receiver, the connection goes away with the peer.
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
    // raise() does not restore a minimized window, so that comes first.
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
