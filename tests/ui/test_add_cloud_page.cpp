/*
 * Drives the page for adding a cloud remote the way a person does: click a tile, type into the
 * dialog's fields, press Ok. The results are checked from several sides: the request the form
 * builds, the configuration as the bundled rclone dumps it, the controller's list of remotes, and
 * the messages in the dialog. AddCloudTest holds the page and the helpers for these steps, and
 * some tests run file servers on this machine for the new remotes to list. SignInTest builds on it
 * and swaps the rclone path for a script, so that a test can decide when and how a browser sign-in
 * ends.
 */
#include "a11y.h"
#include "app_world.h"
#include "components/message_bar.h"
#include "components/theme.h"
#include "pages/add_cloud/add_cloud_page.h"
#include "pages/add_cloud/provider_grid.h"
#include "pages/add_cloud/remote_form.h"
#include "pages/folder/folder_page.h"
#include "process_watch.h"
#include "rclone_server.h"
#include "s3_server.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// A 22-character password of the alphabet obscured values use: handed to
// config create in the clear, rclone would store it as typed.
const QString kTrickyPassword = "abcdefghijklmnopqrstuv";

// One remote's section as rclone has it in its configuration, read by a separate run and not from
// the page. An unknown remote gives an empty object, whose values all read as "".
QJsonObject dumped(const QString& remote) {
    return QJsonDocument::fromJson(rcloneOk({"config", "dump"}).toUtf8())
        .object()[remote]
        .toObject();
}

// The "--" ends the options, so an obscured value that happens to begin with "-" is not taken for
// a flag.
QString revealed(const QString& obscured) {
    return rcloneOk({"reveal", "--", obscured}).trimmed();
}

