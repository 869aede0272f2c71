#include "keychain/credential_store.h"

#include "statekit/guard.h"

#include <qt6keychain/keychain.h>

#include <QTimer>

#include <memory>

namespace {

int g_timeoutMs = 15000;

CredentialStore::Answer answerOf(const QKeychain::Job& job) {
    CredentialStore::Answer r;
    const QString detail = job.errorString();
    switch (job.error()) {
    case QKeychain::NoError:
        r.status = CredentialStore::Status::Ok;
        break;
    case QKeychain::EntryNotFound:
        r.status = CredentialStore::Status::NotFound;
        r.error = QStringLiteral("No password is stored for this repository");
        break;
    // A missing or unreachable Secret Service shows up as OtherError or
    // AccessDenied, not only as NoBackendAvailable.
    case QKeychain::AccessDenied:
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        r.status = CredentialStore::Status::Unavailable;
        r.error = QStringLiteral("Keychain unavailable: ") + detail;
        break;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry:
    default:
        r.status = CredentialStore::Status::Failed;
        r.error = QStringLiteral("Keychain error: ") + detail;
        break;
    }
    return r;
}

// Starts job and reports its end, or its silence after the timeout, once.
void run(QKeychain::Job* job, const QString& uid, QObject* context,
         std::function<void(const CredentialStore::Answer&)> done,
         std::function<void(const QKeychain::Job&, CredentialStore::Answer&)> onSuccess = {}) {
    auto answered = std::make_shared<bool>(false);
    auto toCaller = whileAlive(context, std::move(done));
    auto deliver = [toCaller, answered](const CredentialStore::Answer& r) {
        if (*answered)
            return;
        *answered = true;
        toCaller(r);
    };

    // Never the plaintext file QtKeychain can fall back to.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(uid);
    QObject::connect(job, &QKeychain::Job::finished, job, [deliver, onSuccess](QKeychain::Job* j) {
        CredentialStore::Answer r = answerOf(*j);
        if (r.ok() && onSuccess)
            onSuccess(*j, r);
        deliver(r);
    });
    // The timer lives with the job: once the job has answered and deleted
    // itself, the timer goes with it. A job that never answers stays behind;
    // deleting it under a pending D-Bus call is not safe.
    const int timeout = g_timeoutMs;
    QTimer::singleShot(timeout, job, [deliver, timeout] {
        CredentialStore::Answer r;
        r.status = CredentialStore::Status::Unavailable;
        r.error = QStringLiteral("Keychain unavailable: no answer within %1 s")
                      .arg(QString::number(timeout / 1000.0));
        deliver(r);
    });
    job->start();
}

} // namespace

QString CredentialStore::unreadPasswordText(const QString& repositoryName, const Answer& r) {
    // A locked Secret Service answers a read as if there were no such item:
    // the password is stored with the repository, so "not found" is the
    // lock, and is said so.
    if (r.status == Status::Failed)
        return QStringLiteral("The password of \u201C%1\u201D could not be read from the "
                              "keychain: %2")
            .arg(repositoryName, r.error);
    return unreadPasswordText(repositoryName);
}

QString CredentialStore::unreadPasswordText(const QString& repositoryName) {
    return QStringLiteral("The password of \u201C%1\u201D could not be read from the keychain: "
                          "it is locked or not answering.")
        .arg(repositoryName);
}

int CredentialStore::timeoutMs() {
    return g_timeoutMs;
}
void CredentialStore::setTimeoutMs(int ms) {
    g_timeoutMs = ms;
}

void CredentialStore::store(const QString& uid, const QString& password, QObject* context,
                            Done done) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
    job->setTextData(password);
    run(job, uid, context, std::move(done));
}

void CredentialStore::read(const QString& uid, QObject* context, Done done) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
    run(job, uid, context, std::move(done), [](const QKeychain::Job& j, Answer& r) {
        r.password = static_cast<const QKeychain::ReadPasswordJob&>(j).textData();
    });
}

void CredentialStore::remove(const QString& uid, QObject* context, Done done) {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
    run(job, uid, context, std::move(done));
}
