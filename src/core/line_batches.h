#pragma once

#include "core/line_splitter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Cuts a tool's standard output into lines and hands them on in batches: at
// most every kBatchMs, or sooner once kBatchLines have gathered, so that a
// receiver redraws per batch, not per line. The streamed restic commands
// (ls, diff) read through it.
class LineBatches {
public:
    static constexpr int kBatchMs = 16;
    static constexpr qsizetype kBatchLines = 4096;

    // A batch held back by the timer goes only while context lives, like
    // everything else a run reports. what names the command in the console
    // line about a dropped line ("restic ls").
    LineBatches(QObject* context, QString what,
                std::function<void(const QList<QByteArray>&)> onLines);

    void feed(const QByteArray& bytes);
    // The end of the output: a last line without a newline still counts.
    void finish();

private:
    void line(QByteArrayView text);
    void dropped(qsizetype length) const;
    void flush();

    QString m_what;
    std::function<void(const QList<QByteArray>&)> m_onLines;
    LineSplitter m_lines;
    QList<QByteArray> m_batch;
    QElapsedTimer m_sinceFlush; // invalid until the first batch: it goes at once
    QTimer m_timer;
};
