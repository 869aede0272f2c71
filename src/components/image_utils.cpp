/*
 * Turns picture names, remote types and MIME types into what the screens draw. A remote type goes
 * through a provider table to an icon file name, then to a path under the asset root, and ends as
 * a scaled pixmap from QPixmapCache or from disk. A MIME type becomes a value of the class's own
 * enum, then a code point to be drawn with the icon font. Both ways build their paths from the one
 * shared asset root at the time of the call, so set it before asking for pictures or the font.
 */
#include "components/image_utils.h"

#include "components/glyphs.h"
#include "model/remote_provider.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QStringList>

namespace {

// A function-local static is built on first use, so the root exists however early it is asked for.
QString& assetRootRef() {
    static QString root;
    return root;
}

// Loading and smooth scaling a picture costs far more than a lookup, and the
// same few pictures are drawn for every row of every list.
QString cacheKey(const QString& path, int width, int height, qreal ratio) {
    // The ratio belongs in the key because it changes the pixels: a 30 x 30 picture is 30 pixels
    // wide at ratio 1 and 60 at ratio 2.
    return QStringLiteral("kestrune:%1@%2x%3*%4").arg(path).arg(width).arg(height).arg(ratio);
}

QPixmap loadScaled(const QString& path, int width, int height, qreal ratio) {
    QPixmap source;
    // A folder stops here too: an empty icon name reaches this point as "clouds/", which is not a
    // file.
    if (!QFileInfo(path).isFile() || !source.load(path))
        return {};
    // The box is a limit, not the result: a 100 x 50 source asked for at 30 x 30 and ratio 2
    // becomes 60 x 30 pixels, which counts as 30 x 15 logical.
    QPixmap scaled = source.scaled(qRound(width * ratio), qRound(height * ratio),
                                   Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace

void ImageUtils::setAssetRoot(const QString& dir) {
    assetRootRef() = dir;
}

QString ImageUtils::assetRoot() {
    return assetRootRef();
}

QPixmap ImageUtils::imageWithName(const QString& name, int width, int height) {
    if (name.isEmpty() || width <= 0 || height <= 0)
        return {};
    const QString path = assetRoot() + "/assets/images/" + name;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString key = cacheKey(path, width, height, ratio);

    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = loadScaled(path, width, height, ratio);
    // A missing picture is not remembered: the assets may still arrive.
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap ImageUtils::cloudWithIcon(const QString& icon) {
    return imageWithName("clouds/" + icon, 30, 30);
}

QPixmap ImageUtils::imageWithType(const QString& type, const QString& subType) {
    const ProviderEntry* provider = nullptr;
    // The sub-type matters just for these two; any other type is looked up by itself and subType
    // is ignored.
    if (type == "s3")
        provider = findProvider(s3Providers(), subType);
    else if (type == "webdav")
        provider = findProvider(webdavProviders(), subType);
    else
        provider = findProvider(cloudProviders(), type);
    if (!provider)
        return {};
    return cloudWithIcon(provider->icon);
}

ImageUtils::Glyph ImageUtils::FileIconWithType(const QString& mimeType) {
    const QStringList parts = mimeType.split('/');
    const QString major = parts.value(0);
    const QString minor = parts.size() >= 2 ? parts.at(1) : QString();

    if (major == "image")
        return Glyph::Image;
    if (major == "video")
        return Glyph::Video;
    if (major == "audio")
        return Glyph::Audio;
    if (major == "text")
        return Glyph::Text;
    if (major == "application") {
        if (minor == "pdf")
            return Glyph::Pdf;
        if (minor == "zip" || minor == "x-7z-compressed" || minor == "x-rar-compressed" ||
            minor == "x-tar")
            return Glyph::Archive;
        if (minor == "vnd.ms-excel" ||
            minor == "vnd.openxmlformats-officedocument.spreadsheetml.sheet")
            return Glyph::Spreadsheet;
        if (minor == "vnd.ms-powerpoint" ||
            minor == "vnd.openxmlformats-officedocument.presentationml.presentation")
            return Glyph::Presentation;
        // Word documents share the generic document glyph with every other application type.
        return Glyph::Document;
    }
    // Reached after the major types above, so "application/directory" is a document. A type
    // without a slash has an empty minor part: "image" alone still gives Image, and an empty type
    // ends as Document.
    if (major == "inode" || minor == "directory")
        return Glyph::Folder;
    return Glyph::Document;
}

char32_t ImageUtils::materialCodePoint(Glyph glyph) {
    // ::Glyph is the namespace of font positions, plain Glyph the enum of this class. Their
    // numbers differ (Folder is 0xF12B in the enum, 0xE2C7 in the font), so an enum value must be
    // mapped here and not cast.
    switch (glyph) {
    case Glyph::Image:
        return ::Glyph::Image;
    case Glyph::Video:
        return ::Glyph::Movie;
    case Glyph::Audio:
        return ::Glyph::Audiotrack;
    case Glyph::Text:
        return ::Glyph::Description;
    case Glyph::Pdf:
        return ::Glyph::PictureAsPdf;
    case Glyph::Archive:
        return ::Glyph::Archive;
    case Glyph::Document:
        return ::Glyph::InsertDriveFile;
    case Glyph::Spreadsheet:
        return ::Glyph::GridOn;
    case Glyph::Presentation:
        return ::Glyph::Slideshow;
    case Glyph::Folder:
        return ::Glyph::Folder;
    }
    return ::Glyph::InsertDriveFile;
}

QString ImageUtils::glyphText(Glyph glyph) {
    const char32_t codePoint = materialCodePoint(glyph);
    return QString::fromUcs4(&codePoint, 1);
}

QFont ImageUtils::iconFont(int pixelSize) {
    // Registered once per font file; a failed attempt is retried only if the root moves.
    static QString triedPath;
    // Once a family is known it stays for the whole run, even when the asset root changes later.
    static QString family;
    const QString path = assetRoot() + "/MaterialIcons-Regular.ttf";
    if (family.isEmpty() && path != triedPath) {
        triedPath = path;
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0)
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }

    // Without the bundled file, an installed copy of the same font still serves.
    QFont font(family.isEmpty() ? QStringLiteral("Material Icons") : family);
    font.setPixelSize(pixelSize);
    // Without merging, a glyph the font lacks is not borrowed from another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}
