#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringEncoder>

// Cuts a stream of bytes into lines as its pieces arrive: every reader of
// tool output goes through it, so all of them treat line ends and overlong
// lines alike.
//
// - A line ends with LF; one CR before the LF is not part of the line.
// - A line split between two pieces is handed on once its end has arrived;
//   finish() hands on a last line that had no newline.
// - A line with more than kLongestLine bytes before its LF is dropped:
//   onDropped gets its length once it has ended, and reading goes on with the
//   next line. No tool prints such a line; without the limit a stream that
//   never ends its line would keep all of itself in memory. dropping() says
//   at once that the current line is one of them.
class LineSplitter {
public:
    // The tools' longest lines (a statistics line naming the files in
    // flight, a status line with restic's current files, a listing entry)
    // stay within a few KiB; this leaves room for thousands of long paths.
    static constexpr qsizetype kLongestLine = 1024 * 1024;

    // onLine(QByteArrayView line): the view holds only while onLine runs.
    // onDropped(qsizetype length): the bytes of a dropped line, CR included.
    template <typename Line, typename Dropped>
    void feed(QByteArrayView piece, Line&& onLine, Dropped&& onDropped) {
        qsizetype start = 0;
        while (start < piece.size()) {
            const qsizetype nl = piece.indexOf('\n', start);
            if (nl < 0) {
                keep(piece.sliced(start));
                return;
            }
            const QByteArrayView rest = piece.sliced(start, nl - start);
            if (m_dropping) {
                const qsizetype length = m_dropped + rest.size();
                m_dropping = false;
                m_dropped = 0;
                onDropped(length);
            } else if (m_pending.isEmpty()) {
                // The usual case: the whole line is in this piece, and is
                // handed on without a copy.
                hand(rest, onLine, onDropped);
            } else {
                m_pending.append(rest);
                const QByteArray line = std::exchange(m_pending, QByteArray());
                hand(line, onLine, onDropped);
            }
            start = nl + 1;
        }
    }

    // The end of the stream.
    template <typename Line, typename Dropped> void finish(Line&& onLine, Dropped&& onDropped) {
        if (m_dropping) {
            const qsizetype length = m_dropped;
            m_dropping = false;
            m_dropped = 0;
            onDropped(length);
            return;
        }
        if (!m_pending.isEmpty()) {
            const QByteArray last = std::exchange(m_pending, QByteArray());
            hand(last, onLine, onDropped);
        }
    }

    bool isEmpty() const { return m_pending.isEmpty() && !m_dropping; }
    // Inside a line too long to keep, until its end.
    bool dropping() const { return m_dropping; }

private:
    template <typename Line, typename Dropped>
    static void hand(QByteArrayView line, Line& onLine, Dropped& onDropped) {
        if (line.size() > kLongestLine) {
            onDropped(line.size());
            return;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        onLine(line);
    }

    void keep(QByteArrayView rest) {
        if (m_dropping) {
            m_dropped += rest.size();
            return;
        }
        m_pending.append(rest);
        if (m_pending.size() > kLongestLine) {
            m_dropping = true;
            m_dropped = m_pending.size();
            m_pending = QByteArray();
        }
    }

    QByteArray m_pending;    // the start of a line whose end has not come yet
    bool m_dropping = false; // inside a line too long to keep, until its end
    qsizetype m_dropped = 0; // bytes of that line so far
};

// The same for a stream that arrives as text (the process layer decodes a
// tool's output as UTF-8): lines are cut, and measured, as the UTF-8 bytes
// the tool wrote. A dropped line gets a console line saying how long it was.
class LineBuffer {
public:
    static constexpr qsizetype kLongestLine = LineSplitter::kLongestLine;

    template <typename F> void feed(const QString& piece, F&& onLine) {
        // Stateful: a character whose two UTF-16 halves arrive in two pieces
        // is encoded once both are there.
        const QByteArray bytes = m_toUtf8.encode(piece);
        m_lines.feed(
            bytes, [&](QByteArrayView line) { onLine(QString::fromUtf8(line)); }, &sayDropped);
    }
    template <typename F> void finish(F&& onLine) {
        m_lines.finish([&](QByteArrayView line) { onLine(QString::fromUtf8(line)); }, &sayDropped);
    }
    bool isEmpty() const { return m_lines.isEmpty(); }

private:
    // Writes the console line for a dropped line of length bytes.
    static void sayDropped(qsizetype length);

    QStringEncoder m_toUtf8{QStringEncoder::Utf8};
    LineSplitter m_lines;
};
