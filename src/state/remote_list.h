#pragma once

#include "core/kestrune_core.h"
#include "model/remote_config.h"
#include "statekit/guard.h"
#include "statekit/observable.h"
#include "statekit/result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The remotes of rclone's configuration as last read, and their creation.
// Part of the GlobalStateController, which names its operations; the
// remotes are kept by rclone, so this room has no box.
class RemoteList : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Finished = std::function<void(const Result<void>& result)>;

    ObservableList<RemoteConfig> remotes;
    // Why the remote list could not be read at the last reload ("" when it could).
    Observable<QString> remoteError;
    // True while a reload has been asked for and its answer has not come:
    // the list may be stale or not read yet. Start-up sets it before the
    // window shows, since it asks rclone only once the first frame is out.
    Observable<bool> remotesLoading{false};

    void addRemotes(const QList<RemoteConfig>& list);
    RemoteConfig getRemote(int index) const;
    // Asks rclone for the list. Only the answer to the last reload is
    // taken; done runs for every reload once its answer is in.
    void reloadRemotes(Done done = {});
    // Creates a remote, then reloads the list. done gets success once the new
    // name is in rclone's list, else the reason in words (rclone's own where it
    // gave one). config create silently replaces a remote of the same name,
    // so a name rclone already lists is refused before anything is run.
    void createRemote(const QString& name, const QString& type, const RemoteParams& parameters,
                      const std::optional<QString>& provider, Finished done);
    // The refusal createRemote gives for a name already in the list as last
    // read, or "" when the list does not hold it.
    QString remoteNameTaken(const QString& name) const;

    // What a browser sign-in reports to the dialog that asked for it.
    struct SignIn {
        // Asked once the name is known to be free; false starts nothing
        // (the dialog was cancelled while the list was read).
        std::function<bool()> wanted;
        // The address rclone asks the user to open, if no browser opened.
        std::function<void(const QString& link)> link;
        // Once: rclone wrote its answer, the sign-in is done.
        std::function<void()> completed;
        // Once, when it did not complete that way: success when the remote
        // is there all the same, else why not (a name taken, a failed or
        // stopped sign-in).
        std::function<void(const Result<void>& result)> finished;
    };
    // Adds a remote through the browser sign-in, with the same fresh check
    // of the name as createRemote. rclone writes the remote's section before
    // the browser step; a sign-in that does not complete removes it again,
    // which is always this run's own since the name was free just before.
    // The handlers run only while context lives; the clean-up runs anyway.
    void createSignInRemote(const QString& name, const QString& type, QObject* context,
                            SignIn handlers);

private:
    // Reads rclone's list afresh; done gets success when name is free in it,
    // else why it cannot be used (taken, or the list could not be read).
    void checkNameFree(const QString& name, Finished done);
    // Removes what a failed creation left under name (it was free before),
    // then reloads the list.
    void removeLeftover(const QString& name, Done done);
    LatestRequest m_reload;
};
