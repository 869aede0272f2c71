/*
 * Drives RepoPage against real restic repositories, or against a script put in restic's place, and
 * checks what the page shows, what it announces to assistive tools and what is left on disk. The
 * fixture gives every test its own AppWorld and a copy of an empty repository; a test fills it
 * with snapshot(), shows the page and presses buttons found by their accessible names. Results
 * arrive through the event loop, so a test spins until a condition holds before it checks the
 * rest. Expected values come from asking restic directly, not from the page. Dialogs and the
 * overlay are global to the process, so TearDown clears them before the next test looks for its
 * own.
 */
#include "a11y.h"
#include "app_world.h"
#include "components/buttons.h"
#include "components/error_label.h"
#include "components/message_bar.h"
#include "components/navigation.h"
#include "components/overlay_alert.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "pages/backup/repo_page.h"
#include "records.h"
#include "restic_repo.h"
#include "scripted_pickers.h"
#include "utils/format.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <pwd.h>
#include <unistd.h>

namespace {

// Opens each repository made by copyEmptyRepository(). It is set before main() runs, as a constant
// at namespace scope. The restore test types it in lower case and expects a refusal, so it must
// hold at least one capital letter.
const QString kPassword = templatePassword();

// Goes past the page and asks restic itself, so a test can tell what is in the repository from
// what the page claims. The order is restic's own; callers that compare with cards have to reverse
// it.
QList<BackupSnapshot> resticSnapshots(const Repository& repo) {
    return KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"}));
}

// Keeps the order of the list, so comparing two results checks the sequence as well as the
// members.
QStringList shortIds(const QList<BackupSnapshot>& list) {
    QStringList ids;
    for (const BackupSnapshot& s : list)
        ids << s.shortId;
    return ids;
}

// Holds one page on one repository. The ASSERT macros inside its void helpers leave only the
// helper, not the test that called it, which is why tests check body() again after open().
class RepoPageTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so tests may count on a usable empty
    // repository. The name set here appears in the lock messages, such as "1 lock on Photos".
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        repo = testRepository(world.env.makeDir("repo"), kPassword);
        repo.name = "Photos";
        ASSERT_TRUE(copyEmptyRepository(repo.path));
    }
    // A test that stops early may leave a dialog open, which openDialog() would then find in the
    // next test. topLevelWidgets() returns its own list, so deleting while walking it does not
    // disturb the loop. Dialogs go before the page, so one that is the page's child is taken out
    // of it first and not deleted twice.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w))
                delete d;
        page.reset();
        GlobalOverlay::hide();
    }

    // A snapshot of files made under data/<name>, taken at time.
    void snapshot(const QString& name, int files, const QString& time) {
        // Files are numbered from 0 and hold the name followed by the number: snapshot("docs", 2,
        // ...) writes "docs0" and "docs1". Later checks on restored content and on total size
        // count on exactly these bytes.
        const QString dir = world.env.makeDir("data-" + name);
        QStringList args{"backup", "--time", time};
        for (int i = 0; i < files; ++i) {
            const QString file = dir + QStringLiteral("/file-%1.txt").arg(i);
            TestEnv::writeFile(file, (name + QString::number(i)).toUtf8());
            // Each file is passed by itself and not as its directory, so the snapshot's path list
            // has one entry per file. That is how a test gets a card with eight paths.
            args << file;
        }
        resticOk(repo, args);
    }

    // Opens the page on the repository and waits until the listing is in.
    void open(const Repository& shown) {
        // The repository to show is a parameter because some tests open a copy with another
        // password. Calling open() again replaces the page; the old one is destroyed only after
        // the new one has been built.
        page = std::make_unique<RepoPage>(world.services.repositories, world.services.tasks, shown);
        page->resize(720, 760);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        // Waits for the end of loading, not for the list, since an empty repository and a failure
        // end it too. The limit is generous because a real restic process has to start and finish.
        ASSERT_TRUE(spinUntil([&] { return page->body() != RepoPage::Body::Loading; }, 60000));
    }

    // The cards from top to bottom.
    QList<QWidget*> cards() const {
        // findChildren() follows the object tree, not the screen, so the cards are sorted by their
        // y position. y() counts from the parent widget, so the order holds only while all cards
        // share one parent. Hidden cards are left out.
        QList<QWidget*> out;
        for (QWidget* w : page->findChildren<QWidget*>("snapshotCard"))
            if (w->isVisible())
                out << w;
        std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return out;
    }
    // Reads the id from a property of the card and not from its text. A card without that property
    // gives an empty string, so it shows up as a mismatch and is not skipped.
    QStringList cardIds() const {
        QStringList ids;
        for (QWidget* c : cards())
            ids << c->property("shortId").toString();
        return ids;
    }
    // The texts a card shows, top to bottom (the paths whole).
    static QStringList cardTexts(QWidget* card) {
        QList<QLabel*> labels;
        for (QLabel* l : card->findChildren<QLabel*>())
            if (l->isVisible())
                labels << l;
        // Labels are compared by y() alone, and std::sort does not keep the order of equal
        // elements, so two labels at the same height could come out either way round.
        std::sort(labels.begin(), labels.end(),
                  [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
        QStringList texts;
        // A tooltip wins over the visible text: a path cut short to fit its card can then still be
        // compared in full. A label without a tooltip gives its own text.
        for (QLabel* l : labels)
            texts << (l->toolTip().isEmpty() ? l->text() : l->toolTip());
        return texts;
    }
    // Searches the page only; buttons in a dialog are reached through dialogButton(). The lookup
    // goes by accessible name, so a button that loses its name fails the test even if it looks the
    // same.
    QPushButton* button(const QString& name) const {
        return a11y::findByName<QPushButton>(page.get(), name);
    }
    // Returns the first visible dialog, or null when there is none, so tests must not have two
    // open at once. Hidden dialogs are passed over because a closed one can still exist until the
    // event loop deletes it.
    static QDialog* openDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    static QPushButton* dialogButton(QDialog* d, const QString& name) {
        return a11y::findByName<QPushButton>(d, name);
    }
    // Gives an empty string when no overlay is shown, so it can be compared without a null check.
    static QString overlayName() {
        QWidget* entry = GlobalOverlay::currentEntry();
        return entry ? a11y::nameOf(entry) : QString();
    }

public:
    // These are public because the case table of the failed listing test has functions that reach
    // them through a plain RepoPageTest reference, which protected access would not allow.
    AppWorld world;
    Repository repo;
    std::unique_ptr<RepoPage> page;
};

// restic prints the oldest first; the page shows the newest first, each card
// with at most five paths and a count of the rest.
TEST_F(RepoPageTest, ListsSnapshotsNewestFirstWithFivePathsAndTheRestCounted) {
    // The three sizes lie below, on and above the limit of five paths. Eight files leave 8 - 5 = 3
    // for the count line, while exactly five must give no such line.
    snapshot("one", 1, "2024-01-01 10:00:00");
    snapshot("five", 5, "2024-02-01 11:30:00");
    snapshot("eight", 8, "2024-03-01 12:45:00");
    const QList<BackupSnapshot> printed = resticSnapshots(repo);
    // Has to stop the test on a wrong count, as the table below indexes printed[0] to printed[2].
    ASSERT_EQ(printed.size(), 3);

    open(repo);
    ASSERT_EQ(page->body(), RepoPage::Body::List) << page->failure().toStdString();
    QStringList newestFirst = shortIds(printed);
    std::reverse(newestFirst.begin(), newestFirst.end());
    EXPECT_EQ(cardIds(), newestFirst);

    const QList<QWidget*> shown = cards();
    ASSERT_EQ(shown.size(), 3);
    struct {
        int card;
        const BackupSnapshot& snapshot;
        const char* created;
        const char* more; // "" for no line
    } cases[] = {
        {0, printed[2], "Created at: 2024-03-01 12:45", "and 3 more..."},
        {1, printed[1], "Created at: 2024-02-01 11:30", ""},
        {2, printed[0], "Created at: 2024-01-01 10:00", ""},
    };
    for (const auto& c : cases) {
        // mid(0, 5) returns fewer entries when the list is shorter, so one expression serves all
        // cards. The eight-file card expects nine texts: id, time, heading, five paths and the
        // count. The five-file card expects eight and the one-file card four.
        QStringList expected{c.snapshot.shortId, c.created, "Backup Files:"};
        expected += c.snapshot.paths.mid(0, 5);
        if (*c.more)
            expected << c.more;
        EXPECT_EQ(cardTexts(shown[c.card]), expected) << "card " << c.card;
    }

    EXPECT_EQ(a11y::unnamedControls(page.get()), QStringList());
    saveScreenshot(page.get(), "repo_page_list");

    // "View Details" hands on the snapshot shown on its card.
    QSignalSpy details(page.get(), &RepoPage::detailsRequested);
    button("View details of snapshot " + printed[1].shortId)->click();
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0][0].value<BackupSnapshot>(), printed[1]);

    // The app bar's action asks for a backup into this repository.
    QSignalSpy backups(page.get(), &RepoPage::backupRequested);
    QWidget bar;
    // The button is made by the page but shown elsewhere, so the test plays the app bar. From here
    // the bar owns it and destroys it at the end of the test body, before TearDown destroys the
    // page.
    page->backupAction()->setParent(&bar);
    bar.show();
    auto* action = a11y::findByName<QPushButton>(&bar, "Backup");
    ASSERT_TRUE(action);
    EXPECT_EQ(page->backupAction(), action);
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups[0][0].value<Repository>().uid, repo.uid);
}