// The add page over a private rclone configuration, as the window shows it.
class AddCloudTest : public ::testing::Test {
protected:
    // The page is shown and exposed before a test's first click. The list of remotes is read here
    // once, so a remote a test makes with rcloneOk() afterwards stays unknown to the page until
    // something reads the list again.
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        page = std::make_unique<AddCloudPage>(world.services.remotes);
        page->resize(900, 700);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        world.reload();
    }
    void TearDown() override {
        KestruneCore::stopHttpService();
        // A test that ends early, or that has no need to close its dialog, leaves it open; it goes
        // here, before the page.
        if (page->openDialog())
            delete page->openDialog();
        page.reset();
    }

    // A click on the provider's tile, as a person (or a screen reader) finds it.
    RemoteForm* open(const QString& tileName) {
        // The tile is found by its accessible name, such as "Add SFTP". EXPECT is used because
        // ASSERT cannot leave a function that returns a value; the null returned instead is what
        // callers assert on.
        auto* tile = a11y::findByName<ProviderTile>(page.get(), "Add " + tileName);
        EXPECT_TRUE(tile) << "no tile " << tileName.toStdString();
        if (!tile)
            return nullptr;
        // The sections are taller than the window, so the tile is scrolled into view before it is
        // clicked.
        page->findChild<QScrollArea*>()->ensureWidgetVisible(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        EXPECT_TRUE(page->openDialog());
        return page->openForm();
    }
    // Looks in the open dialog only and gives null when the form has no field of that name, which
    // tests also use to show that a field is absent.
    QLineEdit* field(const QString& name) {
        return a11y::findByName<QLineEdit>(page->openDialog(), name);
    }
    // Types the values in the order given. A missing field ends this helper but not the calling
    // test, because ASSERT returns from the function it stands in.
    void fill(const QList<std::pair<QString, QString>>& values) {
        for (const auto& [name, value] : values) {
            QLineEdit* f = field(name);
            ASSERT_TRUE(f) << "no field " << name.toStdString();
            // Some fields start with a value, such as port 22 for SFTP. Without clearing, a typed
            // 2222 would be added to it. An empty value in the list therefore leaves the field
            // empty.
            f->clear();
            QTest::keyClicks(f, value);
        }
    }
    // Matches the exact text on the button and gives null when the dialog has none like it.
    QPushButton* button(const QString& text) {
        for (auto* b : page->openDialog()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    void pressOk() { QTest::mouseClick(button("Ok"), Qt::LeftButton); }
    // Ok, then the event loop until the dialog has gone or says why not.
    bool submit() {
        // The dialog may be deleted while the event loop runs. The QPointer turns null then,
        // whereas form would be left dangling.
        QPointer<QDialog> dialog = page->openDialog();
        RemoteForm* form = page->openForm();
        pressOk();
        // The order of the conditions matters: form is read only while the dialog exists and is
        // visible. A refusal found before anything runs leaves the form idle, so the wait ends at
        // once.
        spinUntil([&] { return !dialog || !dialog->isVisible() || !form->isBusy(); }, 60000);
        // True when the dialog has closed, which is how a successful add ends. False covers a
        // refusal as well as an add still busy after 60 seconds.
        return !dialog || !dialog->isVisible();
    }
    // Asks the program's own list, not rclone's configuration, so true also shows that the list
    // was read again after an add.
    bool listed(const QString& remote) const {
        for (const RemoteConfig& rc : world.controller->remotes)
            if (rc.remote == remote)
                return true;
        return false;
    }
    // Opens the remote in the folder view and returns the names of its rows in the order shown.
    // This makes rclone really connect with the stored parameters, so a wrong password or address
    // shows up here.
    QStringList servedNames(const QString& remote) {
        FolderStack stack(world.services.remotes, remote);
        stack.show(); // a screen reader reads the rows of a view on screen
        FolderPage* top = stack.current();
        EXPECT_TRUE(spinUntil([&] { return !top->state().isLoading.value(); }, 30000));
        // A listing that failed puts its reason in the notice. Comparing it with "" prints that
        // reason, where an empty list of names would not explain itself.
        EXPECT_EQ(top->notice().toStdString(), "");
        return a11y::rowNames(top->view());
    }

    // Declared before the page, so it is destroyed after it: the page works with the remotes
    // service that lives in this world.
    AppWorld world;
    std::unique_ptr<AddCloudPage> page;
};

TEST_F(AddCloudTest, SectionsShowTheirTilesInOrderOnABoundedGrid) {
    // The expected keys come from the page's own lists, so the loop below checks grouping and
    // order. What the lists hold is checked separately, by the count and by the absence of "GCS".
    const QList<std::pair<QString, QStringList>> expected{
        {"Cloud Storage", AddCloudPage::cloudKeys()},
        {"S3 Provider", AddCloudPage::s3Keys()},
        {"WebDav Provider", AddCloudPage::webdavKeys()}};
    const QList<TileGrid*> grids = page->grids();
    // The loop indexes three grids, so another number has to stop the test here.
    ASSERT_EQ(grids.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a11y::nameOf(grids[i]), expected[i].first);
        QStringList keys;
        for (ProviderTile* t : grids[i]->tiles())
            keys << t->key();
        EXPECT_EQ(keys, expected[i].second);
    }
    EXPECT_FALSE(AddCloudPage::s3Keys().contains("GCS"));
    EXPECT_EQ(AddCloudPage::cloudKeys().size(), 22);
    EXPECT_EQ(a11y::unnamedControls(page.get()), QStringList());
    saveScreenshot(page.get(), "add_cloud_page");

    // Columns as the width takes: never wider than 115, 0.8 as wide as tall,
    // 15 apart.
    for (int width : {200, 500, 880, 1400}) {
        // The grid gets the height it asks for at this width; the last check of the loop then
        // shows that this height holds all of its tiles.
        grids[0]->resize(width, grids[0]->heightForWidth(width));
        const auto& tiles = grids[0]->tiles();
        const int columns = grids[0]->columnsFor(width);
        SCOPED_TRACE(width);
        EXPECT_LE(tiles[0]->width(), TileGrid::kMaxTileWidth);
        // At the full width of 115 the height would be 143.75. Whole pixels make that 144 and the
        // ratio 0.799, which is why a small deviation is allowed.
        EXPECT_NEAR(tiles[0]->width() / double(tiles[0]->height()), 0.8, 0.02);
        // With a single column there is no neighbour to the right to measure the gap to.
        if (columns > 1) {
            // QRect::right() is the last pixel inside the tile, hence the extra 1: a tile at 0
            // with width 115 ends at 114, and a neighbour at 130 gives 130 - 114 - 1 = 15.
            EXPECT_NEAR(tiles[1]->x() - tiles[0]->geometry().right() - 1, 15, 1);
            // The tile whose index equals the number of columns is the first of the second row:
            // below the first tile and in line with it.
            EXPECT_EQ(tiles[columns]->x(), tiles[0]->x());
            EXPECT_GT(tiles[columns]->y(), tiles[0]->y());
        }
        EXPECT_GE(grids[0]->height(), tiles.last()->geometry().bottom());
    }
}

// Each kind of form: its fields in order (accessible name, placeholder,
// starting value, hidden or not) and the parameters it sends.
TEST_F(AddCloudTest, EachFormHasItsFieldsAndSendsItsParametersInOrder) {
    // value is what the field holds when the dialog opens, before anything is typed; hidden means
    // that it shows dots like a password.
    struct Field {
        QString name, placeholder, value;
        bool hidden = false;
    };
    // One tile with what its dialog must show and send. fields need not be complete: the SFTP
    // case, for one, lists two fields but types into three others. keys, by contrast, is the full
    // list of parameters in their order.
    struct Case {
        QString tile;
        QList<Field> fields;
        QList<std::pair<QString, QString>> typed;
        // The name the form makes for the remote. Where the person gives an email or a plain name
        // it may get the type as an ending, as in "work-linkbox"; forms with a "Remote name" field
        // use that field as it stands.
        QString remote, type;
        // nullopt means that the request must carry no provider at all, which is different from an
        // empty one.
        std::optional<QString> provider;
        QStringList keys;
    };
    // typed holds just what a case needs, since the request is read without pressing Ok and so
    // without the check for required fields. The IceDrive case types nothing and still expects all
    // four of its keys.
    const QList<Case> cases{
        {"Mega",
         {{"Email", "Enter  Your Email", ""}, {"Password", "Enter Your Password", "", true}},
         {{"Email", "ann@example.com"}, {"Password", "pw"}},
         "ann@example.com-mega",
         "mega",
         std::nullopt,
         {"user", "pass"}},
        {"Proton Drive",
         {{"Email", "Enter  Your Email", ""},
          {"Password", "Enter Your Password", "", true},
          {"Two-factor code (optional)", "Enter Your 2FA (optional)", "", true}},
         {{"Email", "ann"}, {"Password", "pw"}, {"Two-factor code (optional)", "123456"}},
         "ann-protondrive",
         "protondrive",
         std::nullopt,
         {"username", "password", "2fa"}},
        {"Seafile",
         {{"Email", "Enter  Your Email", ""}, {"Password", "Enter Your Password", "", true}},
         {{"Email", "ann"}, {"Password", "pw"}},
         "ann-seafile",
         "seafile",
         std::nullopt,
         {"user", "pass", "url"}},
        {"LinkBox",
         {{"Name", "Enter name", ""}, {"Token", "Enter Your Token", "", true}},
         {{"Name", "work"}, {"Token", "t0k3n"}},
         "work-linkbox",
         "linkbox",
         std::nullopt,
         {"token"}},
        {"FTP",
         {{"Remote name", "Enter provider name", "ftp"},
          {"Port", "Enter port ", "21"},
          {"Host", "Enter host to connect (eg: ftp.example.com) ", ""},
          {"Username", "Enter your  ftp username ", ""},
          {"Password", "Enter your ftp password ", "", true}},
         {{"Host", "h"}, {"Username", "u"}, {"Password", "p"}},
         "ftp",
         "ftp",
         std::nullopt,
         {"host", "user", "pass", "port"}},
        {"SFTP",
         {{"Remote name", "Enter provider name", "sftp"}, {"Port", "Enter port ", "22"}},
         {{"Host", "h"}, {"Username", "u"}, {"Password", "p"}},
         "sftp",
         "sftp",
         std::nullopt,
         {"host", "user", "pass", "port"}},
        {"NAS / SMB",
         {{"Remote name", "Enter provider name", "smb"}, {"Port", "Enter port ", "445"}},
         {{"Host", "h"}, {"Username", "u"}, {"Password", "p"}},
         "smb",
         "smb",
         std::nullopt,
         {"host", "user", "pass", "port"}},
        {"Amazon S3",
         {{"Remote name", "Enter provider name", "aws"},
          {"Endpoint (optional)", "endpoint (optional)", ""},
          {"Region (optional)", "region (optional)", ""},
          {"Access key ID", "access_key_id ", ""},
          {"Secret access key", "secret_access_key", "", true}},
         {{"Access key ID", "a"}, {"Secret access key", "s"}},
         "aws",
         "s3",
         QString("AWS"),
         {"access_key_id", "secret_access_key", "endpoint", "region"}},
        {"Backblaze",
         {{"Remote name", "Enter provider name", "b2"},
          {"Account ID or application key ID", "Account ID or Application Key ID", ""},
          {"Application key", "Application Key", "", true}},
         {{"Account ID or application key ID", "a"}, {"Application key", "s"}},
         "b2",
         "b2",
         std::nullopt,
         {"account", "key"}},
        {"WebDav",
         {{"Remote name", "Enter provider name", "webdav"},
          {"URL", "Enter url ", ""},
          {"Username", "Enter your  webdav username ", ""},
          {"Password", "Enter your webdav password ", "", true}},
         {{"URL", "http://x"}},
         "webdav",
         "webdav",
         std::nullopt,
         {"url", "user", "pass", "vendor"}},
        {"IceDrive",
         {{"Remote name", "Enter provider name", "icedrive"},
          {"Username", "Enter your  icedrive username ", ""}},
         {},
         "icedrive",
         "webdav",
         std::nullopt,
         {"url", "user", "pass", "vendor"}},
        {"Google Drive",
         {{"Name", "Enter provider name", ""}},
         {{"Name", "photos"}},
         "photos",
         "drive",
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile.toStdString());
        RemoteForm* form = open(c.tile);
        ASSERT_TRUE(form);
        EXPECT_EQ(page->openDialog()->windowTitle(), "Authorize Access to your " + c.tile);
        for (const Field& f : c.fields) {
            QLineEdit* e = field(f.name);
            // The lines below use the field, so a missing one ends the test here with its name.
            ASSERT_TRUE(e) << f.name.toStdString();
            EXPECT_EQ(e->placeholderText(), f.placeholder);
            EXPECT_EQ(e->text(), f.value);
            EXPECT_EQ(e->echoMode() == QLineEdit::Password, f.hidden) << f.name.toStdString();
        }
        fill(c.typed);
        // Reading the request runs nothing: no remote is created, and the cases cannot get in each
        // other's way.
        const RemoteRequest r = form->request();
        EXPECT_EQ(r.name, c.remote);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.provider, c.provider);
        // Just the keys are compared, in order. The values that matter are checked after the loop
        // and in the tests that really add a remote.
        QStringList keys;
        for (const auto& p : r.parameters)
            keys << p.first;
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(a11y::unnamedControls(page->openDialog()), QStringList());
        saveScreenshot(page->openDialog(),
                       "add_dialog_" + c.type + "_" + c.remote.section('-', -1));
        QTest::mouseClick(button("Cancel"), Qt::LeftButton);
        // The dialog goes through the event loop after Cancel. Waiting for that makes sure the
        // next case meets its own dialog and not this one.
        EXPECT_TRUE(spinUntil([&] { return !page->openDialog(); }, 5000));
    }

    // Proton Drive without a code sends no "2fa"; Seafile sends its server;
    // IceDrive its own address with no field for it.
    RemoteForm* proton = open("Proton Drive");
    fill({{"Email", "ann"}, {"Password", "pw"}});
    // User name and password remain. The case in the table above typed a code and got three
    // parameters.
    EXPECT_EQ(proton->request().parameters.size(), 2);
    delete page->openDialog();
    RemoteForm* seafile = open("Seafile");
    // The address is the last of Seafile's parameters, after user and pass, and comes from the
    // provider table, not from a field.
    EXPECT_EQ(seafile->request().parameters.last(),
              std::pair(QString("url"), findProvider(cloudProviders(), "seafile")->url));
    delete page->openDialog();
    RemoteForm* icedrive = open("IceDrive");
    EXPECT_FALSE(field("URL"));
    // For the WebDAV kinds the address comes first, before user, pass and vendor.
    EXPECT_EQ(icedrive->request().parameters.first().second,
              findProvider(webdavProviders(), "icedrive")->url);
    delete page->openDialog();

    // Wasabi: a drop-down of its endpoints, the first already chosen.
    RemoteForm* wasabi = open("Wasabi");
    auto* choice = page->openDialog()->findChild<QComboBox*>();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->currentText(), findProvider(s3Providers(), "Wasabi")->endpoint.first());
    EXPECT_FALSE(field("Endpoint (optional)"));
    // Choosing another entry than the preset one shows that the request follows the drop-down.
    choice->setCurrentIndex(3);
    // Parameter 2 is the endpoint, by the same order as for Amazon S3: access key, secret key,
    // endpoint, region.
    EXPECT_EQ(wasabi->request().parameters.at(2).second,
              findProvider(s3Providers(), "Wasabi")->endpoint.at(3));
}

