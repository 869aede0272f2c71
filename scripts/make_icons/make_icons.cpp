// Draws Kestrune's pictures: a coloured tile with the provider's initials for every
// picture the provider tables name, and the program icon (a kestrel on a tile).
//
//   make_icons <assets/images folder> [brand list]
//
// Pictures named in the brand list (scripts/brand_icons.txt: "file slug" lines, "#"
// comments) are brand marks drawn by scripts/make_brand_icons.sh and are left alone.
//
// Needs a Qt platform; QT_QPA_PLATFORM=offscreen is enough.

#include "model/remote_provider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

struct TileStyle {
    const char* initials;
    QRgb colour;
};

// One style per picture file; a picture the tables name but this list lacks is an error.
const QHash<QString, TileStyle>& tileStyles() {
    static const QHash<QString, TileStyle> styles{
        // general cloud storage
        {"google-drive.png", {"GD", 0x188038}},
        {"dropbox.png", {"Db", 0x0061FE}},
        {"onedrive.png", {"OD", 0x28A8EA}},
        {"box.png", {"B", 0x2E3F8F}},
        {"google-photos.png", {"GP", 0xEA4335}},
        {"yandex.png", {"Y", 0xE8A200}},
        {"hidrive.png", {"HD", 0xD81B60}},
        {"pcloud.png", {"pC", 0x0097A7}},
        {"premiumizeme.png", {"Pm", 0xF4511E}},
        {"putio.png", {"P", 0xC99700}},
        {"mega.png", {"M", 0xD9272E}},
        {"pikpak.png", {"PK", 0x306EFF}},
        {"protondrive.png", {"PD", 0x6D4AFF}},
        {"sugarsync.png", {"SS", 0x689F38}},
        {"seafile.jpg", {"Sf", 0xFB8C00}},
        {"opendrive.png", {"OD", 0x00897B}},
        {"jottacloud.png", {"J", 0x283593}},
        {"fichier.png", {"1F", 0xC62828}},
        {"telebox.png", {"LB", 0x7B1FA2}},
        {"ftp.png", {"F", 0x546E7A}},
        {"sftp.PNG", {"S", 0x37474F}},
        {"nas.png", {"N", 0x795548}},
        // S3-compatible stores
        {"aws.png", {"A", 0x232F3E}},
        {"digitalocean.jpg", {"DO", 0x0080FF}},
        {"wasabi.png", {"W", 0x3AAA35}},
        {"idrive.jpg", {"iD", 0x1565C0}},
        {"storj.png", {"St", 0x0149FF}},
        {"gcs.jpg", {"GC", 0x4285F4}},
        {"cloudflare.png", {"CF", 0xF38020}},
        {"scaleway.jpg", {"Sw", 0x4F0599}},
        {"blze.png", {"B2", 0xE21E29}},
        // WebDAV services
        {"nextcloud.png", {"NC", 0x0082C9}},
        {"fastmail.jpg", {"FM", 0xEF5350}},
        {"owncloud.jpg", {"oC", 0x041E42}},
        {"sharepoint.png", {"SP", 0x038387}},
        {"icedrive.png", {"ID", 0x4FC3F7}},
        {"webdav.png", {"W", 0x616161}},
    };
    return styles;
}

bool isJpeg(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == "jpg" || suffix == "jpeg";
}

// The file's own extension says the format, whatever its case ("sftp.PNG" is PNG data).
bool save(const QImage& image, const QString& path) {
    return isJpeg(path) ? image.save(path, "JPEG", 88) : image.save(path, "PNG");
}

QFont boldFont(qreal pixelSize) {
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(qRound(pixelSize));
    return font;
}

QImage providerTile(const TileStyle& style, bool opaque) {
    constexpr int size = 128;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // JPEG has no alpha, so its corners get the white a light list shows them on.
    image.fill(opaque ? Qt::white : Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QColor colour = QColor::fromRgb(style.colour);
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, colour.lighter(115));
    fill.setColorAt(1, colour.darker(110));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(2, 2, size - 4, size - 4), 26, 26);

    const QString text = QString::fromUtf8(style.initials);
    QFont font = boldFont(text.size() == 1 ? 72 : 56);
    // Shrink wide pairs ("DO", "GD") until they sit inside the tile with a margin.
    while (QFontMetricsF(font).horizontalAdvance(text) > size * 0.72)
        font.setPixelSize(font.pixelSize() - 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, text);
    return image;
}

