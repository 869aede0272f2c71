#pragma once

// Shared by the benchmarks: a folder of empty files made once and reused.

#include <QDir>
#include <QString>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

inline QString makeFolderOfFiles(const QString& root, int entries) {
    const QString dir = root + QStringLiteral("/big%1k").arg(entries / 1000);
    if (QDir(dir).count() >= uint(entries) + 2)
        return dir;
    QDir().mkpath(dir);
    for (int i = 0; i < entries; ++i) {
        const QByteArray name =
            (dir + QStringLiteral("/f%1.txt").arg(i, 6, 10, QChar('0'))).toUtf8();
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    return dir;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
