#include "core/kestrune_core.h"

#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {

// A listing's lines are handed on at most this often, or sooner once this
// many have gathered: a receiver redraws per batch, not per line.
constexpr int kBatchMs = 16;
constexpr qsizetype kBatchLines = 4096;
// restic's standard error is kept up to this much (its end, where the reason is).
constexpr qsizetype kKeptErrorChars = 256 * 1024;

// Cuts standard output into lines and hands them on in batches.
class LineBatches {
public:
    // A batch held back by the timer goes only while context lives, like
    // everything else a run reports.
    LineBatches(QObject* context, std::function<void(const QList<QByteArray>&)> onLines)
        : m_onLines(std::move(onLines)) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, context ? context : &m_timer,
                         [this] { flush(); });
    }

    void feed(const QByteArray& bytes) {
        m_lines.feed(
            bytes, [this](QByteArrayView text) { line(text); }, &sayDropped);
        if (m_batch.size() >= kBatchLines || !m_sinceFlush.isValid() ||
            m_sinceFlush.elapsed() >= kBatchMs)
            flush();
        else if (!m_batch.isEmpty() && !m_timer.isActive())
            m_timer.start(int(kBatchMs - m_sinceFlush.elapsed()));
    }

    // The end of the output: a last line without a newline still counts.
    void finish() {
        m_lines.finish([this](QByteArrayView text) { line(text); }, &sayDropped);
        flush();
    }

private:
    void line(QByteArrayView text) {
        if (!text.isEmpty())
            m_batch.append(text.toByteArray());
    }

    // A line this long is no entry of a file system; keeping it would let one
    // broken line take all the memory there is.
    static void sayDropped(qsizetype) {
        consoleLine(QStringLiteral("restic ls: dropped a line longer than %1 bytes")
                        .arg(KestruneCore::kLongestSnapshotLine));
    }

    void flush() {
        m_timer.stop();
        m_sinceFlush.start();
        if (m_batch.isEmpty())
            return;
        const QList<QByteArray> lines = std::exchange(m_batch, {});
        if (m_onLines)
            m_onLines(lines);
    }

    std::function<void(const QList<QByteArray>&)> m_onLines;
    LineSplitter m_lines;
    QList<QByteArray> m_batch;
    QElapsedTimer m_sinceFlush; // invalid until the first batch: it goes at once
    QTimer m_timer;
};

} // namespace

QPointer<ToolRun>
KestruneCore::listSnapshot(const Repository& repository, const QString& snapshotId,
                           QObject* context,
                           std::function<void(const QList<QByteArray>& lines)> onLines,
                           std::function<void(const ProcessResult& run)> done) {
    // Anything else could be read by restic as one of its options.
    if (!isSnapshotId(snapshotId)) {
        ProcessResult refused;
        refused.startError = QStringLiteral("\"%1\" is not a snapshot id").arg(snapshotId);
        consoleLine(refused.startError);
        later(context, [refused, done = std::move(done)] {
            if (done)
                done(refused);
        });
        return {};
    }
    const QStringList args{QStringLiteral("ls"), QStringLiteral("--json"), snapshotId};
    KsLogger::instance().logInfo(QStringLiteral("执行的命令:  ") + args.join(QLatin1Char(' ')));

    auto batches = std::make_shared<LineBatches>(context, std::move(onLines));
    auto errors = std::make_shared<QString>();
    ToolHandlers handlers;
    handlers.outputBytes = [batches](const QByteArray& bytes) { batches->feed(bytes); };
    handlers.error = [errors](const QString& piece) {
        KsLogger::instance().logInfo(QStringLiteral("restic ls: ") + piece);
        *errors += piece;
        if (errors->size() > kKeptErrorChars)
            errors->remove(0, errors->size() - kKeptErrorChars);
    };
    handlers.ended = [batches, errors, done = std::move(done)](const ProcessResult& r) {
        ProcessResult run = r;
        if (!run.started()) {
            consoleLine(run.startError);
        } else {
            batches->finish();
            run.stderrText = *errors;
            consoleLine(QStringLiteral("restic ls exited with code ") +
                        QString::number(run.exitCode));
        }
        if (done)
            done(run);
    };
    return ToolRun::start({resticPath, args, resticEnvironment(repository)}, context,
                          std::move(handlers));
}