// A kestrel hovering into the wind, seen from below: pointed swept wings,
// a slim body and the long fanned tail, in white on a rufous tile.
QImage programIcon() {
    constexpr int size = 512;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, size, size);
    sky.setColorAt(0, QColor(0xE0, 0x7A, 0x3F));
    sky.setColorAt(1, QColor(0x8E, 0x2F, 0x1C));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sky);
    painter.drawRoundedRect(QRectF(8, 8, size - 16, size - 16), 104, 104);

    // Drawn part by part: overlapping fills of one colour leave no seams where
    // wing, body and tail meet.
    painter.setBrush(QColor(0xFF, 0xF8, 0xF0));

    // Wings: a raised leading edge bent at the wrist, out to a long pointed tip,
    // and a trailing edge swept back to the flank.
    for (const qreal side : {-1.0, 1.0}) {
        const auto at = [side](qreal dx, qreal y) { return QPointF(256 + side * dx, y); };
        QPainterPath wing;
        wing.moveTo(at(14, 214));
        wing.cubicTo(at(50, 176), at(92, 150), at(124, 148));
        wing.cubicTo(at(160, 150), at(196, 170), at(222, 206));
        wing.cubicTo(at(170, 196), at(110, 214), at(60, 268));
        wing.cubicTo(at(40, 276), at(24, 276), at(10, 268));
        wing.closeSubpath();
        painter.drawPath(wing);
    }

    // Body and a small round head.
    painter.drawEllipse(QPointF(256, 240), 30, 70);
    painter.drawEllipse(QPointF(256, 164), 22, 22);

    // The long tail, fanned and squared off as a kestrel's is when it hovers.
    QPainterPath tail;
    tail.moveTo(240, 290);
    tail.lineTo(272, 290);
    tail.lineTo(296, 404);
    tail.quadTo(256, 416, 216, 404);
    tail.closeSubpath();
    painter.drawPath(tail);

    // The dark band near the tail's tip that marks the bird out.
    painter.save();
    painter.setClipPath(tail);
    painter.setBrush(QColor(0x8E, 0x2F, 0x1C, 0xB0));
    painter.drawRect(QRectF(200, 380, 112, 12));
    painter.restore();
    return image;
}

QStringList pictureNames() {
    QStringList names;
    QSet<QString> seen;
    for (const ProviderTable* table : {&cloudProviders(), &s3Providers(), &webdavProviders()}) {
        for (const auto& [key, entry] : *table) {
            if (!seen.contains(entry.icon)) {
                seen.insert(entry.icon);
                names << entry.icon;
            }
        }
    }
    return names;
}

// The first word of every line that is neither blank nor a comment; nothing when the
// list cannot be read.
std::optional<QSet<QString>> brandPictures(const QString& listPath) {
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QSet<QString> names;
    QTextStream in(&list);
    QString line;
    while (in.readLineInto(&line)) {
        const QString words = line.section('#', 0, 0).simplified();
        if (!words.isEmpty())
            names.insert(words.section(' ', 0, 0));
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2 && argc != 3) {
        err << "usage: make_icons <assets/images folder> [brand list]\n";
        return 2;
    }
    QSet<QString> brands;
    if (argc == 3) {
        const QString listPath = QString::fromLocal8Bit(argv[2]);
        const auto listed = brandPictures(listPath);
        if (!listed) {
            err << "cannot read " << listPath << "\n";
            return 1;
        }
        brands = *listed;
    }
    const QDir images(QString::fromLocal8Bit(argv[1]));
    if (!images.mkpath("clouds")) {
        err << "cannot create " << images.filePath("clouds") << "\n";
        return 1;
    }

    int failures = 0;
    for (const QString& name : pictureNames()) {
        if (brands.contains(name))
            continue;
        const auto style = tileStyles().constFind(name);
        if (style == tileStyles().constEnd()) {
            err << "no tile style for " << name << "\n";
            ++failures;
            continue;
        }
        const QString path = images.filePath("clouds/" + name);
        if (!save(providerTile(*style, isJpeg(name)), path)) {
            err << "cannot write " << path << "\n";
            ++failures;
        }
    }

    const QString iconPath = images.filePath("kestrune-icon.png");
    if (!save(programIcon(), iconPath)) {
        err << "cannot write " << iconPath << "\n";
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