// The copy made in SetUp has no snapshot, so the listing succeeds with nothing in it. That is a
// state of its own, apart from a listing that failed.
TEST_F(RepoPageTest, EmptyRepositoryInvitesTheFirstBackup) {
    open(repo);
    ASSERT_EQ(page->body(), RepoPage::Body::Empty) << page->failure().toStdString();
    auto* text = a11y::findByName<QLabel>(page.get(), "No backup data available.");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->font().pixelSize(), 18);
    saveScreenshot(page.get(), "repo_page_empty");

    QSignalSpy backups(page.get(), &RepoPage::backupRequested);
    QPushButton* now = button("Backup Now");
    ASSERT_TRUE(now);
    QTest::mouseClick(now, Qt::LeftButton);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups[0][0].value<Repository>(), repo);
}

// A backup into the repository that ends while its page is open shows up on
// the page; one into another repository leaves the page alone.
TEST_F(RepoPageTest, ABackupThatEndsShowsUpOnTheOpenPage) {
    open(repo);
    ASSERT_EQ(page->body(), RepoPage::Body::Empty) << page->failure().toStdString();
    const QString data = world.env.makeDir("data");
    TestEnv::writeFile(data + "/a.txt", "a");
    // Starts the backup through the task service, as another part of the program would, and not
    // through the page. A failed assertion leaves only this lambda, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    auto backupInto = [&](const Repository& into) {
        auto backup = std::make_shared<CloudBackup>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                    "2024-03-05 09:07", QStringList{data}, "",
                                                    into, ResticProgress{}, 0);
        bool ended = false;
        // The page is the context, so this connection outlives the call while the local flag does
        // not. When the second backup ends, the first connection is called too; its comparison
        // fails and the dead flag is not touched. Holding the backup by value also keeps its
        // address from being used again for the second one.
        QObject::connect(world.services.tasks.get(), &TaskService::backupEnded, page.get(),
                         [&, backup](const std::shared_ptr<CloudBackup>& b) {
                             if (b == backup)
                                 ended = true;
                         });
        ASSERT_TRUE(world.services.tasks->startBackup(backup));
        ASSERT_TRUE(spinUntil([&] { return ended; }, 60000));
    };

    // Goes first, while the page is still empty: a page that reacted to any backup at all would
    // leave that state here.
    Repository other = testRepository(world.env.makeDir("other"), kPassword);
    ASSERT_TRUE(copyEmptyRepository(other.path));
    ASSERT_NO_FATAL_FAILURE(backupInto(other));
    // There is no event to wait for when nothing should happen. The fixed pause gives a wrongly
    // started listing time to change the body.
    QTest::qWait(300);
    EXPECT_EQ(page->body(), RepoPage::Body::Empty);

    ASSERT_NO_FATAL_FAILURE(backupInto(repo));
    ASSERT_TRUE(spinUntil([&] { return page->body() == RepoPage::Body::List; }, 60000))
        << page->failure().toStdString();
    EXPECT_EQ(shortIds(page->snapshots()), shortIds(resticSnapshots(repo)));
    EXPECT_EQ(page->snapshots().size(), 1);
}