// The real rclone against servers on 127.0.0.1: the remote is created with
// the typed password intact and lists what the server serves.
TEST_F(AddCloudTest, FileServerAndWebDavRemotesWorkAgainstRealServers) {
    const QString root = world.env.makeDir("served");
    // rclone's nextcloud vendor takes only a URL ending in /dav/files/<user>.
    const QString nextcloudPath = "dav/files/ann";
    // Both folders get the same two entries, so one expected listing fits all the cases, whichever
    // folder the remote ends up in.
    for (const QString& folder : {root, root + "/" + nextcloudPath}) {
        QDir().mkpath(folder + "/photos");
        TestEnv::writeFile(folder + "/hello.txt", "hello");
    }
    // protocol is what the server speaks and type is what rclone must store; one protocol can
    // belong to two tiles, as webdav does here. vendor is empty for the kinds that have none.
    struct Case {
        QString protocol, tile, remote;
        QString urlPath; // WebDAV only
        QString type;
        QString vendor;
    };
    const QList<Case> cases{
        {"sftp", "SFTP", "nas", "", "sftp", ""},
        {"ftp", "FTP", "files", "", "ftp", ""},
        {"webdav", "WebDav", "dav", "", "webdav", "webdav"},
        {"webdav", "NextCloud", "cloud", nextcloudPath, "webdav", "nextcloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile.toStdString());
        // The server lives for one turn of the loop, long enough for both the add and the listing
        // at its end.
        RcloneServer server(c.protocol, root, "ann", kTrickyPassword);
        ASSERT_TRUE(server.isReady()) << server.log().toStdString();
        ASSERT_TRUE(open(c.tile));
        fill({{"Remote name", c.remote}, {"Username", "ann"}, {"Password", kTrickyPassword}});
        // WebDAV takes the port inside its URL, while the other kinds have fields of their own for
        // host and port. The plain WebDav case has an empty path, so its URL ends in "/".
        if (c.protocol == "webdav")
            fill({{"URL", QString("http://127.0.0.1:%1/%2").arg(server.port()).arg(c.urlPath)}});
        else
            fill({{"Host", "127.0.0.1"}, {"Port", QString::number(server.port())}});
        // The message after << is evaluated only when the check fails. That is when the dialog is
        // still there, so reading its form is in order.
        ASSERT_TRUE(submit()) << page->openForm()->message().toStdString();
        EXPECT_TRUE(listed(c.remote));

        const QJsonObject section = dumped(c.remote);
        EXPECT_EQ(section["type"].toString(), c.type);
        EXPECT_EQ(section["user"].toString(), "ann");
        // The section holds the password obscured. Getting the typed text back from it shows that
        // it was obscured exactly once: a value stored in the clear would not reveal to itself.
        EXPECT_EQ(revealed(section["pass"].toString()), kTrickyPassword);
        // Cases without a vendor are the ones with a port field, so the port is checked in its
        // place.
        if (!c.vendor.isEmpty())
            EXPECT_EQ(section["vendor"].toString(), c.vendor);
        else
            EXPECT_EQ(section["port"].toString(), QString::number(server.port()));
        QStringList names = servedNames(c.remote);
        // The root also holds "dav", the top of the NextCloud folder, and the other remotes list
        // it too. Where it does not appear, removing it changes nothing.
        names.removeAll("dav");
        // Sorted because this test is about what is served, not about the order of the rows.
        names.sort();
        EXPECT_EQ(names, QStringList({"hello.txt", "photos"}));
    }
}

TEST_F(AddCloudTest, S3RemotesKeepTheirParametersAndAwsListsAServedBucket) {
    S3Server s3(world.env.makeDir("s3"), {"bucket"});
    ASSERT_TRUE(s3.isReady()) << s3.log().toStdString();
    // The "/" in the key makes rclone show a folder "notes" in the bucket, which the listing
    // further down opens.
    ASSERT_TRUE(s3.put("bucket", "notes/today.txt", "today"));

    ASSERT_TRUE(open("Amazon S3"));
    fill({{"Remote name", "store"},
          {"Endpoint (optional)", s3.endpoint()},
          {"Access key ID", S3Server::kAccessKey},
          {"Secret access key", S3Server::kSecretKey}});
    ASSERT_TRUE(submit()) << page->openForm()->message().toStdString();
    QJsonObject section = dumped("store");
    EXPECT_EQ(section["provider"].toString(), "AWS") << "rclone's own name for the key aws";
    const auto store =
        std::find_if(world.controller->remotes.begin(), world.controller->remotes.end(),
                     [](const RemoteConfig& rc) { return rc.remote == "store"; });
    ASSERT_NE(store, world.controller->remotes.end());
    // The program keeps its own lower-case key, which differs from the "AWS" that rclone has in
    // its section; the icon's name goes with the program's key.
    EXPECT_EQ(store->provider, "aws");
    EXPECT_EQ(store->icon, "aws.png");
    EXPECT_EQ(section["endpoint"].toString(), s3.endpoint());
    EXPECT_EQ(section["secret_access_key"].toString(), S3Server::kSecretKey);
    // At the top of an S3 remote the buckets are the folders.
    EXPECT_EQ(servedNames("store"), QStringList({"bucket"}));
    // Turns the call with a callback into a plain value by waiting until done() is called. A
    // failed listing leaves the list empty, and the size check that follows reports it.
    const QList<FsEntity> notes = [&] {
        QList<FsEntity> out;
        awaitDone([&](auto done) {
            KestruneCore::lsdPath("store:bucket/notes", nullptr,
                                  [&, done](const Result<QList<FsEntity>>& e) {
                                      if (e)
                                          out = e.value();
                                      done();
                                  });
        });
        return out;
    }();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].Name, "today.txt");

    ASSERT_TRUE(open("Wasabi"));
    // The third endpoint, not the preset first one, so that the stored value can only come from
    // this choice.
    page->openDialog()->findChild<QComboBox*>()->setCurrentIndex(2);
    fill({{"Access key ID", "AKID"}, {"Secret access key", "s3cr3t"}, {"Region (optional)", "eu"}});
    ASSERT_TRUE(submit()) << page->openForm()->message().toStdString();
    // No remote name was typed, so the form's starting value, "Wasabi", became the name.
    section = dumped("Wasabi");
    EXPECT_EQ(section["provider"].toString(), "Wasabi");
    EXPECT_EQ(section["endpoint"].toString(),
              findProvider(s3Providers(), "Wasabi")->endpoint.at(2));
    EXPECT_EQ(section["region"].toString(), "eu");
    EXPECT_EQ(section["access_key_id"].toString(), "AKID");

    ASSERT_TRUE(open("Backblaze"));
    fill({{"Account ID or application key ID", "acc"}, {"Application key", "k3y"}});
    ASSERT_TRUE(submit()) << page->openForm()->message().toStdString();
    section = dumped("b2");
    EXPECT_EQ(section["type"].toString(), "b2");
    EXPECT_EQ(section["account"].toString(), "acc");
    EXPECT_EQ(section["key"].toString(), "k3y");
    // Backblaze has an rclone type of its own here and is not one of the s3 type's providers, so
    // its section has no such entry.
    EXPECT_FALSE(section.contains("provider"));
}

