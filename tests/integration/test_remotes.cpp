/*
 * Creates, lists, browses and removes rclone remotes through KestruneCore and checks what reaches
 * the configuration file, the console and the log. The helpers turn calls that answer by callback
 * into plain functions: awaitDone starts the call, the callback copies its answer into a local and
 * then calls done. Each test builds its TestEnv first, because the configuration file and the
 * folders come from it. Local servers take the place of remote hosts, and a shell script takes the
 * place of rclone for the browser sign-in.
 */
#include "await.h"
#include "core/kestrune_core.h"
#include "rclone_server.h"
#include "records.h"
#include "test_env.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

RemoteListResult listRemotes() {
    // Starts as a failure so that a callback that never comes cannot pass for an empty list of
    // remotes.
    RemoteListResult result = RemoteListResult::failure("not called");
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::listRemotes(nullptr, [&, done](const RemoteListResult& r) {
            result = r;
            done();
        });
    }));
    return result;
}

// Returns the error text alone, and an empty text means the remote was created. Callers therefore
// compare with "" and see rclone's reason in the failure message.
QString addRemote(const QString& name, const QString& type, const RemoteParams& params,
                  std::optional<QString> provider = std::nullopt) {
    // Must not start empty: without an answer the helper would otherwise report success.
    QString error = QStringLiteral("not called");
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::addRemote(name, type, params, provider, nullptr,
                                [&, done](const Result<void>& added) {
                                    error = added.error();
                                    done();
                                });
    }));
    return error;
}

// Returns the entries and, through the optional pointer, the error. A failed listing also gives an
// empty list, so a caller that must tell the two apart has to pass error.
QList<FsEntity> list(const QString& location, QString* error = nullptr) {
    QList<FsEntity> entries;
    EXPECT_TRUE(awaitDone([&](auto done) {
        KestruneCore::lsdPath(location, nullptr, [&, done](const Result<QList<FsEntity>>& l) {
            if (l)
                entries = l.value();
            // Written on success too, which clears the text of an earlier call when a test uses
            // the same variable again.
            if (error)
                *error = l.error();
            done();
        });
    }));
    return entries;
}

// The files are written in another order than the listing is expected in, b.txt before a.jpg, so
// the order checked later cannot simply be that of creation.
void makeTree(const QString& root) {
    TestEnv::writeFile(root + "/b.txt", "bee");
    TestEnv::writeFile(root + "/docs/2024/report.pdf", "%PDF");
    TestEnv::writeFile(root + "/a.jpg", "jpg");
    TestEnv::writeFile(root + "/photos/p.png", "png");
}

} // namespace

