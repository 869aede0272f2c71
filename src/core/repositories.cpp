/*
 * Runs restic as a separate process to create a repository, check that one opens, list its
 * snapshots and forget a single snapshot. Location and password travel in the environment that
 * resticEnvironment builds, not in the arguments, which is what lets logCommand write the
 * arguments out. Results arrive through a done callback, which may be left empty. Failure texts
 * come from failureText, which is handed resticErrorText to pick the useful part out of standard
 * error. The listing is passed on as raw text; parseSnapshots reads the JSON array in it.
 */
#include "core/kestrune_core.h"

#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace {

void logCommand(const QStringList& args) {
    // The arguments only: the environment holds the password.
    KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));
    consoleLine(QStringLiteral("bin path is  ") + KestruneCore::binPath);
}

} // namespace

QString KestruneCore::resticPathVariable(const QString& inherited) {
    // binPath goes first so that programs there win over those of the same name elsewhere: with
    // binPath "/opt/k/bin" and "/usr/bin" inherited, the result is "/opt/k/bin:/usr/bin". The
    // colon is left out when nothing is inherited, because an empty PATH entry means the current
    // directory.
    return inherited.isEmpty() ? binPath : binPath + QLatin1Char(':') + inherited;
}

EnvAdditions KestruneCore::resticEnvironment(const QString& location, const QString& password) {
    return {{QStringLiteral("RESTIC_REPOSITORY"), location},
            {QStringLiteral("RESTIC_PASSWORD"), password},
            {QStringLiteral("PATH"), resticPathVariable(qEnvironmentVariable("PATH"))}};
}

EnvAdditions KestruneCore::resticEnvironment(const Repository& repository) {
    return resticEnvironment(repository.path, repository.password);
}

// Picks the text to show from restic's standard error, in this order: the message of the first
// exit_error JSON line, then the whole lock message, then the last plain line. For "warning A", a
// blank line and "Fatal: B" it gives "Fatal: B". The result is empty when there are only blank
// lines or JSON objects of other kinds.
QString KestruneCore::resticErrorText(const QString& standardError) {
    QString plain;
    // restic says who holds a lock over several plain lines; the last one
    // alone ("the `unlock` command can be used ...") would hide it.
    QStringList lockMessage;
    for (const QString& raw : standardError.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QByteArray utf8 = line.toUtf8();
        const Json json =
            json_read::parseOrDiscarded(utf8.constData(), utf8.constData() + utf8.size());
        // Only JSON objects are taken as messages. A plain line that happens to parse as another
        // JSON value, such as a bare number, still counts as text.
        if (json.is_object()) {
            const auto type = json.find("message_type");
            const auto message = json.find("message");
            if (type != json.end() && *type == "exit_error" && message != json.end() &&
                message->is_string())
                return json_read::toQString(message->get_ref<const std::string&>()).trimmed();
            continue;
        }
        // From this line on, every later plain line is collected too. A second such line starts
        // the collection afresh, so the last lock message is the one returned.
        if (line.startsWith(QStringLiteral("unable to create lock")))
            lockMessage = {line};
        else if (!lockMessage.isEmpty())
            lockMessage << line;
        plain = line;
    }
    return lockMessage.isEmpty() ? plain : lockMessage.join(QLatin1Char('\n'));
}

// Accepts shortened ids as well as full ones, in either letter case: "4f2a" passes, while an empty
// text, "latest" and "--prune" do not. deleteRepo relies on this before it puts the id on a
// command line.
bool KestruneCore::isSnapshotId(const QString& id) {
    // Anchored on the whole text: "$" alone would let a final newline through.
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{1,64}")));
    return hex.match(id).hasMatch();
}

void KestruneCore::backupInit(const EnvAdditions& environment, QObject* context,
                              std::function<void(const Result<void>&)> done) {
    // The caller's environment is copied so that PATH can be added, with binPath in front as
    // resticEnvironment does for the other commands.
    EnvAdditions env = environment;
    env.insert(QStringLiteral("PATH"), resticPathVariable(qEnvironmentVariable("PATH")));
    const QStringList args{QStringLiteral("init"), QStringLiteral("--json")};
    logCommand(args);

    // Decided once restic has exited: a warning on standard error before a
    // success must not read as a failure, nor output before a failure as a
    // success.
    ToolHandlers handlers;
    handlers.output = [](const QString& piece) {
        KsLogger::instance().logInfo(QStringLiteral("create over ") + piece);
    };
    handlers.error = [](const QString& piece) {
        KsLogger::instance().logInfo(QStringLiteral("create failed ") + piece);
    };
    // A run that never started is also written to the console, then reported through done as a
    // failure like any other, since r.ok() decides the result.
    handlers.ended = [done](const ProcessResult& r) {
        if (!r.started())
            consoleLine(r.startError);
        if (done)
            done(r.ok() ? Result<void>::success()
                        : Result<void>::failure(
                              failureText(r, QStringLiteral("restic"), resticErrorText)));
    };
    ToolRun::start(ToolCommand(resticPath, args, env).keepingOutput(), context,
                   std::move(handlers));
}

bool KestruneCore::initFoundRepository(const QString& initError) {
    // restic's own check, made through the backend, so the same for a local
    // folder and an rclone: remote.
    return initError.contains(QStringLiteral("config file already exists"));
}