// A listing that fails says why in restic's words and is never shown as an
// empty repository.
TEST_F(RepoPageTest, FailedListingShowsWhyAndOffersRetry) {
    // The repository comes from a function run inside the loop, because two cases also change the
    // global restic path. Done while building the table, the last change would apply to every
    // case. The order matters too: the path stays changed from one case to the next, so the cases
    // that need the real restic come first.
    struct Case {
        const char* name;
        std::function<Repository(RepoPageTest&)> shown;
        const char* says;
    } cases[] = {
        {"wrong password",
         [](RepoPageTest& t) {
             // Changes a copy, so the cases after this one still start from the right password.
             Repository r = t.repo;
             r.password = "not it";
             return r;
         },
         "password"},
        {"no repository there",
         [](RepoPageTest& t) { return testRepository(t.world.env.makeDir("nothing"), kPassword); },
         "repository"},
        {"restic missing",
         [](RepoPageTest& t) {
             KestruneCore::resticPath =
                 t.world.env.makeDir("gone") + "/restic"; // put back by TestEnv
             return t.repo;
         },
         "restic"},
        {"output that is no snapshot list",
         [](RepoPageTest& t) {
             KestruneCore::resticPath = t.world.env.writeScript("restic", "echo 'all fine'\n");
             return t.repo;
         },
         "JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.shown(*this));
        ASSERT_EQ(page->body(), RepoPage::Body::Failed);
        // What failed where in words, then restic's own lines.
        EXPECT_TRUE(page->failure().startsWith("restic could not read the repository"))
            << page->failure().toStdString();
        EXPECT_TRUE(page->failure().section('\n', 0, 0).contains(page->repository().showPath()))
            << page->failure().toStdString();
        // restic's own lines only behind Details, never as the message.
        EXPECT_TRUE(page->failureDetails().contains(c.says, Qt::CaseInsensitive))
            << page->failureDetails().toStdString();
        EXPECT_FALSE(page->failure().contains('\n')) << page->failure().toStdString();
        auto* error = page->findChild<ErrorLabel*>("listingError");
        ASSERT_TRUE(error && error->isVisible());
        EXPECT_EQ(a11y::nameOf(error), page->failure());
        EXPECT_TRUE(button("Retry"));
        // The text of the empty state must be absent altogether: a user who read it after a
        // failure would believe the backups were gone.
        EXPECT_EQ(a11y::findByName<QLabel>(page.get(), "No backup data available."), nullptr);
        // The name is a plain character pointer, and == on two of those compares addresses.
        // Wrapping one side compares the text.
        if (QByteArray(c.name) == "wrong password")
            saveScreenshot(page.get(), "repo_page_error");
    }
}

// A snapshot restic lists but the program cannot read (an old restic wrote
// no summary) is named above the others, not silently left out.
TEST_F(RepoPageTest, UnreadableSnapshotsAreReportedBesideTheReadOnes) {
    // Differs from the older entry below in what counts here: it has a summary. The adjacent
    // literals join into one line of JSON.
    const QString good =
        R"({"time":"2024-03-05T07:08:09.123456789+00:00","tree":"t","paths":["/a"],)"
        R"("hostname":"h","username":"u","uid":1,"gid":1,"program_version":"restic 0.18.0",)"
        R"("summary":{"backup_start":"s","backup_end":"e","files_new":1,"files_changed":0,)"
        R"("files_unmodified":0,"dirs_new":0,"dirs_changed":0,"dirs_unmodified":0,)"
        R"("data_blobs":0,"tree_blobs":0,"data_added":0,"data_added_packed":0,)"
        R"("total_files_processed":1,"total_bytes_processed":1},"id":"abcdef01","short_id":"abcdef01"})";
    const QString old =
        R"({"time":"2020-01-01T00:00:00Z","tree":"t","paths":["/b"],"hostname":"h",)"
        R"("username":"u","uid":1,"gid":1,"program_version":"restic 0.9.6",)"
        R"("id":"12345678","short_id":"12345678"})";
    // The script prints this list whatever arguments it is given. Quoting 'EOF' stops the shell
    // from expanding anything inside the JSON. The unreadable entry stands first, so one that
    // ended the reading early would lose the good one after it.
    KestruneCore::resticPath =
        world.env.writeScript("restic", "cat <<'EOF'\n[" + old + "," + good + "]\nEOF\n");
    open(repo);
    ASSERT_EQ(page->body(), RepoPage::Body::List) << page->failure().toStdString();
    EXPECT_EQ(cardIds(), QStringList{"abcdef01"});
    auto* note = page->findChild<ErrorLabel*>("unreadSnapshots");
    ASSERT_TRUE(note && note->isVisible());
    // The note has to name the part that was missing, not just say that something was skipped.
    EXPECT_TRUE(note->text().contains("summary")) << note->text().toStdString();
}

// Retry lists with the repository as the controller holds it now: a password
// that was wrong when the page opened and has been put right since.
TEST_F(RepoPageTest, RetryListsWithThePasswordPutRight) {
    snapshot("one", 1, "2024-01-01 10:00:00");
    Repository wrong = repo;
    wrong.password = "";
    // The controller and the page start with the same wrong copy, which keeps the repository's
    // uid.
    world.controller->repositories.assign({wrong});
    open(wrong);
    ASSERT_EQ(page->body(), RepoPage::Body::Failed);

    // The page is not told of this change. It was built with the wrong copy, so the listing can
    // succeed only if Retry fetches the repository again.
    world.controller->repositories.assign({repo});
    button("Retry")->click();
    // Loading must begin within the click. Otherwise the wait below, which ends as soon as the
    // body is not Loading, would stop at once on the old failure.
    EXPECT_EQ(page->body(), RepoPage::Body::Loading);
    ASSERT_TRUE(spinUntil([&] { return page->body() != RepoPage::Body::Loading; }, 60000));
    ASSERT_EQ(page->body(), RepoPage::Body::List) << page->failure().toStdString();
    EXPECT_EQ(cardIds(), shortIds(resticSnapshots(repo)));
}

// Delete asks first; only restic's word that the snapshot is gone removes
// its card, and a deletion restic refused says why on the card.
TEST_F(RepoPageTest, DeleteAsksThenForgetsAndKeepsTheCardWhenResticRefuses) {
    snapshot("old", 1, "2024-01-01 10:00:00");
    snapshot("new", 2, "2024-02-01 10:00:00");
    const QStringList ids = shortIds(resticSnapshots(repo)); // old, new
    open(repo);
    // The extra parentheses keep the preprocessor from taking the comma between the two ids as the
    // end of a macro argument; braces do not protect it.
    ASSERT_EQ(cardIds(), (QStringList{ids[1], ids[0]}));

    // Cancel changes nothing.
    button("Delete snapshot " + ids[1])->click();
    // Read straight after the click, so the dialog has to be open by then and click() has to
    // return while it is showing. A dialog that ran its own event loop inside the click would hang
    // the test here.
    QDialog* ask = openDialog();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Delete snapshot " + ids[1] + " permanently?");
    dialogButton(ask, "Cancel")->click();
    ASSERT_TRUE(spinUntil([] { return openDialog() == nullptr; }, 5000));
    EXPECT_EQ(cardIds(), (QStringList{ids[1], ids[0]}));
    // Asks restic as well as the page: the cards alone would not show a snapshot deleted in spite
    // of Cancel.
    EXPECT_EQ(resticSnapshots(repo).size(), 2);

    // Confirmed: busy while restic runs, then the card goes with the snapshot.
    button("Delete snapshot " + ids[1])->click();
    ask = openDialog();
    ASSERT_TRUE(ask);
    dialogButton(ask, "Delete")->click();
    // No events are handled between the click and these two checks, so they see the page before
    // the end of restic can have reached it. The overlay must therefore be up as soon as the click
    // returns.
    EXPECT_EQ(overlayName(), "Working, please wait");
    EXPECT_EQ(cardIds(), (QStringList{ids[1], ids[0]})); // not before restic has exited
    ASSERT_TRUE(spinUntil([&] { return cardIds().size() == 1; }, 60000));
    EXPECT_EQ(cardIds(), QStringList{ids[0]});
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
    EXPECT_EQ(shortIds(resticSnapshots(repo)), QStringList{ids[0]});
    EXPECT_EQ(shortIds(page->snapshots()), QStringList{ids[0]});

    // Gone behind the page's back: restic skips the id, and the page says
    // what failed where, with restic's lines (no time stamps) behind Details
    // and Retry.
    resticOk(repo, {"forget", ids[0]});
    button("Delete snapshot " + ids[0])->click();
    QDialog* confirm = openDialog();
    ASSERT_TRUE(confirm);
    // The button kind is kept as an integer property, so both sides are compared as int. The
    // destructive choice must look different from the way out.
    EXPECT_EQ(dialogButton(confirm, "Delete")->property("buttonKind").toInt(),
              static_cast<int>(ButtonKind::Destructive));
    EXPECT_EQ(dialogButton(confirm, "Cancel")->property("buttonKind").toInt(),
              static_cast<int>(ButtonKind::Secondary));
    dialogButton(confirm, "Delete")->click();
    MessageBar* bar = page->messages();
    ASSERT_TRUE(spinUntil([&] { return bar->title() == "Not deleted"; }, 60000));
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Error);
    EXPECT_TRUE(bar->text().contains(ids[0])) << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains(repo.name)) << bar->text().toStdString();
    EXPECT_FALSE(bar->details().isEmpty());
    // Matches a date and time such as 2024/01/31 10:00, the form that log lines begin with.
    EXPECT_FALSE(bar->details().contains(QRegularExpression(R"(\d{4}/\d\d/\d\d \d\d:\d\d)")))
        << bar->details().toStdString();
    // Waited for by itself, since the button may appear in the bar later than the title that ended
    // the wait above.
    EXPECT_TRUE(spinUntil([&] { return a11y::findByName<QPushButton>(bar, "Retry"); }, 5000));
    EXPECT_EQ(cardIds(), QStringList{ids[0]});
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
    saveScreenshot(page.get(), "repo_page_delete_failed");
}

