#include "process.h"

#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <sys/types.h>

QProcessEnvironment environmentWith(const EnvAdditions& additions) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = additions.cbegin(); it != additions.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

QString startErrorText(const QString& program, const QProcess& process) {
    QString reason = process.errorString();
    if (!QFileInfo::exists(program))
        reason = QStringLiteral("no such file");
    else if (!QFileInfo(program).isExecutable())
        reason = QStringLiteral("not executable");
    return QStringLiteral("Cannot start %1 (%2): %3")
        .arg(QFileInfo(program).fileName(), program, reason);
}

static int exitCodeOf(const QProcess& p, int code, QProcess::ExitStatus status) {
    // Qt reports the signal number as the code of a crashed (killed) process.
    return status == QProcess::CrashExit ? -(code > 0 ? code : p.exitCode()) : code;
}

void runToCompletion(const QString& program, const QStringList& args, QObject* context,
                     std::function<void(const ProcessResult&)> done, const EnvAdditions& env,
                     std::optional<QByteArray> standardInput) {
    auto* process = new QProcess;
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto deliver = [guard, hasContext, done](const ProcessResult& r) {
        if (hasContext && !guard)
            return;
        if (done)
            done(r);
    };
    process->setProgram(program);
    process->setArguments(args);
    if (!env.isEmpty())
        process->setProcessEnvironment(environmentWith(env));
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, program, deliver](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         ProcessResult r;
                         r.startError = startErrorText(program, *process);
                         process->deleteLater();
                         deliver(r);
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, deliver](int code, QProcess::ExitStatus status) {
                         ProcessResult r;
                         r.exitCode = exitCodeOf(*process, code, status);
                         r.stdoutText = QString::fromUtf8(process->readAllStandardOutput());
                         r.stderrText = QString::fromUtf8(process->readAllStandardError());
                         process->deleteLater();
                         deliver(r);
                     });
    if (standardInput) {
        const QByteArray input = *standardInput;
        QObject::connect(process, &QProcess::started, process, [process, input] {
            process->write(input);
            process->closeWriteChannel();
        });
    } else {
        process->setStandardInputFile(QProcess::nullDevice());
    }
    process->start();
}

StreamingProcess::StreamingProcess(QObject* parent) : QObject(parent) {
    living().insert(this);
    m_process.setStandardInputFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        const QString text = m_out(m_process.readAllStandardOutput());
        if (!text.isEmpty())
            emit standardOutput(text);
    });
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] {
        const QString text = m_err(m_process.readAllStandardError());
        if (!text.isEmpty())
            emit standardError(text);
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || m_ended)
            return;
        m_ended = true;
        emit startFailed(startErrorText(m_program, m_process));
        if (m_autoDelete)
            deleteLater();
    });
    connect(&m_process, &QProcess::finished, this, &StreamingProcess::onFinished);
}

StreamingProcess::~StreamingProcess() {
    living().remove(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.disconnect(this);
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void StreamingProcess::start(const QString& program, const QStringList& args,
                             const EnvAdditions& env) {
    m_program = program;
    m_process.setProgram(program);
    m_process.setArguments(args);
    if (!env.isEmpty())
        m_process.setProcessEnvironment(environmentWith(env));
    m_process.start();
}

void StreamingProcess::terminate() {
    // Also while still "starting": the child exists from the fork on, and a
    // cancel right after the start must not be lost.
    if (m_process.state() != QProcess::NotRunning)
        m_process.terminate();
}

QSet<StreamingProcess*>& StreamingProcess::living() {
    static QSet<StreamingProcess*> all;
    return all;
}

void StreamingProcess::terminateAll(int waitMs) {
    const QList<StreamingProcess*> all = living().values();
    for (StreamingProcess* p : all)
        p->terminate();
    for (StreamingProcess* p : all) {
        if (living().contains(p) && p->m_process.state() != QProcess::NotRunning &&
            !p->m_process.waitForFinished(waitMs))
            p->m_process.kill();
    }
}

bool StreamingProcess::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

qint64 StreamingProcess::processId() const {
    return m_process.processId();
}

void StreamingProcess::flushDecoders() {
    const QString out = m_out(m_process.readAllStandardOutput());
    if (!out.isEmpty())
        emit standardOutput(out);
    const QString err = m_err(m_process.readAllStandardError());
    if (!err.isEmpty())
        emit standardError(err);
}

void StreamingProcess::onFinished(int code, QProcess::ExitStatus status) {
    if (m_ended)
        return;
    m_ended = true;
    flushDecoders();
    emit finished(exitCodeOf(m_process, code, status));
    if (m_autoDelete)
        deleteLater();
}
