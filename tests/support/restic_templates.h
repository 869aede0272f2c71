#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

// Empty restic repositories made once per test run (the restic_templates
// fixture) and copied by the tests that need a repository but do not test
// its making: restic's key derivation makes every `init` cost seconds.
struct ResticTemplate {
    const char* name;
    const char* password; // UTF-8
};

inline constexpr ResticTemplate kEmptyRepository{"empty", "Tmpl-Secret-8231"};
// A second one, with an id and a password of its own, for a test that holds
// two repositories which must not be taken for each other.
inline constexpr ResticTemplate kOtherEmptyRepository{"other",
                                                      "zweites Vorlagen-Passwort f\xc3\xbcr Last"};
// Forty snapshots with known times, hosts and paths (kRetentionSnapshots),
// for the tests of retention rules.
inline constexpr ResticTemplate kRetentionRepository{"retention", "Keep-Tmpl-Secret-5512"};
inline constexpr ResticTemplate kResticTemplates[] = {kEmptyRepository, kOtherEmptyRepository,
                                                      kRetentionRepository};

// One snapshot of the retention template: which host saved which folder
// (under retentionSourcesDir()) when, in local time.
struct RetentionFixtureSnapshot {
    const char* host;
    const char* folder;
    const char* time;
};

// alpha's docs: hours of one day, days of a week, months and years before
// them; beta saved the same docs, all older than alpha's last ten; alpha's
// photos weekly. 24 + 4 + 12.
inline constexpr RetentionFixtureSnapshot kRetentionSnapshots[] = {
    {"alpha", "docs", "2026-03-10 18:00:00"}, {"alpha", "docs", "2026-03-10 16:00:00"},
    {"alpha", "docs", "2026-03-10 14:00:00"}, {"alpha", "docs", "2026-03-10 12:00:00"},
    {"alpha", "docs", "2026-03-10 10:00:00"}, {"alpha", "docs", "2026-03-10 08:00:00"},
    {"alpha", "docs", "2026-03-08 09:00:00"}, {"alpha", "docs", "2026-03-07 09:00:00"},
    {"alpha", "docs", "2026-03-06 09:00:00"}, {"alpha", "docs", "2026-03-05 09:00:00"},
    {"alpha", "docs", "2026-03-04 09:00:00"}, {"alpha", "docs", "2026-03-03 09:00:00"},
    {"alpha", "docs", "2026-03-02 09:00:00"}, {"alpha", "docs", "2026-03-01 09:00:00"},
    {"alpha", "docs", "2026-02-15 09:00:00"}, {"alpha", "docs", "2026-01-15 09:00:00"},
    {"alpha", "docs", "2025-12-15 09:00:00"}, {"alpha", "docs", "2025-11-15 09:00:00"},
    {"alpha", "docs", "2025-10-15 09:00:00"}, {"alpha", "docs", "2025-09-15 09:00:00"},
    {"alpha", "docs", "2025-06-01 09:00:00"}, {"alpha", "docs", "2024-06-01 09:00:00"},
    {"alpha", "docs", "2023-06-01 09:00:00"}, {"alpha", "docs", "2022-06-01 09:00:00"},
    {"beta", "docs", "2024-11-01 09:00:00"},  {"beta", "docs", "2024-08-01 09:00:00"},
    {"beta", "docs", "2024-05-01 09:00:00"},  {"beta", "docs", "2024-02-01 09:00:00"},
    {"alpha", "photos", "2026-03-23 20:00:00"}, {"alpha", "photos", "2026-03-16 20:00:00"},
    {"alpha", "photos", "2026-03-09 20:00:00"}, {"alpha", "photos", "2026-03-02 20:00:00"},
    {"alpha", "photos", "2026-02-23 20:00:00"}, {"alpha", "photos", "2026-02-16 20:00:00"},
    {"alpha", "photos", "2026-02-09 20:00:00"}, {"alpha", "photos", "2026-02-02 20:00:00"},
    {"alpha", "photos", "2026-01-26 20:00:00"}, {"alpha", "photos", "2026-01-19 20:00:00"},
    {"alpha", "photos", "2026-01-12 20:00:00"}, {"alpha", "photos", "2026-01-05 20:00:00"},
};

// The folders the retention template's snapshots saved (they hold one file
// each); its snapshots name them by these paths.
inline QString retentionSourcesDir() {
    return QStringLiteral(KESTRUNE_RESTIC_TEMPLATES_DIR "/retention-sources");
}
// Not empty: two snapshots of 100,000 empty files each (kBigFolders folders
// of 1,000), the second with every file renamed, so that comparing them
// streams 200,000 changes. Made after the empty ones (makeTwoBigSnapshots).
inline constexpr ResticTemplate kTwoBigSnapshots{"two-big-snapshots", "Tmpl-Secret-8231"};
inline constexpr int kBigFolders = 100;
inline constexpr int kBigFilesPerFolder = 1000;

inline QString resticTemplateDir(const ResticTemplate& t) {
    return QStringLiteral(KESTRUNE_RESTIC_TEMPLATES_DIR "/") + QString::fromLatin1(t.name);
}

inline QString templatePassword(const ResticTemplate& t = kEmptyRepository) {
    return QString::fromUtf8(t.password);
}

namespace restic_templates {

// Runs program to its end; false with what it said in *error otherwise.
inline bool runQuietly(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env, QString* error,
                       const QString& workDir = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("%1 %2: %3 %4")
                     .arg(program, args.join(QLatin1Char(' ')), p.errorString(),
                          QString::fromLocal8Bit(p.readAll()));
    return false;
}

} // namespace restic_templates

