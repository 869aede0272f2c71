#include "test_env.h"

#include "core/kestrune_core.h"
#include "core/tool_versions.h"
#include "statekit/global_settings.h"

#include "await.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Tells a variable that is not set (nullopt) from one set to an empty value (an empty array).
// Restoring depends on the difference, as many programs treat the two cases differently.
std::optional<QByteArray> variable(const char* name) {
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

// The counterpart of variable(): handing its result back here restores either state, since nullopt
// removes the variable instead of setting it to "".
void setVariable(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

// The variables a test or the code under test may touch.
const char* const kWatchedVariables[] = {
    "HOME", "RCLONE_CONFIG",  "RCLONE_BWLIMIT",  "RCLONE_CONFIG_PASS", "PATH",
    "TZ",   "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};

} // namespace

// The old value is read in the initializer list, before the body overwrites it. Two scopes on one
// variable must end in the reverse order of their start, or the inner one's saved value stays
// behind.
ScopedEnvVar::ScopedEnvVar(const char* name, std::optional<QByteArray> value)
    : m_name(name), m_old(variable(name)) {
    setVariable(name, value);
}

ScopedEnvVar::~ScopedEnvVar() {
    setVariable(m_name.constData(), m_old);
}

void ScopedEnvVar::set(std::optional<QByteArray> value) {
    setVariable(m_name.constData(), value);
}

// The C library may keep the zone it last read, so tzset() has to follow the change of TZ.
LocalZone::LocalZone(const char* zone) {
    m_tz.emplace("TZ", QByteArray(zone));
    tzset();
}

// The variable is reset here by hand because members are destroyed after this body: tzset() would
// otherwise still read the scope's zone.
LocalZone::~LocalZone() {
    m_tz.reset();
    tzset();
}

QuietConsole::QuietConsole() {
    // What was printed before the scope may still sit in the stdio buffer. It has to go out first,
    // or it would end in /dev/null.
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
}

QuietConsole::~QuietConsole() {
    // Flushed while the descriptor still points at /dev/null, so text buffered during the scope is
    // dropped and does not show up on the restored output.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
}

TestEnv::TestEnv() {
    QDir().mkpath(home());
    m_home.emplace("HOME", home().toUtf8());
    m_config.emplace("RCLONE_CONFIG", configFile().toUtf8());
    m_bwlimit.emplace("RCLONE_BWLIMIT", std::nullopt);
    m_configPass.emplace("RCLONE_CONFIG_PASS", std::nullopt);
    // The session's XDG folders would be shared by every test: restic's cache
    // (the template repositories' copies share one id) and rclone's sftp host
    // keys. XDG_RUNTIME_DIR stays: the session bus and the keyring live there.
    m_cache.emplace("XDG_CACHE_HOME", (home() + QStringLiteral("/.cache")).toUtf8());
    m_configHome.emplace("XDG_CONFIG_HOME", (home() + QStringLiteral("/.config")).toUtf8());
    m_data.emplace("XDG_DATA_HOME", (home() + QStringLiteral("/.local/share")).toUtf8());
    // The tool paths are static and outlive the test, so they are kept before being replaced.
    m_oldRclone = KestruneCore::rclonePath;
    m_oldRestic = KestruneCore::resticPath;
    m_oldBin = KestruneCore::binPath;
    KestruneCore::rclonePath = resourcesDir() + QStringLiteral("/rclone");
    KestruneCore::resticPath = resourcesDir() + QStringLiteral("/restic");
    KestruneCore::binPath = resourcesDir();
    // Each test starts as a new process would: no tool answers yet.
    ToolVersions::forgetKnown();
}

TestEnv::~TestEnv() {
    // The temp folder itself goes after this body, when m_dir is destroyed; by then nothing
    // restored here points into it.
    KestruneCore::rclonePath = m_oldRclone;
    KestruneCore::resticPath = m_oldRestic;
    KestruneCore::binPath = m_oldBin;
    // The variables go back in the reverse order they were set.
    m_data.reset();
    m_configHome.reset();
    m_cache.reset();
    m_configPass.reset();
    m_bwlimit.reset();
    m_config.reset();
    m_home.reset();
}

// name may hold several levels, such as "Documents/Kestrune". A folder that exists is kept with
// its contents, so asking twice for one name gives the same folder.
QString TestEnv::makeDir(const QString& name) const {
    const QString path = m_dir.path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

// Makes the parent folders as needed and replaces the content of an existing file. A file that
// cannot be opened throws, which ends the test instead of letting it run on without its data.
void TestEnv::writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

// A file that is absent or cannot be opened reads as empty. release() relies on this while it
// polls for a pid file that is not there yet.
QByteArray TestEnv::readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Folders are not entries of their own, so an empty folder leaves no trace. The map is sorted by
// path, so two trees can be compared with ==.
QMap<QString, QByteArray> TestEnv::filesBelow(const QString& dir) {
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), readFile(path));
    }
    return files;
}

