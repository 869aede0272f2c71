#pragma once

#include <QString>

#include <cstdint>

// Short texts for byte counts and speeds (binary units under their decimal
// names), and the time stamp that task records keep.
QString formatBytes(int64_t bytes);
QString formatBytesDouble(double bytes);
QString formatSpeed(int64_t bytesPerSecond);
QString timeNow();

// A real number as the task pages print counts: whole values keep a ".0"
// (3.0), others their shortest exact form (0.5, 1234.56).
QString realText(double x);
// A duration in words' short form: "45s", "3m 05s", "2h 03m".
QString durationText(double seconds);

// How long ago a moment was, in words: "just now", "5 minutes ago",
// "3 hours ago", "yesterday", "3 days ago", "2 months ago", "1 year ago".
// A moment after now (a clock set back) reads "just now".
QString agoText(int64_t thenMs, int64_t nowMs);

// Two decimals from the exact binary value of x, halves away from zero.
QString twoDecimals(double x);
