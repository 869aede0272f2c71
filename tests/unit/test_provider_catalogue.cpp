#include "components/image_utils.h"
#include "model/remote_provider.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QSet>

namespace {

QStringList keysOf(const ProviderTable& table) {
    QStringList keys;
    for (const auto& [key, entry] : table)
        keys << key;
    return keys;
}

} // namespace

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

TEST(ProviderTables, EntriesCarryTheirFormFields) {
    struct Case {
        const ProviderTable& table;
        const char* key;
        const char* name;
        const char* icon;
        AuthType authType;
        QStringList keys;
        const char* url;
    };
    const QStringList s3Keys{"access_key_id", "secret_access_key", "endpoint", "region"};
    const QStringList serverKeys{"host", "user", "pass", "port"};
    const Case cases[] = {
        {cloudProviders(), "drive", "Google Drive", "google-drive.png", AuthType::OAuth, {}, ""},
        {cloudProviders(),
         "protondrive",
         "Proton Drive",
         "protondrive.png",
         AuthType::Password,
         {"username", "password", "2fa"},
         ""},
        {cloudProviders(),
         "seafile",
         "Seafile",
         "seafile.jpg",
         AuthType::Password,
         {"user", "pass"},
         "https://cloud.seafile.com"},
        {cloudProviders(),
         "jottacloud",
         "jottacloud",
         "jottacloud.png",
         AuthType::SecretKey,
         {"config_login_token"},
         ""},
        {cloudProviders(), "linkbox", "LinkBox", "telebox.png", AuthType::SecretKey, {"token"}, ""},
        {cloudProviders(), "sftp", "SFTP", "sftp.PNG", AuthType::Ftp, serverKeys, ""},
        {cloudProviders(), "smb", "NAS / SMB", "nas.png", AuthType::Ftp, serverKeys, ""},
        {s3Providers(), "aws", "Amazon S3", "aws.png", AuthType::S3, s3Keys, ""},
        {s3Providers(), "GCS", "Google Cloud Storage", "gcs.jpg", AuthType::S3, s3Keys, ""},
        {s3Providers(), "b2", "Backblaze", "blze.png", AuthType::S3, {"account", "key"}, ""},
        {webdavProviders(),
         "fastmail",
         "FastMail",
         "fastmail.jpg",
         AuthType::Webdav,
         {},
         "https://webdav.fastmail.com/"},
        {webdavProviders(),
         "icedrive",
         "IceDrive",
         "icedrive.png",
         AuthType::Webdav,
         {},
         "https://webdav.icedrive.io"},
        {webdavProviders(), "nextcloud", "NextCloud", "nextcloud.png", AuthType::Webdav, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const ProviderEntry* entry = findProvider(c.table, c.key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->icon, c.icon);
        EXPECT_EQ(getAuthType(*entry), c.authType);
        EXPECT_EQ(entry->keys, c.keys);
        EXPECT_EQ(entry->url, c.url);
    }
}

TEST(ProviderTables, OnlyDriveCarriesConsentTextAndOnlyWasabiEndpoints) {
    for (const ProviderTable* table : {&cloudProviders(), &s3Providers(), &webdavProviders()}) {
        for (const auto& [key, entry] : *table) {
            EXPECT_EQ(entry.content.isEmpty(), key != "drive") << key.toStdString();
            EXPECT_EQ(entry.endpoint.isEmpty(), key != "Wasabi") << key.toStdString();
        }
    }
    const QString content = findProvider(cloudProviders(), "drive")->content;
    EXPECT_TRUE(content.startsWith("Our application, Kestrune, manages cloud content"));
    EXPECT_TRUE(content.contains("data handling.For more details"));

    const QStringList endpoints = findProvider(s3Providers(), "Wasabi")->endpoint;
    ASSERT_EQ(endpoints.size(), 13);
    EXPECT_EQ(endpoints.first(), "s3.wasabisys.com");
    EXPECT_EQ(endpoints.at(1), "s3.us-east-2.wasabisys.com");
    EXPECT_EQ(endpoints.last(), "s3.ap-southeast-2.wasabisys.com");
}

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
    EXPECT_EQ(QFontInfo(font).family(), "Material Icons");
    const QFontMetrics metrics(font);
    QSet<char32_t> seen;
    for (G glyph : {G::Image, G::Video, G::Audio, G::Text, G::Pdf, G::Archive, G::Document,
                    G::Spreadsheet, G::Presentation, G::Folder}) {
        const char32_t codePoint = ImageUtils::materialCodePoint(glyph);
        EXPECT_TRUE(metrics.inFontUcs4(codePoint)) << std::hex << uint(codePoint);
        EXPECT_FALSE(seen.contains(codePoint)) << std::hex << uint(codePoint);
        seen.insert(codePoint);
        EXPECT_EQ(ImageUtils::glyphText(glyph).toUcs4(), QList<uint>{uint(codePoint)});
    }
}

class ProviderPictures : public ::testing::Test {
protected:
    void SetUp() override {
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
        if (*c.icon == '\0') {
            EXPECT_TRUE(picture.isNull());
            continue;
        }
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.deviceIndependentSize().toSize(), QSize(30, 30));
        EXPECT_EQ(picture.toImage(), ImageUtils::cloudWithIcon(c.icon).toImage());
    }
}

TEST_F(ProviderPictures, MissingPictureIsEmpty) {
    EXPECT_TRUE(ImageUtils::cloudWithIcon("").isNull());
    EXPECT_TRUE(ImageUtils::imageWithName("clouds/no-such.png", 30, 30).isNull());
    ImageUtils::setAssetRoot("/nonexistent");
    EXPECT_TRUE(ImageUtils::cloudWithIcon("aws.png").isNull());
}
