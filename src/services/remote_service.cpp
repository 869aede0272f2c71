/*
 * Gives the pages access to rclone's remotes by forwarding to the controller, which holds the
 * list, and to KestruneCore, which handles folders and stops a sign-in. Only create() has logic of
 * its own: it may have to obscure a password before the controller gets the request, which makes
 * it a chain of two asynchronous steps. Results come back through the callbacks the caller passes
 * in.
 */
#include "services/remote_service.h"

#include "statekit/guard.h"

#include <algorithm>

RemoteService::RemoteService(std::shared_ptr<GlobalStateController> controller)
    : m_controller(std::move(controller)) {}

RemoteService::~RemoteService() = default;

const ObservableList<RemoteConfig>& RemoteService::remotes() const {
    return m_controller->remotes;
}

const Observable<bool>& RemoteService::loading() const {
    return m_controller->remotesLoading;
}

const Observable<QString>& RemoteService::listError() const {
    return m_controller->remoteError;
}

void RemoteService::reload() {
    m_controller->reloadRemotes();
}

QString RemoteService::nameTaken(const QString& name) const {
    return m_controller->remoteNameTaken(name);
}

void RemoteService::create(const RemoteRequest& request, QObject* context, Done<void> done) {
    // The same guarded callback serves both steps, so a failure to obscure and the result of the
    // creation reach the caller under the same condition.
    auto answer = whileAlive(context, std::move(done));
    // Captures the controller's shared pointer rather than this, so the second step does not
    // depend on the service still existing when the obscured password arrives.
    auto run = [controller = m_controller, answer](const RemoteRequest& r) {
        controller->createRemote(r.name, r.type, r.parameters, r.provider, answer);
    };
    const auto password =
        std::find_if(request.parameters.begin(), request.parameters.end(),
                     [&](const auto& p) { return p.first == request.passwordKey; });
    // The end() test must come before password->second is read. With no key, no matching parameter
    // or an empty value there is nothing to obscure, and the request goes out unchanged.
    if (request.passwordKey.isEmpty() || password == request.parameters.end() ||
        password->second.isEmpty()) {
        run(request);
        return;
    }
    // An index, because the iterator points into the caller's request, which may be gone when the
    // callback runs; the index fits the captured copy as well. For the keys host, user, pass and
    // the passwordKey "pass" it is 2.
    const qsizetype index = password - request.parameters.begin();
    KestruneCore::obscurePass(
        password->second, context, [request, index, run, answer](const Result<QString>& prepared) {
            // Stops here on failure, so no remote is created with the clear password.
            if (!prepared) {
                answer(Result<void>::failure(QStringLiteral("rclone could not obscure the password: ") +
                                             prepared.error()));
                return;
            }
            // The captured request is const inside this lambda, so a copy takes the new value.
            // Only the value is replaced; the key and the order of the parameters stay.
            RemoteRequest r = request;
            r.parameters[index].second = prepared.value();
            run(r);
        });
}

void RemoteService::signIn(const QString& name, const QString& type, QObject* context,
                           SignIn handlers) {
    m_controller->createSignInRemote(name, type, context, std::move(handlers));
}

void RemoteService::stopSignIn() {
    // Takes no remote name, so it cannot single out one form's sign-in.
    KestruneCore::stopHttpService();
}

void RemoteService::remove(const QString& name, Done<void> done) {
    m_controller->deleteRemote(name, std::move(done));
}

QList<Repository> RemoteService::repositoriesOn(const QString& name) const {
    return m_controller->repositoriesOn(name);
}

void RemoteService::listFolder(const QString& location, QObject* context,
                               Done<QList<FsEntity>> done) {
    KestruneCore::lsdPath(location, context, std::move(done));
}

void RemoteService::makeFolder(const QString& location, QObject* context, Done<void> done) {
    // The engine words the failure already (rclone's own words, else how it ended).
    KestruneCore::mkdir(location, context, std::move(done));
}
