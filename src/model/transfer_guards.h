#pragma once

#include "model/json_read.h"

#include <QString>

#include <cstdint>

// The folder at the top of a transfer's destination that deleted and
// overwritten files are kept in, one dated folder per run. Every guarded
// transfer leaves it out of the transfer itself.
inline constexpr const char* kKeepAsideFolder = ".kestrune-deleted";
// The name of one run's folder in it: local time, to the millisecond, so
// that two runs never share one.
inline constexpr const char* kKeepAsideStamp = "yyyy-MM-dd-HHmmss-zzz";

// What keeps a transfer from losing files in its target when nobody is
// there to look: a limit on what a sync deletes, and the files it deletes or
// overwrites kept aside instead. Plans set them; a retry runs with them too.
// Stored under their own optional keys, so that records without them read
// as a transfer with neither.
struct TransferGuards {
    // A sync deletes at most this many files in its target (rclone's
    // --max-delete) and then stops; -1 for no limit.
    int64_t maxDelete = -1;
    // Files the run deletes or overwrites in its target are moved into a
    // dated folder under kKeepAsideFolder there (rclone's --backup-dir).
    bool keepAside = false;
    // The last run's folder for them, and how many files it holds.
    QString keptAsideIn;
    int64_t keptAside = 0;

    static TransferGuards read(const Json& map);
    void write(Json& map) const;
    bool operator==(const TransferGuards&) const = default;
};
