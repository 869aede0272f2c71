/*
 * Lines cut from the fed bytes gather in m_batch until flush hands them over, either straight from
 * feed or later from a single-shot timer. finish comes last and delivers what is still held.
 */
#include "core/line_batches.h"

#include "utils/console.h"

LineBatches::LineBatches(QObject* context, QString what,
                         std::function<void(const QList<QByteArray>&)> onLines)
    : m_what(std::move(what)), m_onLines(std::move(onLines)) {
    m_timer.setSingleShot(true);
    // Without a context the timer is its own receiver, so the connection still ends with this
    // object.
    QObject::connect(&m_timer, &QTimer::timeout, context ? context : &m_timer,
                     [this] { flush(); });
}

void LineBatches::feed(const QByteArray& bytes) {
    m_lines.feed(
        bytes, [this](QByteArrayView text) { line(text); },
        [this](qsizetype length) { dropped(length); });
    // Lines arriving 5 ms after a flush wait 11 ms more; a running timer is not restarted, so
    // steady input cannot postpone it.
    if (m_batch.size() >= kBatchLines || !m_sinceFlush.isValid() ||
        m_sinceFlush.elapsed() >= kBatchMs)
        flush();
    else if (!m_batch.isEmpty() && !m_timer.isActive())
        m_timer.start(int(kBatchMs - m_sinceFlush.elapsed()));
}

void LineBatches::finish() {
    m_lines.finish([this](QByteArrayView text) { line(text); },
                   [this](qsizetype length) { dropped(length); });
    flush();
}

void LineBatches::line(QByteArrayView text) {
    if (!text.isEmpty())
        m_batch.append(text.toByteArray());
}

// A line this long is no entry of a file system; keeping it would let one
// broken line take all the memory there is.
void LineBatches::dropped(qsizetype) const {
    consoleLine(QStringLiteral("%1: dropped a line longer than %2 bytes")
                    .arg(m_what)
                    .arg(LineSplitter::kLongestLine));
}

void LineBatches::flush() {
    m_timer.stop();
    m_sinceFlush.start();
    if (m_batch.isEmpty())
        return;
    // Emptied before the call, so that lines fed from within the callback start a new batch.
    const QList<QByteArray> lines = std::exchange(m_batch, {});
    if (m_onLines)
        m_onLines(lines);
}
