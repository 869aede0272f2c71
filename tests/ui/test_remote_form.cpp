// The add dialog's handling of what the remote service answers, with a
// stand-in service: a browser sign-in cannot run here, and the moments
// between its steps (a Cancel while the name is checked) cannot be timed
// against the real rclone. The real commands are tested in test_add_cloud_page.

#include "a11y.h"
#include "app_world.h"
#include "fake_services.h"
#include "pages/add_cloud/add_cloud_page.h"
#include "pages/add_cloud/remote_form.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct FormWorld {
    AppWorld world;
    std::shared_ptr<FakeRemoteService> remotes =
        std::make_shared<FakeRemoteService>(world.controller);
    AddCloudPage page{remotes};

    FormWorld() {
        page.resize(900, 700);
        page.show();
    }
    // Opens the provider's dialog, types values into the fields so named and
    // presses Ok.
    RemoteForm* submit(const QString& key, const QList<std::pair<QString, QString>>& values) {
        QDialog* dialog = page.openProvider(key);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        for (const auto& [name, value] : values) {
            auto* field = a11y::findByName<QLineEdit>(dialog, name);
            EXPECT_TRUE(field) << name.toStdString();
            if (field)
                field->setText(value);
        }
        button(dialog, "Ok")->click();
        return page.openForm();
    }
    static QPushButton* button(QDialog* dialog, const QString& text) {
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
};

} // namespace

// A name the service calls taken is refused in the dialog; nothing is sent.
TEST(RemoteFormSeam, ANameTheServiceCallsTakenSendsNothing) {
    FormWorld w;
    w.remotes->taken << "nas";
    RemoteForm* form = w.submit("ftp", {{"Remote name", "nas"},
                                        {"Host", "ftp.example.com"},
                                        {"Username", "me"},
                                        {"Password", "pw"}});
    ASSERT_TRUE(form);
    EXPECT_EQ(form->message(), "\"nas\" is taken.");
    EXPECT_TRUE(w.remotes->created.isEmpty());
    EXPECT_TRUE(w.page.openDialog());
}

// How the sign-in ends decides the dialog: done (by rclone's answer, or by
// the remote being there all the same) closes it; a reason keeps it open and
// shows the reason, and the form stops waiting.
TEST(RemoteFormSeam, SignInOutcomesDecideTheDialog) {
    const struct {
        const char* name;
        std::function<void(const RemoteService::SignIn&)> answer;
        bool closes;
        QString says;
    } cases[] = {
        {"completed", [](const auto& h) { h.completed(); }, true, ""},
        {"there all the same", [](const auto& h) { h.finished(Result<void>::success()); }, true, ""},
        {"failed",
         [](const auto& h) {
             h.finished(Result<void>::failure("The sign-in ended before it was completed."));
         },
         false, "The sign-in ended before it was completed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormWorld w;
        QPointer<RemoteForm> form = w.submit("dropbox", {{"Name", "box"}});
        ASSERT_EQ(w.remotes->signIns.size(), 1);
        EXPECT_EQ(w.remotes->signIns[0].name, "box");
        EXPECT_EQ(w.remotes->signIns[0].type, "dropbox");
        const RemoteService::SignIn& handlers = w.remotes->signIns[0].handlers;
        ASSERT_TRUE(handlers.wanted());
        EXPECT_TRUE(form->isWaiting());

        handlers.link("http://127.0.0.1:53682/auth?state=x");
        auto* link = a11y::findByName<QLabel>(w.page.openDialog(), "Open this sign-in page");
        ASSERT_TRUE(link);
        EXPECT_TRUE(link->text().contains("http://127.0.0.1:53682/auth?state=x"));

        QPointer<QDialog> dialog = w.page.openDialog();
        c.answer(handlers);
        EXPECT_EQ(!dialog || !dialog->isVisible(), c.closes);
        if (!c.closes) {
            ASSERT_TRUE(form);
            EXPECT_FALSE(form->isWaiting());
            // What failed, in words, with the service's reason behind Details.
            EXPECT_TRUE(form->message().contains(c.says)) << form->message().toStdString();
            EXPECT_TRUE(form->message().contains("box")) << form->message().toStdString();
        }
    }
}

// Cancel while the service still checks the name: the sign-in is stopped,
// the service is told it is no longer wanted (so no browser opens), and a
// late answer changes nothing. The answers go to the page's own handlers,
// not through the stand-in's guard: while the form is there, and after.
TEST(RemoteFormSeam, CancelWhileTheNameIsCheckedStartsNoSignIn) {
    FormWorld w;
    QPointer<RemoteForm> form = w.submit("dropbox", {{"Name", "box"}});
    ASSERT_EQ(w.remotes->signIns.size(), 1);
    QPointer<QDialog> dialog = w.page.openDialog();
    FormWorld::button(dialog, "Cancel")->click();
    EXPECT_EQ(w.remotes->stops, 1);
    ASSERT_TRUE(form) << "the form went at once; its late answers could not be tried";
    EXPECT_FALSE(form->isWaiting());
    const RemoteService::SignIn& page = w.remotes->signIns[0].given;
    EXPECT_FALSE(page.wanted());
    page.link("http://127.0.0.1:53682/auth?state=late");
    page.finished(
        Result<void>::failure("A remote named \"box\" already exists. Choose another name."));
    page.completed();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->message().isEmpty()) << form->message().toStdString();
    EXPECT_FALSE(form->isWaiting());
    for (const QLabel* label : form->findChildren<QLabel*>())
        EXPECT_TRUE(label->isHidden() || !label->text().contains("state=late"))
            << "a late link is offered: " << label->text().toStdString();
    EXPECT_TRUE(!dialog || dialog->result() == QDialog::Rejected);

    // Once the dialog and its form are gone, the same answers reach nothing.
    delete dialog.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    EXPECT_FALSE(page.wanted());
    page.link("http://127.0.0.1:53682/auth?state=later");
    page.finished(Result<void>::failure("late"));
    page.completed();
    EXPECT_FALSE(w.page.openDialog());
}
