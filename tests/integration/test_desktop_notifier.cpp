#include "await.h"
#include "components/desktop_notifier.h"
#include "notification_sink.h"
#include "test_env.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    QString title;
    QString body;
    bool urgent;
    QString sentBody; // what a markup-reading server must receive
    int urgency;
};

TEST(DesktopNotifier, ReachesTheServerWithSummaryBodyAndUrgency) {
    NotificationSink sink;
    ASSERT_TRUE(sink.registered());

    const QList<Case> cases = {
        {"a failure is urgent", QStringLiteral("Transfer failed"),
         QStringLiteral("photos → backup: exit code 1"), true,
         QStringLiteral("photos → backup: exit code 1"), 2},
        {"a success is normal", QStringLiteral("Backup finished"),
         QStringLiteral("12 files, 3.4 MiB"), false, QStringLiteral("12 files, 3.4 MiB"), 1},
        {"markup stays literal", QStringLiteral("Restore finished"),
         QStringLiteral("<b>x</b> & <i>y"), false,
         QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &lt;i&gt;y"), 1},
        {"an entity is not taken for one", QStringLiteral("Transfer failed"),
         QStringLiteral("R&amp;D"), true, QStringLiteral("R&amp;amp;D"), 2},
    };
    // The calls go out without waiting. The server answers on this thread, so
    // a call that waited for its answer could only end by the bus's time
    // limit (25 s), and the server would have seen nothing yet.
    for (const Case& c : cases) {
        QElapsedTimer clock;
        clock.start();
        desktopNotifier()->notify(c.title, c.body, c.urgent);
        ASSERT_LT(clock.elapsed(), 5000) << "notify() waited for the server";
    }
    EXPECT_TRUE(sink.received().isEmpty()) << "notify() waited for the server";

    ASSERT_TRUE(sink.waitFor(int(cases.size()), 10000))
        << "received " << sink.received().size() << " of " << cases.size();
    ASSERT_EQ(sink.received().size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const NotificationSink::Received& got = sink.received()[i];
        EXPECT_EQ(got.appName.toStdString(), "Kestrune");
        EXPECT_EQ(got.summary.toStdString(), cases[i].title.toStdString());
        EXPECT_EQ(got.body.toStdString(), cases[i].sentBody.toStdString());
        EXPECT_STREQ(got.urgency.metaType().name(), QMetaType::fromType<uchar>().name());
        EXPECT_EQ(got.urgency.toInt(), cases[i].urgency);
        EXPECT_EQ(got.desktopEntry.toStdString(), "org.kestrune.Kestrune");
    }
}

TEST(DesktopNotifier, WithoutAServerNothingHangsAndALaterServerIsReached) {
    FreedesktopNotifier notifier;
    notifier.notify(QStringLiteral("Transfer failed"), QStringLiteral("nobody listens"), true);

    // The bus answers "no such service" in its own time, and the answer is
    // dropped quietly.
    spinUntil([] { return false; }, 200);

    // Nothing is cached from the failed call: a server that starts later gets
    // the next notification, and only that one.
    NotificationSink sink;
    ASSERT_TRUE(sink.registered());
    notifier.notify(QStringLiteral("Backup finished"), QStringLiteral("now someone does"), false);
    ASSERT_TRUE(sink.waitFor(1, 10000));
    spinUntil([] { return false; }, 100); // room for the first call, were it still on its way
    ASSERT_EQ(sink.received().size(), 1);
    EXPECT_EQ(sink.received()[0].body.toStdString(), "now someone does");
}

class RecordingNotifier final : public DesktopNotifier {
public:
    void notify(const QString& title, const QString&, bool) override { titles << title; }
    QStringList titles;
};

TEST(DesktopNotifier, TheRegisteredNotifierStandsInForThePlatformsOwn) {
    const std::shared_ptr<DesktopNotifier> own = desktopNotifier();
    EXPECT_NE(dynamic_cast<FreedesktopNotifier*>(own.get()), nullptr);
    EXPECT_EQ(desktopNotifier(), own) << "the platform's notifier is made once";

    auto recording = std::make_shared<RecordingNotifier>();
    {
        ScopedService<DesktopNotifier> registered(recording);
        EXPECT_EQ(desktopNotifier(), recording);
        desktopNotifier()->notify(QStringLiteral("Transfer failed"), {}, true);
    }
    EXPECT_EQ(recording->titles.join(QLatin1Char('|')).toStdString(), "Transfer failed");
    EXPECT_EQ(desktopNotifier(), own);
}

} // namespace
