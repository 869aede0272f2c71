#include "core/kestrune_core.h"

#include "model/json_read.h"
#include "model/remote_provider.h"
#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <QRegularExpression>
#include <QSet>

// The latest sign-in run. It goes null by itself once that run is over, so a test for null is
// enough before using it.
QPointer<ToolRun> KestruneCore::oauthProcess;

namespace {

// Parameter keys whose values are masked in the logged command. The match is exact and
// case-sensitive, so a new secret parameter has to be entered here or its value is logged as
// given.
const QSet<QString>& secretKeys() {
    static const QSet<QString> keys{"pass", "password", "config_password",    "secret_access_key",
                                    "key",  "api_key",  "config_login_token", "2fa",
                                    "token"};
    return keys;
}

// A missing key and a value that is not a string both give an empty string, so callers need no
// type checks of their own.
QString textOr(const Json& map, const char* key) {
    auto it = map.find(key);
    return it != map.end() && it->is_string() ? json_read::toQString(it->get<std::string>())
                                              : QString();
}

// Builds one list entry from a section of the dump. The icon comes from one of three provider
// tables, chosen by the fields the section has; a remote without a table entry is still listed,
// with an empty icon.
RemoteConfig remoteFromSection(const QString& name, const Json& section) {
    RemoteConfig rc;
    rc.remote = name;
    rc.type = textOr(section, "type");
    // The b2 type is taken here even without a provider field, because its table entry is found
    // under the type's own name.
    if (section.contains("provider") || rc.type == QLatin1String("b2")) {
        const QString provider = textOr(section, "provider");
        // The tables are searched by the stored provider, so the configuration's "AWS" becomes
        // "aws" first; other spellings are looked up unchanged.
        if (rc.type == QLatin1String("b2"))
            rc.provider = QStringLiteral("b2");
        else if (provider == QLatin1String("AWS"))
            rc.provider = QStringLiteral("aws");
        else
            rc.provider = provider;
        const ProviderEntry* entry = findProvider(s3Providers(), rc.provider);
        consoleLine(QStringLiteral("S3 ") + (entry ? entry->toString() : QStringLiteral("null")));
        rc.icon = entry ? entry->icon : QString();
    } else if (section.contains("vendor")) {
        rc.vendor = textOr(section, "vendor");
        const ProviderEntry* entry = findProvider(webdavProviders(), rc.vendor);
        rc.icon = entry ? entry->icon : QString();
    } else {
        // With neither provider nor vendor to tell variants apart, the type itself is the lookup
        // key.
        const ProviderEntry* entry = findProvider(cloudProviders(), rc.type);
        rc.icon = entry ? entry->icon : QString();
    }
    return rc;
}

} // namespace

RemoteListResult KestruneCore::parseRemoteDump(const QString& dump) {
    QList<RemoteConfig> remotes;
    try {
        const QByteArray utf8 = dump.toUtf8();
        const Json doc = json_read::parse(utf8.constData(), utf8.constData() + utf8.size());
        if (!doc.is_object())
            throw TypeError("the configuration dump is not a JSON object");
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!it.value().is_object())
                throw TypeError("the configuration of remote \"" + it.key() +
                                "\" is not an object");
        }
        for (auto it = doc.begin(); it != doc.end(); ++it)
            remotes << remoteFromSection(json_read::toQString(it.key()), it.value());
    } catch (const std::exception& e) {
        return RemoteListResult::failure(QStringLiteral("Could not read the remote list: ") +
                                         QString::fromUtf8(e.what()));
    }
    return RemoteListResult::success(std::move(remotes));
}

