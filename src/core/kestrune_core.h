#pragma once

#include "cloud_task.h"
#include "fs_entity.h"
#include "process.h"
#include "remote_config.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// Parameters of a new remote, in the order they go on the command line.
using RemoteParams = QList<std::pair<QString, QString>>;

// The remote list as read from the sync tool's dump; error is set (and the
// list empty) when the dump could not be read.
struct RemoteListResult {
    QList<RemoteConfig> remotes;
    QString error;
};

// Every operation of the program on rclone and restic runs through here, each
// as a child process. Asynchronous operations report through callbacks run on
// the event loop; a callback is dropped when its context object is gone.
class KestruneCore {
public:
    // ---- tool locations (set once at start-up) ----
    static QString rclonePath;
    static QString resticPath;
    static QString binPath;

    static void initRclone(QObject* context, std::function<void()> done);
    static QString getBinPath();
    static QString getBinPathFor(const QString& executablePath);
    static void getToolWithName(const QString& name, QObject* context,
                                std::function<void(const QString&)> done);
    static void getConfigPath(QObject* context, std::function<void(const QString&)> done);
    static QString extractFilePath(const QString& output);
    // Why a tool cannot be used, or "" when it is ready to run.
    static QString toolProblem(const QString& path);

    // ---- remotes ----
    static void listRemotes(QObject* context, std::function<void(const RemoteListResult&)> done);
    static RemoteListResult parseRemoteDump(const QString& dump);
    static void addRemote(const QString& name, const QString& type, const RemoteParams& parameters,
                          const std::optional<QString>& provider, QObject* context,
                          std::function<void(const QString& error)> done);
    static QStringList addRemoteArguments(const QString& name, const QString& type,
                                          const RemoteParams& parameters,
                                          const std::optional<QString>& provider, bool masked);
    static StreamingProcess* addOAuthRemote(const QString& name, const QString& type,
                                            std::function<void()> onOutput);
    static void stopHttpService();
    static void removeRemote(const QString& name, QObject* context,
                             std::function<void(const QString& error)> done);
    static void obscure(const QString& password, QObject* context,
                        std::function<void(const QString& result, const QString& error)> done);
    // Long passwords are handed to the tool already obscured; see remotes.cpp.
    static void obscurePass(const QString& password, QObject* context,
                            std::function<void(const QString& prepared, const QString& error)> done);
    static QPointer<StreamingProcess> oauthProcess;

    // ---- browsing ----
    static void lsdPath(const QString& location, QObject* context,
                        std::function<void(const QList<FsEntity>& entries, const QString& error)> done);
    static QList<FsEntity> parseListing(const QString& output, QString* error = nullptr);
    static void mkdir(const QString& location, QObject* context,
                      std::function<void(const QString& error)> done);

    // ---- transfers ----
    // Runs one transfer; done runs once the tool has exited (or could not
    // start), with the outcome recorded on the task.
    static void migrate(std::shared_ptr<CloudTask> task, QObject* context,
                        std::function<void()> done);
    static void cancelTask(const QString& uuid);
    static QHash<QString, QPointer<StreamingProcess>>& activeProcesses();
    static QString transferDestination(const QString& src, const QString& dest);
    static QStringList transferArguments(const CloudTask& task);

    static constexpr const char* kMask = "******";
};
