/*
 * Checks the cloud, S3 and WebDAV provider tables as data, and the picture code that draws from
 * them. The table tests walk the entries and hold their order, the shape of keys each sign-in kind
 * demands, and the texts that a single entry carries. An icon name then travels from a table entry
 * through imageWithType to cloudWithIcon, which must come to the same picture. File lookups go by
 * an asset root shared across ImageUtils, so the tests that need real files run in a fixture that
 * sets it and puts it back.
 */
#include "components/image_utils.h"
#include "model/remote_provider.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QSet>

namespace {

// Keeps the table's iteration order and any repeated key, so comparing the result with a list
// checks order, completeness and uniqueness at once.
QStringList keysOf(const ProviderTable& table) {
    QStringList keys;
    for (const auto& [key, entry] : table)
        keys << key;
    return keys;
}

} // namespace

// Whole ordered lists are compared, so adding, removing or moving a provider in a table means
// changing the list here as well.
TEST(ProviderTables, HoldEveryProviderInGridOrder) {
    struct Case {
        const char* table;
        const ProviderTable& entries;
        QStringList keys;
    };
    const Case cases[] = {
        {"cloud",
         cloudProviders(),
         {"drive",       "dropbox",   "onedrive",     "box",       "googlephotos", "yandex",
          "hidrive",     "pcloud",    "premiumizeme", "putio",     "mega",         "pikpak",
          "protondrive", "sugarsync", "seafile",      "opendrive", "jottacloud",   "fichier",
          "linkbox",     "ftp",       "sftp",         "smb"}},
        {"s3",
         s3Providers(),
         {"aws", "DigitalOcean", "Wasabi", "IDrive", "Storj", "GCS", "Cloudflare", "Scaleway",
          "b2"}},
        {"webdav",
         webdavProviders(),
         {"nextcloud", "fastmail", "owncloud", "sharepoint", "icedrive", "webdav"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keysOf(c.entries), c.keys) << c.table;
}

// What the add form relies on, for every entry rather than a copy of some:
// the form fills the keys by position and sends the second of a sign-in as
// the password (obscured), so the shape of the keys follows from the kind.
TEST(ProviderTables, EveryEntryFitsTheFormOfItsKind) {
    // Lists compare position by position: the same four names with "user" before "host" would
    // fail, as they would fill the wrong fields of the form.
    const QStringList serverKeys{"host", "user", "pass", "port"};
    const QStringList s3Keys{"access_key_id", "secret_access_key", "endpoint", "region"};
    struct Table {
        const char* name;
        const ProviderTable& entries;
    };
    const Table tables[] = {
        {"cloud", cloudProviders()}, {"s3", s3Providers()}, {"webdav", webdavProviders()}};
    for (const Table& table : tables) {
        // Started afresh for each table, so a display name may recur in another table but not
        // within one.
        QSet<QString> names;
        for (const auto& [key, entry] : table.entries) {
            SCOPED_TRACE(std::string(table.name) + " " + key.toStdString());
            EXPECT_FALSE(entry.name.trimmed().isEmpty());
            EXPECT_FALSE(names.contains(entry.name)) << "two tiles named " << entry.name.toStdString();
            names.insert(entry.name);
            EXPECT_FALSE(entry.icon.isEmpty());
            // A set drops repeats, so three keys with one of them repeated give 2 against 3.
            EXPECT_EQ(QSet<QString>(entry.keys.begin(), entry.keys.end()).size(), entry.keys.size())
                << "a key twice";
            if (!entry.url.isEmpty()) {
                EXPECT_TRUE(entry.url.startsWith("https://")) << entry.url.toStdString();
            }

            // The kind is first held against the table the entry sits in, and only then decides
            // which shape of keys is demanded.
            const AuthType kind = getAuthType(entry);
            const QString tableName = QString::fromLatin1(table.name);
            if (tableName == "s3") {
                EXPECT_EQ(kind, AuthType::S3);
            } else if (tableName == "webdav") {
                EXPECT_EQ(kind, AuthType::Webdav);
            } else {
                // The cloud table mixes kinds. With these three ruled out, the switch below is
                // left with OAuth, Password, SecretKey and Ftp for it.
                EXPECT_NE(kind, AuthType::None);
                EXPECT_NE(kind, AuthType::S3);
                EXPECT_NE(kind, AuthType::Webdav);
            }
            switch (kind) {
            case AuthType::OAuth:
            case AuthType::Webdav:
                // The browser sign-in, or the WebDAV form's own fields.
                EXPECT_EQ(entry.keys, QStringList{});
                break;
            // The lower bound is an ASSERT because at(0) and at(1) below need two keys. When it
            // fails, the whole test ends there, and later entries go unchecked.
            case AuthType::Password:
                // A user name, then the password; Proton's sign-in code may follow.
                ASSERT_GE(entry.keys.size(), 2);
                // With the lower bound this means exactly two keys, or two to three for
                // protondrive.
                EXPECT_LE(entry.keys.size(), key == "protondrive" ? 3 : 2);
                // (A "config_" key answers a question of the backend's own set-up.)
                for (const auto& [at, start] : {std::pair(0, "user"), std::pair(1, "pass")}) {
                    // remove() changes a string in place, so it works on a copy and the full key
                    // stays for the failure message. A key "config_password" is cut to "password",
                    // which starts with "pass" and fits position 1.
                    const QString k = entry.keys.at(at);
                    EXPECT_TRUE(QString(k).remove(QRegularExpression("^config_")).startsWith(start))
                        << k.toStdString();
                }
                break;
            // Just the number of keys is fixed here; the name of the key is left to the entry.
            case AuthType::SecretKey:
                EXPECT_EQ(entry.keys.size(), 1);
                break;
            case AuthType::Ftp:
                EXPECT_EQ(entry.keys, serverKeys);
                break;
            case AuthType::S3:
                // Backblaze is rclone's own type, with an account and a key.
                EXPECT_EQ(entry.keys, (key == "b2" ? QStringList{"account", "key"} : s3Keys));
                break;
            // Nothing to check: whichever table the entry is in, None has already failed one of
            // the kind checks above.
            case AuthType::None:
                break;
            }
        }
    }
}

TEST(ProviderTables, OnlyDriveCarriesConsentTextAndOnlyWasabiEndpoints) {
    for (const ProviderTable* table : {&cloudProviders(), &s3Providers(), &webdavProviders()}) {
        for (const auto& [key, entry] : *table) {
            // Comparing two booleans holds both directions at once. For "box" both sides are true,
            // for "drive" both are false; a text on the wrong entry, or none on the right one,
            // makes them differ.
            EXPECT_EQ(entry.content.isEmpty(), key != "drive") << key.toStdString();
            EXPECT_EQ(entry.endpoint.isEmpty(), key != "Wasabi") << key.toStdString();
        }
    }
    // Google's consent names the program and the policy it keeps to.
    const QString content = findProvider(cloudProviders(), "drive")->content;
    EXPECT_TRUE(content.contains("Kestrune"));
    EXPECT_TRUE(content.contains("Google API Services User Data Policy"));

    // Wasabi's hosts: the default one first, then one per region, each once.
    const QStringList endpoints = findProvider(s3Providers(), "Wasabi")->endpoint;
    // first() needs a filled list, and with the default host alone the loop over mid(1) would pass
    // without checking anything.
    ASSERT_GT(endpoints.size(), 1);
    EXPECT_EQ(endpoints.first(), "s3.wasabisys.com");
    EXPECT_EQ(QSet<QString>(endpoints.begin(), endpoints.end()).size(), endpoints.size());
    // Two lower-case words and a single digit: "s3.us-east-1.wasabisys.com" matches, while
    // "s3.wasabisys.com" does not, which is why the loop leaves out the first host. A region
    // number of two digits would need a wider pattern.
    const QRegularExpression regional(R"(^s3\.[a-z]+-[a-z]+-[0-9]\.wasabisys\.com$)");
    for (const QString& host : endpoints.mid(1))
        EXPECT_TRUE(regional.match(host).hasMatch()) << host.toStdString();
}

// Case counts, and only the given table is searched. A miss, the empty key included, is a null
// pointer, so callers can test for it.
TEST(ProviderTables, LookupIsExact) {
    EXPECT_NE(findProvider(s3Providers(), "GCS"), nullptr);
    EXPECT_EQ(findProvider(s3Providers(), "gcs"), nullptr);
    EXPECT_EQ(findProvider(s3Providers(), ""), nullptr);
    EXPECT_EQ(findProvider(cloudProviders(), "s3"), nullptr);
}

TEST(ProviderTables, EntryWithoutAuthTypeIsNone) {
    ProviderEntry bare;
    bare.name = "Bare";
    EXPECT_EQ(getAuthType(bare), AuthType::None);
}

// Empty fields are left out instead of printed as blanks: aws shows no url and fastmail no keys.
// The order is fixed too, with name, icon and authType ahead of the rest.
TEST(ProviderTables, PrintsLikeAMapOfThePresentFields) {
    EXPECT_EQ(findProvider(s3Providers(), "aws")->toString(),
              "{name: Amazon S3, icon: aws.png, authType: AuthType.S3, keys: [access_key_id, "
              "secret_access_key, endpoint, region]}");
    EXPECT_EQ(findProvider(webdavProviders(), "fastmail")->toString(),
              "{name: FastMail, icon: fastmail.jpg, authType: AuthType.Webdav, "
              "url: https://webdav.fastmail.com/}");
    EXPECT_EQ(authTypeText(AuthType::SecretKey), "AuthType.SecretKey");
    EXPECT_EQ(authTypeText(AuthType::None), "AuthType.None");
}

// The order of the rules decides: "foo/directory" is a folder, but "application/directory" is a
// document. Case counts, so "Image/png" misses the image rule and falls to Document, the answer
// for whatever no rule matches, the empty type included.
TEST(FileIconWithType, ChoosesGlyphByFirstMatchingRule) {
    using G = ImageUtils::Glyph;
    const std::pair<const char*, G> cases[] = {
        {"inode/directory", G::Folder},
        {"foo/directory", G::Folder},
        {"inode", G::Folder},
        {"application/zip", G::Archive},
        {"application/x-tar", G::Archive},
        {"application/x-7z-compressed", G::Archive},
        {"application/msword", G::Document},
        {"application/pdf", G::Pdf},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", G::Spreadsheet},
        {"application/vnd.ms-powerpoint", G::Presentation},
        {"application/directory", G::Document}, // application rules come first
        {"application", G::Document},
        {"application/octet-stream", G::Document},
        {"image/png", G::Image},
        {"video/mp4", G::Video},
        {"audio/mpeg", G::Audio},
        {"text/plain", G::Text},
        {"text", G::Text},
        {"Image/png", G::Document},
        {"application/PDF", G::Document},
        {"", G::Document},
    };
    for (const auto& [mime, glyph] : cases)
        EXPECT_EQ(ImageUtils::FileIconWithType(mime), glyph) << mime;
}

TEST(FileIconWithType, EveryGlyphIsDrawnByTheIconFont) {
    using G = ImageUtils::Glyph;
    const QFont font = ImageUtils::iconFont(24);
    // QFontInfo tells which font Qt really resolved, not the one asked for, so a silent fallback
    // to another family is caught before its glyphs are looked at.
    EXPECT_EQ(QFontInfo(font).family(), "Material Icons");
    const QFontMetrics metrics(font);
    QSet<char32_t> seen;
    for (G glyph : {G::Image, G::Video, G::Audio, G::Text, G::Pdf, G::Archive, G::Document,
                    G::Spreadsheet, G::Presentation, G::Folder}) {
        const char32_t codePoint = ImageUtils::materialCodePoint(glyph);
        EXPECT_TRUE(metrics.inFontUcs4(codePoint)) << std::hex << uint(codePoint);
        // Two kinds sharing a code point would look the same in a file list.
        EXPECT_FALSE(seen.contains(codePoint)) << std::hex << uint(codePoint);
        seen.insert(codePoint);
        // Compared as UCS-4 because a code point above U+FFFF takes two QChars in a QString but is
        // still one glyph.
        EXPECT_EQ(ImageUtils::glyphText(glyph).toUcs4(), QList<uint>{uint(codePoint)});
    }
}

// TearDown runs after a failed assertion too, so a test may change the asset root itself without
// affecting the tests that follow.
class ProviderPictures : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the next line overwrites it, or TearDown would restore the source
        // directory instead of the earlier root.
        savedRoot_ = ImageUtils::assetRoot();
        ImageUtils::setAssetRoot(KESTRUNE_SOURCE_DIR);
    }
    void TearDown() override { ImageUtils::setAssetRoot(savedRoot_); }

private:
    QString savedRoot_;
};