// Empty means that the text does not point to this problem, and callers then go on to their
// general error text. Either phrase alone is enough for a match.
QString KestruneCore::encryptedConfigProblem(const QString& standardError) {
    // rclone is told never to ask (RCLONE_ASK_PASSWORD=false), so an
    // encrypted configuration without its password ends with this.
    if (!standardError.contains(QStringLiteral("unable to decrypt configuration")) &&
        !standardError.contains(QStringLiteral("RCLONE_CONFIG_PASS")))
        return {};
    return QStringLiteral(
        "Your rclone configuration is encrypted with a password, and Kestrune cannot ask for it "
        "on a terminal. Quit Kestrune and start it again with the environment variable "
        "RCLONE_CONFIG_PASS set to that password, or RCLONE_PASSWORD_COMMAND set to a command "
        "that prints it (for example one that reads it from your keychain). Until then no "
        "remotes are shown.");
}

void KestruneCore::listRemotes(QObject* context,
                               std::function<void(const RemoteListResult&)> done) {
    consoleLine(QStringLiteral("执行的命令是 config dump"));
    const QStringList args{QStringLiteral("config"), QStringLiteral("dump")};
    // rclone's packages allocate about 10 MB as they start, and Go's
    // collector runs four times over it before the list is printed: a
    // fifth of the time the user waits for the list. The dump is small and
    // the process gone at once, so its heap may grow further between runs.
    const EnvAdditions collectLess{{QStringLiteral("GOGC"), QStringLiteral("400")}};
    runToCompletion(ToolCommand(rclonePath, args, collectLess).withTimeLimit(kAnswerLimitMs),
                    context, [done, args](const ProcessResult& r) {
                        if (!r.started()) {
                            done(RemoteListResult::failure(r.startError));
                            return;
                        }
                        if (r.timedOut) {
                            done(RemoteListResult::failure(
                                hungText(rclonePath, args, kAnswerLimitMs)));
                            return;
                        }
                        if (const QString encrypted = encryptedConfigProblem(r.stderrText);
                            r.exitCode != 0 && !encrypted.isEmpty()) {
                            consoleLine(encrypted);
                            done(RemoteListResult::failure(encrypted));
                            return;
                        }
                        const RemoteListResult result = parseRemoteDump(r.stdoutText);
                        if (!result && !r.stderrText.trimmed().isEmpty()) {
                            done(RemoteListResult::failure(result.error() + QStringLiteral("\n") +
                                                           r.stderrText.trimmed()));
                            return;
                        }
                        done(result);
                    });
}

// Reduces rclone's log to the lines worth showing a user. failureText takes this function as its
// reader of standard error.
QString KestruneCore::rcloneErrorText(const QString& standardError) {
    // "2026/12/15 09:43:52 ERROR : ..." -> "ERROR : ..."
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(\.\d+)? )"));
    QStringList kept;
    for (QString line : standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Trimming comes first because the stamp is matched only at the start of the line, and the
        // level tests below need the stamp gone: "2026/12/15 09:43:52 NOTICE: x" becomes "NOTICE:
        // x" and is dropped.
        line = line.trimmed().remove(stamp);
        if (line.isEmpty() || line.startsWith(QLatin1String("NOTICE:")) ||
            line.startsWith(QLatin1String("INFO")) || line.startsWith(QLatin1String("DEBUG")))
            continue;
        // cobra follows a usage error with the whole usage text.
        if (line.startsWith(QLatin1String("Usage:")))
            break;
        kept << line;
    }
    // If filtering removed everything, the unfiltered text is returned, stamps included, so that a
    // failure with only notices still has something to show.
    return kept.isEmpty() ? standardError.trimmed() : kept.join(QLatin1Char('\n'));
}

// Spells out the equivalent `config create` command; addRemote uses it with masked set, for the
// log alone. Masking touches parameter values only: name, type and provider appear as they are.
QStringList KestruneCore::addRemoteArguments(const QString& name, const QString& type,
                                             const RemoteParams& parameters,
                                             const std::optional<QString>& provider, bool masked) {
    QStringList args{QStringLiteral("config"), QStringLiteral("create"), name, type};
    // Tests for presence, not for content: a provider that is set but empty still adds both words.
    if (provider)
        args << QStringLiteral("provider") << *provider;
    for (const auto& [key, value] : parameters) {
        // With masked set, a "pass" parameter comes out as "pass=" followed by kMask, while its
        // key stays readable.
        const bool secret = masked && secretKeys().contains(key);
        args << key + QLatin1Char('=') + (secret ? QString::fromLatin1(kMask) : value);
    }
    return args;
}

