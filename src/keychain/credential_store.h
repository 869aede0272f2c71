#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Repository passwords in the system's credential store (the user's keychain
// on macOS, the Secret Service on Linux): one item per repository, found by
// the repository's uid. Every job answers exactly once, on the event loop;
// a keychain that does not answer in time counts as unavailable, because a
// Secret Service waiting on an unlock prompt that nobody sees never answers.
class CredentialStore {
public:
    enum class Status {
        Ok,
        NotFound,    // no item for this uid
        Unavailable, // no keychain to talk to, or it did not answer in time
        Failed,      // the keychain answered with another error
    };

    // A typed outcome rather than a Result<QString>: callers tell a missing
    // item (a repository removed already, a locked Secret Service) from a
    // keychain that could not be asked.
    struct Answer {
        Status status = Status::Ok;
        QString password; // only for a successful read
        QString error;    // why it failed; never holds the password

        bool ok() const { return status == Status::Ok; }
    };

    using Done = std::function<void(const Answer&)>;

    // done is dropped when context is destroyed before the answer arrives
    // (a null context always gets it).
    static void store(const QString& uid, const QString& password, QObject* context, Done done);
    static void read(const QString& uid, QObject* context, Done done);
    static void remove(const QString& uid, QObject* context, Done done);

    // Why a repository's password is not there to use, in words, after a
    // read that answered r (or, with no read to tell, as if it was not answered).
    static QString unreadPasswordText(const QString& repositoryName, const Answer& r);
    static QString unreadPasswordText(const QString& repositoryName);

    // How long a job may take before it is reported as unavailable.
    static int timeoutMs();
    static void setTimeoutMs(int ms);

    static constexpr const char* kService = "Kestrune";
};