void TestEnv::writeExecutable(const QString& path, const QByteArray& bytes) {
    // The unique name lies in the same folder as path, which keeps the rename within one file
    // system.
    const QString fresh =
        path + QStringLiteral(".new-") + QUuid::createUuid().toString(QUuid::Id128);
    writeFile(fresh, bytes);
    // The execute permission is set before the rename, so the file is already runnable when it
    // appears at path.
    QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The system's rename() replaces an existing file; QFile::rename would refuse to.
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("cannot rename into " + path.toStdString());
}

QString TestEnv::writeScript(const QString& name, const QString& body) const {
    const QString path = m_dir.path() + QStringLiteral("/bin/") + name;
    writeExecutable(path, ("#!/bin/sh\n" + body).toUtf8());
    return path;
}

QString rcloneOk(const QStringList& args) {
    const QString program = TestEnv::resourcesDir() + QStringLiteral("/rclone");
    const std::string command = "rclone " + args.join(' ').toStdString();
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    // With no input to read, a question from rclone meets end of file instead of waiting for an
    // answer.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE() << command << ": cannot start " << program.toStdString() << ": "
                      << p.errorString().toStdString();
        return {};
    }
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed process to end, so its standard error is complete for the message
        // below.
        p.waitForFinished(5000);
        ADD_FAILURE() << command << ": did not end within 120 s; stderr: "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    const QByteArray err = p.readAllStandardError();
    // An exit code means something only after a normal exit, so a crash is told apart first. The
    // output is returned in both cases, as the failure is already recorded.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << command << ": "
                      << (p.exitStatus() == QProcess::NormalExit
                              ? "exit code " + std::to_string(p.exitCode())
                              : std::string("crashed"))
                      << "; stderr: " << err.toStdString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

SharedState SharedState::capture() {
    SharedState s;
    for (const char* name : kWatchedVariables)
        s.variables.append({QByteArray(name), variable(name)});
    s.rclonePath = KestruneCore::rclonePath;
    s.resticPath = KestruneCore::resticPath;
    s.binPath = KestruneCore::binPath;
    if (ServiceLocator::has<GlobalSettings>())
        s.settings = ServiceLocator::find<GlobalSettings>();
    return s;
}

QStringList SharedState::differencesFrom(const SharedState& before) const {
    QStringList names;
    for (qsizetype i = 0; i < variables.size(); ++i) {
        // Comparing by index works because capture() fills the list from one fixed array. Unset
        // against empty counts as a difference.
        if (variables.at(i).second != before.variables.at(i).second)
            names << QString::fromLatin1(variables.at(i).first);
    }
    if (rclonePath != before.rclonePath)
        names << QStringLiteral("KestruneCore::rclonePath");
    if (resticPath != before.resticPath)
        names << QStringLiteral("KestruneCore::resticPath");
    if (binPath != before.binPath)
        names << QStringLiteral("KestruneCore::binPath");
    // Compares which object is registered, not its content: a setting changed inside the same
    // object is not seen here.
    if (settings != before.settings)
        names << QStringLiteral("GlobalSettings in the service locator");
    return names;
}

