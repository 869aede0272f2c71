/*
 * Holds the fixed tables of storage providers, one each for general clouds, S3 stores and WebDAV
 * services, and the helpers to look them up and print them. Each table is built on the first call
 * of its function from rows made by entry() and withUrl(), then handed out by const reference for
 * the rest of the program. findProvider() returns a pointer into such a table, and getAuthType()
 * reads the kind of sign-in from the entry found.
 */
#include "model/remote_provider.h"

namespace {

// Functions rather than namespace-scope lists: the tables may be asked for during
// another file's static initialisation.
QStringList userPassKeys() {
    // These are rclone parameter names, in the order the form fills them. Providers whose
    // parameters are called otherwise, such as "username" and "password", list their own in the
    // table.
    return {"user", "pass"};
}
QStringList serverKeys() {
    return {"host", "user", "pass", "port"};
}
// Shared by the S3 rows except "b2", which takes an account and a key instead.
QStringList s3Keys() {
    return {"access_key_id", "secret_access_key", "endpoint", "region"};
}

constexpr const char* kDriveConsentText =
    "Our application, Kestrune, manages cloud content and file transfers, requiring user "
    "authorization. We comply with the Google API Services User Data Policy, including Limited "
    "Use, ensuring responsible and transparent data handling.For more details, visit the Google "
    "API Services User Data Policy.";

// Puts the host without a region first, then adds one per region by placing its name between "s3."
// and the domain. A further region needs only a new item in the list.
QStringList wasabiEndpoints() {
    const QString domain = "wasabisys.com";
    QStringList hosts{"s3." + domain};
    const QStringList regions = {"us-east-2",      "us-central-1",   "us-west-1",
                                 "ca-central-1",   "eu-central-1",   "eu-central-2",
                                 "eu-west-1",      "eu-west-2",      "ap-northeast-1",
                                 "ap-northeast-2", "ap-southeast-1", "ap-southeast-2"};
    for (const QString& region : regions)
        hosts << "s3." + region + "." + domain;
    return hosts;
}

// Sets the kind of sign-in every time, so rows made here never rely on the fallback in
// getAuthType(). Rows without keys, such as the OAuth and WebDAV ones, leave the list empty; url,
// endpoint and content start empty and are filled in by the caller.
ProviderEntry entry(const char* name, const char* icon, AuthType type, QStringList keys = {}) {
    ProviderEntry e;
    e.name = QString::fromUtf8(name);
    e.icon = QString::fromUtf8(icon);
    e.authType = type;
    e.keys = std::move(keys);
    return e;
}

// Takes the entry by value and returns the changed copy, so that it can wrap entry() directly
// inside a table row.
ProviderEntry withUrl(ProviderEntry e, const char* url) {
    e.url = QString::fromUtf8(url);
    return e;
}

// {"user", "pass"} becomes "[user, pass]".
QString listText(const QStringList& items) {
    return "[" + items.join(", ") + "]";
}

} // namespace

QString authTypeText(AuthType type) {
    switch (type) {
    case AuthType::OAuth:
        return "AuthType.OAuth";
    case AuthType::Password:
        return "AuthType.Password";
    case AuthType::SecretKey:
        return "AuthType.SecretKey";
    case AuthType::Ftp:
        return "AuthType.Ftp";
    case AuthType::S3:
        return "AuthType.S3";
    case AuthType::Webdav:
        return "AuthType.Webdav";
    // None leaves the switch for the shared return below. Without a default label, compilers can
    // warn when a new kind has no case.
    case AuthType::None:
        break;
    }
    return "AuthType.None";
}

// Empty parts are skipped, so an entry with only a name prints as "{name: Box}" and one with
// nothing set as "{}".
QString ProviderEntry::toString() const {
    QStringList parts;
    if (!name.isEmpty())
        parts << "name: " + name;
    if (!icon.isEmpty())
        parts << "icon: " + icon;
    // Tests whether a kind is set, not which one: an explicit None is printed, an unset kind is
    // left out.
    if (authType)
        parts << "authType: " + authTypeText(*authType);
    if (!keys.isEmpty())
        parts << "keys: " + listText(keys);
    if (!url.isEmpty())
        parts << "url: " + url;
    if (!endpoint.isEmpty())
        parts << "endpoint: " + listText(endpoint);
    if (!content.isEmpty())
        parts << "content: " + content;
    return "{" + parts.join(", ") + "}";
}