// Token and password providers need their service to sign in, so only what
// rclone stores is checked.
TEST_F(AddCloudTest, TokenAndPasswordProvidersStoreWhatWasTyped) {
    ASSERT_TRUE(open("LinkBox"));
    fill({{"Name", "work"}, {"Token", "tok-123"}});
    ASSERT_TRUE(submit()) << page->openForm()->message().toStdString();
    // The token is compared as it stands in the section, without reveal: it is stored in the
    // clear, unlike the passwords below.
    EXPECT_EQ(dumped("work-linkbox")["token"].toString(), "tok-123");
    const auto shown =
        std::find_if(world.controller->remotes.begin(), world.controller->remotes.end(),
                     [](const RemoteConfig& rc) { return rc.remote == "work-linkbox"; });
    ASSERT_NE(shown, world.controller->remotes.end());
    // The person sees the name as typed; the ending "-linkbox" belongs to the stored name only.
    EXPECT_EQ(shown->showName(), "work");

    // Two rounds, without and with a code. Each has its own user because the user makes the
    // remote's name, and a second "ann-protondrive" would be refused as taken.
    for (const QString& code : {QString(), QString("123456")}) {
        ASSERT_TRUE(open("Proton Drive"));
        const QString user = code.isEmpty() ? "ann" : "bob";
        fill(
            {{"Email", user}, {"Password", kTrickyPassword}, {"Two-factor code (optional)", code}});
        ASSERT_TRUE(submit()) << page->openForm()->message().toStdString();
        const QJsonObject section = dumped(user + "-protondrive");
        EXPECT_EQ(section["username"].toString(), user);
        EXPECT_EQ(revealed(section["password"].toString()), kTrickyPassword);
        // Without a code the key must be missing altogether, not present with an empty value.
        EXPECT_EQ(section.contains("2fa"), !code.isEmpty());
        if (!code.isEmpty()) {
            EXPECT_EQ(section["2fa"].toString(), code);
        }
    }

    ASSERT_TRUE(open("Seafile"));
    fill({{"Email", "ann@example.com"}, {"Password", "x"}});
    ASSERT_TRUE(submit()) << page->openForm()->message().toStdString();
    const QJsonObject seafile = dumped("ann@example.com-seafile");
    EXPECT_EQ(seafile["url"].toString(), findProvider(cloudProviders(), "seafile")->url);
    // A password of one character also has to come back whole.
    EXPECT_EQ(revealed(seafile["pass"].toString()), "x");
}