// The password must match exactly; the right one with a target makes a
// restore task that the controller runs.
// A screen reader finds each snapshot card with its buttons as buttons under
// it, and pressing one does what a click does: Restore opens the restore
// dialog, Delete asks first.
TEST_F(RepoPageTest, SnapshotCardButtonsArePressableFromTheAccessibilityTree) {
    snapshot("docs", 1, "2024-01-01 10:00:00");
    // value(0) gives an empty snapshot when the list is empty, where at(0) would abort the whole
    // run. The checks that follow then fail in the normal way.
    const BackupSnapshot shot = resticSnapshots(repo).value(0);
    open(repo);
    ASSERT_EQ(cards().size(), 1);
    // Qt keeps ownership of this interface, so it is not deleted here, and it is usable only while
    // the card lives.
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(cards().at(0));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->text(QAccessible::Name), "Snapshot " + shot.shortId);
    // Looks at direct children only, so a button hidden behind a further layer of the
    // accessibility tree counts as not found. Role, name and an action interface must all be
    // there; false means that nothing was pressed.
    auto press = [&](const QString& name) {
        for (int i = 0; i < card->childCount(); ++i) {
            QAccessibleInterface* b = card->child(i);
            if (b && b->role() == QAccessible::Button && b->text(QAccessible::Name) == name &&
                b->actionInterface()) {
                b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                return true;
            }
        }
        return false;
    };
    // A widget button's press is an animated click: it lands from the event loop.
    ASSERT_TRUE(press("Restore snapshot " + shot.shortId));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog()) != nullptr; }, 5000));
    EXPECT_EQ(dialog->windowTitle(), "Restore");
    // Deleted outright and not closed, so the next wait cannot find this dialog in place of the
    // one that asks about deletion. The second dialog is left to TearDown.
    delete dialog;
    ASSERT_TRUE(press("Delete snapshot " + shot.shortId));
    ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog()) != nullptr; }, 5000));
    EXPECT_EQ(dialog->windowTitle(), "Delete snapshot " + shot.shortId + " permanently?");
}

