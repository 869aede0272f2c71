// Makes the template repositories the tests copy (restic_templates.h).
// One that is already there is kept: a repository does not age. Each is made
// beside its place and renamed into it, so that a copy never sees half of one.
#include "restic_templates.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDir().mkpath(QStringLiteral(KESTRUNE_RESTIC_TEMPLATES_DIR));
    for (const ResticTemplate& t : kResticTemplates) {
        const QString dir = resticTemplateDir(t);
        if (QFileInfo::exists(dir + QStringLiteral("/config"))) {
            std::printf("kept %s\n", qPrintable(dir));
            continue;
        }
        const QString fresh =
            dir + QStringLiteral(".new-%1").arg(QCoreApplication::applicationPid());
        QDir(fresh).removeRecursively();
        QString error;
        if (!makeResticRepository(fresh, t, &error) ||
            (std::strcmp(t.name, kRetentionRepository.name) == 0 &&
             !addRetentionSnapshots(fresh, &error))) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            QDir(fresh).removeRecursively();
            return 1;
        }
        // Another run may have made it meanwhile; either one will do.
        if (!QDir().rename(fresh, dir))
            QDir(fresh).removeRecursively();
        if (!QFileInfo::exists(dir + QStringLiteral("/config"))) {
            std::fprintf(stderr, "no template at %s\n", qPrintable(dir));
            return 1;
        }
        std::printf("made %s\n", qPrintable(dir));
    }
    // The big one, for comparing two snapshots of many files.
    const QString dir = resticTemplateDir(kTwoBigSnapshots);
    if (QFileInfo::exists(dir + QStringLiteral("/config"))) {
        std::printf("kept %s\n", qPrintable(dir));
        return 0;
    }
    const QString fresh = dir + QStringLiteral(".new-%1").arg(QCoreApplication::applicationPid());
    QDir(fresh).removeRecursively();
    QString error;
    if (!makeTwoBigSnapshots(fresh, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        QDir(fresh).removeRecursively();
        return 1;
    }
    if (!QDir().rename(fresh, dir))
        QDir(fresh).removeRecursively();
    std::printf("made %s\n", qPrintable(dir));
    return 0;
}