// Builds the JSON body for config/create, with the real values. It must not be logged;
// addRemoteArguments provides the masked form for that.
Json KestruneCore::createRemoteRequest(const QString& name, const QString& type,
                                       const RemoteParams& parameters,
                                       const std::optional<QString>& provider) {
    // Made an object from the start, so that a remote without parameters sends {} rather than
    // null.
    Json values = Json::object();
    // Set before the loop, so a parameter that is itself called "provider" would replace this
    // value.
    if (provider)
        values["provider"] = provider->toStdString();
    for (const auto& [key, value] : parameters)
        values[key.toStdString()] = value.toStdString();
    // No "opt": rclone takes the defaults and guesses obscured passwords
    // exactly as `config create` does; the forms hand over passwords already
    // obscured, which always read as obscured.
    return Json{{"name", name.toStdString()},
                {"type", type.toStdString()},
                {"parameters", std::move(values)}};
}

void KestruneCore::addRemote(const QString& name, const QString& type,
                             const RemoteParams& parameters, const std::optional<QString>& provider,
                             QObject* context, std::function<void(const Result<void>&)> done) {
    // The parameters go in the body of a remote-control call, not on the
    // command line of `config create`: every local user can read a command
    // line, and rclone's obscuring can be undone.
    KsLogger::instance().logInfo(
        QStringLiteral("执行的命令:  ") +
        addRemoteArguments(name, type, parameters, provider, true).join(QLatin1Char(' ')));
    rcloneRc(QStringLiteral("config/create"), createRemoteRequest(name, type, parameters, provider),
             context, [done](const RcReply& reply) {
                 QString error = reply.error();
                 // A question left open (rclone could not take a default)
                 // or an error of the configuration steps.
                 if (reply) {
                     const Json& body = reply.value();
                     error = textOr(body, "Error");
                     if (error.isEmpty() && body.contains("Option") && !body["Option"].is_null())
                         error = QStringLiteral("rclone needs more answers to set up this remote.");
                 }
                 consoleLine(error.isEmpty()
                                 ? QStringLiteral("config/create done")
                                 : QString(error).replace(QLatin1Char('\n'), QLatin1Char(' ')));
                 if (done)
                     done(error.isEmpty() ? Result<void>::success() : Result<void>::failure(error));
             });
}

// Starts a sign-in and returns while it is still going on; progress arrives through the three
// callbacks, each of which may be empty. The returned pointer goes null when the run is over.
QPointer<ToolRun> KestruneCore::addOAuthRemote(const QString& name, const QString& type,
                                               std::function<void()> onOutput,
                                               std::function<void(const QString&)> onErrorPiece,
                                               std::function<void(const ProcessResult&)> onEnded) {
    // Only the name and type stand on the command line here, so no secret is exposed by running
    // `config create` directly.
    const QStringList args{QStringLiteral("config"), QStringLiteral("create"), name, type};
    KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));
    // A sign-in still waiting from an earlier dialog would hold the port
    // rclone's authorisation server listens on.
    stopHttpService();
    ToolHandlers handlers;
    // Each piece of standard output means the authorisation has gone on; the
    // piece itself may hold the new token, so it is never printed.
    handlers.output = [onOutput](const QString&) {
        if (onOutput)
            onOutput();
    };
    handlers.error = [onErrorPiece](const QString& piece) {
        consoleLine(QStringLiteral("错误: ") + piece);
        if (onErrorPiece)
            onErrorPiece(piece);
    };
    // A run that could not start delivers no error pieces, so its reason is printed here.
    handlers.ended = [onEnded](const ProcessResult& r) {
        if (!r.started())
            consoleLine(QStringLiteral("错误: ") + r.startError);
        if (onEnded)
            onEnded(r);
    };
    // The null context ties the run to no object: it outlives the dialog that began it until it
    // ends or stopHttpService is called. Callbacks must therefore guard whatever they capture
    // themselves.
    oauthProcess = ToolRun::start({rclonePath, args}, nullptr, std::move(handlers));
    return oauthProcess;
}

