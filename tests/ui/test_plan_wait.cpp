// The window's side of a plan run that holds the store: the small window
// that waits for it (its Stop button, a quit signal), and the Plans page
// saying when plans cannot be handed to this window.

#include "a11y.h"
#include "app/instance_link.h"
#include "app/quit_signals.h"
#include "app_world.h"
#include "await.h"
#include "components/error_label.h"
#include "pages/plans/plans_page.h"
#include "system/instance_channel.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// A folder only this user may enter, for a socket.
QString privateFolder(const TestEnv& env, const QString& name) {
    const QString folder = env.makeDir(name);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QDialog* waitingDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w);
            d && d->isVisible() && d->accessibleName() == "Waiting for a plan to finish")
            return d;
    return nullptr;
}

// A plan run's end of the socket, in a thread of its own: the window's
// side waits for its answers without an event loop.
class PlanRunStandIn {
public:
    explicit PlanRunStandIn(const QString& path) {
        m_thread.reset(QThread::create([this, path] {
            QEventLoop loop;
            InstanceServer server;
            const bool ok = server.listen(path).ok();
            QObject::connect(
                &server, &InstanceServer::connected, &server, [this](InstancePeer* peer) {
                    QObject::connect(peer, &InstancePeer::received, peer,
                                     [this, peer](const Json& m) {
                                         {
                                             const std::lock_guard lock(m_mutex);
                                             m_ops << QString::fromStdString(m.value("op", ""));
                                         }
                                         peer->send(Json{{"role", "plan"},
                                                         {"plan", "Nightly"},
                                                         {"state", "Backing up\u2026"}});
                                     });
                });
            m_loop = &loop;
            m_listening = ok;
            m_ready = true;
            loop.exec();
        }));
        m_thread->start();
        spinUntil([this] { return m_ready.load(); }, 10000);
    }
    ~PlanRunStandIn() {
        if (m_ready)
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread->wait();
    }
    bool listening() const { return m_listening; }
    QStringList received() {
        const std::lock_guard lock(m_mutex);
        return m_ops;
    }

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_listening{false};
    QEventLoop* m_loop = nullptr;
    std::mutex m_mutex;
    QStringList m_ops;
};

} // namespace

// A plan run (played by this test) holds the store. The waiting window
// shows its state; Stop asks the run to stop and keeps waiting; a SIGTERM
// then ends the wait at once, while the run goes on.
TEST(PlanWait, StopAsksTheRunToStopAndASignalEndsTheWait) {
    TestEnv env;
    const QString path = privateFolder(env, "run") + "/plan.sock";
    PlanRunStandIn run(path);
    ASSERT_TRUE(run.listening());

    QuitSignals quitSignals;
    QString stateShown;
    bool stopped = false;
    // Drives the dialog from inside its wait; gives up (closes it) when
    // what it looks for never comes.
    int ticks = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QDialog* dialog = waitingDialog();
        if (++ticks > 1500 && dialog) {
            ADD_FAILURE() << "the dialog never offered what the test looked for";
            dialog->reject();
            return;
        }
        if (!dialog)
            return;
        if (!stopped) {
            auto* state = a11y::findByName<QLabel>(dialog, "What the plan is doing");
            auto* stop = a11y::findByName<QPushButton>(
                dialog, "Stop the plan \u201CNightly\u201D; it ends cancelled");
            if (!state || !stop)
                return;
            stateShown = state->text();
            stop->click();
            stopped = true;
            return;
        }
        if (run.received().contains("stop-plan"))
            ::raise(SIGTERM);
    });
    driver.start(20);
    const StoreHolder holder = settleHeldStore(path, &quitSignals);
    driver.stop();

    EXPECT_EQ(holder, StoreHolder::Quit);
    EXPECT_EQ(stateShown, "Backing up\u2026");
    EXPECT_EQ(run.received(), (QStringList{"hello", "stop-plan"}));
    EXPECT_EQ(QuitSignals::received(), SIGTERM);
}

// The window cannot listen in a folder other users may enter; the Plans page
// says so for as long as the window runs, not only the console.
TEST(PlanWait, ARefusedSocketFolderIsSaidOnThePlansPage) {
    AppWorld w;
    PlansPage page(w.services);
    page.show();
    EXPECT_EQ(page.handOverProblem()->shown(), "");

    const QString open = w.env.makeDir("open");
    ::chmod(QFile::encodeName(open).constData(), 0755);
    WindowLink link(open + "/window.sock", *w.services.plans, &page);
    const QString said = page.handOverProblem()->shown();
    EXPECT_TRUE(said.contains("cannot reach this window")) << said.toStdString();
    EXPECT_TRUE(said.contains("open to other users")) << said.toStdString();
    // A page built afterwards says it too.
    PlansPage later(w.services);
    EXPECT_EQ(later.handOverProblem()->text(), said);
}
