#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A private HOME and rclone configuration for one test, with the tool paths
// pointing into the assembled bundle. Everything is put back afterwards.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString configFile() const { return m_dir.path() + QStringLiteral("/rclone.conf"); }
    // A fresh folder under the temp root.
    QString makeDir(const QString& name) const;
    static void writeFile(const QString& path, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);

    // Writes an executable shell script and returns its path (for stand-ins).
    QString writeScript(const QString& name, const QString& body) const;

    static QString resourcesDir() { return QStringLiteral(KESTRUNE_RESOURCES_DIR); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldConfig;
    QString m_oldRclone, m_oldRestic, m_oldBin;
};

// Runs the real rclone with args under the test's configuration and returns
// its standard output; fails the test on a non-zero exit.
QString rcloneOk(const QStringList& args);