TEST_F(RepoPageTest, RestoreChecksThePasswordAndMakesARunningTask) {
    snapshot("docs", 2, "2024-01-01 10:00:00");
    const BackupSnapshot shot = resticSnapshots(repo).value(0);
    // Questions for a folder are answered from picks->folders, one entry for each question, so no
    // native picker opens. The test keeps its own pointer to add answers later and to read how
    // often it was asked.
    auto picks = std::make_shared<ScriptedPickers>();
    ScopedService<Pickers> pickersService{picks};
    open(repo);

    auto openRestore = [&]() -> QDialog* {
        button("Restore snapshot " + shot.shortId)->click();
        return openDialog();
    };
    QDialog* dialog = openRestore();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Restore");
    auto* password = dialog->findChild<QLineEdit*>();
    ASSERT_TRUE(password);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->placeholderText(), "Enter repository password");
    EXPECT_EQ(a11y::unnamedControls(dialog), QStringList());

    // Letter case counts; the dialog stays for another try.
    QTest::keyClicks(password, kPassword.toLower());
    dialogButton(dialog, "Ok")->click();
    EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr) << "no toast behind the dialog";
    EXPECT_TRUE(dialog->isVisible());
    auto* wrong = dialog->findChild<ErrorLabel*>("passwordProblem");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->shown(), "Wrong Password!") << "said under the password field";
    EXPECT_GT(wrong->y(), password->y());
    // Focus must go back to the field, so the user can type again at once.
    EXPECT_EQ(dialog->focusWidget(), password);
    saveScreenshot(dialog, "repo_page_restore_wrong_password");
    EXPECT_EQ(world.controller->restores.size(), 0);

    // A new opening starts empty.
    QTest::keyClicks(password, "x");
    picks->folders << world.env.makeDir("first");
    dialogButton(dialog, "Choose target folder")->click();
    // Makes sure the folder has been handed out before the dialog is closed. Without that, the
    // check that a new dialog starts with no target would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return picks->asked == 1 && picks->folders.isEmpty(); }, 5000));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([] { return openDialog() == nullptr; }, 5000));
    dialog = openRestore();
    ASSERT_TRUE(dialog);
    // The old pointer belonged to the dialog just closed, so the field has to be looked up again
    // in the new one.
    password = dialog->findChild<QLineEdit*>();
    EXPECT_EQ(password->text(), "");
    EXPECT_TRUE(a11y::findByName(dialog, "Target folder: none chosen"));

    // A cancelled picker changes nothing; a picked folder shows in the box.
    const QString target = world.env.makeDir("restored");
    // Two answers for two clicks: the first stands for a cancelled picker, the second for a real
    // choice.
    picks->folders << "" << target;
    dialogButton(dialog, "Choose target folder")->click();
    // A cancelled picker leaves no sign to wait for, so a short pause gives a wrong change the
    // time to appear.
    QTest::qWait(50);
    EXPECT_TRUE(a11y::findByName(dialog, "Target folder: none chosen"));
    dialogButton(dialog, "Choose target folder")->click();
    ASSERT_TRUE(
        spinUntil([&] { return a11y::findByName(dialog, "Target folder: " + target); }, 5000));
    QTest::keyClicks(password, kPassword);
    saveScreenshot(dialog, "repo_page_restore_dialog");

    // Cleared first, so finding it true further down proves that this restore set it.
    world.controller->hasNewTask.set(false);
    dialogButton(dialog, "Ok")->click();
    ASSERT_TRUE(spinUntil([] { return openDialog() == nullptr; }, 5000));
    ASSERT_EQ(world.controller->restores.size(), 1);
    const auto task = world.controller->restores.at(0);
    EXPECT_EQ(task->snapshotId, shot.shortId);
    EXPECT_EQ(task->path, target);
    EXPECT_EQ(task->files, shot.paths);
    EXPECT_EQ(task->finishTime, "");
    // fromString() gives a null id for text that is not a UUID, so this checks the form; the next
    // line checks that it is a random one.
    EXPECT_FALSE(QUuid::fromString(task->restoreId).isNull());
    EXPECT_EQ(QUuid::fromString(task->restoreId).version(), QUuid::Random);
    EXPECT_TRUE(world.controller->hasNewTask.value());
    // The page says so, and "Show in Tasks" asks for the task page.
    MessageBar* bar = page->messages();
    EXPECT_EQ(bar->title(), "Restore started");
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Success);
    EXPECT_TRUE(bar->text().contains(shot.shortId)) << bar->text().toStdString();
    saveScreenshot(page.get(), "repo_page_restore_started");
    QList<Destination> asked;
    // The navigator is a single object that outlives this test. With the page as context the
    // connection ends when TearDown destroys the page, so requests made in later tests do not
    // reach the local list.
    QObject::connect(&Navigator::instance(), &Navigator::requested, page.get(),
                     [&](Destination d) { asked << d; });
    QPushButton* show = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (show = a11y::findByName<QPushButton>(bar, "Show in Tasks")) != nullptr; },
        5000));
    show->click();
    EXPECT_EQ(asked, QList<Destination>{Destination::Tasks});
    EXPECT_EQ(bar->title(), "") << "the message has done its work";

    // The exit code has no value while restic runs, so its presence marks the end, good or bad.
    // The result is checked apart from the wait, so a failure prints restic's error and not just a
    // timeout.
    ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 120000));
    EXPECT_EQ(*task->exitCode, 0) << task->lastError.toStdString();
    // Snapshot paths are absolute and begin with a slash, so joining them to the target needs no
    // separator: a target /t and a path /d/file-0.txt give /t/d/file-0.txt.
    for (const QString& path : shot.paths)
        EXPECT_TRUE(QFile::exists(target + path)) << (target + path).toStdString();
    EXPECT_EQ(TestEnv::readFile(target + shot.paths.value(0)), "docs0");
}

