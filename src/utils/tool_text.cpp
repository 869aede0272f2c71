/*
 * Reduces a tool's raw output to the lines that tell what went wrong, in two passes. The first
 * replaces each JSON line of a known form with the words jsonWords finds in it, perhaps none. The
 * second strips prefixes, drops quiet lines and repeats, and stops at usage text. Messages taken
 * from JSON go through the second pass like plain lines, so one set of rules covers both.
 */
#include "utils/tool_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The words of one JSON line, or nothing for a line with nothing to say
// (progress, a summary, an info message). known: whether o is a form read here.
QStringList jsonWords(const QJsonObject& o, bool& known) {
    known = true;
    // restic: {"message_type":"exit_error","code":1,"message":"Fatal: ..."}
    if (o.contains(QLatin1String("message_type"))) {
        const QString type = o.value(QLatin1String("message_type")).toString();
        if (type == QLatin1String("exit_error") || type == QLatin1String("error")) {
            QString message = o.value(QLatin1String("message")).toString();
            // Some errors hold their text one level down:
            // {"error":{"message":"denied"},"item":"/a"} gives "/a: denied".
            if (message.isEmpty())
                message = o.value(QLatin1String("error"))
                              .toObject()
                              .value(QLatin1String("message"))
                              .toString();
            const QString item = o.value(QLatin1String("item")).toString();
            if (!item.isEmpty())
                message = item + QStringLiteral(": ") + message;
            // Split because the second pass judges single lines; a "Usage:" further down in a
            // message is then still found at a line's start.
            return message.split(QLatin1Char('\n'));
        }
        // known stays true, so the caller drops the line instead of showing raw JSON.
        return {};
    }
    // rclone: {"level":"error","msg":"...","object":"a.txt","time":"..."}
    if (o.contains(QLatin1String("level"))) {
        const QString level = o.value(QLatin1String("level")).toString();
        // Just these levels are silent; another one, such as "warning", keeps its message.
        if (level == QLatin1String("info") || level == QLatin1String("debug") ||
            level == QLatin1String("notice"))
            return {};
        const QString msg = o.value(QLatin1String("msg")).toString();
        const QString object = o.value(QLatin1String("object")).toString();
        return (object.isEmpty() ? msg : object + QStringLiteral(": ") + msg)
            .split(QLatin1Char('\n'));
    }
    // Tells the caller to keep the line as the tool wrote it.
    known = false;
    return {};
}

} // namespace

QString cleanToolLines(const QString& toolText) {
    // rclone: "2024/01/05 10:00:00 ERROR : a.txt: Failed to copy: ..."
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(\.\d+)?\s+)"));
    static const QRegularExpression level(
        QStringLiteral(R"(^(ERROR|CRITICAL|FATAL|Fatal)\s*:\s*)"));
    static const QRegularExpression quiet(QStringLiteral(R"(^(NOTICE|INFO|DEBUG)\s*:)"));
    // restic passes on what the rclone it starts writes, behind this.
    static const QLatin1String relayed("rclone: ");

    QStringList lines;
    for (QString line : toolText.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('{'))) {
            const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8());
            if (doc.isObject()) {
                bool known = false;
                const QStringList words = jsonWords(doc.object(), known);
                if (known) {
                    lines << words;
                    continue;
                }
            }
        }
        lines << line;
    }

    QStringList kept;
    for (QString line : std::as_const(lines)) {
        // Has to go first, as the patterns below are anchored at the line's start. "rclone:
        // 2024/01/05 10:00:00 ERROR : a.txt: Failed" loses prefix, stamp and tag in turn and
        // leaves "a.txt: Failed".
        if (line.startsWith(relayed))
            line.remove(0, relayed.size());
        line.remove(stamp);
        if (line.startsWith(QLatin1String("Usage:")))
            break;
        if (quiet.match(line).hasMatch())
            continue;
        line.remove(level);
        line = line.trimmed();
        if (line.isEmpty()) {
            // A run of blank lines shrinks to one, and none opens the text.
            if (!kept.isEmpty() && !kept.last().isEmpty())
                kept.append(QString());
            continue;
        }
        // A retried run says the same thing once per attempt.
        if (kept.contains(line))
            continue;
        kept.append(line);
    }
    // A blank line may be left at the end when the lines after it were dropped.
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return kept.join(QLatin1Char('\n'));
}
