// Writes the program icon at the sizes a desktop's icon theme asks for:
//
//   icon_sizes <icon.png> <out folder> <size>...
//
// out/<size>x<size>/apps/org.kestrune.Kestrune.png for each size, scaled down
// smoothly from the one large picture. Only rewrites a file whose pixels changed.
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: icon_sizes <icon.png> <out folder> <size>...\n");
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull()) {
        std::fprintf(stderr, "icon_sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        if (size <= 0 || size > icon.width()) {
            std::fprintf(stderr, "icon_sizes: no %s px icon from a %d px picture\n", argv[i],
                         icon.width());
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        const QString path = dir + QStringLiteral("/org.kestrune.Kestrune.png");
        const QImage scaled =
            icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        if (QImage(path).convertToFormat(QImage::Format_ARGB32) == scaled)
            continue;
        QDir().mkpath(dir);
        if (!scaled.save(path, "PNG")) {
            std::fprintf(stderr, "icon_sizes: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