void KestruneCore::openRepo(const QString& location, const QString& password, QObject* context,
                            std::function<void(const RepositoryOpening&)> done) {
    // --json: restic's reason comes whole, as one exit_error line.
    const QStringList args{QStringLiteral("cat"), QStringLiteral("config"),
                           QStringLiteral("--json")};
    logCommand(args);
    runToCompletion(
        resticPath, args, context,
        [done](const ProcessResult& run) {
            using Outcome = RepositoryOpening::Outcome;
            RepositoryOpening r;
            r.run = run;
            // The exit code is only looked at when restic ran. Otherwise outcome keeps the default
            // of RepositoryOpening, and run still carries the reason for the caller.
            if (run.started()) {
                // restic's exit codes (0.17 and later) tell these apart;
                // its wording is only shown.
                switch (run.exitCode) {
                case 0:
                    r.outcome = Outcome::Opened;
                    break;
                case 10:
                    r.outcome = Outcome::NoRepository;
                    break;
                case 12:
                    r.outcome = Outcome::WrongPassword;
                    break;
                default:
                    r.outcome = Outcome::Failed;
                }
            }
            if (r.outcome != Outcome::Opened)
                r.error = failureText(run, QStringLiteral("restic"), resticErrorText);
            if (done)
                done(r);
        },
        resticEnvironment(location, password));
}

// Output and error text are passed on piece by piece while restic runs, and done gets the final
// result. Each of the three callbacks may be empty. The log prefixes are the same as in
// backupInit, so only the command logged beforehand tells the two apart.
void KestruneCore::listRepo(const Repository& repository, QObject* context,
                            std::function<void(const QString&)> onError,
                            std::function<void(const QString&)> onOutput,
                            std::function<void(const ProcessResult&)> done) {
    const QStringList args{QStringLiteral("snapshots"), QStringLiteral("--json")};
    logCommand(args);

    ToolHandlers handlers;
    handlers.output = [onOutput](const QString& piece) {
        KsLogger::instance().logInfo(QStringLiteral("create over ") + piece);
        if (onOutput)
            onOutput(piece);
    };
    handlers.error = [onError](const QString& piece) {
        KsLogger::instance().logInfo(QStringLiteral("create failed ") + piece);
        if (onError)
            onError(piece);
    };
    // A start error never came through the error handler, so it is given to onError here, before
    // done. A caller that gathers onError text therefore has the reason by the time done runs.
    handlers.ended = [onError, done](const ProcessResult& r) {
        if (!r.started()) {
            consoleLine(r.startError);
            if (onError)
                onError(r.startError);
        }
        if (done)
            done(r);
    };
    ToolRun::start(ToolCommand(resticPath, args, resticEnvironment(repository)).keepingOutput(),
                   context, std::move(handlers));
}

// An element that does not read is skipped and the rest are kept, so a list with entries and an
// error text can come back together. Of three elements with the last two bad, one snapshot is
// returned and error holds the reason for the second.
QList<BackupSnapshot> KestruneCore::parseSnapshots(const QString& output, QString* error) {
    QList<BackupSnapshot> snapshots;
    const QByteArray utf8 = output.toUtf8();
    const Json json = json_read::parseOrDiscarded(utf8.constData(), utf8.constData() + utf8.size());
    if (json.is_discarded() || !json.is_array()) {
        if (error)
            *error = QStringLiteral("restic's snapshot list is not a JSON array");
        return snapshots;
    }
    snapshots.reserve(static_cast<qsizetype>(json.size()));
    for (const Json& element : json) {
        try {
            snapshots << BackupSnapshot::fromJson(element);
        } catch (const TypeError& e) {
            // Only the first reason is kept, which needs error to be empty on entry: text left
            // over from earlier would hide it.
            if (error && error->isEmpty())
                *error = QString::fromUtf8(e.what());
        }
    }
    return snapshots;
}

void KestruneCore::deleteRepo(const Repository& repository, const QString& shortId,
                              QObject* context, std::function<void(const SnapshotRemoval&)> done) {
    // The refusal still reaches the caller through done, via later, and the function returns
    // without starting restic. The run member of that result stays at its default.
    if (!isSnapshotId(shortId)) {
        // Anything else could reach restic as an option ("--prune") or name
        // a group of snapshots.
        later(context, [shortId, done] {
            SnapshotRemoval r;
            r.removed =
                Result<void>::failure(QStringLiteral("\"%1\" is not a snapshot id").arg(shortId));
            if (done)
                done(r);
        });
        return;
    }
    const QStringList args{QStringLiteral("forget"), shortId};
    logCommand(args);
    runToCompletion(
        resticPath, args, context,
        [done, shortId](const ProcessResult& run) {
            SnapshotRemoval r;
            r.run = run;
            // Success takes more than a good exit: restic can end well and yet say on standard
            // error that it ignored the id. For "4f2a" the text looked for is Ignoring "4f2a",
            // quotes included, so that a message about another id does not match.
            if (!run.ok())
                r.removed = Result<void>::failure(
                    failureText(run, QStringLiteral("restic"), resticErrorText));
            else if (run.stderrText.contains(QStringLiteral("Ignoring \"") + shortId +
                                             QLatin1Char('"')))
                r.removed = Result<void>::failure(resticErrorText(run.stderrText));
            else
                r.removed = Result<void>::success();
            if (done)
                done(r);
        },
        resticEnvironment(repository));
}
