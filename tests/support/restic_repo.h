#pragma once

#include "await.h"
#include "core/kestrune_core.h"
#include "restic_templates.h"
#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

// A new restic repository at dir; false when restic refused.
inline bool initRepository(const QString& dir, const QString& password) {
    bool ok = false;
    awaitDone(
        [&](auto done) {
            KestruneCore::backupInit(
                KestruneCore::resticEnvironment(dir, password), nullptr,
                [done](const QString&) { done(); },
                [&, done] {
                    ok = true;
                    done();
                });
        },
        120000);
    return ok;
}

// An empty repository at dir, a copy of the template t (restic_templates.h);
// the test fails with the reason when there is none.
inline bool copyEmptyRepository(const QString& dir, const ResticTemplate& t = kEmptyRepository) {
    QString error;
    const bool copied = copyResticTemplate(dir, t, &error);
    EXPECT_TRUE(copied) << error.toStdString();
    return copied;
}

// restic on the repository, outside the program; the test fails unless it
// exits with 0. Returns its standard output.
inline QString resticOk(const Repository& repo, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const EnvAdditions add = KestruneCore::resticEnvironment(repo);
    for (auto it = add.cbegin(); it != add.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(KestruneCore::resticPath, args);
    const bool ended = p.waitForFinished(120000);
    EXPECT_TRUE(ended && p.exitCode() == 0)
        << "restic " << args.join(' ').toStdString() << ": "
        << QString::fromUtf8(p.readAllStandardError()).toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// count files of 1 MiB of incompressible bytes in dir: enough that a backup
// of it is still running when a test stops it.
inline void writeRandomFiles(const QString& dir, int count) {
    QFile urandom(QStringLiteral("/dev/urandom"));
    ASSERT_TRUE(urandom.open(QIODevice::ReadOnly));
    for (int i = 0; i < count; ++i)
        TestEnv::writeFile(QStringLiteral("%1/f%2.bin").arg(dir).arg(i), urandom.read(1 << 20));
}
