#include "core/process.h"

#include "utils/console.h"
#include "utils/logger.h"

#include <QTimer>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

QSet<ToolRun*>& living() {
    static QSet<ToolRun*> all;
    return all;
}

// Variables of the user's shell that restic would prefer to what we hand it:
// a password file would encrypt a new repository with another password than
// the one the user typed, and a repository file clashes with ours.
const char* const kInheritedResticOverrides[] = {
    "RESTIC_PASSWORD_FILE",
    "RESTIC_PASSWORD_COMMAND",
    "RESTIC_REPOSITORY_FILE",
};

int exitCodeOf(const QProcess& p, int code, QProcess::ExitStatus status) {
    // Qt reports the signal number as the code of a crashed (killed) process.
    return status == QProcess::CrashExit ? -(code > 0 ? code : p.exitCode()) : code;
}

QString reasonFor(const QString& program, const QProcess& process) {
    if (!QFileInfo::exists(program))
        return QStringLiteral("no such file");
    if (!QFileInfo(program).isExecutable())
        return QStringLiteral("not executable");
    return process.errorString();
}

} // namespace

QString startErrorText(const QString& program, const QString& reason) {
    return QStringLiteral("Cannot start %1 (%2): %3")
        .arg(QFileInfo(program).fileName(), program, reason);
}

QString hungText(const QString& program, const QStringList& args, int limitMs) {
    const QString command =
        (QStringList{QFileInfo(program).fileName()} + args).join(QLatin1Char(' '));
    return QStringLiteral("%1 did not answer within %2 s and was stopped")
        .arg(command)
        .arg(limitMs / 1000.0);
}

QString endedText(const QString& tool, int exitCode) {
    return exitCode < 0 ? QStringLiteral("%1 was stopped by signal %2").arg(tool).arg(-exitCode)
                        : QStringLiteral("%1 ended with code %2").arg(tool).arg(exitCode);
}

QString failureText(const ProcessResult& run, const QString& tool,
                    const std::function<QString(const QString&)>& toolText) {
    if (!run.started())
        return run.startError;
    if (toolText) {
        if (QString said = toolText(run.stderrText); !said.isEmpty())
            return said;
    }
    return endedText(tool, run.exitCode);
}

QProcessEnvironment ToolRun::toolEnvironment(const EnvAdditions& additions) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : kInheritedResticOverrides)
        env.remove(QString::fromLatin1(name));
    // An encrypted rclone configuration would otherwise make rclone (also
    // the one restic starts) wait for a password on a terminal nobody sees.
    env.insert(QStringLiteral("RCLONE_ASK_PASSWORD"), QStringLiteral("false"));
    for (auto it = additions.cbegin(); it != additions.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

ToolRun::ToolRun(const ToolCommand& command, QObject* context, ToolHandlers handlers)
    : m_command(command), m_handlers(std::move(handlers)), m_context(context),
      m_hasContext(context != nullptr) {
    living().insert(this);
    m_process.setProgram(command.program);
    m_process.setArguments(command.args);
    m_process.setProcessEnvironment(toolEnvironment(command.env));
    if (!command.input)
        m_process.setStandardInputFile(QProcess::nullDevice());

    const pid_t parent = ::getpid();
    m_process.setChildProcessModifier([parent] {
        // In the child, between fork and exec: only async-signal-safe calls.
        // Its own process group, so that stopping it also stops what it starts.
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        // The kernel sends SIGTERM when the program dies, however it dies
        // (kill -9 included). If it died before this line ran, go at once.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(128 + SIGTERM);
#else
        // macOS has no parent-death signal. There the quit path (normal quit,
        // SIGTERM, SIGINT, SIGHUP) signals each child's process group; only a
        // kill -9 of the program leaves a tool to finish on its own.
        (void)parent;
#endif
    });

    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ToolRun::onReadOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &ToolRun::onReadError);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onStartFailed();
    });
    connect(&m_process, &QProcess::finished, this, &ToolRun::onFinished);
    if (command.input) {
        connect(&m_process, &QProcess::started, this, [this] {
            m_process.write(*m_command.input);
            m_process.closeWriteChannel();
        });
    }
    // Precise: a grace period is never cut short.
    m_killTimer.setTimerType(Qt::PreciseTimer);
    m_termTimer.setTimerType(Qt::PreciseTimer);
    m_limitTimer.setTimerType(Qt::PreciseTimer);
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] { signalGroup(SIGKILL); });
    m_termTimer.setSingleShot(true);
    connect(&m_termTimer, &QTimer::timeout, this, &ToolRun::terminate);
    m_limitTimer.setSingleShot(true);
    connect(&m_limitTimer, &QTimer::timeout, this, &ToolRun::onTimeLimit);
}