// restic writes each file under the target followed by its whole path and
// overwrites what is there: into "/", or a link to it, that is the original
// files. The dialog refuses both and stays; a plain folder is taken.
TEST_F(RepoPageTest, RestoreRefusesTheRootEvenThroughALink) {
    snapshot("docs", 1, "2024-01-01 10:00:00");
    const BackupSnapshot shot = resticSnapshots(repo).value(0);
    auto picks = std::make_shared<ScriptedPickers>();
    ScopedService<Pickers> pickersService{picks};
    open(repo);
    const QString link = world.env.makeDir("links") + "/to-root";
    ASSERT_TRUE(QFile::link("/", link));
    const QString folder = world.env.makeDir("restore here");
    const QString refused =
        "Restoring over the original files is not offered. Choose another folder.";
    // The flag says whether the dialog should take the folder. The accepted one must come last:
    // the refused rounds expect no restore at all and the last one expects exactly one. Its name
    // has a space, so that is covered as well.
    const std::pair<QString, bool> targets[] = {{"/", false}, {link, false}, {folder, true}};
    for (const auto& [target, taken] : targets) {
        SCOPED_TRACE(target.toStdString());
        button("Restore snapshot " + shot.shortId)->click();
        QDialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        picks->folders << target;
        dialogButton(dialog, "Choose target folder")->click();
        // A lambda with a plain [&] cannot capture a structured binding in C++17, so the binding
        // is captured by name as a reference.
        ASSERT_TRUE(spinUntil(
            [&, &target = target] { return a11y::findByName(dialog, "Target folder: " + target); },
            5000));
        // The right password leaves the target as the only ground for a refusal.
        QTest::keyClicks(dialog->findChild<QLineEdit*>(), kPassword);
        dialogButton(dialog, "Ok")->click();
        if (!taken) {
            EXPECT_EQ(GlobalOverlay::currentEntry(), nullptr);
            EXPECT_TRUE(dialog->isVisible());
            // The folder shows as picked in each round, so the refusal comes on Ok and is said in
            // the target's own error label.
            EXPECT_EQ(dialog->findChild<ErrorLabel*>("targetProblem")->shown(), refused);
            EXPECT_EQ(world.controller->restores.size(), 0);
            QTest::keyClick(dialog, Qt::Key_Escape);
            ASSERT_TRUE(spinUntil([] { return openDialog() == nullptr; }, 5000));
            GlobalOverlay::hide();
            continue;
        }
        ASSERT_TRUE(spinUntil([] { return openDialog() == nullptr; }, 5000));
        ASSERT_EQ(world.controller->restores.size(), 1);
        const auto task = world.controller->restores.at(0);
        EXPECT_EQ(task->path, folder);
        ASSERT_TRUE(spinUntil([&] { return task->exitCode.has_value(); }, 120000));
        EXPECT_EQ(*task->exitCode, 0) << task->lastError.toStdString();
        EXPECT_EQ(TestEnv::readFile(folder + shot.paths.value(0)), "docs0");
    }
}

// The repository held by two locks: one left behind by a restic killed with
// SIGKILL, one of a restic still running. Deleting a snapshot fails on them;
// the bar names both holders, and "Remove stale locks" removes only the lock
// whose process is gone.
TEST_F(RepoPageTest, LockedRepositorySaysWhoHoldsItAndRemovesOnlyTheStaleLock) {
    snapshot("kept", 1, "2024-01-01 10:00:00");
    const QString id = resticSnapshots(repo).value(0).shortId;
    // Both holders take the default, shared kind of lock. The first is killed before the second
    // starts, and its pid() is still read afterwards to find it in the messages.
    ResticLockHolder dead(repo);
    ASSERT_GT(dead.pid(), 0);
    dead.kill();
    ResticLockHolder living(repo);
    ASSERT_GT(living.pid(), 0);
    const QString lockDir = repo.path + "/locks";
    // Checked on disk before the page does anything: the killed process must have left its lock
    // file behind, or there would be nothing stale to remove.
    ASSERT_EQ(QDir(lockDir).entryList(QDir::Files).size(), 2);

    // Shared locks let the listing through; forgetting needs the repository alone.
    open(repo);
    ASSERT_EQ(page->body(), RepoPage::Body::List) << page->failure().toStdString();
    button("Delete snapshot " + id)->click();
    QDialog* ask = openDialog();
    ASSERT_TRUE(ask);
    dialogButton(ask, "Delete")->click();
    MessageBar* bar = page->messages();
    ASSERT_TRUE(spinUntil([&] { return bar->text().contains("Locked by"); }, 60000))
        << bar->title().toStdString() << ": " << bar->text().toStdString();
    EXPECT_EQ(bar->title(), "Repository locked");
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Error);
    EXPECT_TRUE(bar->text().startsWith("Snapshot " + id + " could not be deleted."))
        << bar->text().toStdString();
    // restic's own words behind Details.
    EXPECT_TRUE(bar->details().contains("locked")) << bar->details().toStdString();
    // The holders were started by this test, so the user and host in their locks are those of the
    // test process itself.
    const QString user = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name);
    const QString host = QSysInfo::machineHostName();
    for (const auto& [pid, mark] :
         {std::pair{dead.pid(), QString(" (stale)")}, std::pair{living.pid(), QString()}}) {
        // The call with two strings fills %1 and %2 together; the next one fills the lowest marker
        // left, %3, with the process number.
        const QString holder =
            QStringLiteral("Locked by %1 on %2, process %3, since ").arg(user, host).arg(pid);
        const qsizetype at = bar->text().indexOf(holder);
        ASSERT_GE(at, 0) << holder.toStdString() << " in " << bar->text().toStdString();
        // Cuts the text from this holder to the end of its line, so a mark on the other holder's
        // line cannot be taken for this one's.
        const QString line = bar->text().mid(at).section('\n', 0, 0);
        EXPECT_TRUE(line.contains(QRegularExpression(" since \\d+ seconds?")))
            << line.toStdString();
        // Checks both directions: the killed process must be marked stale, and the running one
        // must not be.
        EXPECT_EQ(line.endsWith(" (stale)"), !mark.isEmpty()) << line.toStdString();
    }
    EXPECT_EQ(cardIds(), QStringList{id});
    saveScreenshot(page.get(), "repo_page_locked");

    auto* removeStale = a11y::findByName<QPushButton>(bar, "Remove stale locks");
    ASSERT_TRUE(removeStale);
    removeStale->click();
    ASSERT_TRUE(spinUntil([&] { return bar->title() == "Removed 1 stale lock"; }, 60000))
        << bar->title().toStdString() << ": " << bar->text().toStdString();
    // The running restic keeps its lock, and the bar says so.
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Warning);
    EXPECT_TRUE(bar->text().startsWith("1 lock is left:")) << bar->text().toStdString();
    // The comma after the number matters: without it, process 12 would also match process 123.
    EXPECT_TRUE(bar->text().contains(QStringLiteral("process %1,").arg(living.pid())));
    EXPECT_FALSE(bar->text().contains(QStringLiteral("process %1,").arg(dead.pid())));
    // The option --no-lock keeps this command from adding a lock of its own to the ones it counts.
    // SkipEmptyParts drops the empty piece after the last line break.
    const QStringList left = resticOk(repo, {"list", "locks", "--no-lock"}).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(left.size(), 1);
    // One lock left is not proof enough, as it could be the wrong one. Its content must name the
    // process that is still running.
    EXPECT_TRUE(resticOk(repo, {"cat", "lock", left[0], "--no-lock"})
                    .contains(QStringLiteral("\"pid\": %1").arg(living.pid())));
    EXPECT_TRUE(a11y::findByName<QPushButton>(bar, "Remove all locks"));
}

