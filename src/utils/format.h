#pragma once

#include <QString>

#include <cstdint>

// Short texts for byte counts and speeds (binary units under their decimal
// names), and the time stamp that task records keep.
QString formatBytes(int64_t bytes);
QString formatBytesDouble(double bytes);
QString formatSpeed(int64_t bytesPerSecond);
QString timeNow();

// Two decimals from the exact binary value of x, halves away from zero.
QString twoDecimals(double x);
