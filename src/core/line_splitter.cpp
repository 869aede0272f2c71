/*
 * Puts dropped lines on the console by length alone; their text never gets here.
 */
#include "core/line_splitter.h"

#include "utils/console.h"

void LineBuffer::sayDropped(qsizetype length) {
    consoleLine(QStringLiteral("Dropped a line of %1 bytes (longer than %2) from a tool's output")
                    .arg(length)
                    .arg(kLongestLine));
}
