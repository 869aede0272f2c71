#include "test_env.h"

#include "core/kestrune_core.h"

#include <QDir>
#include <QFile>
#include <QProcess>

TestEnv::TestEnv() {
    m_oldHome = qgetenv("HOME");
    m_oldConfig = qgetenv("RCLONE_CONFIG");
    QDir().mkpath(home());
    qputenv("HOME", home().toUtf8());
    qputenv("RCLONE_CONFIG", configFile().toUtf8());
    m_oldRclone = KestruneCore::rclonePath;
    m_oldRestic = KestruneCore::resticPath;
    m_oldBin = KestruneCore::binPath;
    KestruneCore::rclonePath = resourcesDir() + QStringLiteral("/rclone");
    KestruneCore::resticPath = resourcesDir() + QStringLiteral("/restic");
    KestruneCore::binPath = resourcesDir();
}

TestEnv::~TestEnv() {
    qputenv("HOME", m_oldHome);
    if (m_oldConfig.isNull())
        qunsetenv("RCLONE_CONFIG");
    else
        qputenv("RCLONE_CONFIG", m_oldConfig);
    KestruneCore::rclonePath = m_oldRclone;
    KestruneCore::resticPath = m_oldRestic;
    KestruneCore::binPath = m_oldBin;
}

QString TestEnv::makeDir(const QString& name) const {
    const QString path = m_dir.path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

void TestEnv::writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

QByteArray TestEnv::readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString TestEnv::writeScript(const QString& name, const QString& body) const {
    const QString path = m_dir.path() + QStringLiteral("/bin/") + name;
    writeFile(path, ("#!/bin/sh\n" + body).toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString rcloneOk(const QStringList& args) {
    QProcess p;
    p.start(TestEnv::resourcesDir() + QStringLiteral("/rclone"), args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}