TEST(Remotes, CreateListAndBrowseThroughEveryKind) {
    TestEnv env;
    const QString data = env.makeDir("data");
    makeTree(data);
    // Both servers serve the same folder that the local and alias remotes point to, so one
    // expected listing fits the four remotes.
    RcloneServer webdav("webdav", data, "ann", "dav-secret");
    RcloneServer sftp("sftp", data, "bob", "sftp-secret");
    ASSERT_TRUE(webdav.isReady()) << webdav.log().toStdString();
    ASSERT_TRUE(sftp.isReady()) << sftp.log().toStdString();

    // A local remote has no root of its own here, so the data folder is added to "disk:" when it
    // is browsed. The alias already points there, and a bare "al:" is enough.
    EXPECT_EQ(addRemote("disk", "local", {}), "");
    EXPECT_EQ(addRemote("al", "alias", {{"remote", data}}), "");
    EXPECT_EQ(addRemote("dav", "webdav",
                        {{"url", QString("http://127.0.0.1:%1/").arg(webdav.port())},
                         {"vendor", "other"},
                         {"user", "ann"},
                         {"pass", "dav-secret"}}),
              "");
    EXPECT_EQ(addRemote("box-sftp", "sftp",
                        {{"host", "127.0.0.1"},
                         {"port", QString::number(sftp.port())},
                         {"user", "bob"},
                         {"pass", "sftp-secret"}}),
              "");
    // config create stores the passwords obscured and keeps the file private.
    const QByteArray conf = TestEnv::readFile(env.configFile());
    EXPECT_FALSE(conf.contains("dav-secret"));
    EXPECT_FALSE(conf.contains("sftp-secret"));
    // The mask leaves only the read bits of group and others, so 0 means that neither may read the
    // file.
    EXPECT_EQ(QFile::permissions(env.configFile()) & (QFile::ReadOther | QFile::ReadGroup), 0);

    const RemoteListResult remotes = listRemotes();
    ASSERT_TRUE(remotes.ok()) << remotes.error().toStdString();
    // Joins name, type, vendor and icon with slashes, so an empty part stays visible:
    // "box-sftp/sftp//sftp.PNG" has no vendor, "al/alias//" neither vendor nor icon. The expected
    // order is by name, although "disk" was created first.
    QStringList got;
    for (const RemoteConfig& rc : remotes.value())
        got << rc.remote + "/" + rc.type + "/" + rc.vendor + "/" + rc.icon;
    EXPECT_EQ(got, (QStringList{"al/alias//", "box-sftp/sftp//sftp.PNG", "dav/webdav/other/",
                                "disk/local//"}));

    // Folders come before files, and each group is sorted by name.
    const QStringList want{"docs", "photos", "a.jpg", "b.txt"};
    for (const QString& root :
         {"disk:" + data, QString("al:"), QString("dav:"), QString("box-sftp:")}) {
        SCOPED_TRACE(root.toStdString());
        QString error;
        const QList<FsEntity> entries = list(root, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(entryNames(entries), want);
        // A root that ends in a colon takes the path directly, "al:docs/2024". The disk root ends
        // in a folder name and needs a slash between, or "data" and "docs" would run together.
        const QString sub = root.endsWith(':') ? root + "docs/2024" : root + "/docs/2024";
        EXPECT_EQ(entryNames(list(sub)), QStringList{"report.pdf"});
    }

    // mkdir, then the new folder lists; remove a remote and it is gone.
    QString mkdirError = "not called";
    ASSERT_TRUE(awaitDone([&](auto done) {
        // The folder is made through dav: but looked for through al:, which shows that it reached
        // the shared folder on disk and not just the WebDAV remote's own view.
        KestruneCore::mkdir("dav:/new folder", nullptr, [&, done](const Result<void>& made) {
            mkdirError = made.error();
            done();
        });
    }));
    EXPECT_EQ(mkdirError, "");
    EXPECT_TRUE(entryNames(list("al:")).contains("new folder"));

    QString removeError = "not called";
    ASSERT_TRUE(awaitDone([&](auto done) {
        KestruneCore::removeRemote("dav", nullptr, [&, done](const Result<void>& removed) {
            removeError = removed.error();
            done();
        });
    }));
    EXPECT_EQ(removeError, "");
    // Four remotes were created and one removed, so three are left.
    EXPECT_EQ(listRemotes().value().size(), 3);
}

TEST(Remotes, FailedListingIsToldApartFromEmptyFolder) {
    TestEnv env;
    const QString empty = env.makeDir("empty");
    // One variable serves the three listings. The entries are empty each time, so only this text
    // separates an empty folder from a failure.
    QString error;
    EXPECT_TRUE(list(empty, &error).isEmpty());
    EXPECT_EQ(error, "");
    EXPECT_TRUE(list(empty + "/missing", &error).isEmpty());
    EXPECT_TRUE(error.contains("directory not found")) << error.toStdString();
    // For a remote that is not configured only the presence of a reason is checked, not its
    // wording.
    EXPECT_TRUE(list("nosuchremote:", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(Remotes, SecretsStayOutOfLogAndConsole) {
    TestEnv env;
    std::ostringstream logged;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
    KsLogger::instance().addOutput(sink);
    // Takes the sink off the logger when the test ends, also when an ASSERT leaves it early. The
    // sink writes into logged by reference, so this guard must be declared after the stream:
    // locals are destroyed in reverse order, and the sink is gone from the logger before the
    // stream dies.
    struct Remove {
        std::shared_ptr<spdlog::sinks::sink> s;
        ~Remove() { KsLogger::instance().removeOutput(s); }
    } remove{sink};

    const QString password = "hunter2-very-private";
    // The capture spans both calls that handle the password, the creation of the remote and the
    // obscuring.
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        addRemote("nas", "ftp",
                  {{"host", "127.0.0.1"}, {"user", "ann"}, {"pass", password}, {"port", "21"}}),
        "");
    QString obscured, obscureError;
    ASSERT_TRUE(awaitDone([&](auto done) {
        KestruneCore::obscure(password, nullptr, [&, done](const Result<QString>& r) {
            obscured = r ? r.value() : QString();
            obscureError = r.error();
            done();
        });
    }));
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(obscureError, "");
    // The text comes with its line end, so it is trimmed before use. This has to be an ASSERT:
    // after a failed call the text would be empty, and an empty text is found at position 0 of
    // whatever is searched below.
    ASSERT_TRUE(obscured.endsWith('\n'));
    // An obscured text may start with "-": "--" keeps it from being read as a flag.
    EXPECT_EQ(rcloneOk({"reveal", "--", obscured.trimmed()}).trimmed(), password);
    // The obscured form counts as a secret as well, because reveal turns it back into the
    // password, as checked just above.
    for (const std::string& out : {console, logged.str()}) {
        EXPECT_EQ(out.find(password.toStdString()), std::string::npos) << out;
        EXPECT_EQ(out.find(obscured.trimmed().toStdString()), std::string::npos) << out;
    }
    // The command is still logged with its other parameters readable and in the order given; only
    // the value of pass is replaced. With logging disabled there is no such message to look for.
    if (KsLogger::enabled()) {
        EXPECT_NE(logged.str().find("执行的命令:  config create nas ftp host=127.0.0.1 user=ann "
                                    "pass=****** port=21"),
                  std::string::npos)
            << logged.str();
    }
}

// config create keeps what reads as already obscured. Clear passwords of 22
// characters from the alphabet of obscured values read that way, so every
// password is obscured by us first: each must come back as typed.
TEST(Remotes, EveryPasswordSurvivesConfigCreate) {
    TestEnv env;
    // The lengths 21 and 23 lie on either side of the critical one. The last two entries bring
    // spaces, an equals sign and letters outside ASCII.
    const QStringList passwords{
        "abcdefghijklmnopqrstu",    // 21
        "abcdefghijklmnopqrstuv",   // 22: stored as typed if handed over clear
        "abcdefghijklmnopqrstuvw",  // 23
        "Zz09_-Zz09_-Zz09_-Zz09",   // 22, every kind of character of the alphabet
        "short", "with spaces and = sign", "pässwörd-ünïcode"};
    for (const QString& pw : passwords) {
        SCOPED_TRACE(pw.toStdString());
        QString prepared, error;
        ASSERT_TRUE(awaitDone([&](auto done) {
            KestruneCore::obscurePass(pw, nullptr, [&, done](const Result<QString>& p) {
                prepared = p ? p.value() : QString();
                error = p.error();
                done();
            });
        }));
        ASSERT_EQ(error, "");
        // If a password came back unchanged, it would have been taken for an obscured one and
        // stored as it is.
        EXPECT_NE(prepared, pw);
        // The value goes on as a parameter of the new remote, so unlike the answer of obscure it
        // must carry no line end.
        EXPECT_FALSE(prepared.contains('\n'));
        // Three of the passwords have 22 characters and share the name "r22", so a later one is
        // created over the earlier. That works because each is checked before the next round.
        const QString name = QString("r%1").arg(pw.size());
        ASSERT_EQ(addRemote(name, "sftp", {{"host", "127.0.0.1"}, {"user", "ann"}, {"pass", prepared}}),
                  "");
        const QJsonObject section =
            QJsonDocument::fromJson(rcloneOk({"config", "dump"}).toUtf8()).object()[name].toObject();
        // Revealing once takes off one layer. Had the prepared value been obscured a second time
        // on its way into the file, this would give the prepared text and not the password.
        EXPECT_EQ(rcloneOk({"reveal", "--", section["pass"].toString()}).trimmed(), pw);
    }
    // An empty password must stay empty. The start value "x" and the "failed: " prefix keep a
    // missing answer and an error from looking like that result.
    QString prepared = "x";
    ASSERT_TRUE(awaitDone([&](auto done) {
        KestruneCore::obscurePass("", nullptr, [&, done](const Result<QString>& p) {
            prepared = p ? p.value() : QString("failed: ") + p.error();
            done();
        });
    }));
    EXPECT_EQ(prepared, "");
}

// rclone takes a new remote over its remote-control API; with the password
// of an encrypted configuration in the environment, as the program got it,
// the remote goes into that configuration, which stays encrypted.
TEST(Remotes, NewRemoteGoesIntoAnEncryptedConfiguration) {
    TestEnv env;
    // QFile::copy does not overwrite, so an existing file has to go first.
    QFile::remove(env.configFile());
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRUNE_FIXTURES_DIR) + "/encrypted-rclone.conf",
                            env.configFile()));
    // The copy takes over the fixture's permissions, which may be read-only, while the
    // configuration has to be rewritten here.
    QFile::setPermissions(env.configFile(), QFile::ReadOwner | QFile::WriteOwner);
    // Stays set until the test ends, because listing the remotes and the config dump below have to
    // decrypt the file too. The line end of the password file is trimmed, as it is not part of the
    // password.
    ScopedEnvVar configPass(
        "RCLONE_CONFIG_PASS",
        TestEnv::readFile(QStringLiteral(KESTRUNE_FIXTURES_DIR) + "/encrypted-rclone.password")
            .trimmed());

    EXPECT_EQ(addRemote("nas", "sftp",
                        {{"host", "127.0.0.1"}, {"user", "ann"}, {"pass", "enc-secret-4471"}}),
              "");
    const QByteArray file = TestEnv::readFile(env.configFile());
    EXPECT_TRUE(file.startsWith("# Encrypted rclone configuration File")) << file.toStdString();
    // Neither the name nor the password of the new remote may be readable in the file.
    EXPECT_FALSE(file.contains("nas"));
    EXPECT_FALSE(file.contains("enc-secret-4471"));
    const RemoteListResult remotes = listRemotes();
    ASSERT_EQ(remotes.error(), "");
    ASSERT_TRUE(remotes.ok());
    QStringList names;
    for (const RemoteConfig& rc : remotes.value())
        names << rc.remote;
    // "stash" was in the fixture already; finding it beside "nas" shows that the new remote was
    // added and the old content kept.
    EXPECT_EQ(names, (QStringList{"nas", "stash"}));
    const QJsonObject nas =
        QJsonDocument::fromJson(rcloneOk({"config", "dump"}).toUtf8()).object()["nas"].toObject();
    EXPECT_EQ(rcloneOk({"reveal", "--", nas["pass"].toString()}).trimmed(), "enc-secret-4471");
}

