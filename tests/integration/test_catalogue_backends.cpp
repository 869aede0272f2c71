// The provider catalogue against the bundled rclone's own description of its
// backends (`rclone config providers`, which needs no network): every type,
// parameter and S3 provider a form can send must be one rclone knows.

#include "await.h"
#include "core/kestrune_core.h"
#include "model/remote_provider.h"
#include "test_env.h"

#include <gtest/gtest.h>

namespace {

struct Backends {
    Json list;

    Backends() {
        ProcessResult r;
        EXPECT_TRUE(awaitDone([&](auto done) {
            runToCompletion(KestruneCore::rclonePath, {"config", "providers"}, nullptr,
                            [&, done](const ProcessResult& x) {
                                r = x;
                                done();
                            });
        }));
        EXPECT_TRUE(r.ok()) << r.startError.toStdString() << r.stderrText.toStdString();
        list = Json::parse(r.stdoutText.toStdString(), nullptr, false);
        EXPECT_TRUE(list.is_array());
    }

    // rclone takes a backend by its name, its prefix, or its name without
    // spaces ("googlephotos" for "google photos").
    const Json* backend(const QString& type) const {
        const std::string t = type.toStdString();
        for (const Json& b : list) {
            std::string name = b.value("Name", "");
            std::string squeezed = name;
            std::erase(squeezed, ' ');
            if (name == t || squeezed == t || b.value("Prefix", "") == t)
                return &b;
        }
        return nullptr;
    }

    static const Json* option(const Json& backend, const QString& key) {
        for (const Json& o : backend.at("Options")) {
            if (o.value("Name", "") == key.toStdString())
                return &o;
        }
        return nullptr;
    }

    static QStringList examples(const Json& option) {
        QStringList values;
        if (option.contains("Examples") && option.at("Examples").is_array()) {
            for (const Json& e : option.at("Examples"))
                values << QString::fromStdString(e.value("Value", ""));
        }
        return values;
    }
};

// Keys beginning with "config_" answer the questions of a backend's own
// set-up (SugarSync's sign-in, Jottacloud's login token); rclone does not
// list them as options.
bool isSetUpAnswer(const QString& key) {
    return key.startsWith("config_");
}

} // namespace

TEST(CatalogueAgainstRclone, EveryTypeAndParameterExists) {
    TestEnv env;
    const Backends rclone;
    for (const auto& [type, entry] : cloudProviders()) {
        SCOPED_TRACE(type.toStdString());
        const Json* backend = rclone.backend(type);
        ASSERT_NE(backend, nullptr) << "rclone has no backend " << type.toStdString();
        for (const QString& key : entry.keys) {
            if (!isSetUpAnswer(key)) {
                EXPECT_NE(Backends::option(*backend, key), nullptr)
                    << type.toStdString() << " has no option " << key.toStdString();
            }
        }
    }
}

TEST(CatalogueAgainstRclone, EveryS3ProviderAndWebdavVendorExists) {
    TestEnv env;
    const Backends rclone;
    const Json* s3 = rclone.backend("s3");
    ASSERT_NE(s3, nullptr);
    const Json* provider = Backends::option(*s3, "provider");
    ASSERT_NE(provider, nullptr);
    const QStringList providers = Backends::examples(*provider);
    for (const auto& [key, entry] : s3Providers()) {
        SCOPED_TRACE(key.toStdString());
        if (key == "b2") { // Backblaze is rclone's own b2 type, not an S3 provider
            const Json* b2 = rclone.backend("b2");
            ASSERT_NE(b2, nullptr);
            for (const QString& k : entry.keys)
                EXPECT_NE(Backends::option(*b2, k), nullptr) << k.toStdString();
            continue;
        }
        // Amazon's own S3 is keyed "aws" here and named "AWS" by rclone.
        const QString name = key == "aws" ? QStringLiteral("AWS") : key;
        EXPECT_TRUE(providers.contains(name)) << "rclone has no S3 provider " << name.toStdString();
        for (const QString& k : entry.keys)
            EXPECT_NE(Backends::option(*s3, k), nullptr) << k.toStdString();
    }

    const Json* webdav = rclone.backend("webdav");
    ASSERT_NE(webdav, nullptr);
    const Json* vendor = Backends::option(*webdav, "vendor");
    ASSERT_NE(vendor, nullptr);
    const QStringList vendors = Backends::examples(*vendor);
    for (const char* known : {"nextcloud", "fastmail", "owncloud", "sharepoint"}) {
        EXPECT_NE(findProvider(webdavProviders(), known), nullptr) << known;
        EXPECT_TRUE(vendors.contains(known)) << "rclone has no WebDAV vendor " << known;
    }
    for (const char* key : {"url", "user", "pass"})
        EXPECT_NE(Backends::option(*webdav, key), nullptr) << key;
}