ToolRun::~ToolRun() {
    living().remove(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.disconnect(this);
        signalGroup(SIGTERM);
        if (!m_process.waitForFinished(kKillAfterMs)) {
            signalGroup(SIGKILL);
            m_process.waitForFinished(1000);
        }
    }
}

void logCommandLine(const QString& program, const QStringList& args, ToolCommand::Log form) {
    switch (form) {
    case ToolCommand::Log::No:
        return;
    case ToolCommand::Log::Arguments:
        KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));
        return;
    case ToolCommand::Log::ProgramAndArguments:
        KsLogger::instance().logInfo(QStringLiteral("执行的命令: ") + program + QLatin1Char(' ') +
                                     args.join(QLatin1Char(' ')));
        return;
    }
}

QPointer<ToolRun> ToolRun::start(const ToolCommand& command, QObject* context,
                                 ToolHandlers handlers) {
    logCommandLine(command.program, command.args, command.log);
    auto* run = new ToolRun(command, context, std::move(handlers));
    if (context)
        connect(context, &QObject::destroyed, run, &ToolRun::abandon);
    QPointer<ToolRun> handle(run);
    run->begin();
    return handle;
}

void ToolRun::begin() {
    // The last guard: restic never runs with an empty password (which it
    // would only refuse). Whoever starts it says first, in words, whose
    // password the keychain did not give; this catches any other way.
    const auto password = m_command.env.constFind(QStringLiteral("RESTIC_PASSWORD"));
    if (password != m_command.env.constEnd() && password->isEmpty()) {
        m_ended = true;
        ProcessResult result;
        result.startError = QStringLiteral("restic was not started: the repository's password "
                                           "could not be read from the keychain: it is locked or "
                                           "not answering.");
        consoleLine(result.startError);
        QTimer::singleShot(0, this, [this, result] {
            finish(result);
            deleteLater();
        });
        return;
    }
    m_process.start();
    if (m_command.timeLimitMs)
        m_limitTimer.start(*m_command.timeLimitMs);
}

void ToolRun::onTimeLimit() {
    if (m_ended || m_process.state() == QProcess::NotRunning)
        return;
    m_result.timedOut = true;
    consoleLine(hungText(m_command.program, m_command.args, *m_command.timeLimitMs));
    terminate();
}

bool ToolRun::deliverable() const {
    return !m_quiet && (!m_hasContext || m_context);
}

void ToolRun::onReadOutput() {
    const QByteArray bytes = m_process.readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    if (m_handlers.outputBytes) {
        if (m_command.keepOutput)
            m_result.stdoutText += m_outDecoder(bytes);
        if (deliverable())
            m_handlers.outputBytes(bytes);
        return;
    }
    const QString text = m_outDecoder(bytes);
    if (text.isEmpty())
        return;
    if (m_command.keepOutput)
        m_result.stdoutText += text;
    if (m_handlers.output && deliverable())
        m_handlers.output(text);
}

void ToolRun::onReadError() {
    const QString text = m_errDecoder(m_process.readAllStandardError());
    if (text.isEmpty())
        return;
    if (m_command.keepOutput)
        m_result.stderrText += text;
    if (m_handlers.error && deliverable())
        m_handlers.error(text);
}