// What cannot be created says why in the dialog, which stays open with what
// was typed, and nothing is added.
TEST_F(AddCloudTest, RefusalsShowInTheDialogAndAddNothing) {
    rcloneOk({"config", "create", "taken", "alias", "remote", world.env.makeDir("taken")});
    // Reading the list again lets the page know about "taken"; the case of a name it does not know
    // about is in the sign-in tests.
    world.reload();
    // typed holds the one value that is wrong, and says is a part of the message it must lead to.
    struct Case {
        QString why;
        QList<std::pair<QString, QString>> typed;
        QString says;
    };
    const QList<Case> cases{
        {"port not a number", {{"Port", "22a"}}, "The port must be a number from 1 to 65535."},
        {"port too large", {{"Port", "65536"}}, "The port must be a number from 1 to 65535."},
        {"name starting with -", {{"Remote name", "-x"}}, "may not start with"},
        {"name with a slash", {{"Remote name", "a/b"}}, "\"a/b\" does not fit"},
        {"name taken", {{"Remote name", "taken"}}, "already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why.toStdString());
        ASSERT_TRUE(open("SFTP"));
        // Every field without a starting value gets an acceptable one first, and then the case
        // puts in its single bad value. The refusal can thus have no other cause.
        fill({{"Host", "127.0.0.1"}, {"Username", "u"}, {"Password", "p"}});
        fill(c.typed);
        EXPECT_FALSE(submit());
        EXPECT_TRUE(page->openForm()->message().contains(c.says))
            << page->openForm()->message().toStdString();
        // Said under the field it is about.
        EXPECT_TRUE(page->openForm()->problemOf(field(c.typed.first().first)).contains(c.says));
        // The bad value is still in the field, so the person can correct it without typing it
        // again.
        EXPECT_EQ(field(c.typed.first().first)->text(), c.typed.first().second);
        delete page->openDialog();
    }
    // "taken" still points where it pointed.
    EXPECT_EQ(dumped("taken")["type"].toString(), "alias");

    // Required fields left empty: each says so under it, and the keyboard
    // goes to the first; typing in one takes its problem away.
    ASSERT_TRUE(open("SFTP"));
    // A focus widget is reported only for the active window, and the check of the keyboard focus
    // below depends on it.
    page->openDialog()->activateWindow();
    // Name and port have starting values, so after this just Host and Password are missing.
    fill({{"Username", "u"}});
    pressOk();
    EXPECT_TRUE(page->openDialog()->isVisible());
    RemoteForm* form = page->openForm();
    EXPECT_EQ(form->problemOf(field("Host")), "Host is required.");
    EXPECT_EQ(form->problemOf(field("Password")), "Password is required.");
    EXPECT_EQ(form->problemOf(field("Username")), "");
    // With several problems, the form's message is that of the first field.
    EXPECT_EQ(form->message(), "Host is required.");
    EXPECT_TRUE(spinUntil([&] { return QApplication::focusWidget() == field("Host"); }, 5000));
    QTest::keyClicks(field("Host"), "h");
    EXPECT_EQ(form->problemOf(field("Host")), "");
    // Typing in Host clears the problem of Host alone; the other one stays until its own field is
    // edited.
    EXPECT_EQ(form->problemOf(field("Password")), "Password is required.");
    saveScreenshot(page->openDialog(), "add_dialog_required");
    delete page->openDialog();

    // rclone itself refusing: a sign-in token it cannot read. It exits with
    // an error but leaves a half-made remote behind, which must not stay.
    const QString before = rcloneOk({"config", "dump"});
    ASSERT_TRUE(open("jottacloud"));
    fill({{"Name", "blocked"}, {"Token", "not-a-token"}});
    EXPECT_FALSE(submit());
    // message() also covers what the bar keeps behind Details, which is why rclone's words are
    // found here but not in the bar's text below.
    EXPECT_TRUE(page->openForm()->message().contains("oauth token"))
        << page->openForm()->message().toStdString();
    // rclone's lines sit behind Details, without their time stamps; the
    // message says what failed in words and offers Retry.
    auto* failure = page->openForm()->findChild<MessageBar*>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->title(), "The remote could not be added.");
    EXPECT_TRUE(failure->text().contains("blocked")) << failure->text().toStdString();
    EXPECT_FALSE(failure->text().contains("oauth token"));
    EXPECT_TRUE(failure->details().contains("oauth token"));
    EXPECT_FALSE(failure->details().contains(QRegularExpression(R"(\d{4}/\d\d/\d\d \d\d:\d\d)")))
        << failure->details().toStdString();
    EXPECT_FALSE(listed("blocked-jottacloud"));
    // The section rclone wrote before it failed has been taken out again, and the rest is as it
    // was.
    EXPECT_EQ(rcloneOk({"config", "dump"}), before);
    saveScreenshot(page->openDialog(), "add_dialog_refused");
}