// The order of the rows is the order of the grid, so a new provider goes where it should be shown.
// The keys are rclone's remote types and must match them exactly.
const ProviderTable& cloudProviders() {
    static const ProviderTable table = [] {
        // Prepared before the list because entry() has no parameter for the consent text; the
        // lambda makes room for this step while the table stays const.
        ProviderEntry drive = entry("Google Drive", "google-drive.png", AuthType::OAuth);
        drive.content = QString::fromUtf8(kDriveConsentText);
        return ProviderTable{
            {"drive", drive},
            {"dropbox", entry("Dropbox", "dropbox.png", AuthType::OAuth)},
            {"onedrive", entry("OneDrive", "onedrive.png", AuthType::OAuth)},
            {"box", entry("Box", "box.png", AuthType::OAuth)},
            {"googlephotos", entry("Google Photos", "google-photos.png", AuthType::OAuth)},
            {"yandex", entry("Yandex Disk", "yandex.png", AuthType::OAuth)},
            {"hidrive", entry("HiDrive", "hidrive.png", AuthType::OAuth)},
            {"pcloud", entry("pCloud", "pcloud.png", AuthType::OAuth)},
            {"premiumizeme", entry("Premiumize me", "premiumizeme.png", AuthType::OAuth)},
            {"putio", entry("Put.io", "putio.png", AuthType::OAuth)},
            {"mega", entry("Mega", "mega.png", AuthType::Password, userPassKeys())},
            {"pikpak", entry("Pikpak", "pikpak.png", AuthType::Password, userPassKeys())},
            {"protondrive", entry("Proton Drive", "protondrive.png", AuthType::Password,
                                  {"username", "password", "2fa"})},
            {"sugarsync", entry("SugarSync", "sugarsync.png", AuthType::Password,
                                {"config_username", "config_password"})},
            {"seafile", withUrl(entry("Seafile", "seafile.jpg", AuthType::Password, userPassKeys()),
                                "https://cloud.seafile.com")},
            {"opendrive",
             entry("OpenDrive", "opendrive.png", AuthType::Password, {"username", "password"})},
            {"jottacloud",
             entry("jottacloud", "jottacloud.png", AuthType::SecretKey, {"config_login_token"})},
            {"fichier", entry("1Fichier", "fichier.png", AuthType::SecretKey, {"api_key"})},
            {"linkbox", entry("LinkBox", "telebox.png", AuthType::SecretKey, {"token"})},
            {"ftp", entry("FTP", "ftp.png", AuthType::Ftp, serverKeys())},
            {"sftp", entry("SFTP", "sftp.PNG", AuthType::Ftp, serverKeys())},
            {"smb", entry("NAS / SMB", "nas.png", AuthType::Ftp, serverKeys())},
        };
    }();
    return table;
}

// Keys keep the spelling rclone uses for its S3 providers, capitals included, because
// findProvider() compares them exactly.
const ProviderTable& s3Providers() {
    static const ProviderTable table = [] {
        ProviderEntry wasabi = entry("Wasabi", "wasabi.png", AuthType::S3, s3Keys());
        // Wasabi is the only row with a list of endpoints to offer; the others leave it empty.
        wasabi.endpoint = wasabiEndpoints();
        return ProviderTable{
            {"aws", entry("Amazon S3", "aws.png", AuthType::S3, s3Keys())},
            {"DigitalOcean", entry("DigitalOcean", "digitalocean.jpg", AuthType::S3, s3Keys())},
            {"Wasabi", wasabi},
            {"IDrive", entry("IDrive e2", "idrive.jpg", AuthType::S3, s3Keys())},
            {"Storj", entry("Storj", "storj.png", AuthType::S3, s3Keys())},
            {"GCS", entry("Google Cloud Storage", "gcs.jpg", AuthType::S3, s3Keys())},
            {"Cloudflare", entry("Cloudflare R2", "cloudflare.png", AuthType::S3, s3Keys())},
            {"Scaleway", entry("Scaleway", "scaleway.jpg", AuthType::S3, s3Keys())},
            {"b2", entry("Backblaze", "blze.png", AuthType::S3, {"account", "key"})},
        };
    }();
    return table;
}

// No row here names parameter keys, so the form cannot take its fields from the entry as it can
// for password providers. Only two rows carry a preset url.
const ProviderTable& webdavProviders() {
    static const ProviderTable table{
        {"nextcloud", entry("NextCloud", "nextcloud.png", AuthType::Webdav)},
        {"fastmail", withUrl(entry("FastMail", "fastmail.jpg", AuthType::Webdav),
                             "https://webdav.fastmail.com/")},
        {"owncloud", entry("Owncloud", "owncloud.jpg", AuthType::Webdav)},
        {"sharepoint", entry("SharePoint", "sharepoint.png", AuthType::Webdav)},
        {"icedrive", withUrl(entry("IceDrive", "icedrive.png", AuthType::Webdav),
                             "https://webdav.icedrive.io")},
        {"webdav", entry("WebDav", "webdav.png", AuthType::Webdav)},
    };
    return table;
}

// Scans from the front and compares case-sensitively: "wasabi" does not find "Wasabi". The pointer
// refers into the table passed in, so that table must outlive it and stay unchanged, which holds
// for the static tables above; a temporary table would leave it dangling.
const ProviderEntry* findProvider(const ProviderTable& table, const QString& key) {
    // Binding by reference matters: with a copy, the address returned would be that of a loop
    // variable.
    for (const auto& [providerKey, provider] : table) {
        if (providerKey == key)
            return &provider;
    }
    return nullptr;
}

// Merges an unset kind with an explicit None, a difference that toString() still shows.
AuthType getAuthType(const ProviderEntry& entry) {
    return entry.authType.value_or(AuthType::None);
}