// rclone's error answer repeats the whole request, secrets included: only its
// words reach the caller. Nothing of the call is left afterwards, neither
// the server nor the folder of its socket.
TEST(Remotes, RcloneRefusalIsToldWithoutTheRequestAndLeavesNothing) {
    TestEnv env;
    // A fresh, empty folder as TMPDIR makes leftovers of the call visible: whatever remains in it
    // came from this test.
    const QString tmp = env.makeDir("tmp");
    ScopedEnvVar tmpdir("TMPDIR", tmp.toUtf8());
    testing::internal::CaptureStdout();
    const QString error = addRemote("x", "nosuchtype", {{"pass", "Leak-me-9Q2"}});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(error.contains("couldn't find backend for type")) << error.toStdString();
    EXPECT_FALSE(error.contains("Leak-me-9Q2")) << error.toStdString();
    EXPECT_EQ(console.find("Leak-me-9Q2"), std::string::npos) << console;
    // Polled for up to ten seconds, since the answer may arrive before the server has ended and
    // its folder is removed.
    EXPECT_TRUE(spinUntil([] { return ToolRun::livingProcessIds().isEmpty(); }, 10000))
        << "the rclone server is still running";
    EXPECT_TRUE(spinUntil([&] { return QDir(tmp).isEmpty(); }, 10000))
        << QDir(tmp)
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
               .join(' ')
               .toStdString();
}

