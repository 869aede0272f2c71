/*
 * Writes each line to stdout as UTF-8 and flushes at once, so a reader on a pipe need not wait for
 * it.
 */
#include "utils/console.h"

#include <cstdio>

void consoleLine(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void consoleBytes(const QString& label, const QByteArray& bytes) {
    const QByteArray head = label.toUtf8();
    std::fwrite(head.constData(), 1, static_cast<size_t>(head.size()), stdout);
    // Written by length, so a zero byte does not cut the output short.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
