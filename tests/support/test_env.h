#pragma once

#include "statekit/service_locator.h"

#include <QByteArray>
#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class GlobalSettings;

// Sets (or, for nullopt, removes) one environment variable and puts back what
// was there before, also "not set", when it goes.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, std::optional<QByteArray> value);
    ~ScopedEnvVar();
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

    // Another value (or none) for the rest of the scope; the one from before
    // the scope still comes back at its end.
    void set(std::optional<QByteArray> value);

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// The local time zone (TZ) for one scope, as the C library sees it.
class LocalZone {
public:
    explicit LocalZone(const char* zone);
    ~LocalZone();

private:
    std::optional<ScopedEnvVar> m_tz;
};

// Sends this process's standard output to /dev/null for one scope: the
// program echoes records and progress on the console, and a test that feeds
// it thousands has no use for the echo.
class QuietConsole {
public:
    QuietConsole();
    ~QuietConsole();
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int m_saved = -1;
};

// Registers instance with the service locator for one scope; afterwards the
// locator holds again what it held before (or nothing for T).
template <typename T> class ScopedService {
public:
    explicit ScopedService(std::shared_ptr<T> instance) {
        if (ServiceLocator::has<T>())
            m_old = ServiceLocator::find<T>();
        ServiceLocator::put<T>(std::move(instance));
    }
    ~ScopedService() {
        if (m_old)
            ServiceLocator::put<T>(m_old);
        else
            ServiceLocator::remove<T>();
    }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    std::shared_ptr<T> m_old;
};

// A private HOME (with its XDG folders) and rclone configuration for one
// test, with the tool paths pointing into the assembled bundle, and neither a
// bandwidth limit nor a configuration password inherited from the caller's
// shell. Everything (also
// a tool path the test changes afterwards) is put back when it goes.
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
    // Every file below dir (hidden ones too) by its path relative to dir,
    // with its bytes.
    static QMap<QString, QByteArray> filesBelow(const QString& dir);

    // Writes an executable shell script and returns its path (for stand-ins).
    QString writeScript(const QString& name, const QString& body) const;
    // Puts an executable file at path: written under another name and renamed
    // into place, so a binary that has just run (and may still be mapped) is
    // never opened for writing (ETXTBSY).
    static void writeExecutable(const QString& path, const QByteArray& bytes);

    static QString resourcesDir() { return QStringLiteral(KESTRUNE_RESOURCES_DIR); }

private:
    QTemporaryDir m_dir;
    std::optional<ScopedEnvVar> m_home, m_config, m_bwlimit, m_configPass, m_cache, m_configHome,
        m_data;
    QString m_oldRclone, m_oldRestic, m_oldBin;
};

// A fresh id for a task or repository record, in the form the program uses.
inline QString uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// size bytes that no compression makes smaller: what goes through a slowed
// remote takes as long as its size says.
inline QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->generate());
    return bytes;
}

// Runs the real rclone with args under the test's configuration and returns
// its standard output. Fails the test (with rclone's standard error) when
// rclone cannot be started, does not end, or exits with another code than 0.
QString rcloneOk(const QStringList& args);

// What one test may change but must leave as it found it: HOME, the rclone
// variables, PATH and TZ, the tool paths, and the settings registered with
// the service locator. test_main compares it before and after every test.
struct SharedState {
    static SharedState capture();
    // What differs from before, by name; empty when nothing does.
    QStringList differencesFrom(const SharedState& before) const;
    // Puts everything back as it was in this capture.
    void restore() const;

    QList<std::pair<QByteArray, std::optional<QByteArray>>> variables;
    QString rclonePath, resticPath, binPath;
    std::shared_ptr<GlobalSettings> settings; // the registered one, if any
};

// A stand-in tool that writes its output in the given pieces, each to
// standard output (fd 1) or standard error (fd 2), and then runs tail (shell,
// such as "exit 3"). Where a cut falls never depends on timing: the script
// writes a piece only once the test has released it, and release() lets a
// piece go only after the program has read everything written before it. So
// every piece after the first starts a read of its own.
class PiecewiseStandIn {
public:
    struct Piece {
        QByteArray bytes;
        int fd = 1;
    };
    PiecewiseStandIn(const TestEnv& env, const QString& name, const QList<Piece>& pieces,
                     const QString& tail = {});

    QString path() const { return m_script; }
    // Runs the event loop while releasing the pieces one after another, once
    // the program has started the stand-in. False (with a test failure) when
    // the program stopped reading or never started it.
    bool release(int timeoutMs = 30000);

private:
    QString m_dir;
    QString m_script;
    int m_count = 0;
};