void SharedState::restore() const {
    for (const auto& [name, value] : variables)
        setVariable(name.constData(), value);
    KestruneCore::rclonePath = rclonePath;
    KestruneCore::resticPath = resticPath;
    KestruneCore::binPath = binPath;
    if (settings)
        ServiceLocator::put<GlobalSettings>(settings);
    else
        ServiceLocator::remove<GlobalSettings>();
}

namespace {

// No byte written to fd of process pid is left unread: the pipe behind it is
// empty. The pipe is opened through /proc and only asked for its fill.
bool pipeDrained(qint64 pid, int fd) {
    // The process's descriptor is reached by its link under /proc. Once the process is gone the
    // open fails, and that counts as not drained.
    const QByteArray link = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toLocal8Bit();
    const int f = ::open(link.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return false;
    int unread = -1;
    const bool asked = ::ioctl(f, FIONREAD, &unread) == 0;
    ::close(f);
    return asked && unread == 0;
}

} // namespace

// Builds a script that runs by marker files in m_dir. With two pieces it writes its pid, sends
// piece0, creates sent0, waits for go1, sends piece1, creates sent1 and then runs tail.
PiecewiseStandIn::PiecewiseStandIn(const TestEnv& env, const QString& name,
                                   const QList<Piece>& pieces, const QString& tail)
    : m_dir(env.makeDir(QStringLiteral("pieces-") + name)), m_count(int(pieces.size())) {
    // The pid is written under a temporary name and moved into place, so a reader finds the whole
    // number or no file.
    QString script =
        QStringLiteral("d='%1'\necho $$ > \"$d/pid.tmp\" && mv \"$d/pid.tmp\" \"$d/pid\"\n")
            .arg(m_dir);
    for (int i = 0; i < m_count; ++i) {
        const Piece& piece = pieces.at(i);
        TestEnv::writeFile(QStringLiteral("%1/piece%2").arg(m_dir).arg(i), piece.bytes);
        if (i > 0)
            script += QStringLiteral("while [ ! -e \"$d/go%1\" ]; do sleep 0.05; done\n").arg(i);
        script +=
            QStringLiteral("cat \"$d/piece%1\" >&%2\n: > \"$d/sent%1\"\n").arg(i).arg(piece.fd);
    }
    script += tail + QLatin1Char('\n');
    m_script = env.writeScript(name, script);
}

// The time limit holds for each wait separately. True means that the last piece was let go, not
// that it was read; with a single piece, it means only that the script started.
bool PiecewiseStandIn::release(int timeoutMs) {
    qint64 pid = 0;
    const bool started = spinUntil(
        [&] {
            pid = QString::fromLatin1(TestEnv::readFile(m_dir + QStringLiteral("/pid")))
                      .trimmed()
                      .toLongLong();
            return pid > 0;
        },
        timeoutMs);
    if (!started) {
        ADD_FAILURE() << "the stand-in " << m_script.toStdString() << " was not started";
        return false;
    }
    for (int i = 1; i < m_count; ++i) {
        const QString sent = QStringLiteral("%1/sent%2").arg(m_dir).arg(i - 1);
        // The sent marker is checked first: before the piece is written the pipes are empty too,
        // and that must not pass for a piece already read.
        const bool read = spinUntil(
            [&] { return QFile::exists(sent) && pipeDrained(pid, 1) && pipeDrained(pid, 2); },
            timeoutMs);
        if (!read) {
            ADD_FAILURE() << "piece " << i - 1 << " of " << m_script.toStdString()
                          << " was not read";
            return false;
        }
        TestEnv::writeFile(QStringLiteral("%1/go%2").arg(m_dir).arg(i), {});
    }
    return true;
}