// A check holds the repository alone: the listing fails on its lock, and the
// bar says who holds it, exclusively, beside the failed listing; the size is
// still computed, as it takes no lock.
TEST_F(RepoPageTest, ListingBlockedByALockSaysWhoHoldsIt) {
    ResticLockHolder check(repo, ResticLockHolder::Kind::Exclusive);
    ASSERT_GT(check.pid(), 0);
    open(repo);
    ASSERT_EQ(page->body(), RepoPage::Body::Failed);
    MessageBar* bar = page->messages();
    // The holder is awaited apart from the listing, since the bar may be filled after the body has
    // already turned to Failed.
    ASSERT_TRUE(spinUntil([&] { return bar->text().contains("Locked by"); }, 60000))
        << bar->title().toStdString() << ": " << bar->text().toStdString();
    EXPECT_EQ(bar->title(), "Repository locked");
    // What failed the body says; the bar says who holds the lock.
    EXPECT_TRUE(bar->text().startsWith("Locked by "))
        << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains(QStringLiteral("process %1, since ").arg(check.pid())));
    // There is one lock only, so its line is also the end of the text.
    EXPECT_TRUE(bar->text().endsWith(" (exclusive)")) << bar->text().toStdString();
    EXPECT_TRUE(a11y::findByName<QPushButton>(bar, "Remove stale locks"));
    EXPECT_TRUE(a11y::findByName<QPushButton>(bar, "Remove all locks"));
    ASSERT_TRUE(spinUntil([&] { return !page->computingSize(); }, 60000));
    // The figures come from the empty copy, so the count is zero. It is a computed result: a size
    // that had failed would not give this line for a repository without kept figures.
    EXPECT_TRUE(page->sizeLine()->text().contains("0 snapshots"))
        << page->sizeLine()->text().toStdString() << " / " << page->sizeNote().toStdString();
}

// "Remove all locks…" asks first, says another backup may be running there,
// and has Cancel as its default; confirmed, every lock goes.
TEST_F(RepoPageTest, RemovingAllLocksAsksFirstWithCancelAsTheDefault) {
    ResticLockHolder living(repo);
    ASSERT_GT(living.pid(), 0);
    const QString lockDir = repo.path + "/locks";
    open(repo);
    MessageBar* bar = page->messages();
    auto* locks = button("Locks");
    ASSERT_TRUE(locks);
    locks->click();
    ASSERT_TRUE(spinUntil([&] { return bar->title() == "1 lock on Photos"; }, 60000))
        << bar->title().toStdString() << ": " << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains(QStringLiteral("process %1,").arg(living.pid())));

    // Returns null when the bar does not offer the button, so the caller's assertion reports it
    // and nothing is called through a null pointer. It is used twice, since the question must come
    // back after it was cancelled.
    auto openConfirmation = [&]() -> QDialog* {
        auto* removeAll = a11y::findByName<QPushButton>(bar, "Remove all locks");
        if (!removeAll)
            return nullptr;
        removeAll->click();
        return openDialog();
    };
    QDialog* ask = openConfirmation();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "Remove all locks?");
    QString said;
    // The wording may be spread over several labels, so all their texts are joined and searched as
    // one.
    for (QLabel* l : ask->findChildren<QLabel*>())
        said += l->text() + '\n';
    EXPECT_TRUE(said.contains("Another backup may be running on " + QSysInfo::machineHostName()))
        << said.toStdString();
    EXPECT_TRUE(said.contains("can damage the repository")) << said.toStdString();
    QPushButton* cancel = dialogButton(ask, "Cancel");
    QPushButton* remove = dialogButton(ask, "Remove all locks");
    ASSERT_TRUE(cancel && remove);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(remove->isDefault());
    EXPECT_EQ(remove->property("buttonKind").toInt(), static_cast<int>(ButtonKind::Destructive));
    saveScreenshot(ask, "repo_page_remove_all_locks");
    // Enter takes the default: nothing is removed.
    QTest::keyClick(ask, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([] { return openDialog() == nullptr; }, 5000));
    // Gives a removal started by mistake the time to delete the file before the files are counted.
    QTest::qWait(200);
    EXPECT_EQ(QDir(lockDir).entryList(QDir::Files).size(), 1);

    ask = openConfirmation();
    ASSERT_TRUE(ask);
    dialogButton(ask, "Remove all locks")->click();
    ASSERT_TRUE(spinUntil([&] { return bar->title() == "Removed 1 lock"; }, 60000))
        << bar->title().toStdString() << ": " << bar->text().toStdString();
    // Success here, where the stale removal ends in a warning: the difference is that no lock is
    // left.
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Success);
    EXPECT_EQ(bar->text(), "No lock is left on Photos.");
    EXPECT_TRUE(QDir(lockDir).entryList(QDir::Files).isEmpty());
}

