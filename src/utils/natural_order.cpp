#include "utils/natural_order.h"


namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The run of digits that starts at i.
QStringView runAt(const QString& s, qsizetype i) {
    qsizetype end = i + 1;
    while (end < s.size() && isDigit(s.at(end)))
        ++end;
    return QStringView(s).mid(i, end - i);
}

// Two runs of digits by value, however long they are.
int compareNumbers(QStringView a, QStringView b) {
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// A letter as a list orders it: without case and without its accent, so that
// "Ärger" sorts among the A's.
char32_t letterKey(QChar c) {
    if (c.unicode() >= 0x80) {
        const QString base = c.decomposition();
        if (!base.isEmpty() && c.decompositionTag() == QChar::Canonical)
            c = base.at(0);
    }
    return c.toCaseFolded().unicode();
}

} // namespace

int naturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            const QStringView x = runAt(a, i);
            const QStringView y = runAt(b, j);
            if (const int c = compareNumbers(x, y))
                return c;
            i += x.size();
            j += y.size();
            continue;
        }
        // Anything else character by character: "a.jpg", "a2.jpg", "ab.jpg".
        const char32_t x = letterKey(a.at(i++));
        const char32_t y = letterKey(b.at(j++));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal to the eye: "a" and "A", "7" and "007". The shorter first, then
    // by the plain text.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int plain = a.compare(b);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}
