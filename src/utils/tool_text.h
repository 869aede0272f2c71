#pragma once

#include <QString>

// A tool's own output made fit to show behind "Details": log time stamps and
// level tags removed, notice, info and debug lines dropped, and usage text
// (from "Usage:" on) cut off. What is left are the tool's words on what went
// wrong, in its order.
QString cleanToolLines(const QString& toolText);