// The size kept from before shows at once, while restic computes it anew;
// restic's figures then replace it and are kept. When restic cannot compute
// them, the snapshots stay, with one quiet line and Retry.
TEST_F(RepoPageTest, SizeShowsKeptFiguresAtOnceThenFreshOnesAndFailsQuietly) {
    snapshot("docs", 3, "2024-01-01 10:00:00");
    RepositoryHealth kept;
    kept.repoUid = repo.uid;
    RepositoryStats old;
    // Two hours in milliseconds, 2 * 3600 * 1000 = 7200000, which the page words as "2 hours ago".
    // The other figures are chosen to be told from fresh ones: 3200 / 1000 gives the 3.2 in the
    // line, and seven snapshots cannot be mistaken for the one really there.
    old.computedAtMs = QDateTime::currentMSecsSinceEpoch() - 2 * 3600 * 1000;
    old.storedBytes = 1000;
    old.fileBytes = 3200;
    old.snapshotCount = 7;
    kept.stats = old;
    // Has to be saved before the page is built, because the kept figures are expected on it right
    // from the start.
    ASSERT_TRUE(world.services.repositories->saveHealth(kept));

    // Does not use open(), which spins the event loop until the listing is in. By then restic's
    // figures could have replaced the kept ones, and the checks just below would miss them.
    page = std::make_unique<RepoPage>(world.services.repositories, world.services.tasks, repo);
    page->resize(720, 760);
    page->show();
    EXPECT_TRUE(page->computingSize());
    EXPECT_EQ(page->sizeLine()->text(), QStringLiteral("Stored: %1 \u00B7 Files: %2 \u00B7 3.2\u00D7 "
                                                       "smaller \u00B7 7 snapshots \u00B7 as of 2 "
                                                       "hours ago")
                                            .arg(formatBytes(1000), formatBytes(3200)));
    EXPECT_EQ(page->sizeNote(), "Computing size\u2026");
    ASSERT_TRUE(spinUntil([&] { return !page->computingSize(); }, 60000));
    EXPECT_EQ(page->sizeNote(), "") << page->sizeNote().toStdString();
    // Read back from the service and not from the page, which shows that the new figures were
    // saved.
    const std::optional<RepositoryStats> fresh = world.services.repositories->health(repo.uid).stats;
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->snapshotCount, 1);
    // The files hold "docs0", "docs1" and "docs2", five bytes each, so restic must report 15.
    EXPECT_EQ(fresh->fileBytes, QByteArray("docs0docs1docs2").size());
    EXPECT_GT(fresh->computedAtMs, old.computedAtMs);
    const QString line = page->sizeLine()->text();
    // How much restic stores after compression and encryption cannot be foretold, so that part is
    // built from the saved figure. The file size beside it was checked on its own above.
    EXPECT_TRUE(line.startsWith("Stored: " + formatBytes(fresh->storedBytes) +
                                " \u00B7 Files: " + formatBytes(fresh->fileBytes)))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith("1 snapshot \u00B7 as of just now")) << line.toStdString();
    // The listing and the size are awaited separately, as either may finish first.
    ASSERT_TRUE(spinUntil([&] { return page->body() != RepoPage::Body::Loading; }, 60000));
    ASSERT_EQ(page->body(), RepoPage::Body::List);

    // No key opens the repository any more: a quiet line, the figures and
    // the snapshots stay.
    ASSERT_TRUE(QDir().rename(repo.path + "/keys", repo.path + "/keys-away"));
    // computingSize() must be true again when this returns, or the wait on the next line would end
    // before restic had been asked.
    page->computeSize();
    ASSERT_TRUE(spinUntil([&] { return !page->computingSize(); }, 60000));
    EXPECT_TRUE(page->sizeNote().startsWith("Size not updated: ")) << page->sizeNote().toStdString();
    EXPECT_TRUE(page->sizeNote().contains("wrong password")) << page->sizeNote().toStdString();
    // The line is compared with the text saved before the failure, so the last good figures may be
    // neither cleared nor altered.
    EXPECT_EQ(page->sizeLine()->text(), line);
    EXPECT_EQ(page->body(), RepoPage::Body::List);
    EXPECT_EQ(cards().size(), 1);
    // This failure belongs beside the size alone; the message bar must stay empty and hidden.
    EXPECT_EQ(page->messages()->title(), "");
    EXPECT_FALSE(page->messages()->isVisible());
    auto* retry = button("Retry computing the size");
    ASSERT_TRUE(retry && retry->isVisible());
    saveScreenshot(page.get(), "repo_page_size_failed");

    // With the keys back in place the same request can succeed, so Retry has to clear the note and
    // hide itself.
    ASSERT_TRUE(QDir().rename(repo.path + "/keys-away", repo.path + "/keys"));
    retry->click();
    ASSERT_TRUE(spinUntil([&] { return !page->computingSize(); }, 60000));
    EXPECT_EQ(page->sizeNote(), "");
    EXPECT_FALSE(retry->isVisible());
}

} // namespace

// Figures that could not be kept are said on the page, not only on the
// console; the figures themselves still show.
TEST_F(RepoPageTest, SizeThatCouldNotBeKeptIsSaidOnThePage) {
    // The real service with one method replaced: everything is read as usual, but saving the
    // figures fails with a fixed reason. The inherited constructor lets it be built from the
    // controller like its base.
    struct Unkept : RepositoryService {
        using RepositoryService::RepositoryService;
        Result<void> saveHealth(const RepositoryHealth&) override {
            return Result<void>::failure("No space left on device");
        }
    };
    snapshot("docs", 1, "2024-01-01 10:00:00");
    // Handed to the page alone; the task service is still the one that AppWorld set up.
    auto repositories = std::make_shared<Unkept>(world.controller);
    page = std::make_unique<RepoPage>(repositories, world.services.tasks, repo);
    page->resize(720, 760);
    page->show();
    ASSERT_TRUE(spinUntil([&] { return !page->computingSize(); }, 60000));
    EXPECT_TRUE(page->sizeLine()->text().contains("1 snapshot"))
        << page->sizeLine()->text().toStdString();
    MessageBar* bar = page->messages();
    // Read as soon as computing has ended, without a further wait, so the warning must be in the
    // bar by the time computingSize() turns false.
    EXPECT_EQ(bar->title(), "Size not kept");
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Warning);
    EXPECT_TRUE(bar->details().contains("No space left on device")) << bar->details().toStdString();
}
