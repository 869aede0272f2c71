#pragma once

#include <QString>

// The program's short progress lines on standard output. They are not log
// messages: they are written in every build, and never carry a secret.
void consoleLine(const QString& line);

// The same for a label followed by raw UTF-8 bytes (long tool output that is
// not worth converting twice).
void consoleBytes(const QString& label, const QByteArray& utf8);
