#include "tool_text.h"

#include <QRegularExpression>
#include <QStringList>

QString cleanToolLines(const QString& toolText) {
    // rclone: "2024/01/05 10:00:00 ERROR : a.txt: Failed to copy: ..."
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(\.\d+)?\s+)"));
    static const QRegularExpression level(QStringLiteral(R"(^(ERROR|CRITICAL|FATAL)\s*:\s*)"));
    static const QRegularExpression quiet(QStringLiteral(R"(^(NOTICE|INFO|DEBUG)\s*:)"));
    QStringList kept;
    const QStringList lines = toolText.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        line.remove(stamp);
        if (line.startsWith(QLatin1String("Usage:")))
            break;
        if (quiet.match(line).hasMatch())
            continue;
        line.remove(level);
        const bool blank = line.trimmed().isEmpty();
        if (blank && (kept.isEmpty() || kept.last().isEmpty()))
            continue;
        kept.append(blank ? QString() : line.trimmed());
    }
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return kept.join(QLatin1Char('\n'));
}