// A secret pasted with a line break (rclone would keep its first line only):
// the field says so under it, the dialog stays open with what was pasted,
// and nothing is added. Below the page, the service refuses it too.
TEST_F(AddCloudTest, ASecretWithALineBreakIsRefusedNotCut) {
    struct Case {
        QString tile;
        QList<std::pair<QString, QString>> typed;
        QString secret; // the field the line break is pasted into
        QString remote; // what an add would have made
    };
    const QList<Case> cases{
        {"SFTP",
         {{"Remote name", "nas"}, {"Host", "127.0.0.1"}, {"Username", "u"}},
         "Password",
         "nas"},
        {"WebDav", {{"Remote name", "dav"}, {"URL", "http://127.0.0.1:1/"}}, "Password", "dav"},
        {"Amazon S3",
         {{"Remote name", "store"}, {"Access key ID", "id"}},
         "Secret access key",
         "store"},
        {"jottacloud", {{"Name", "jot"}}, "Token", "jot-jottacloud"},
    };
    // One break in the middle and one at the very end. The second is easily picked up when copying
    // a whole line; it is refused like the first and not quietly trimmed.
    for (const QString& pasted : {QString("first line\nsecond line"), QString("secret\r\n")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((c.tile + " " + c.secret).toStdString());
            ASSERT_TRUE(open(c.tile));
            fill(c.typed);
            QLineEdit* secret = field(c.secret);
            ASSERT_TRUE(secret);
            // The break comes in through the clipboard and Ctrl+V, the way a person would bring it
            // into the field.
            QApplication::clipboard()->setText(pasted);
            secret->setFocus();
            QTest::keyClick(secret, Qt::Key_V, Qt::ControlModifier);
            // If the field itself had dropped the break, the rest of this case would prove
            // nothing, so the test stops here.
            ASSERT_EQ(secret->text(), pasted) << "the paste reached the field whole";
            ASSERT_FALSE(submit()) << "added " << dumped(c.remote)["pass"].toString().toStdString();
            RemoteForm* form = page->openForm();
            EXPECT_EQ(form->problemOf(secret),
                      c.secret + " has a line break in it. It must be one line: take the line "
                                 "break out.");
            EXPECT_TRUE(spinUntil([&] { return QApplication::focusWidget() == secret; }, 5000));
            EXPECT_FALSE(form->isBusy());
            // The field keeps the whole pasted text, break included, so nothing the person entered
            // is lost by the refusal.
            EXPECT_EQ(secret->text(), pasted);
            EXPECT_FALSE(listed(c.remote));
            if (c.tile == "SFTP" && pasted.startsWith("first"))
                saveScreenshot(page->openDialog(), "add_dialog_secret_line_break");
            delete page->openDialog();
        }
    }
    // "{}" is how rclone dumps a configuration without remotes: none of the eight attempts, four
    // forms with two pastes, left anything.
    EXPECT_EQ(rcloneOk({"config", "dump"}).trimmed(), "{}");

    // The service, asked directly, refuses rather than obscure the first line.
    RemoteRequest request;
    // Built by hand, this request passes by the form and its check of the fields, so a refusal can
    // only come from the service.
    request.name = "nas";
    request.type = "sftp";
    request.parameters = {{"host", "127.0.0.1"}, {"user", "u"}, {"pass", "first\nsecond"}};
    // Names the parameter that holds the password, here "pass" with the line break in it.
    request.passwordKey = "pass";
    // Empty until the callback has run, which keeps "no answer yet" apart from an answer that is
    // an error.
    std::optional<Result<void>> created;
    QObject context;
    world.services.remotes->create(request, &context, [&](const Result<void>& r) { created = r; });
    ASSERT_TRUE(spinUntil([&] { return created.has_value(); }, 30000));
    EXPECT_FALSE(created->ok());
    EXPECT_TRUE(created->error().contains("line break")) << created->error().toStdString();
    EXPECT_EQ(rcloneOk({"config", "dump"}).trimmed(), "{}");
}

