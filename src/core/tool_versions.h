#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What `<tool> version` says, asked once per binary. The answer is kept in a
// small file keyed on the binary's identity, so a launch with the same tools
// starts neither of them to learn it, and a replaced or rewritten binary is
// always asked again. `version` reads no configuration and no environment
// variable, so nothing else goes into the key.

// A binary as the file system knows it: any copy, rebuild, upgrade or
// in-place rewrite changes at least one of these.
struct ToolIdentity {
    QString path; // canonical
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0; // inode change time: a chmod, a rename over it
    quint64 inode = 0;
    quint64 device = 0;

    // The identity of the file at path, or none when there is no such file.
    static std::optional<ToolIdentity> of(const QString& path);
    bool operator==(const ToolIdentity&) const = default;
};

struct ToolVersionAnswer {
    // The first line of `<tool> version` ("rclone v1.75.0", "restic 0.18.0
    // compiled with go1.24.4 on linux/amd64"); "" when there is no answer.
    QString line;
    // Why there is no answer: the tool could not start, hung or failed.
    QString problem;
    bool fromCache = false;
};

class ToolVersions {
public:
    // The file the answers are kept in; "" keeps none (every launch asks).
    static void setCacheFile(const QString& path);
    static QString cacheFile();

    // The version of the tool at toolPath: the kept answer when the binary
    // is the one that gave it, otherwise the tool is asked (within
    // KestruneCore::kAnswerLimitMs) and an answer with exit status 0 is kept.
    // done runs on the event loop, only while context lives.
    static void ask(const QString& toolPath, QObject* context,
                    std::function<void(const ToolVersionAnswer&)> done);
    // The answer this process already has for toolPath (kept or asked), if any.
    static std::optional<ToolVersionAnswer> known(const QString& toolPath);
    // Drops what this process has learned, as a new process starts (the file
    // of kept answers stays as it is).
    static void forgetKnown();
};