QString KestruneCore::signInLink(const QString& standardErrorPiece) {
    // "... please go to the following link: http://127.0.0.1:53682/auth?state=..."
    static const QRegularExpression link(QStringLiteral(
        R"(https?://(?:127\.0\.0\.1|localhost)(?::\d+)?/auth\?state=[A-Za-z0-9_\-]+)"));
    const QRegularExpressionMatch m = link.match(standardErrorPiece);
    return m.hasMatch() ? m.captured(0) : QString();
}

// Does nothing when no sign-in is running. It only asks the tool to stop and returns without
// waiting; the run's ended handler still follows once the child has exited.
void KestruneCore::stopHttpService() {
    if (oauthProcess)
        oauthProcess->terminate();
}

void KestruneCore::removeRemote(const QString& name, QObject* context,
                                std::function<void(const Result<void>&)> done) {
    const QStringList args{QStringLiteral("config"), QStringLiteral("delete"), name};
    KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));
    runToCompletion(rclonePath, args, context, [done](const ProcessResult& r) {
        consoleLine(QStringLiteral("执行完毕"));
        // rclone's words decide: an exit code without them is no failure.
        if (done)
            done(Result<void>::fromError(
                r.started() ? (r.exitCode == 0 ? QString() : r.stderrText.trimmed())
                            : r.startError));
    });
}

void KestruneCore::obscure(const QString& password, QObject* context,
                           std::function<void(const Result<QString>&)> done) {
    // The password goes in on standard input: on the command line any local
    // user could read it from the process list.
    runToCompletion(
        rclonePath, {QStringLiteral("obscure"), QStringLiteral("-")}, context,
        [done](const ProcessResult& r) {
            if (!r.started()) {
                consoleLine(QStringLiteral("result err  is ") + r.startError);
                done(Result<QString>::failure(r.startError));
                return;
            }
            consoleLine(QStringLiteral("result err  is ") + r.stderrText);
            // As for removeRemote: an exit code without rclone's words is no failure.
            const QString said = r.exitCode == 0 ? QString() : r.stderrText.trimmed();
            done(said.isEmpty() ? Result<QString>::success(r.stdoutText)
                                : Result<QString>::failure(said));
        },
        {}, password.toUtf8() + '\n');
}

void KestruneCore::obscurePass(const QString& password, QObject* context,
                               std::function<void(const Result<QString>&)> done) {
    // Every password is obscured here, whatever its length. config create
    // guesses whether a value is already obscured, and that guess takes some
    // clear passwords (22 characters of letters, digits, "-" and "_") for
    // obscured ones and stores them as typed: such a remote can never log in.
    // A value we obscured always reads as obscured, so rclone keeps it.
    if (password.isEmpty()) {
        later(context, [done] { done(Result<QString>::success(QString())); });
        return;
    }
    // rclone reads one line from standard input: the rest would be dropped
    // without a word, and the remote would hold less than was typed.
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r'))) {
        later(context, [done] {
            done(
                Result<QString>::failure(QStringLiteral("The password has a line break in it; "
                                                        "rclone would keep only its first line.")));
        });
        return;
    }
    obscure(password, context, [done](const Result<QString>& obscured) {
        if (!obscured) {
            done(obscured);
            return;
        }
        QString prepared = obscured.value();
        prepared.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        done(Result<QString>::success(prepared));
    });
}
