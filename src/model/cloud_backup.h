#pragma once

#include "model/json_read.h"

#include <QString>
#include <QStringList>

// One progress or summary message restic prints with --json while it backs
// up or restores. Every counter is kept as a real number.
struct ResticProgress {
    QString messageType = QStringLiteral("status");
    double percentDone = 0.0;
    double totalFiles = 0.0;
    double filesDone = 0.0;
    double filesRestored = 0.0;
    double totalBytes = 0.0;
    double bytesDone = 0.0;
    double bytesRestored = 0.0;
    QStringList currentFiles;

    // echo: write the map to the console first, as the runner does for every
    // message it reads; a stored task is read quietly.
    static ResticProgress fromJson(const Json& map, bool echo = true);
    Json toJson() const;
    bool operator==(const ResticProgress&) const = default;
};

// The text form of a map for a console line, with any "password" value
// masked wherever it sits in the map; a map nested too deep to write is only
// described.
QString consoleText(const Json& map);
