#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// How a provider is authorised; the add-cloud page picks its form from this.
enum class AuthType { OAuth, Password, SecretKey, Ftp, S3, Webdav, None };

// "AuthType.S3" and so on: the text form used when an entry is printed.
QString authTypeText(AuthType type);

// One provider the program knows. Optional parts are empty when the provider
// has no such value (only a few entries carry a url, an endpoint list or a help text).
struct ProviderEntry {
    QString name;
    QString icon; // file name below assets/images/clouds/
    std::optional<AuthType> authType;
    QStringList keys; // rclone parameter names the add form fills, in order
    QString url;
    QStringList endpoint;
    QString content;

    // A map-like rendering of the values that are present, for the console.
    QString toString() const;
};

// Provider key -> entry, in the order the add-cloud grid shows them.
using ProviderTable = QList<std::pair<QString, ProviderEntry>>;

// Keyed by rclone remote type.
const ProviderTable& cloudProviders();
// Keyed by rclone's S3 provider name ("b2" is rclone's own type, kept here with the stores).
const ProviderTable& s3Providers();
// Keyed by rclone's WebDAV vendor.
const ProviderTable& webdavProviders();

// The entry under exactly `key`, or nullptr.
const ProviderEntry* findProvider(const ProviderTable& table, const QString& key);

// The entry's kind, None when it names none.
AuthType getAuthType(const ProviderEntry& entry);