TEST_F(AddCloudTest, ASecondOkWhileAddingDoesNothingAndReopeningStartsFresh) {
    ASSERT_TRUE(open("SFTP"));
    fill({{"Remote name", "once"}, {"Host", "127.0.0.1"}, {"Username", "u"}, {"Password", "p"}});
    QPointer<QDialog> dialog = page->openDialog();
    RemoteForm* form = page->openForm();
    pressOk();
    // Adding goes on in the background: the form is busy as soon as Ok returns, before the event
    // loop has run.
    EXPECT_TRUE(form->isBusy());
    pressOk(); // would find "once" taken if it went through
    // If the second Ok had started another add, the dialog would have stayed open with a message
    // about the name, and this wait would run out.
    ASSERT_TRUE(spinUntil([&] { return !dialog || !dialog->isVisible(); }, 60000))
        << form->message().toStdString();
    EXPECT_TRUE(listed("once"));

    // Typed, cancelled, opened again: the starting values, nothing hidden.
    ASSERT_TRUE(open("SFTP"));
    // Every field is changed, including the two with starting values, so anything carried over to
    // the next dialog would be noticed.
    fill({{"Remote name", "other"},
          {"Port", "2222"},
          {"Host", "h"},
          {"Username", "u"},
          {"Password", "secret"}});
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    // Waits until the old dialog is really gone; otherwise the fields read next could still be its
    // own.
    ASSERT_TRUE(spinUntil([&] { return !page->openDialog(); }, 5000));
    ASSERT_TRUE(open("SFTP"));
    EXPECT_EQ(field("Remote name")->text(), "sftp");
    EXPECT_EQ(field("Port")->text(), "22");
    for (const char* name : {"Host", "Username", "Password"})
        EXPECT_EQ(field(name)->text(), "") << name;
    // Parameter 2 is the password (host, user, pass, port). The request is checked too, because it
    // is what would be sent, whatever the field shows.
    EXPECT_EQ(page->openForm()->request().parameters.at(2).second, "");
}

// The browser step of a sign-in cannot run here, so rclone is stood in for
// by a script that prints the sign-in link and then waits for a file as the
// browser's answer; on that answer it has the real rclone write the remote.
class SignInTest : public AddCloudTest {
protected:
    // The base comes first because it builds the page and reads the list with the real rclone;
    // after that the path is switched to the script.
    void SetUp() override {
        AddCloudTest::SetUp();
        answer = world.env.makeDir("answers");
        target = world.env.makeDir("drive-files");
        TestEnv::writeFile(target + "/from-drive.txt", "x");
        // Kept before the path is replaced: the script needs the real program to pass commands on
        // to.
        const QString real = KestruneCore::rclonePath;
        // Just "config create" with four arguments, a name and a type without parameters, is
        // treated as a sign-in; everything else goes straight to the real rclone. A sign-in writes
        // a stub, prints the link and waits for a file named after the remote in the answers
        // folder. An empty file means success, and the remote then points at the drive-files
        // folder. A file with content means refusal: the script exits with 1 and leaves its stub
        // behind.
        KestruneCore::rclonePath = world.env.writeScript(
            "rclone-signin", QString(R"(if [ "$1 $2" = "config create" ] && [ $# -eq 4 ]; then
  "%2" config create "$3" alias remote /nonexistent >/dev/null 2>&1 # rclone's stub, as before its browser step
  echo "NOTICE: please go to the following link: http://127.0.0.1:53682/auth?state=AbC_12-x" >&2
  while [ ! -e "%1/$3" ]; do sleep 0.05; done
  if [ -s "%1/$3" ]; then echo "Failed to configure: the account refused access" >&2; exit 1; fi
  exec "%2" config create "$3" alias remote "%3"
fi
exec "%2" "$@"
)")
                                 .arg(answer, real, target));
    }
    // The name must be that of the remote being added, since the script waits for a file called
    // exactly so. Empty content stands for the account's consent.
    void signInCompletes(const QString& name) { TestEnv::writeFile(answer + "/" + name, ""); }
    // The script looks only at whether the file has content; the word itself does not matter.
    void signInFails(const QString& name) { TestEnv::writeFile(answer + "/" + name, "denied"); }
    // Sign-ins waiting for the browser; the stand-in also passes every
    // other command on (the remote list read before a sign-in), which does
    // not count.
    static QList<qint64> signInProcesses() {
        QList<qint64> waiting;
        for (qint64 pid : toolsBelow(QCoreApplication::applicationPid(), {"rclone-signin"})) {
            // The system separates the arguments in this file with zero bytes. For a process that
            // has ended in the meantime it reads as empty, and the process is not counted.
            const QByteArray args = TestEnv::readFile(QString("/proc/%1/cmdline").arg(pid));
            // The length is given because the text has a zero byte in it: 6 + 1 + 6 = 13. Without
            // it the array would end after "config" and match other config commands as well.
            if (args.contains(QByteArray("config\0create", 13)))
                waiting << pid;
        }
        return waiting;
    }

    // answer is the folder the script watches for the browser's answer; target is the folder that
    // a remote shows once its sign-in has succeeded.
    QString answer, target;
};

