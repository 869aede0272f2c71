// Kestrune's start-up: one named function per step, run in order before the
// first frame, so every list a screen reads is filled when it is built; then
// the event loop, and one way out however the program is asked to end.

#include "app/startup.h"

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
#include "components/image_utils.h"
#include "utils/console.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Start-up waits for each asynchronous step before the next one begins.
void waitFor(const std::function<void(std::function<void()>)>& step) {
    QEventLoop loop;
    bool finished = false;
    step([&] {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
}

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

struct StoredRecords {
    QList<std::shared_ptr<CloudTask>> tasks;
    QList<Repository> repositories;
    QList<std::shared_ptr<CloudBackup>> backups;
    QList<std::shared_ptr<CloudRetore>> restores;
};

// Step 3. A second instance fails here, before it touches any file.
QString openTaskStore() {
    return TaskStoreManager::instance().init();
}

// Step 4.
StoredRecords readStoredRecords() {
    const TaskStoreManager& store = TaskStoreManager::instance();
    StoredRecords r;
    r.tasks = store.getTaskList();
    r.repositories = store.getRepository();
    r.backups = store.getBackupList();
    r.restores = store.getRestoreList();
    return r;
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

// Step 8: one whole-list assignment each; then the passwords, which live in
// the credential store, not in the records.
void fillController(GlobalStateController& controller, StoredRecords records) {
    controller.tasks.assign(std::move(records.tasks));
    controller.repositories.assign(std::move(records.repositories));
    controller.backups.assign(std::move(records.backups));
    controller.restores.assign(std::move(records.restores));
    waitFor([&](auto done) { controller.loadPasswords(done); });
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

    if (const QString error = openTaskStore(); !error.isEmpty())
        return fail(error);
    const QStringList storeDamage = TaskStoreManager::instance().damageReports();
    StoredRecords records = readStoredRecords();
    reportRestoreCount(records);

    QtWindowService window;
    configureWindow(window);

    auto controller = createController();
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
