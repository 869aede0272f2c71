#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>

// Provider pictures, the program icon and file-type glyphs, shared by every screen.
// Pictures come from the bundle's assets; a missing one is a null pixmap, never an error.
class ImageUtils {
public:
    // File-type glyphs, numbered by the program's own code points. Screens draw them
    // with iconFont() through materialCodePoint() / glyphText().
    enum class Glyph : char32_t {
        Image = 0xF311,
        Video = 0xE714,
        Audio = 0xE940,
        Text = 0xF029,
        Pdf = 0xEA90,
        Archive = 0xF03F,
        Document = 0xF30E,
        Spreadsheet = 0xEF73,
        Presentation = 0xEF72,
        Folder = 0xF12B,
    };

    // The folder holding "assets/images/..." (the bundle's Resources folder).
    static void setAssetRoot(const QString& dir);
    static QString assetRoot();

    // assets/images/<name> scaled to fit width x height logical pixels.
    static QPixmap imageWithName(const QString& name, int width, int height);
    // A provider picture at list size; `icon` is a provider entry's icon file name.
    static QPixmap cloudWithIcon(const QString& icon);
    // The picture of a remote given by its rclone type and sub-type (S3 provider or
    // WebDAV vendor); null when the provider is not one the program knows.
    static QPixmap imageWithType(const QString& type, const QString& subType);

    // The glyph for a listing entry of the given MIME type.
    static Glyph FileIconWithType(const QString& mimeType);
    // Where the glyph sits in the Material Icons font.
    static char32_t materialCodePoint(Glyph glyph);
    static QString glyphText(Glyph glyph);
    // The bundled Material Icons font at the given pixel size.
    static QFont iconFont(int pixelSize);
};
