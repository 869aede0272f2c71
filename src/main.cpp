// Kestrune's start-up: one named function per step, run in order before the
// first frame, so every list a screen reads is filled when it is built.

#include "console.h"
#include "global_settings.h"
#include "image_utils.h"
#include "kestrune_core.h"
#include "my_app.h"
#include "service_locator.h"
#include "window_service.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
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

// Steps 3 to 5 (task store) and 7 to 9 (state controller) are filled in by
// the task store and controller; see the marked place in main().

// Step 6: none of these requests is waited for.
void configureWindow(WindowService& window) {
    window.setTitle(QStringLiteral("Kestrune"));
    window.setMinimumSize(QSize(1024, 768));
    window.setMaximumSize(QSize(WindowService::kUnlimited, WindowService::kUnlimited));
    window.setFrame(QRect(100, 100, 1024, 768));
}

// Step 10.
QString initTools(QObject* context) {
    waitFor([context](auto done) { KestruneCore::initRclone(context, done); });
    for (const QString& tool : {KestruneCore::rclonePath, KestruneCore::resticPath}) {
        const QString problem = KestruneCore::toolProblem(tool);
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

// Step 11.
RemoteListResult loadRemotes(QObject* context) {
    RemoteListResult result;
    waitFor([&](auto done) {
        KestruneCore::listRemotes(context, [&, done](const RemoteListResult& r) {
            result = r;
            done();
        });
    });
    return result;
}

// Step 12.
void showRootView(MyApp& root, QtWindowService& window, const RemoteListResult& remotes) {
    root.setRemotes(remotes.remotes);
    window.attach(&root);
    root.show();
    if (!remotes.error.isEmpty()) {
        consoleLine(remotes.error);
        QTimer::singleShot(0, &root, [&root, error = remotes.error] {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remotes unavailable"),
                                        error, QMessageBox::Ok, &root);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Step 1: the toolkit, before anything that needs a window or the event loop.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));

    if (!registerGlobalSettings())
        return fail(QStringLiteral("HOME is not set, so there is no place for the configuration."));

    // ---- steps 3-5: open the task store and read the stored records ----

    QtWindowService window;
    configureWindow(window);

    // ---- steps 7-9: create, fill and register the state controller ----

    QObject startup;
    if (const QString problem = initTools(&startup); !problem.isEmpty())
        return fail(problem);
    ImageUtils::setAssetRoot(KestruneCore::binPath);

    const RemoteListResult remotes = loadRemotes(&startup);

    MyApp root;
    showRootView(root, window, remotes);
    return QApplication::exec();
}
