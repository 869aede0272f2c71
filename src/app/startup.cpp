// Kestrune's start-up: one named function per step, run in order before the
// first frame, so every list a screen reads is filled when it is built; then
// the event loop, and one way out however the program is asked to end.

#include "app/startup.h"

#include "app/engine_setup.h"
#include "app/instance_link.h"
#include "app/my_app.h"
#include "app/quit_signals.h"
#include "app/tray_icon.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "platform/window_service.h"
#include "services/services.h"
#include "state/global_state.h"
#include "statekit/global_settings.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "system/instance_channel.h"
#include "system/plan_timers.h"
#include "components/image_utils.h"
#include "utils/console.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

bool dialogsWanted() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
           qEnvironmentVariableIsEmpty("KESTRUNE_NO_DIALOGS");
}

// Stops start-up with a message the user can act on.
int fail(const QString& message) {
    std::fprintf(stderr, "Kestrune: %s\n", qPrintable(message));
    if (dialogsWanted())
        QMessageBox::critical(nullptr, QStringLiteral("Kestrune cannot start"), message);
    return 1;
}

// Step 2.
bool registerGlobalSettings() {
    if (qEnvironmentVariableIsEmpty("HOME"))
        return false;
    put(std::make_shared<GlobalSettings>());
    return true;
}

// Step 3. A second instance fails here, before it touches any file.
QString openTaskStore() {
    return TaskStoreManager::instance().init();
}

constexpr const char* kQuitWhileWaiting = "quit while a plan ran";
constexpr const char* kAlreadyOpen = "already open";

// Step 3 when the store is held: a window already open is brought to the
// front (and this one stops with the usual line); a plan run by the system's
// timer is waited for, showing its progress, and the store is taken after
// it. Nobody answering is a holder that is starting or ending: asked again
// for a few seconds.
QString openHeldStore(const QString& socketPath) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QString error = openTaskStore();
        if (error.isEmpty() || error != QLatin1String("Kestrune is already running"))
            return error;
        switch (settleHeldStore(socketPath)) {
        case StoreHolder::Window:
            return QString::fromLatin1(kAlreadyOpen);
        case StoreHolder::Quit:
            return QString::fromLatin1(kQuitWhileWaiting);
        case StoreHolder::PlanRun:
            clock.restart();
            continue;
        case StoreHolder::Nobody:
            if (clock.elapsed() > 5000)
                return error;
            QThread::msleep(250);
            continue;
        }
    }
}

// Step 5.
void reportRestoreCount(const StoredRecords& records) {
    consoleLine(QStringLiteral("list result is ") + QString::number(records.restores.size()) +
                QLatin1Char('}'));
}

// Step 7.
std::shared_ptr<GlobalStateController> createController() {
    return std::make_shared<GlobalStateController>();
}

// Step 9.
void registerController(std::shared_ptr<GlobalStateController> controller) {
    put(std::move(controller));
}

// Step 6: none of these requests is waited for.
void configureWindow(WindowService& window) {
    window.setTitle(QStringLiteral("Kestrune"));
    window.setMinimumSize(QSize(1024, 768));
    window.setMaximumSize(QSize(WindowService::kUnlimited, WindowService::kUnlimited));
    window.setFrame(QRect(100, 100, 1024, 768));
}

// Step 10. Every tool run here has a time limit: a hung tool is ended and
// named, instead of keeping the window from ever appearing.
QString initTools(QObject* context) {
    QString hung;
    waitFor([context, &hung](auto done) {
        KestruneCore::initRclone(context, [&hung, done](const QString& problem) {
            hung = problem;
            done();
        });
    });
    if (!hung.isEmpty())
        return hung + QStringLiteral("; Kestrune cannot work without it.");
    for (const QString& tool : {KestruneCore::rclonePath, KestruneCore::resticPath}) {
        if (const QString problem = KestruneCore::toolProblem(tool); !problem.isEmpty())
            return problem;
        // Present and executable is not enough: a binary for another machine
        // or a broken one only shows when it is started.
        const QStringList args{QStringLiteral("version")};
        ProcessResult probe;
        waitFor([&](auto done) {
            runToCompletion(ToolCommand(tool, args).withTimeLimit(KestruneCore::kAnswerLimitMs),
                            context, [&, done](const ProcessResult& r) {
                                probe = r;
                                done();
                            });
        });
        if (!probe.started())
            return probe.startError;
        if (probe.timedOut)
            return hungText(tool, args, KestruneCore::kAnswerLimitMs) +
                   QStringLiteral("; Kestrune cannot work without it.");
        if (tool == KestruneCore::rclonePath) {
            if (const QString problem = KestruneCore::rcloneVersionProblem(probe.stdoutText);
                !problem.isEmpty())
                return problem;
        }
    }
    return {};
}

