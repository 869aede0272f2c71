#pragma once

#include "services/remote_service.h"
#include "statekit/guard.h"

#include <QList>
#include <QPointer>
#include <QStringList>

// A remote service for page tests whose subject is the page's own handling
// of answers: it records what the page asks and answers only when the test
// says so. Tests of the real commands use the real service.
class FakeRemoteService : public RemoteService {
public:
    using RemoteService::RemoteService;

    struct SignInCall {
        QString name;
        QString type;
        SignIn handlers; // as the real service calls them: dropped once the context is gone
        SignIn given;    // as the page gave them, to reach the page's own guards
    };

    QStringList taken;               // names nameTaken() refuses
    QList<RemoteRequest> created;    // every create() asked for
    QList<Done<void>> createAnswers; // their answers, guarded by their context
    QList<SignInCall> signIns;       // every signIn() asked for
    int stops = 0;                   // stopSignIn() calls

    QString nameTaken(const QString& name) const override {
        return taken.contains(name) ? QStringLiteral("\"%1\" is taken.").arg(name) : QString();
    }
    void create(const RemoteRequest& request, QObject* context, Done<void> done) override {
        created << request;
        createAnswers << whileAlive(context, std::move(done));
    }
    void signIn(const QString& name, const QString& type, QObject* context,
                SignIn handlers) override {
        // The real service drops the answers of a context that is gone.
        const SignIn given = handlers;
        SignIn guarded;
        guarded.wanted = [context = QPointer<QObject>(context), w = handlers.wanted] {
            return context && (!w || w());
        };
        guarded.link = whileAlive(context, std::move(handlers.link));
        guarded.completed = whileAlive(context, std::move(handlers.completed));
        guarded.finished = whileAlive(context, std::move(handlers.finished));
        signIns << SignInCall{name, type, std::move(guarded), given};
    }
    void stopSignIn() override { ++stops; }
};