TEST(Remotes, BrowserAuthorisationWithStandIn) {
    // The real sign-in needs a browser and a cloud account; a stand-in tool
    // plays rclone: it talks on stderr, then writes the token once "authorised".
    TestEnv env;
    const QString marker = env.makeDir("m") + "/args";
    // The closing exec replaces the shell by sleep in the same process, so ending that process
    // leaves no child behind. The script writes its arguments to the marker file, which lets the
    // command line be checked later.
    KestruneCore::rclonePath =
        env.writeScript("rclone", QString("echo \"$@\" > '%1'\n"
                                          "echo 'NOTICE: open http://127.0.0.1:53682/auth' >&2\n"
                                          "sleep 0.3\n"
                                          "echo '{\"token\":\"secret-token\"}'\n"
                                          "exec sleep 30\n")
                                      .arg(marker));
    int outputs = 0;
    testing::internal::CaptureStdout();
    QPointer<ToolRun> p = KestruneCore::addOAuthRemote("gd", "drive", [&] { ++outputs; });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KestruneCore::oauthProcess.data(), p.data());
    EXPECT_TRUE(spinUntil([&] { return outputs > 0; }, 10000));
    QPointer<ToolRun> alive(p);
    KestruneCore::stopHttpService();
    // The pointer turns null once the ToolRun is destroyed. The limit of 10 seconds is well below
    // the script's sleep of 30, so the process cannot have ended by itself in that time.
    EXPECT_TRUE(spinUntil([&] { return alive.isNull(); }, 10000)) << "terminated process ends";
    const std::string console = testing::internal::GetCapturedStdout();
    // What the tool says on stderr is shown with a prefix, so the address to open reaches the
    // user, while the token from stdout must not appear.
    EXPECT_NE(console.find("错误: NOTICE: open http://127.0.0.1:53682/auth"), std::string::npos);
    EXPECT_EQ(console.find("secret-token"), std::string::npos);
    EXPECT_EQ(TestEnv::readFile(marker).trimmed(), "config create gd drive");
    // Cancelling when nothing runs any more is harmless.
    KestruneCore::stopHttpService();
}
