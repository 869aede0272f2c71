#include "state/remote_list.h"

#include "core/kestrune_core.h"

void RemoteList::addRemotes(const QList<RemoteConfig>& list) {
    remotes.assign(list);
}

RemoteConfig RemoteList::getRemote(int index) const {
    return remotes.at(index);
}

void RemoteList::reloadRemotes(Done done) {
    remotesLoading.set(true);
    // Only the answer to the last reload is taken: one that comes after it
    // must not put an older list back. The tool runs with the controller as
    // its context rather than the request's, so that every caller hears
    // that its reload is over.
    auto take = m_reload.next(this).answer([this](const RemoteListResult& result) {
        addRemotes(result ? result.value() : QList<RemoteConfig>{});
        remoteError.set(result.error());
        remotesLoading.set(false);
    });
    KestruneCore::listRemotes(this, [take, done](const RemoteListResult& result) {
        take(result);
        if (done)
            done();
    });
}

namespace {

bool listsRemote(const QList<RemoteConfig>& list, const QString& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const RemoteConfig& rc) { return rc.remote == name; });
}

QString nameTakenText(const QString& name) {
    return QStringLiteral("A remote named \"%1\" already exists. Choose another name.").arg(name);
}

} // namespace

QString RemoteList::remoteNameTaken(const QString& name) const {
    return listsRemote(remotes.items(), name) ? nameTakenText(name) : QString();
}

void RemoteList::checkNameFree(const QString& name, Finished done) {
    KestruneCore::listRemotes(this, [name, done](const RemoteListResult& before) {
        if (!before)
            done(Result<void>::failure(before.error()));
        else if (listsRemote(before.value(), name))
            done(Result<void>::failure(nameTakenText(name)));
        else
            done(Result<void>::success());
    });
}

void RemoteList::removeLeftover(const QString& name, Done done) {
    KestruneCore::removeRemote(name, this,
                               [this, done](const Result<void>&) { reloadRemotes(done); });
}

void RemoteList::createRemote(const QString& name, const QString& type,
                              const RemoteParams& parameters,
                              const std::optional<QString>& provider, Finished done) {
    checkNameFree(name, [=, this](const Result<void>& free) {
        if (!free) {
            done(free);
            return;
        }
        KestruneCore::addRemote(
            name, type, parameters, provider, this, [=, this](const Result<void>& added) {
                if (added) {
                    reloadRemotes([=, this] {
                        done(listsRemote(remotes.items(), name)
                                 ? Result<void>::success()
                                 : Result<void>::failure(
                                       QStringLiteral("rclone did not create the remote.")));
                    });
                    return;
                }
                // rclone can fail half-way and leave a remote it could not
                // finish (a sign-in token it could not read); the name was
                // free before, so what is there now is that leftover.
                removeLeftover(name, [=] {
                    done(Result<void>::failure(KestruneCore::rcloneErrorText(added.error())));
                });
            });
    });
}

void RemoteList::createSignInRemote(const QString& name, const QString& type, QObject* context,
                                    SignIn handlers) {
    QPointer<QObject> receiver(context);
    const bool hasReceiver = context != nullptr;
    auto alive = [receiver, hasReceiver] { return !hasReceiver || receiver; };
    auto finished = [alive, handlers](const Result<void>& result) {
        if (alive() && handlers.finished)
            handlers.finished(result);
    };
    // config create would silently replace a remote of this name, and a
    // sign-in that then fails would delete it.
    checkNameFree(name, [=, this](const Result<void>& free) {
        if (!free) {
            finished(free);
            return;
        }
        if (!alive() || (handlers.wanted && !handlers.wanted()))
            return;
        // One of two ends is taken, whichever comes first: rclone's answer
        // (the sign-in completed) or the end of its run. Neither comes once
        // the controller is gone.
        auto ends = std::make_shared<LatestRequest>();
        const LatestRequest::Ticket end = ends->next(this);
        auto onOutput = end.answer([=, this] {
            reloadRemotes();
            if (alive() && handlers.completed)
                handlers.completed();
        });
        // What rclone said, for the reason of a sign-in that failed.
        auto said = std::make_shared<QString>();
        auto onErrorPiece = [=](const QString& piece) {
            if (said->size() < 64 * 1024)
                *said += piece;
            const QString link = KestruneCore::signInLink(piece);
            if (!link.isEmpty() && alive() && handlers.link)
                handlers.link(link);
        };
        auto onEnded = end.answer([=, this, keep = ends](const ProcessResult& run) {
            if (run.ok()) {
                reloadRemotes([=, this] {
                    finished(listsRemote(remotes.items(), name)
                             ? Result<void>::success()
                             : Result<void>::failure(
                                   QStringLiteral("The sign-in ended before it was completed.")));
                });
                return;
            }
            // Stopped by a signal (a Cancel, a later sign-in): nothing of
            // rclone's to tell.
            const QString error = !run.started()     ? run.startError
                                  : run.exitCode < 0 ? QString()
                                                     : KestruneCore::rcloneErrorText(*said);
            removeLeftover(name, [=] {
                finished(Result<void>::failure(
                    error.isEmpty() ? QStringLiteral("The sign-in ended before it was completed.")
                                    : error));
            });
        });
        KestruneCore::addOAuthRemote(name, type, onOutput, onErrorPiece, onEnded);
    });
}
