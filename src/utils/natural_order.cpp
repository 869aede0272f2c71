#include "utils/natural_order.h"

#include <algorithm>

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The run of digits or of other characters that starts at i.
QStringView runAt(const QString& s, qsizetype i) {
    const bool digits = isDigit(s.at(i));
    qsizetype end = i + 1;
    while (end < s.size() && isDigit(s.at(end)) == digits)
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

int compareWords(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype k = 0; k < n; ++k) {
        const char32_t x = letterKey(a.at(k));
        const char32_t y = letterKey(b.at(k));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

} // namespace

int naturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const QStringView x = runAt(a, i);
        const QStringView y = runAt(b, j);
        const bool xDigits = isDigit(x.front());
        const bool yDigits = isDigit(y.front());
        int c = 0;
        if (xDigits && yDigits)
            c = compareNumbers(x, y);
        else if (xDigits != yDigits)
            c = xDigits ? -1 : 1; // a number before a word, as file managers do
        else
            c = compareWords(x, y);
        if (c != 0)
            return c < 0 ? -1 : 1;
        i += x.size();
        j += y.size();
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
