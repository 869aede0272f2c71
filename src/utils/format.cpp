/*
 * Turns numbers, durations and moments into short texts. Byte counts and speeds pick a binary unit
 * and leave the digits to twoDecimals, which rounds the decimal text itself instead of relying on
 * printf. The functions keep no state; timeNow reads the clock, while agoText takes both moments
 * from its caller.
 */
#include "utils/format.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};

// Needs bytes above 0, which both callers check, since the logarithm of 0 is minus infinity. 1536
// gives i = 1 and "1.50 KB".
QString scaled(double bytes) {
    int i = static_cast<int>(std::floor(std::log(bytes) / std::log(1024.0)));
    // A fraction of a byte has a negative logarithm: 0.5 gives -1 and is shown as "0.50 B".
    if (i < 0)
        i = 0;
    // kUnits ends at TB, so 1024 TB and more stay in TB with a larger number.
    if (i > 4)
        i = 4;
    double divisor = 1;
    for (int k = 0; k < i; ++k)
        divisor *= 1024;
    return twoDecimals(bytes / divisor) + QLatin1Char(' ') + QLatin1String(kUnits[i]);
}
} // namespace

QString twoDecimals(double x) {
    // printf rounds an exact tie to even; write the exact expansion instead
    // (a double has at most 1074 fractional digits, ours far fewer) and round
    // the decimal text ourselves.
    char buf[1200];
    std::snprintf(buf, sizeof buf, "%.1100f", std::fabs(x));
    QByteArray digits(buf);
    const qsizetype dot = digits.indexOf('.');
    QByteArray whole = digits.left(dot);
    QByteArray frac = digits.mid(dot + 1, 2);
    // The third decimal alone decides: 0.125 is exact in binary and becomes 0.13, while 1.005 is
    // stored as 1.00499... and becomes 1.00.
    const bool roundUp = digits.size() > dot + 3 && digits.at(dot + 3) >= '5';
    QByteArray all = whole + frac;
    if (roundUp) {
        qsizetype k = all.size() - 1;
        // Carries through the nines: 9.996 has the digits 999, which turn to 000 and get a 1 in
        // front, giving 10.00.
        while (k >= 0 && all[k] == '9') {
            all[k] = '0';
            --k;
        }
        if (k < 0)
            all.prepend('1');
        else
            all[k] = static_cast<char>(all[k] + 1);
    }
    QString text = QString::fromLatin1(all.left(all.size() - 2)) + QLatin1Char('.') +
                   QString::fromLatin1(all.right(2));
    // True when all characters but the point are 0; the sign is then dropped, so -0.001 reads
    // "0.00".
    const bool zero = text.count(QLatin1Char('0')) == text.size() - 1;
    return (std::signbit(x) && !zero ? QStringLiteral("-") : QString()) + text;
}

QString formatBytes(int64_t bytes) {
    if (bytes <= 0)
        return QStringLiteral("0 B");
    return scaled(static_cast<double>(bytes));
}

QString formatBytesDouble(double bytes) {
    // Written as a negation so that NaN ends here too.
    if (!(bytes > 0))
        return QStringLiteral("0 B");
    return scaled(bytes);
}

QString formatSpeed(int64_t bytesPerSecond) {
    const double v = static_cast<double>(bytesPerSecond);
    if (v >= 1073741824.0)
        return twoDecimals(v / 1073741824.0) + QStringLiteral(" GB/s");
    if (v >= 1048576.0)
        return twoDecimals(v / 1048576.0) + QStringLiteral(" MB/s");
    if (v >= 1024.0)
        return twoDecimals(v / 1024.0) + QStringLiteral(" KB/s");
    // Below 1 KB/s the count stays whole, "512 B/s", unlike the "512.00 B" of formatBytes.
    return QString::number(bytesPerSecond) + QStringLiteral(" B/s");
}

QString timeNow() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString realText(double x) {
    if (std::isnan(x))
        return QStringLiteral("NaN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // From 1e21 on, whole values take the exponent form below instead of a long row of digits.
    if (x == std::trunc(x) && std::fabs(x) < 1e21)
        return QString::number(x, 'f', 0) + QStringLiteral(".0");
    return QString::number(x, 'g', QLocale::FloatingPointShortest);
}

QString durationText(double seconds) {
    // NaN and negative values fail the comparison; infinity is stopped here because its cast to
    // int64_t is undefined.
    if (!(seconds >= 0) || std::isinf(seconds))
        return QStringLiteral("0s");
    const auto total = static_cast<int64_t>(seconds);
    const int64_t h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QString::number(h) + QStringLiteral("h ") + two(m) + QLatin1Char('m');
    if (m > 0)
        return QString::number(m) + QStringLiteral("m ") + two(s) + QLatin1Char('s');
    return QString::number(s) + QLatin1Char('s');
}

QString agoText(int64_t thenMs, int64_t nowMs) {
    const int64_t seconds = std::max<int64_t>(0, (nowMs - thenMs) / 1000);
    auto count = [](int64_t n, const char* unit) {
        return n == 1 ? QStringLiteral("1 %1 ago").arg(QLatin1String(unit))
                      : QStringLiteral("%1 %2s ago").arg(n).arg(QLatin1String(unit));
    };
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return count(seconds / 60, "minute");
    if (seconds < 86400)
        return count(seconds / 3600, "hour");
    const int64_t days = seconds / 86400;
    // Counts elapsed time, not calendar days: from 24 up to 48 hours is "yesterday".
    if (days == 1)
        return QStringLiteral("yesterday");
    if (days < 31)
        return count(days, "day");
    // A month counts as 30 days and a year as 365, so 364 days read "12 months ago".
    if (days < 365)
        return count(days / 30, "month");
    return count(days / 365, "year");
}
