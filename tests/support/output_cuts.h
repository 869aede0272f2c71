#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <functional>

// The ways the same lines of a tool may fall into a child's writes. A reader
// that is right makes the same of each; the pipe tests of every reader run
// them all on lines of their own tool (every cut position is covered
// in-process by unit_line_readers).
struct OutputCut {
    const char* name;
    // The writes for these lines, given without their ends; none is empty.
    std::function<QList<QByteArray>(const QList<QByteArray>& lines)> writes;
};

inline QList<OutputCut> outputCuts() {
    const auto joined = [](const QList<QByteArray>& lines) {
        QByteArray all;
        for (const QByteArray& line : lines)
            all += line + '\n';
        return all;
    };
    return {
        {"every line in one write",
         [joined](const QList<QByteArray>& lines) { return QList<QByteArray>{joined(lines)}; }},
        {"a line split between two writes",
         [joined](const QList<QByteArray>& lines) {
             // Inside the longest line, so that both halves hold some of it.
             qsizetype at = 0, longest = 0, start = 0;
             for (const QByteArray& line : lines) {
                 if (line.size() > longest) {
                     longest = line.size();
                     at = start + line.size() / 2;
                 }
                 start += line.size() + 1;
             }
             const QByteArray all = joined(lines);
             return QList<QByteArray>{all.left(at), all.mid(at)};
         }},
        {"each line in a write of its own",
         [](const QList<QByteArray>& lines) {
             QList<QByteArray> writes;
             for (const QByteArray& line : lines)
                 writes << line + '\n';
             return writes;
         }},
        {"the last line without its newline, in two writes",
         [joined](const QList<QByteArray>& lines) {
             QByteArray all = joined(lines);
             all.chop(1);
             const qsizetype at = all.size() - std::max<qsizetype>(1, lines.last().size() / 2);
             return QList<QByteArray>{all.left(at), all.mid(at)};
         }},
        {"CRLF ends, each LF in a write of its own",
         [](const QList<QByteArray>& lines) {
             QList<QByteArray> writes;
             for (const QByteArray& line : lines)
                 writes << line + '\r' << QByteArray("\n");
             return writes;
         }},
    };
}
