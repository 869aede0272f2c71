#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

// Environment entries added to (or replacing) the program's own environment.
using EnvAdditions = QMap<QString, QString>;

// What a finished run left behind. Every tool call reports through this:
// a start failure is a value here, never an exception.
struct ProcessResult {
    int exitCode = -1; // the tool's code; minus the signal number when killed
    QString stdoutText;
    QString stderrText;
    QString startError; // set when the program could not be started at all
    // The run took longer than its command's time limit and was ended.
    bool timedOut = false;

    bool started() const { return startError.isEmpty(); }
    bool ok() const { return started() && exitCode == 0; }
};

// What to start. No shell: every argument goes to the program as it is.
struct ToolCommand {
    // How ToolRun::start writes the command to the log (logCommandLine). The
    // quick questions of start-up and the pages are not logged; what changes
    // remotes, files or repositories is.
    enum class Log {
        No,
        Arguments,           // "执行的命令:  " and the arguments
        ProgramAndArguments, // "执行的命令: ", the program's path and the arguments
    };

    ToolCommand(QString program_, QStringList args_, EnvAdditions env_ = {})
        : program(std::move(program_)), args(std::move(args_)), env(std::move(env_)) {}

    ToolCommand& withInput(QByteArray bytes) {
        input = std::move(bytes);
        return *this;
    }
    ToolCommand& keepingOutput() {
        keepOutput = true;
        return *this;
    }
    ToolCommand& withTimeLimit(int ms) {
        timeLimitMs = ms;
        return *this;
    }
    ToolCommand& logged(Log form = Log::Arguments) {
        log = form;
        return *this;
    }

    QString program;
    QStringList args;
    EnvAdditions env;
    // Written to the child's standard input, which is then closed; without
    // it the child reads the null device and can never wait on a prompt.
    std::optional<QByteArray> input;
    // Keep the whole of both outputs for the result (whole-output runs).
    bool keepOutput = false;
    // For commands that answer at once: a child still there after this long
    // is hung, and is ended as terminate() ends it; the result says timedOut.
    std::optional<int> timeLimitMs;
    Log log = Log::No;
};

// The one wording of a command line in the log: the arguments joined with
// single blanks, after "执行的命令:  " (or the program's path after
// "执行的命令: "). Never the environment, which holds restic's password; no
// logged command carries a secret among its arguments. ToolRun::start calls
// it; a caller that describes its work as a command it does not start (a
// remote made through rclone's remote-control server, logged as config
// create with its secret values masked) calls it itself.
void logCommandLine(const QString& program, const QStringList& args, ToolCommand::Log form);

// What a run reports. Every handler runs on the event loop, and none runs
// once the run's context has been destroyed.
struct ToolHandlers {
    // Pieces of standard output / error as UTF-8 text; a character split
    // between two reads is kept for the next piece.
    std::function<void(const QString& piece)> output;
    std::function<void(const QString& piece)> error;
    // Standard output as raw bytes instead of text (for decoders that want
    // the bytes as they arrive). Set this or output, not both.
    std::function<void(const QByteArray& bytes)> outputBytes;
    // Exactly once: after the child has exited, or when it could not start.
    std::function<void(const ProcessResult& result)> ended;
};

// One child process of the program. The only place that touches QProcess.
//
// - A run belongs to its context object: when the context is destroyed, no
//   handler runs any more and the child is ended (SIGTERM, then SIGKILL).
// - Every living run is known, so that quitting ends them all.
// - The child gets its own process group (a tool's own children, such as the
//   rclone that restic starts for an "rclone:" repository, end with it) and,
//   on Linux, a parent-death signal, so even a killed program leaves no tool
//   running.
// - The environment is cleaned (see toolEnvironment).
class ToolRun : public QObject {
    Q_OBJECT
public:
    // Starts command; the returned pointer goes null once the run is over.
    // A start failure reaches handlers.ended from the event loop, never
    // from inside start().
    static QPointer<ToolRun> start(const ToolCommand& command, QObject* context,
                                   ToolHandlers handlers);

    ~ToolRun() override;

    // A tool asked to stop that is still there after this long gets SIGKILL:
    // one stuck in a system call or ignoring the signal would otherwise stay
    // "running" for ever.
    static constexpr int kKillAfterMs = 3000;

    // Asks the tool to stop (SIGTERM to its process group), and ends it with
    // SIGKILL kKillAfterMs later if it is still there. Also while the child
    // is still starting: a cancel right after the start is not lost.
    void terminate();
    // Asks the tool to stop the way Ctrl+C does (SIGINT), which lets restic
    // remove its lock; if it is still there after termAfterMs, terminate()
    // follows (SIGTERM, then SIGKILL, to its whole group). The SIGINT goes to
    // the tool alone: restic removes the lock of a repository on an rclone
    // remote through its rclone child, which must still be there to do it.
    void interrupt(int termAfterMs = 10000);
    bool isRunning() const;
    qint64 processId() const;

    // Ends every living child: SIGTERM to each, then SIGKILL to those still
    // there after waitMs. No handler runs for them any more. The program
    // calls it on its way out.
    static void terminateAll(int waitMs = kKillAfterMs);
    static QList<qint64> livingProcessIds();

    // The environment every child gets: the program's own plus additions,
    // without the variables that would make restic use another password or
    // repository than the one we hand it, and with rclone told never to ask
    // for a password on the terminal.
    static QProcessEnvironment toolEnvironment(const EnvAdditions& additions);

private:
    ToolRun(const ToolCommand& command, QObject* context, ToolHandlers handlers);
    void begin();
    void onReadOutput();
    void onReadError();
    void onFinished(int code, QProcess::ExitStatus status);
    void onStartFailed();
    void onTimeLimit();
    void abandon();
    void signalGroup(int sig);
    bool deliverable() const;
    void finish(const ProcessResult& result);

    QProcess m_process;
    ToolCommand m_command;
    ToolHandlers m_handlers;
    QPointer<QObject> m_context;
    bool m_hasContext = false;
    bool m_quiet = false; // no handler runs any more
    bool m_ended = false;
    QStringDecoder m_outDecoder{QStringDecoder::Utf8};
    QStringDecoder m_errDecoder{QStringDecoder::Utf8};
    ProcessResult m_result;
    QTimer m_killTimer;
    QTimer m_termTimer;  // SIGTERM after an interrupt that was not heeded
    QTimer m_limitTimer; // the command's time limit
};

// Runs command to completion and hands its whole output to done, unless
// context has been destroyed meanwhile (a null context always gets it).
void runToCompletion(ToolCommand command, QObject* context,
                     std::function<void(const ProcessResult&)> done);
// The same for a program, its arguments and what it gets besides.
void runToCompletion(const QString& program, const QStringList& args, QObject* context,
                     std::function<void(const ProcessResult&)> done, const EnvAdditions& env = {},
                     std::optional<QByteArray> standardInput = std::nullopt);

// "rclone ended with code 3", "restic was stopped by signal 9": what to say
// of a non-zero end when the tool said nothing itself.
QString endedText(const QString& tool, int exitCode);

// What to say of a failed run, in one way for every tool: why it could not
// start, else what the tool said (toolText reads that from its standard
// error; a reader of the tool's log may ignore the argument), else how it
// ended. The caller decides that the run failed.
QString failureText(const ProcessResult& run, const QString& tool,
                    const std::function<QString(const QString& standardError)>& toolText);

// "rclone config dump did not answer within 10 s and was stopped": what to
// say of a run that ran past its time limit.
QString hungText(const QString& program, const QStringList& args, int limitMs);

// Text of a failed start, naming the program.
QString startErrorText(const QString& program, const QString& reason);