void ToolRun::onStartFailed() {
    if (m_ended)
        return;
    m_ended = true;
    ProcessResult result;
    result.startError = startErrorText(m_command.program, reasonFor(m_command.program, m_process));
    // From the event loop: a caller never gets its answer inside start().
    QTimer::singleShot(0, this, [this, result] {
        finish(result);
        deleteLater();
    });
}

void ToolRun::onFinished(int code, QProcess::ExitStatus status) {
    if (m_ended)
        return;
    m_ended = true;
    m_killTimer.stop();
    m_termTimer.stop();
    m_limitTimer.stop();
    onReadOutput();
    onReadError();
    m_result.exitCode = exitCodeOf(m_process, code, status);
    finish(m_result);
    deleteLater();
}

void ToolRun::finish(const ProcessResult& result) {
    if (m_handlers.ended && deliverable())
        m_handlers.ended(result);
}

void ToolRun::abandon() {
    // The context is gone: nobody is left to hear the result.
    m_quiet = true;
    if (m_process.state() == QProcess::NotRunning) {
        if (m_ended)
            deleteLater();
        return;
    }
    terminate();
}

void ToolRun::signalGroup(int sig) {
    if (m_process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = m_process.processId();
    if (pid <= 0) {
        if (sig == SIGKILL)
            m_process.kill();
        else
            m_process.terminate();
        return;
    }
    // The group is there once the child has called setpgid; before that the
    // child itself is signalled.
    if (::kill(-static_cast<pid_t>(pid), sig) != 0)
        ::kill(static_cast<pid_t>(pid), sig);
}

void ToolRun::terminate() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_termTimer.stop();
    signalGroup(SIGTERM);
    // A second stop does not put the SIGKILL off.
    if (!m_killTimer.isActive())
        m_killTimer.start(kKillAfterMs);
}

void ToolRun::interrupt(int termAfterMs) {
    if (m_process.state() == QProcess::NotRunning)
        return;
    if (const qint64 pid = m_process.processId(); pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGINT);
    else
        m_process.terminate();
    if (!m_termTimer.isActive() && !m_killTimer.isActive())
        m_termTimer.start(termAfterMs);
}

bool ToolRun::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

qint64 ToolRun::processId() const {
    return m_process.processId();
}

QList<qint64> ToolRun::livingProcessIds() {
    QList<qint64> pids;
    for (ToolRun* run : living()) {
        if (run->isRunning())
            pids << run->processId();
    }
    return pids;
}

void ToolRun::terminateAll(int waitMs) {
    QList<QPointer<ToolRun>> running;
    for (ToolRun* run : living()) {
        if (run->isRunning())
            running << run;
    }
    for (ToolRun* run : std::as_const(running)) {
        run->m_quiet = true;
        run->signalGroup(SIGTERM);
    }
    QElapsedTimer clock;
    clock.start();
    for (const QPointer<ToolRun>& run : std::as_const(running)) {
        if (!run || !run->isRunning())
            continue;
        const int left = std::max<int>(0, waitMs - static_cast<int>(clock.elapsed()));
        if (!run->m_process.waitForFinished(left) && run) {
            run->signalGroup(SIGKILL);
            run->m_process.waitForFinished(1000);
        }
    }
}

void runToCompletion(ToolCommand command, QObject* context,
                     std::function<void(const ProcessResult&)> done) {
    command.keepingOutput();
    ToolHandlers handlers;
    handlers.ended = std::move(done);
    ToolRun::start(command, context, std::move(handlers));
}

void runToCompletion(const QString& program, const QStringList& args, QObject* context,
                     std::function<void(const ProcessResult&)> done, const EnvAdditions& env,
                     std::optional<QByteArray> standardInput) {
    ToolCommand command(program, args, env);
    command.input = std::move(standardInput);
    runToCompletion(std::move(command), context, std::move(done));
}