// restic init at dir with t's password, by the bundled restic.
inline bool makeResticRepository(const QString& dir, const ResticTemplate& t, QString* error) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("RESTIC_PASSWORD_FILE"));
    env.remove(QStringLiteral("RESTIC_PASSWORD_COMMAND"));
    env.remove(QStringLiteral("RESTIC_REPOSITORY_FILE"));
    env.insert(QStringLiteral("RESTIC_REPOSITORY"), dir);
    env.insert(QStringLiteral("RESTIC_PASSWORD"), templatePassword(t));
    return restic_templates::runQuietly(QStringLiteral(KESTRUNE_RESOURCES_DIR "/restic"),
                                        {QStringLiteral("init"), QStringLiteral("--no-cache")}, env,
                                        error);
}

// The snapshots of kRetentionSnapshots in the repository at dir, which has
// kRetentionRepository's password.
inline bool addRetentionSnapshots(const QString& dir, QString* error) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("RESTIC_PASSWORD_FILE"));
    env.remove(QStringLiteral("RESTIC_PASSWORD_COMMAND"));
    env.remove(QStringLiteral("RESTIC_REPOSITORY_FILE"));
    env.insert(QStringLiteral("RESTIC_REPOSITORY"), dir);
    env.insert(QStringLiteral("RESTIC_PASSWORD"), templatePassword(kRetentionRepository));
    // A cache of its own: the copies share the repository id with each other only.
    env.insert(QStringLiteral("RESTIC_CACHE_DIR"), dir + QStringLiteral(".cache"));
    for (const char* folder : {"docs", "photos"}) {
        const QString path = retentionSourcesDir() + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        QFile file(path + QStringLiteral("/note.txt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(folder) < 0) {
            if (error)
                *error = QStringLiteral("cannot write ") + file.fileName();
            return false;
        }
    }
    for (const RetentionFixtureSnapshot& s : kRetentionSnapshots) {
        const QStringList args{
            QStringLiteral("backup"), QStringLiteral("--quiet"), QStringLiteral("--host"),
            QLatin1String(s.host),    QStringLiteral("--time"),  QLatin1String(s.time),
            retentionSourcesDir() + QLatin1Char('/') + QLatin1String(s.folder)};
        if (!restic_templates::runQuietly(QStringLiteral(KESTRUNE_RESOURCES_DIR "/restic"), args,
                                          env, error))
            return false;
    }
    QDir(dir + QStringLiteral(".cache")).removeRecursively();
    return true;
}

// An empty repository at dir (a folder that is missing or empty), copied
// from the template t, with t's password. The copies share the template's
// repository id, which is why every TestEnv has a restic cache of its own.
// Where the template is missing (the test binary was started without CTest's
// fixture), restic makes a new one there instead.
inline bool copyResticTemplate(const QString& dir, const ResticTemplate& t, QString* error) {
    const QString from = resticTemplateDir(t);
    if (!QFileInfo::exists(from + QStringLiteral("/config")))
        return makeResticRepository(dir, t, error);
    QDir().mkpath(dir);
    return restic_templates::runQuietly(QStringLiteral("cp"),
                                        {QStringLiteral("-a"), from + QStringLiteral("/."), dir},
                                        QProcessEnvironment::systemEnvironment(), error);
}

// Fills dir with kBigFolders folders of kBigFilesPerFolder empty files named
// <prefix>0000.txt and up, after removing what was there.
inline bool fillBigFolder(const QString& dir, const char* prefix) {
    QDir(dir).removeRecursively();
    for (int d = 0; d < kBigFolders; ++d) {
        const QString folder = dir + QStringLiteral("/d%1").arg(d, 3, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int f = 0; f < kBigFilesPerFolder; ++f) {
            QFile file(folder + QStringLiteral("/%1%2.txt")
                                    .arg(QLatin1String(prefix))
                                    .arg(f, 4, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
    }
    return true;
}

// kTwoBigSnapshots at dir: a new repository, the "f" files backed up, then
// the same folders with "g" files instead. Both backups are of ".", so the
// snapshots hold the folders at their top.
inline bool makeTwoBigSnapshots(const QString& dir, QString* error) {
    if (!makeResticRepository(dir, kTwoBigSnapshots, error))
        return false;
    const QString src = dir + QStringLiteral(".files");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RESTIC_REPOSITORY"), dir);
    env.insert(QStringLiteral("RESTIC_PASSWORD"), templatePassword(kTwoBigSnapshots));
    const QString restic = QStringLiteral(KESTRUNE_RESOURCES_DIR "/restic");
    const QStringList backup{QStringLiteral("backup"), QStringLiteral("--no-cache"),
                             QStringLiteral("-q"), QStringLiteral(".")};
    bool ok = true;
    for (const char* prefix : {"f", "g"}) {
        ok = ok && fillBigFolder(src, prefix) &&
             restic_templates::runQuietly(restic, backup, env, error, src);
    }
    QDir(src).removeRecursively();
    return ok;
}

// A copy of kTwoBigSnapshots at dir; made there (slowly) when the fixture
// has not made the template.
inline bool copyTwoBigSnapshots(const QString& dir, QString* error) {
    const QString from = resticTemplateDir(kTwoBigSnapshots);
    if (!QFileInfo::exists(from + QStringLiteral("/config")))
        return makeTwoBigSnapshots(dir, error);
    QDir().mkpath(dir);
    return restic_templates::runQuietly(QStringLiteral("cp"),
                                        {QStringLiteral("-a"), from + QStringLiteral("/."), dir},
                                        QProcessEnvironment::systemEnvironment(), error);
}
