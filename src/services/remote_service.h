#pragma once

#include "core/kestrune_core.h"
#include "model/cloud_repository.h"
#include "model/fs_entity.h"
#include "model/remote_config.h"
#include "state/global_state.h"
#include "statekit/observable.h"
#include "statekit/result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What a form sends to rclone: config create <name> <type> [provider <p>]
// <key=value>... The value under passwordKey (if any) is the clear password,
// obscured just before the command runs.
struct RemoteRequest {
    QString name;
    QString type;
    std::optional<QString> provider;
    RemoteParams parameters;
    QString passwordKey;
};

// The pages' one way to rclone's remotes and their folders: the list, every
// way of adding a remote (forms and the browser sign-in), removal, and
// listing or making folders. Virtual so that a page test can put a stand-in
// in its place where the page's own logic is what it checks.
class RemoteService {
public:
    template <typename T> using Done = std::function<void(const Result<T>&)>;
    using SignIn = GlobalStateController::SignIn;

    explicit RemoteService(std::shared_ptr<GlobalStateController> controller);
    virtual ~RemoteService();
    RemoteService(const RemoteService&) = delete;
    RemoteService& operator=(const RemoteService&) = delete;

    // The remotes as rclone listed them last.
    const ObservableList<RemoteConfig>& remotes() const;
    // True until rclone's answer to the latest reload has come: the list
    // may be empty only because it has not been read yet.
    const Observable<bool>& loading() const;
    // Why the list could not be read at the last reload, "" when it could.
    const Observable<QString>& listError() const;
    // Asks rclone for the list again (Retry).
    virtual void reload();
    // Why a new remote cannot take name from the list as last read, or "".
    // create() and signIn() check again against rclone's own list.
    virtual QString nameTaken(const QString& name) const;

    // Creates a remote and reloads the list; the password (if any) is
    // obscured first. done runs only while context lives.
    virtual void create(const RemoteRequest& request, QObject* context, Done<void> done);
    // Adds a remote through the browser sign-in (see
    // GlobalStateController::createSignInRemote).
    virtual void signIn(const QString& name, const QString& type, QObject* context,
                        SignIn handlers);
    // Ends a sign-in still waiting in the browser, whichever form started it.
    virtual void stopSignIn();
    // Removes the remote and forgets the repositories kept on it.
    virtual void remove(const QString& name, Done<void> done);
    // The repositories remove() forgets with the remote.
    QList<Repository> repositoriesOn(const QString& name) const;

    // One level of the folder at location ("remote:path"), folders first.
    virtual void listFolder(const QString& location, QObject* context, Done<QList<FsEntity>> done);
    // Makes the folder at location; a failure says rclone's own reason.
    virtual void makeFolder(const QString& location, QObject* context, Done<void> done);

protected:
    std::shared_ptr<GlobalStateController> m_controller;
};
