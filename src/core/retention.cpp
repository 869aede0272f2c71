#include "core/kestrune_core.h"

#include "statekit/guard.h"
#include "utils/console.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <memory>

namespace {

// restic's standard error is kept up to this much (its end, where the reason is).
constexpr qsizetype kKeptErrorChars = 64 * 1024;

} // namespace

QStringList KestruneCore::retentionPreviewArguments(const RetentionRules& rules) {
    // A dry run changes nothing, and restic's forget would otherwise want the
    // repository to itself: the preview would fail while the page lists the
    // snapshots or a backup runs.
    return QStringList{QStringLiteral("forget"), QStringLiteral("--dry-run"),
                       QStringLiteral("--no-lock"), QStringLiteral("--json")} +
           rules.arguments();
}

QPointer<ToolRun> KestruneCore::previewRetention(
    const Repository& repository, const RetentionRules& rules, QObject* context,
    std::function<void(const ProcessResult& run, const Result<RetentionPreview>& preview)> done) {
    const QStringList args = retentionPreviewArguments(rules);

    struct State {
        QByteArray output;
        QString errors;
    };
    auto state = std::make_shared<State>();
    ToolHandlers handlers;
    handlers.outputBytes = [state](const QByteArray& bytes) { state->output += bytes; };
    handlers.error = [state](const QString& piece) {
        state->errors += piece;
        if (state->errors.size() > kKeptErrorChars)
            state->errors.remove(0, state->errors.size() - kKeptErrorChars);
    };
    // The answer reaches done only while its context lives, also when it
    // comes back from the decoding thread below.
    auto toCaller = whileAlive(context, std::move(done));
    handlers.ended = [state, done = std::move(toCaller)](const ProcessResult& r) mutable {
        ProcessResult run = r;
        run.stderrText = state->errors;
        if (!run.ok()) {
            consoleLine(QStringLiteral("restic forget --dry-run exited with code ") +
                        QString::number(run.exitCode));
            done(run, Result<RetentionPreview>::failure(
                          failureText(run, QStringLiteral("restic"), resticErrorText)));
            return;
        }
        // Thousands of snapshots are megabytes of JSON: decoded off the event
        // loop, so that the window keeps drawing meanwhile. The answer comes
        // back through the application object, which outlives every caller.
        QThreadPool::globalInstance()->start(
            [output = std::move(state->output), run, done = std::move(done)]() mutable {
                Result<RetentionPreview> preview = RetentionPreview::fromJson(output);
                output.clear();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [run, done = std::move(done), preview = std::move(preview)]() {
                        done(run, preview);
                    },
                    Qt::QueuedConnection);
            });
    };
    return ToolRun::start(ToolCommand(resticPath, args, resticEnvironment(repository)).logged(),
                          context, std::move(handlers));
}
