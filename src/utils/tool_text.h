#pragma once

#include <QString>

// A tool's own output made fit to show behind "Details": log time stamps and
// level tags removed, notice, info and debug lines dropped, and usage text
// (from "Usage:" on) cut off. rclone's JSON log lines (--use-json-log) and
// restic's JSON errors give their message, and rclone's lines relayed by
// restic ("rclone: ...") lose that prefix; a line said again is shown once.
// What is left are the tools' words on what went wrong, in their order.
QString cleanToolLines(const QString& toolText);