TEST_F(ProviderPictures, EveryIconOfTheTablesExists) {
    for (const ProviderTable* table : {&cloudProviders(), &s3Providers(), &webdavProviders()}) {
        for (const auto& [key, entry] : *table) {
            // On a file system that tells case apart, the table must match the file's exact
            // spelling, as with "sftp.PNG".
            const QString path = ImageUtils::assetRoot() + "/assets/images/clouds/" + entry.icon;
            EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        }
    }
    EXPECT_TRUE(QFileInfo(ImageUtils::assetRoot() + "/assets/images/kestrune-icon.png").isFile());
}

TEST_F(ProviderPictures, ImageWithTypeFindsTheRemotesPicture) {
    struct Case {
        const char* type;
        const char* subType;
        const char* icon; // "" when no picture is shown
    };
    const Case cases[] = {
        {"s3", "Wasabi", "wasabi.png"},
        {"drive", "anything", "google-drive.png"}, // the sub-type is not consulted
        {"webdav", "fastmail", "fastmail.jpg"},
        {"sftp", "", "sftp.PNG"},
        {"s3", "", ""},
        {"s3", "wasabi", ""},
        {"webdav", "", ""},
        {"local", "", ""},
        {"b2", "", ""}, // kept with the S3 stores, not under cloud types
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.subType);
        const QPixmap picture = ImageUtils::imageWithType(c.type, c.subType);
        // Looks at the first character, since comparing the pointer with "" would not compare the
        // text.
        if (*c.icon == '\0') {
            EXPECT_TRUE(picture.isNull());
            continue;
        }
        ASSERT_FALSE(picture.isNull());
        // The size is taken in device-independent units: on a screen of ratio 2, a pixmap of 60 by
        // 60 pixels still counts as 30 by 30.
        EXPECT_EQ(picture.deviceIndependentSize().toSize(), QSize(30, 30));
        EXPECT_EQ(picture.toImage(), ImageUtils::cloudWithIcon(c.icon).toImage());
    }
}

TEST_F(ProviderPictures, MissingPictureIsEmpty) {
    EXPECT_TRUE(ImageUtils::cloudWithIcon("").isNull());
    EXPECT_TRUE(ImageUtils::imageWithName("clouds/no-such.png", 30, 30).isNull());
    // The fixture's other tests find aws.png under the source tree, so an empty picture here comes
    // from the changed root and not from the name.
    ImageUtils::setAssetRoot("/nonexistent");
    EXPECT_TRUE(ImageUtils::cloudWithIcon("aws.png").isNull());
}