// Step 11.
void loadRemotes() {
    waitFor([](auto done) { reloadRemotes(done); });
}

// Shows a problem found at start-up over the window, once the loop runs.
void tellAtStart(MyApp& root, const QString& title, const QString& text) {
    consoleLine(text);
    QTimer::singleShot(0, &root, [&root, title, text] {
        auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, &root);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

// Step 12.
void showRootView(MyApp& root, QtWindowService& window, const GlobalStateController& controller,
                  const QStringList& storeDamage) {
    window.attach(&root);
    root.show();
    for (const QString& damage : storeDamage)
        tellAtStart(root, QStringLiteral("Saved records damaged"), damage);
    if (const QString error = controller.remoteError.value(); !error.isEmpty()) {
        tellAtStart(root, QStringLiteral("Remotes unavailable"),
                    QStringLiteral("Kestrune could not read your remotes from rclone. The list "
                                   "stays empty until this is fixed.\n\n") +
                        error);
    }
}

// The way out, however the program is asked to end: running tasks are
// recorded as interrupted first (the store is right even if what follows is
// cut short), then every tool gets SIGTERM, and SIGKILL after 3 s.
int endInOrder(GlobalStateController& controller) {
    static bool ended = false;
    if (!ended) {
        ended = true;
        controller.recordInterrupted();
        ToolRun::terminateAll();
    }
    return 0;
}

} // namespace

int runKestrune(int argc, char* argv[], std::function<void(GlobalStateController&)> onReady) {
    // Step 1: the toolkit, before anything that needs a window or the event loop.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    applyLightTheme(app);
    // From here on a SIGTERM, SIGINT or SIGHUP quits in order.
    QuitSignals quitSignals;

    if (!registerGlobalSettings())
        return fail(QStringLiteral("HOME is not set, so there is no place for the configuration."));

    const QString socketPath = instanceSocketPath(TaskStoreManager::defaultDirectory());
    if (const QString error = openHeldStore(socketPath); !error.isEmpty()) {
        if (error == QLatin1String(kQuitWhileWaiting))
            return 0;
        if (error == QLatin1String(kAlreadyOpen)) {
            // The open window came to the front; the line says why this one stops.
            std::fprintf(stderr, "Kestrune: Kestrune is already running\n");
            return 1;
        }
        return fail(error);
    }
    const QStringList storeDamage = TaskStoreManager::instance().damageReports();
    // Step 4.
    StoredRecords records = readStoredRecords();
    reportRestoreCount(records);

    QtWindowService window;
    configureWindow(window);

    auto controller = createController();
    // Step 8.
    fillController(*controller, std::move(records));
    controller->settleStaleRuns();
    registerController(controller);

    QObject startup;
    if (const QString problem = initTools(&startup); !problem.isEmpty())
        return fail(problem);
    ImageUtils::setAssetRoot(KestruneCore::binPath);

    loadRemotes();

    // The pages reach the engine only through these, built once here.
    const Services services = Services::over(controller);
    MyApp root(services);
    showRootView(root, window, *controller, storeDamage);
    // Plans handed over by the system's timer, and a second window's knock.
    WindowLink link(socketPath, *services.plans, &root);
    // The system's timers follow the plans; missing ones are made again.
    controller->setPlanTimers(systemPlanTimers(QCoreApplication::applicationFilePath()));
    QTimer::singleShot(0, controller.get(), [controller] {
        if (PlanTimers* timers = controller->planTimers())
            for (const QString& problem : timers->sync(controller->plans.items()))
                consoleLine(problem);
    });
    // After the window: the tray's "Open Kestrune" needs it.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        new TrayIcon(services, &root);
    if (onReady)
        onReady(*controller);
    if (quitSignals.received() != 0)
        return endInOrder(*controller);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, controller.get(),
                     [controller] { endInOrder(*controller); });
    // A signal that came in just before the loop ran would have found no loop to quit.
    QTimer::singleShot(0, &app, [] {
        if (QuitSignals::received() != 0)
            QCoreApplication::quit();
    });
    return QApplication::exec();
}