TEST_F(SignInTest, WaitsForTheBrowserThenAddsTheRemote) {
    ASSERT_TRUE(open("Google Drive"));
    RemoteForm* form = page->openForm();
    pressOk(); // no name: nothing happens
    EXPECT_FALSE(form->isWaiting());
    fill({{"Name", "photos"}});
    pressOk();
    // The form changes to waiting at once, before rclone has printed anything.
    EXPECT_TRUE(form->isWaiting());
    auto* waiting = page->openDialog()->findChild<QLabel*>("waitingText");
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->isVisible());
    EXPECT_EQ(waiting->text(), "Waiting for authorization to complete");
    // The link can appear only after the script has printed it and the program has read it from
    // standard error, so this also shows that the output is followed while the tool still runs.
    ASSERT_TRUE(spinUntil(
        [&] { return a11y::findByName<QLabel>(page->openDialog(), "Open the sign-in page"); },
        10000));
    saveScreenshot(page->openDialog(), "add_dialog_waiting");
    QPointer<QDialog> dialog = page->openDialog();
    // Until this file exists the script does not go on, so the waiting state above could be
    // examined without any hurry.
    signInCompletes("photos");
    ASSERT_TRUE(spinUntil([&] { return !dialog || !dialog->isVisible(); }, 30000));
    // The closed dialog and the refreshed list are waited for one after the other, so the test
    // does not depend on which comes first.
    ASSERT_TRUE(spinUntil([&] { return listed("photos"); }, 30000));
    // The file lies in the folder the completed sign-in points to. The stub's address does not
    // exist, so a remote left as the stub would not show it.
    EXPECT_EQ(servedNames("photos"), QStringList({"from-drive.txt"}));
}

TEST_F(SignInTest, CancelEndsTheSignInAndTheNextOpeningIsIdle) {
    ASSERT_TRUE(open("Dropbox"));
    fill({{"Name", "box1"}});
    pressOk();
    // Cancel is pressed once the script is known to be running; pressed earlier, it might have no
    // process to end and the test would show nothing.
    ASSERT_TRUE(spinUntil([&] { return !signInProcesses().isEmpty(); }, 10000));
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return signInProcesses().isEmpty(); }, 10000));
    ASSERT_TRUE(spinUntil([&] { return !page->openDialog(); }, 5000));
    // The section rclone wrote before the browser step is gone again.
    EXPECT_TRUE(spinUntil([&] { return !rcloneOk({"config", "dump"}).contains("box1"); }, 10000));
    EXPECT_FALSE(listed("box1"));
    ASSERT_TRUE(open("Dropbox"));
    // The sign-in belonged to the dialog that was cancelled, so a new one for the same provider
    // begins without the waiting text.
    EXPECT_FALSE(page->openForm()->isWaiting());
    EXPECT_FALSE(page->openDialog()->findChild<QLabel*>("waitingText")->isVisible());
    delete page->openDialog();

    // A sign-in left running by a dialog that went some other way ends with
    // the Cancel of any later add dialog.
    ASSERT_TRUE(open("OneDrive"));
    fill({{"Name", "od"}});
    pressOk();
    ASSERT_TRUE(spinUntil([&] { return !signInProcesses().isEmpty(); }, 10000));
    // Deleting the dialog goes round its Cancel button, which leaves the sign-in process running.
    delete page->openDialog();
    // A form of another kind, to show that its Cancel ends the sign-in although this dialog did
    // not start it.
    ASSERT_TRUE(open("SFTP"));
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return signInProcesses().isEmpty(); }, 10000));
    // The answer comes after the process has ended, so there is no script left to read it and the
    // remote must not appear.
    signInCompletes("od");
    EXPECT_FALSE(listed("od"));
}

// A remote made since the page last read the list (by rclone itself, say)
// is still refused, for the sign-in form too: config create would replace
// it, and the failed sign-in would then delete it. A sign-in of a free name
// that fails leaves nothing.
TEST_F(SignInTest, ANameTakenSinceTheListWasReadIsRefusedAndKeptAsItWas) {
    rcloneOk({"config", "create", "gdrive", "alias", "remote", world.env.makeDir("kept")});
    ASSERT_FALSE(listed("gdrive")) << "the page's list should not know it yet";
    const std::string before = rcloneOk({"config", "dump"}).toStdString();

    ASSERT_TRUE(open("Google Drive"));
    RemoteForm* form = page->openForm();
    fill({{"Name", "gdrive"}});
    pressOk();
    // The form waits while the list is read afresh, and the taken name ends the attempt before a
    // sign-in begins.
    EXPECT_TRUE(spinUntil([&] { return !form->isWaiting(); }, 10000));
    EXPECT_TRUE(form->message().contains("already exists")) << form->message().toStdString();
    EXPECT_TRUE(page->openDialog()->isVisible());
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return signInProcesses().isEmpty(); }, 10000));
    ASSERT_TRUE(spinUntil([&] { return !page->openDialog(); }, 5000));
    // The alias still has its type and folder: neither the refusal nor the Cancel after it touched
    // the section that was there first.
    EXPECT_EQ(rcloneOk({"config", "dump"}).toStdString(), before) << "[gdrive] was changed";

    ASSERT_TRUE(open("Google Drive"));
    form = page->openForm();
    fill({{"Name", "fresh"}});
    pressOk();
    // The script has to be running before it is told to fail, so that what is tested is a sign-in
    // that breaks off while waiting.
    ASSERT_TRUE(spinUntil([&] { return !signInProcesses().isEmpty(); }, 10000));
    signInFails("fresh");
    EXPECT_TRUE(spinUntil([&] { return !form->isWaiting(); }, 20000));
    EXPECT_TRUE(form->message().contains("refused access")) << form->message().toStdString();
    // The script wrote a stub for "fresh" before it waited. The same text as before shows that the
    // stub was removed and that "gdrive" was spared.
    EXPECT_EQ(rcloneOk({"config", "dump"}).toStdString(), before)
        << "the failed sign-in left its section";
    EXPECT_FALSE(listed("fresh"));
    // At the start the list did not know "gdrive"; it does now, so the list has been read again in
    // the meantime.
    EXPECT_TRUE(listed("gdrive"));
}

} // namespace
