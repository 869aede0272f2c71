/*
 * Checks that of several requests made through one LatestRequest only the newest is heard. next()
 * gives a ticket tied to an owner, and the ticket wraps the callbacks for progress and for the
 * answer; a wrapped callback may be called late, twice, after a cancel or after the owner's end,
 * and then does nothing. Progress leaves a request pending, while its answer, a cancel or the
 * owner's end settles it. Each ticket also has a context object whose life ends with the request,
 * which is the sign for work started with it to stop.
 */
#include "statekit/guard.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

// A page's requests and their answers, in the order a test plays them.
TEST(LatestRequest, OnlyTheLastRequestIsAnswered) {
    // Playing an Ask does not read its number: the callbacks are stored in the order asked and
    // looked up at request - 1. The nth Ask of a case is therefore request n, whatever it says.
    struct Step {
        enum Kind { Ask, Answer, Progress, Cancel, OwnerGone } kind;
        int request = 0; // the request (1, 2, …) an answer or progress belongs to
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList heard;
        bool pendingAfter;
    };
    using S = Step;
    const Case cases[] = {
        {"one request, one answer", {{S::Ask, 1}, {S::Answer, 1}}, {"answer 1"}, false},
        {"answers in order",
         {{S::Ask, 1}, {S::Answer, 1}, {S::Ask, 2}, {S::Answer, 2}},
         {"answer 1", "answer 2"},
         false},
        {"the older answer comes last",
         {{S::Ask, 1}, {S::Ask, 2}, {S::Answer, 2}, {S::Answer, 1}},
         {"answer 2"},
         false},
        {"the older answer comes first",
         {{S::Ask, 1}, {S::Ask, 2}, {S::Answer, 1}, {S::Answer, 2}},
         {"answer 2"},
         false},
        {"still waiting for the latest", {{S::Ask, 1}, {S::Ask, 2}, {S::Answer, 1}}, {}, true},
        {"an answer comes once",
         {{S::Ask, 1}, {S::Answer, 1}, {S::Answer, 1}},
         {"answer 1"},
         false},
        {"progress, then the answer",
         {{S::Ask, 1}, {S::Progress, 1}, {S::Progress, 1}, {S::Answer, 1}, {S::Progress, 1}},
         {"progress 1", "progress 1", "answer 1"},
         false},
        {"the older request's progress is not heard",
         {{S::Ask, 1}, {S::Ask, 2}, {S::Progress, 1}, {S::Progress, 2}},
         {"progress 2"},
         true},
        {"after cancel", {{S::Ask, 1}, {S::Cancel}, {S::Progress, 1}, {S::Answer, 1}}, {}, false},
        {"a request after a cancel",
         {{S::Ask, 1}, {S::Cancel}, {S::Ask, 2}, {S::Answer, 1}, {S::Answer, 2}},
         {"answer 2"},
         false},
        {"the owner is gone",
         {{S::Ask, 1}, {S::OwnerGone}, {S::Progress, 1}, {S::Answer, 1}},
         {},
         false},
    };
    for (const Case& c : cases) {
        auto owner = std::make_unique<QObject>();
        auto latest = std::make_unique<LatestRequest>();
        QStringList heard;
        // Kept beyond the life of the tickets, as running work would hold them, so a step can call
        // one late, twice or after a cancel.
        std::vector<std::function<void(int)>> answers, progress;
        // A QPointer turns null when its object is destroyed, so the end of a context can be seen
        // without owning it.
        std::vector<QPointer<QObject>> contexts;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case S::Ask: {
                const LatestRequest::Ticket ticket = latest->next(owner.get());
                contexts.push_back(ticket.context());
                answers.push_back(
                    ticket.answer([&](int n) { heard << QStringLiteral("answer %1").arg(n); }));
                progress.push_back(
                    ticket.progress([&](int n) { heard << QStringLiteral("progress %1").arg(n); }));
                break;
            }
            case S::Answer:
                answers.at(step.request - 1)(step.request);
                break;
            case S::Progress:
                progress.at(step.request - 1)(step.request);
                break;
            case S::Cancel:
                latest->cancel();
                break;
            case S::OwnerGone:
                owner.reset();
                break;
            }
        }
        EXPECT_EQ(heard.join(", ").toStdString(), c.heard.join(", ").toStdString()) << c.name;
        EXPECT_EQ(latest->pending(), c.pendingAfter) << c.name;
        // Every request has let its context go, the answered ones from the event
        // loop, the pending one with its LatestRequest: the tools started with
        // them stop.
        latest.reset();
        // No event loop runs here, so contexts waiting for a deferred delete would still be alive;
        // this delivers those deletions by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (size_t i = 0; i < contexts.size(); ++i)
            EXPECT_TRUE(contexts[i].isNull()) << c.name << ": request " << i + 1;
    }
}

// A page that closes with a request still out drops it: its context goes with
// the page's LatestRequest, and the answer that comes later finds no one.
TEST(LatestRequest, AnswersAfterTheRequestsOwnerEndedAreDropped) {
    auto owner = std::make_unique<QObject>();
    auto latest = std::make_unique<LatestRequest>();
    int heard = 0;
    const LatestRequest::Ticket ticket = latest->next(owner.get());
    QPointer<QObject> context = ticket.context();
    const std::function<void()> answer = ticket.answer([&] { ++heard; });
    latest.reset();
    // No events are delivered in between: the context of a pending request goes with the
    // LatestRequest at once.
    EXPECT_TRUE(context.isNull());
    // The wrapper outlives its LatestRequest and may still be called.
    answer();
    EXPECT_EQ(heard, 0);
}
