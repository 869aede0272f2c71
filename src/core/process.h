#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>
#include <optional>

// Environment entries added to (or replacing) the program's own environment.
using EnvAdditions = QMap<QString, QString>;

// What a finished whole-output run left behind.
struct ProcessResult {
    int exitCode = -1; // the tool's code; minus the signal number when killed
    QString stdoutText;
    QString stderrText;
    QString startError; // set when the program could not be started at all

    bool started() const { return startError.isEmpty(); }
};

// Runs a program to completion and hands its whole output to done. No shell:
// every argument goes to the program as it is. done runs on the event loop,
// and not at all when context has been destroyed meanwhile.
void runToCompletion(const QString& program, const QStringList& args, QObject* context,
                     std::function<void(const ProcessResult&)> done, const EnvAdditions& env = {},
                     std::optional<QByteArray> standardInput = std::nullopt);

QProcessEnvironment environmentWith(const EnvAdditions& additions);

// done, run only while context lives (always, for a null context).
inline std::function<void()> whileAlive(QObject* context, std::function<void()> done) {
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    return [guard, hasContext, done = std::move(done)] {
        if ((!hasContext || guard) && done)
            done();
    };
}

// Text of a failed start, naming the program.
QString startErrorText(const QString& program, const QProcess& process);

// A child process whose output arrives in pieces of UTF-8 text. A character
// split between two reads is kept for the next piece. Deletes itself once the
// process has ended and finished() has been emitted, unless kept alive by
// setAutoDelete(false).
class StreamingProcess : public QObject {
    Q_OBJECT
public:
    explicit StreamingProcess(QObject* parent = nullptr);
    ~StreamingProcess() override;

    void start(const QString& program, const QStringList& args, const EnvAdditions& env = {});
    // Sends SIGTERM; a process that has already ended is left alone.
    void terminate();
    bool isRunning() const;
    qint64 processId() const;
    void setAutoDelete(bool on) { m_autoDelete = on; }

    // Ends every tool still running (SIGTERM, then SIGKILL after waitMs);
    // the program calls it on its way out so that no child outlives it.
    static void terminateAll(int waitMs = 3000);

signals:
    void startFailed(const QString& error);
    void standardOutput(const QString& piece);
    void standardError(const QString& piece);
    // exitCode is minus the signal number when the process was killed.
    void finished(int exitCode);

private:
    static QSet<StreamingProcess*>& living();
    void onFinished(int code, QProcess::ExitStatus status);
    void flushDecoders();

    QProcess m_process;
    QStringDecoder m_out{QStringDecoder::Utf8};
    QStringDecoder m_err{QStringDecoder::Utf8};
    QString m_program;
    bool m_autoDelete = true;
    bool m_ended = false;
};

// Gathers pieces of text into complete lines. A line split between two
// pieces is handed on once its end has arrived; finish() hands on a last line
// that had no newline.
class LineBuffer {
public:
    template <typename F> void feed(const QString& piece, F&& onLine) {
        m_pending += piece;
        qsizetype start = 0;
        for (;;) {
            const qsizetype nl = m_pending.indexOf(QLatin1Char('\n'), start);
            if (nl < 0)
                break;
            qsizetype end = nl;
            if (end > start && m_pending.at(end - 1) == QLatin1Char('\r'))
                --end;
            onLine(QStringView(m_pending).mid(start, end - start).toString());
            start = nl + 1;
        }
        m_pending.remove(0, start);
    }
    template <typename F> void finish(F&& onLine) {
        if (!m_pending.isEmpty()) {
            QString last = std::move(m_pending);
            m_pending.clear();
            if (last.endsWith(QLatin1Char('\r')))
                last.chop(1);
            onLine(last);
        }
    }
    bool isEmpty() const { return m_pending.isEmpty(); }

private:
    QString m_pending;
};
