/*
 * Checks how the core turns rclone's text into data and a user's input into rclone arguments. A
 * JSON dump of remotes becomes RemoteConfig records, each with an icon picked from what the entry
 * says; from the records come short names and the labels of a list, which must differ from one
 * another. In the other direction go the check of a new name and the argument list that creates a
 * remote. The last test picks a message or a sign-in link out of rclone's standard error.
 */
#include "core/kestrune_core.h"
#include "model/remote_config.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <QSet>

#include <tuple>

TEST(RemoteRecords, DumpToRecords) {
    // Provider and vendor keys, pictures, and remotes nobody catalogued.
    const char* dump = R"({
        "s3aws": {"type": "s3", "provider": "AWS", "region": "us-east-1"},
        "wasabi": {"type": "s3", "provider": "Wasabi"},
        "odd-s3": {"type": "s3", "provider": "SomethingElse"},
        "bb": {"type": "b2", "account": "1"},
        "nc": {"type": "webdav", "vendor": "nextcloud"},
        "dav": {"type": "webdav", "vendor": "other"},
        "gd-drive": {"type": "drive"},
        "weird": {"type": "nosuchbackend"},
        "untyped": {}
    })";
    const RemoteListResult r = KestruneCore::parseRemoteDump(QString::fromUtf8(dump));
    ASSERT_TRUE(r.ok()) << r.error().toStdString();
    struct Want {
        const char *remote, *type, *provider, *vendor, *icon;
    };
    // The rows stand in the dump's own order, which the parser must keep: sorted by name, "bb"
    // would come first. AWS comes out in lower case while Wasabi stays as written, and a b2
    // remote, which names no provider, gets its type as provider. The icon follows provider,
    // vendor or type; where none is known it is empty, and the remote is still listed.
    const Want want[] = {
        {"s3aws", "s3", "aws", "", "aws.png"},
        {"wasabi", "s3", "Wasabi", "", "wasabi.png"},
        {"odd-s3", "s3", "SomethingElse", "", ""},
        {"bb", "b2", "b2", "", "blze.png"},
        {"nc", "webdav", "", "nextcloud", "nextcloud.png"},
        {"dav", "webdav", "", "other", ""},
        {"gd-drive", "drive", "", "", "google-drive.png"},
        {"weird", "nosuchbackend", "", "", ""},
        {"untyped", "", "", "", ""},
    };
    // An assertion, not an expectation: the loop below indexes the list by the table's size, so a
    // shorter list must end the test here.
    ASSERT_EQ(r.value().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const RemoteConfig& rc = r.value().at(static_cast<qsizetype>(i));
        SCOPED_TRACE(want[i].remote);
        EXPECT_EQ(rc.remote, want[i].remote);
        EXPECT_EQ(rc.type, want[i].type);
        EXPECT_EQ(rc.provider, want[i].provider);
        EXPECT_EQ(rc.vendor, want[i].vendor);
        EXPECT_EQ(rc.icon, want[i].icon);
    }
}

TEST(RemoteRecords, UnreadableDumpGivesEmptyListAndError) {
    // The last text holds one good remote and one that is an array. A single bad entry refuses the
    // whole dump, so a caller cannot take a partial list for a complete one.
    for (const char* bad :
         {"", "[]", "not json", R"({"a": 1})", R"({"a": {"type": "local"}, "b": [])"}) {
        const RemoteListResult r = KestruneCore::parseRemoteDump(QString::fromUtf8(bad));
        EXPECT_FALSE(r.ok()) << bad;
        EXPECT_FALSE(r.error().isEmpty()) << bad;
    }
    // An empty object is a valid answer, that no remotes are set up, and must be told apart from
    // the failures above.
    const RemoteListResult empty = KestruneCore::parseRemoteDump(QStringLiteral("{}"));
    ASSERT_TRUE(empty.ok()) << empty.error().toStdString();
    EXPECT_TRUE(empty.value().isEmpty());
}

TEST(RemoteRecords, ShowNameAndTextForm) {
    // Only the "-<type>" the add forms append comes off; a dash of the user's stays.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"photos-drive", "drive", "photos"},
        {"my-photos-drive", "drive", "my-photos"},
        {"ann@example.com-mega", "mega", "ann@example.com"},
        {"work-drive", "webdav", "work-drive"},
        {"team-drive", "s3", "team-drive"},
        {"archive", "archive", "archive"},
        {"archive", "", "archive"},
        {"-drive", "drive", "-drive"},
        {"drive", "drive", "drive"},
    };
    for (const auto& [remote, type, shown] : cases) {
        RemoteConfig rc;
        rc.remote = remote;
        rc.type = type;
        EXPECT_EQ(rc.showName(), shown) << remote << " of type " << type;
    }
}

