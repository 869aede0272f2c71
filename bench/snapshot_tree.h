#pragma once

// The folder tree of 1,000,000 empty files that bench_snapshot_index backs
// up, made again by bench_snapshot_diff with the same names: the files are
// empty, so a new snapshot of it differs from the first only where the tree
// was changed after it was made.

#include <QDir>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

constexpr int kTopFolders = 50;
constexpr int kFolders = 50000;
constexpr int kFilesPerFolder = 20; // 1,000,000 files

inline const char* const kWords[] = {"invoice", "photo", "notes",  "report",
                                     "draft",   "scan",  "letter", "Budget"};
inline const char* const kExtensions[] = {".pdf", ".jpg", ".txt", ".docx", ".xlsx"};

// The name of file number file in folder (a path).
inline QString treeFileName(const QString& folder, int file) {
    return folder + QStringLiteral("/%1-%2%3")
                        .arg(QLatin1String(kWords[file % 8]))
                        .arg(file)
                        .arg(QLatin1String(kExtensions[file % 5]));
}

// The folders: 50 at the top, each holding 999 more; 20 files in every one.
// each(folder, file) runs for every file made (the number counts all files).
template <typename Each> void makeTree(const QString& src, Each&& each) {
    int file = 0;
    auto fill = [&](const QString& folder) {
        QDir().mkpath(folder);
        for (int i = 0; i < kFilesPerFolder; ++i, ++file) {
            const QByteArray name = treeFileName(folder, file).toUtf8();
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                ::close(fd);
            each(folder, file);
        }
    };
    const int perTop = kFolders / kTopFolders - 1;
    for (int t = 0; t < kTopFolders; ++t) {
        const QString top = src + QStringLiteral("/area-%1").arg(t, 2, 10, QChar('0'));
        fill(top);
        for (int s = 0; s < perTop; ++s)
            fill(top + QStringLiteral("/folder-%1").arg(s, 3, 10, QChar('0')));
    }
}

inline void makeTree(const QString& src) {
    makeTree(src, [](const QString&, int) {});
}
