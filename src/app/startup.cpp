// Kestrune's start-up: one named function per step. Only what the first
// frame needs runs before it: the store's lists (local and fast) and the
// window, and where there are cores to spare the remote list's rclone, which
// answers on them meanwhile. The other tool calls wait until the frame is out
// and the list is in: rclone's configuration path and both versions (usually
// from the file they are kept in). The pane shows the list as loading until
// it comes. Then the event loop, and one way out however the program is
// asked to end.

#include "app/startup.h"

#include "app/engine_setup.h"
#include "app/instance_link.h"
#include "app/my_app.h"
#include "app/quit_signals.h"
#include "app/tray_icon.h"
#include "components/alert_utils.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "core/tool_versions.h"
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
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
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
Result<void> openTaskStore() {
    return TaskStoreManager::instance().init();
}

constexpr const char* kQuitWhileWaiting = "quit while a plan ran";
constexpr const char* kAlreadyOpen = "already open";

// Step 3 when the store is held: a window already open is brought to the
// front (and this one stops with the usual line); a plan run by the system's
// timer is waited for, showing its progress, and the store is taken after
// it. Nobody answering is a holder that is starting or ending: asked again
// for a few seconds.
QString openHeldStore(const QString& socketPath, QuitSignals& quitSignals) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const Result<void> opened = openTaskStore();
        if (opened || opened.error() != QLatin1String("Kestrune is already running"))
            return opened.error();
        if (QuitSignals::received() != 0)
            return QString::fromLatin1(kQuitWhileWaiting);
        switch (settleHeldStore(socketPath, &quitSignals)) {
        case StoreHolder::Window:
            return QString::fromLatin1(kAlreadyOpen);
        case StoreHolder::Quit:
            return QString::fromLatin1(kQuitWhileWaiting);
        case StoreHolder::PlanRun:
            clock.restart();
            continue;
        case StoreHolder::Nobody:
            if (clock.elapsed() > 5000)
                return opened.error();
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

// Says when start-up reaches a point, for whoever measures it
// (KESTRUNE_TRACE_STARTUP=1): the launch benchmark waits for these lines.
void traceStartup(const char* what) {
    static const bool on = !qEnvironmentVariableIsEmpty("KESTRUNE_TRACE_STARTUP");
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    if (on) {
        std::fprintf(stderr, "startup: %s (%lld ms)\n", what,
                     static_cast<long long>(clock.elapsed()));
        std::fflush(stderr);
    }
}

// Runs then once the window's first frame has been painted and handed to
// the screen, so that no tool competes with it for the processor. A window
// that is never painted (minimised at start, no compositor) holds nothing
// back for long.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget* window, std::function<void()> then)
        : QObject(window), m_window(window), m_then(std::move(then)) {
        qApp->installEventFilter(this);
        QTimer::singleShot(2000, this, [this] { fire(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_posted && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window) {
            m_posted = true;
            // Posted from inside the first paint: it runs once the whole
            // frame has been painted and flushed.
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return false;
    }

private:
    void fire() {
        if (m_fired)
            return;
        m_fired = true;
        qApp->removeEventFilter(this);
        traceStartup("first frame");
        m_then();
    }

    QWidget* m_window;
    std::function<void()> m_then;
    bool m_posted = false;
    bool m_fired = false;
};

// Why Kestrune cannot work with its tools: said where the remotes would
// be, in a dialog over the window, and on standard error; the program then
// ends with status 1 (at once when there is nobody to show a dialog to).
class ToolStop {
public:
    explicit ToolStop(GlobalStateController& controller) : m_controller(controller) {}

    void stop(QWidget* window, const QString& problem) {
        if (!m_problem.isEmpty())
            return;
        m_problem = problem;
        std::fprintf(stderr, "Kestrune: %s\n", qPrintable(problem));
        showInPane();
        if (!dialogsWanted()) {
            QCoreApplication::exit(1);
            return;
        }
        auto* text = new QLabel(problem);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QDialog* dialog = createDialog(window, QStringLiteral("Kestrune cannot start"), text);
        QObject::connect(addDialogAction(dialog, QStringLiteral("Quit"), ButtonKind::Primary),
                         &QPushButton::clicked, dialog, &QDialog::accept);
        // However it is closed (Quit, Escape), the program ends.
        QObject::connect(dialog, &QDialog::finished, [] { QCoreApplication::exit(1); });
        dialog->open();
    }

    // In place of the remotes, which cannot be used without the tools; a
    // list that answers afterwards does not cover the reason up.
    void showInPane() {
        if (m_problem.isEmpty())
            return;
        m_controller.addRemotes({});
        m_controller.remoteError.set(m_problem);
        m_controller.remotesLoading.set(false);
    }

private:
    GlobalStateController& m_controller;
    QString m_problem;
};

// Step 11, the remote list, and step 10, rclone's configuration path and
// both versions (initRclone). One rclone start keeps two cores busy (the Go
// runtime starts its threads and collector). Where there are four cores or
// more, the list is asked for before the window is built, so that rclone
// answers on other cores while the window is built and painted; on a
// smaller machine that would slow the first frame, so there the list waits
// for it. The checks follow the list's answer, so that no second rclone
// start competes with the list, or follow a second after the first frame
// when the list is slow to come (a hung rclone is then named within one time
// limit, not two). The entry pages out of sight are built once the first
// frame is out and the list is in.
class StartupTools : public std::enable_shared_from_this<StartupTools> {
public:
    StartupTools(std::shared_ptr<GlobalStateController> controller, QString toolProblem)
        : m_controller(std::move(controller)), m_stop(std::make_shared<ToolStop>(*m_controller)),
          m_toolProblem(std::move(toolProblem)) {}

    static bool listBeforeFirstFrame() { return QThread::idealThreadCount() >= 4; }

    void askForRemotes() {
        if (m_asked || !m_toolProblem.isEmpty())
            return;
        m_asked = true;
        m_controller->reloadRemotes([self = shared_from_this()] { self->listed(); });
    }

    void firstFrame(QWidget* window) {
        m_window = window;
        if (!m_toolProblem.isEmpty()) {
            m_stop->stop(window, m_toolProblem);
            return;
        }
        askForRemotes();
        QTimer::singleShot(1000, window, [self = shared_from_this()] { self->checkTools(); });
        if (m_listed)
            afterListAndFrame();
    }

private:
    void listed() {
        traceStartup("remotes filled");
        m_listed = true;
        if (m_window)
            afterListAndFrame();
    }

    void afterListAndFrame() {
        // A page chosen before this was built on the spot.
        if (auto* root = qobject_cast<MyApp*>(m_window.data()))
            root->homePage()->buildAllPages();
        if (const QString error = m_controller->remoteError.value(); !error.isEmpty())
            consoleLine(QStringLiteral("Kestrune could not read your remotes from rclone. The "
                                       "list stays empty until this is fixed.\n\n") +
                        error);
        m_stop->showInPane();
        checkTools();
    }

    void checkTools() {
        if (!m_window || m_checking)
            return;
        m_checking = true;
        KestruneCore::initRclone(m_window,
                                 [window = m_window, stop = m_stop](const QString& problem) {
                                     if (!problem.isEmpty())
                                         stop->stop(window, problem);
                                 });
    }

    std::shared_ptr<GlobalStateController> m_controller;
    std::shared_ptr<ToolStop> m_stop;
    QString m_toolProblem;
    QPointer<QWidget> m_window;
    bool m_asked = false;
    bool m_listed = false;
    bool m_checking = false;
};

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
void showRootView(MyApp& root, QtWindowService& window, const QStringList& storeDamage) {
    window.attach(&root);
    root.show();
    for (const QString& damage : storeDamage)
        tellAtStart(root, QStringLiteral("Saved records damaged"), damage);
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
    traceStartup("started");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    // The desktop entry the package installs: docks and notices match the
    // window to its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrune.Kestrune"));
    applyLightTheme(app);
    traceStartup("toolkit ready");
    // From here on a SIGTERM, SIGINT or SIGHUP quits in order.
    QuitSignals quitSignals;

    if (!registerGlobalSettings())
        return fail(QStringLiteral("HOME is not set, so there is no place for the configuration."));

    const QString socketPath = instanceSocketPath(TaskStoreManager::defaultDirectory());
    if (const QString error = openHeldStore(socketPath, quitSignals); !error.isEmpty()) {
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
    traceStartup("store read");

    QtWindowService window;
    configureWindow(window);

    auto controller = createController();
    // Step 8.
    fillController(*controller, std::move(records));
    controller->settleStaleRuns();
    registerController(controller);
    traceStartup("controller filled");

    // Where the tools are, and that they are there: no process runs for it.
    const QString toolProblem = KestruneCore::prepareTools();
    ToolVersions::setCacheFile(find<GlobalSettings>()->configDirectory.value() +
                               QStringLiteral("/tool-versions.json"));
    ImageUtils::setAssetRoot(KestruneCore::binPath);
    // Until the list comes the pane says it is coming.
    controller->remotesLoading.set(true);
    auto tools = std::make_shared<StartupTools>(controller, toolProblem);
    if (StartupTools::listBeforeFirstFrame())
        tools->askForRemotes();

    // The pages reach the engine only through these, built once here.
    const Services services = Services::over(controller);
    // The entry pages out of sight are built once the remote list is in.
    MyApp root(services, nullptr, MyHomePage::Pages::OnFirstUse);
    traceStartup("window built");
    showRootView(root, window, storeDamage);
    // Plans handed over by the system's timer, and a second window's knock.
    WindowLink link(socketPath, *services.plans, &root);
    // The system's timers follow the plans; missing ones are made again.
    controller->setPlanTimers(systemPlanTimers(QCoreApplication::applicationFilePath()));
    new AfterFirstFrame(&root, [&root, controller, tools] {
        tools->firstFrame(&root);
        KestruneCore::removeRcLeftovers();
        controller->syncPlanTimers();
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