TEST(RemoteRecords, NoTwoRemotesShareALabel) {
    const auto remote = [](const char* name, const char* type) {
        RemoteConfig rc;
        rc.remote = name;
        rc.type = type;
        return rc;
    };
    struct Case {
        QList<RemoteConfig> remotes;
        QStringList labels;
    };
    // In the "x" case, "x-drive" would shorten to "x", which is taken, so it falls back to its
    // full name. "x-drive-drive" would shorten to "x-drive", which that fallback now uses, so it
    // needs its full name too. Comparing the short names just once would miss this.
    const Case cases[] = {
        // Nothing alike: the forms' suffix comes off.
        {{remote("photos-drive", "drive"), remote("nas", "sftp")}, {"photos", "nas"}},
        // "team" and "team-drive" would both read "team": both show in full.
        {{remote("team", "s3"), remote("team-drive", "drive")}, {"team", "team-drive"}},
        // Two forms' remotes of the same typed name.
        {{remote("ann-mega", "mega"), remote("ann-pcloud", "pcloud"), remote("bob-mega", "mega")},
         {"ann-mega", "ann-pcloud", "bob"}},
        // A full name that a fallback uses can itself collide with a label.
        {{remote("x", "s3"), remote("x-drive", "drive"), remote("x-drive-drive", "drive")},
         {"x", "x-drive", "x-drive-drive"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const QStringList labels = remoteLabels(c.remotes);
        EXPECT_EQ(labels, c.labels);
        // A set drops repeats, so equal sizes mean that no label occurs twice.
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    }
}

TEST(RemoteRecords, CreateArgumentsKeepParameterOrderAndMaskSecrets) {
    // The parameters are a list in the caller's order, not sorted by key: port stays behind pass.
    // The password holds a space and an equals sign and still makes one argument, with no quotes
    // added.
    const RemoteParams params{
        {"host", "nas.local"}, {"user", "ann"}, {"pass", "s3cret pw=1"}, {"port", "21"}};
    // With masking off the password stands in clear, and without a provider no provider pair
    // appears.
    EXPECT_EQ(KestruneCore::addRemoteArguments("nas", "ftp", params, std::nullopt, false),
              (QStringList{"config", "create", "nas", "ftp", "host=nas.local", "user=ann",
                           "pass=s3cret pw=1", "port=21"}));
    // The provider goes ahead of the parameters as two arguments, not as key=value. With masking
    // on, each secret becomes six stars whatever its length, "T" as well as "123", so the length
    // does not show either. access_key_id stays readable although its name contains "key".
    const QStringList masked = KestruneCore::addRemoteArguments("w", "s3",
                                                                {{"access_key_id", "AK"},
                                                                 {"secret_access_key", "SK"},
                                                                 {"token", "T"},
                                                                 {"2fa", "123"},
                                                                 {"api_key", "A"},
                                                                 {"config_login_token", "L"},
                                                                 {"config_password", "C"},
                                                                 {"key", "K"},
                                                                 {"password", "P"}},
                                                                QStringLiteral("Wasabi"), true);
    EXPECT_EQ(masked, (QStringList{"config", "create", "w", "s3", "provider", "Wasabi",
                                   "access_key_id=AK", "secret_access_key=******", "token=******",
                                   "2fa=******", "api_key=******", "config_login_token=******",
                                   "config_password=******", "key=******", "password=******"}));
}

TEST(RemoteRecords, RemoteNamesAsRcloneTakesThem) {
    // Each verdict was checked against rclone's own config create.
    const QStringList taken{"a",
                            "a b",
                            "a  b",
                            "é",
                            "日本",
                            "a+b@c.d",
                            "_x",
                            ".x",
                            "x.",
                            "a-b-",
                            "a--",
                            "a- b",
                            "a -b",
                            "1",
                            "½",
                            "work-linkbox",
                            "ann@example.com-mega"};
    // A closing dash follows no simple rule: "a-" and "ab-" are refused, while "a-b-" and "a--"
    // above are taken. Newlines are tried at the end too, because a pattern closed by a dollar
    // sign can match before a final newline and let "a\n" through.
    const QStringList refused{"",     "-a",   "a-",  "ab-", " a",   "a ",
                              "a b ", "a/b",  "a:b", "a*b", "a\tb", "--config=/tmp/x",
                              "a\n",  "a\nb", "\na"};
    // An empty answer means that the name is fine; otherwise the text says what is wrong with it.
    for (const QString& name : taken)
        EXPECT_EQ(remoteNameProblem(name), "") << name.toStdString();
    for (const QString& name : refused)
        EXPECT_NE(remoteNameProblem(name), "") << name.toStdString();
}

TEST(RemoteRecords, ErrorTextAndSignInLinkFromRclonesStandardError) {
    // The NOTICE line is passed over, and the time stamp in front of the failure comes off.
    EXPECT_EQ(KestruneCore::rcloneErrorText(
                  "2026/12/15 09:43:19 NOTICE: Config file \"/x/rclone.conf\" not found - using "
                  "defaults\n2026/12/15 09:43:19 Failed to create file system: boom\n"),
              "Failed to create file system: boom");
    // Usage help follows the error here, so simply taking the last line would give the wrong text.
    EXPECT_EQ(KestruneCore::rcloneErrorText("Error: config name contains invalid characters\n"
                                            "Usage:\n  rclone config create name type\n"),
              "Error: config name contains invalid characters");
    EXPECT_EQ(KestruneCore::rcloneErrorText("only a notice\n"), "only a notice");

    // The link ends a long error line; it must come out with its state parameter and without the
    // newline.
    const char* piece =
        "2026/12/15 09:43:52 ERROR : Failed to open browser automatically (exec: \"xdg-open\": "
        "executable file not found in $PATH) - please go to the following link: "
        "http://127.0.0.1:53682/auth?state=sr3JITxD5PwYRHp87UhqOA\n";
    EXPECT_EQ(KestruneCore::signInLink(piece),
              "http://127.0.0.1:53682/auth?state=sr3JITxD5PwYRHp87UhqOA");
    // Only rclone's own sign-in page on this machine is ever offered.
    EXPECT_EQ(KestruneCore::signInLink("go to https://example.com/auth?state=abc"), "");
    // Text without a link gives an empty string, not an error.
    EXPECT_EQ(KestruneCore::signInLink("NOTICE: Waiting for code..."), "");
}
