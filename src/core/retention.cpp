#include "core/kestrune_core.h"

#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"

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
    KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));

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
    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    handlers.ended = [state, hasContext, guard,
                      done = std::move(done)](const ProcessResult& r) mutable {
        ProcessResult run = r;
        run.stderrText = state->errors;
        if (!run.ok()) {
            consoleLine(QStringLiteral("restic forget --dry-run exited with code ") +
                        QString::number(run.exitCode));
            if (done)
                done(run, Result<RetentionPreview>::failure(
                              failureText(run, QStringLiteral("restic"), resticErrorText)));
            return;
        }
        // Thousands of snapshots are megabytes of JSON: decoded off the event
        // loop, so that the window keeps drawing meanwhile. The answer comes
        // back through the application object, which outlives every caller,
        // and reaches done only while its context lives.
        QThreadPool::globalInstance()->start([output = std::move(state->output), run, hasContext,
                                              guard, done = std::move(done)]() mutable {
            Result<RetentionPreview> preview = RetentionPreview::fromJson(output);
            output.clear();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [run, hasContext, guard, done = std::move(done), preview = std::move(preview)]() {
                    if (hasContext && !guard)
                        return;
                    if (done)
                        done(run, preview);
                },
                Qt::QueuedConnection);
        });
    };
    return ToolRun::start({resticPath, args, resticEnvironment(repository)}, context,
                          std::move(handlers));
}
