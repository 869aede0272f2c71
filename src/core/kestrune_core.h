#pragma once

#include "core/line_splitter.h"
#include "core/process.h"
#include "core/retention_preview.h"
#include "core/task_runs.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/fs_entity.h"
#include "model/json_read.h"
#include "model/maintenance_task.h"
#include "model/remote_config.h"
#include "model/repository_health.h"
#include "statekit/result.h"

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

// The remote list as read from the sync tool's dump, or why the dump could
// not be read.
using RemoteListResult = Result<QList<RemoteConfig>>;

// The answer of one call of rclone's remote-control API: the decoded body of
// a 200 answer (a JSON object), or the error in words (rclone's own where it
// gave one).
using RcReply = Result<Json>;

// How a snapshot removal went. removed succeeds only when restic exited with
// 0 and did not skip the id: restic 0.18 exits with 0 for an id it does not
// know, and only says "Ignoring ..." on standard error.
struct SnapshotRemoval {
    Result<void> removed = Result<void>::failure({});
    ProcessResult run;
};

// One entry of `restic ls --json` as a size lookup reads it: its path, and
// its size (-1 where restic gives none, as for a folder).
struct ListedSize {
    QString path;
    qint64 size = -1;
};

// What restic said of a repository opened with a password.
struct RepositoryOpening {
    enum class Outcome {
        Opened,        // the password opens the repository
        WrongPassword, // a repository is there; the password opens none of its keys
        NoRepository,  // nothing restic can open is there
        Failed,        // restic could not tell (unreachable, could not start ...)
    };
    Outcome outcome = Outcome::Failed;
    QString error; // restic's words, for every outcome but Opened
    ProcessResult run;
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

    // The bundled tools' paths, without starting anything: what a headless
    // plan run needs (a tool that cannot run is named when it is checked).
    static void locateTools();
    // locateTools, and each tool made executable when it is not (in the
    // process: no child runs for it). A failure says why a tool cannot be used.
    static Result<void> prepareTools();
    // Asks, all at once: rclone where its configuration is (the console
    // line), and each tool its version (kept per binary, so usually from the
    // file). done runs once: with the first reason Kestrune cannot work with
    // these tools (one that hung, failed, or an rclone too old), or with a
    // success once every answer is in.
    static void initRclone(QObject* context, std::function<void(const Result<void>& ready)> done);
    static QString getBinPath();
    static QString getBinPathFor(const QString& executablePath);
    // done gets the path (empty when rclone named none), or why there is
    // none when rclone hung.
    static void getConfigPath(QObject* context,
                              std::function<void(const Result<QString>& path)> done);
    // Commands that only read local facts (chmod, version, config file,
    // config dump) answer at once; one still running after this long is
    // hung, and is ended, so that start-up and the remote list go on.
    static constexpr int kAnswerLimitMs = 10000;
    static QString extractFilePath(const QString& output);
    // Why a tool cannot be used, or "" when it is ready to run.
    static QString toolProblem(const QString& path);
    // Why the rclone whose `rclone version` printed versionOutput is too old
    // for the program (the provider catalogue needs 1.65), or "".
    static QString rcloneVersionProblem(const QString& versionOutput);
    static constexpr const char* kMinimumRclone = "1.65.0";

    // ---- remotes ----
    static void listRemotes(QObject* context, std::function<void(const RemoteListResult&)> done);
    static RemoteListResult parseRemoteDump(const QString& dump);
    // The message for a configuration rclone could not read because it is
    // encrypted and no password was supplied, or "" when stderr says otherwise.
    static QString encryptedConfigProblem(const QString& standardError);
    // The part of rclone's standard error a person should read: its error
    // lines without their time stamps, without the notices around them.
    static QString rcloneErrorText(const QString& standardError);
    static void addRemote(const QString& name, const QString& type, const RemoteParams& parameters,
                          const std::optional<QString>& provider, QObject* context,
                          std::function<void(const Result<void>&)> done);
    static QStringList addRemoteArguments(const QString& name, const QString& type,
                                          const RemoteParams& parameters,
                                          const std::optional<QString>& provider, bool masked);
    // onOutput runs for each piece of standard output, which rclone writes
    // once the browser sign-in has completed. onErrorPiece gets the pieces of
    // standard error (they carry the sign-in link), onEnded the whole run.
    static QPointer<ToolRun> addOAuthRemote(const QString& name, const QString& type,
                                            std::function<void()> onOutput,
                                            std::function<void(const QString&)> onErrorPiece = {},
                                            std::function<void(const ProcessResult&)> onEnded = {});
    // The address rclone asks the user to open when no browser opened by
    // itself, from a piece of its standard error; "" when the piece has none.
    static QString signInLink(const QString& standardErrorPiece);
    // Ends the browser sign-in's rclone (addOAuthRemote), whose web server waits for the answer.
    static void stopHttpService();
    static void removeRemote(const QString& name, QObject* context,
                             std::function<void(const Result<void>&)> done);
    // rclone's obscured form of password (its output as it is).
    static void obscure(const QString& password, QObject* context,
                        std::function<void(const Result<QString>& obscured)> done);
    // A password as config create must get it: obscured (through standard
    // input), with the line break removed; "" stays "".
    static void obscurePass(const QString& password, QObject* context,
                            std::function<void(const Result<QString>& prepared)> done);
    static QPointer<ToolRun> oauthProcess;
    // Removes the private folders of remote-control calls that a Kestrune
    // killed outright left behind (in the temporary folder, and in /tmp):
    // only this user's, only as old as no call lasts, holding nothing but a
    // socket nobody listens on. The number removed.
    static int removeRcLeftovers();
    // Calls path of rclone's remote-control API with input as its body, on a
    // server started for this call alone and ended afterwards. The body goes
    // over a private unix socket, never on a command line.
    static void rcloneRc(const QString& path, const Json& input, QObject* context,
                         std::function<void(const RcReply&)> done);
    // The body of config/create for a new remote.
    static Json createRemoteRequest(const QString& name, const QString& type,
                                    const RemoteParams& parameters,
                                    const std::optional<QString>& provider);

    // ---- browsing ----
    // The entries of one folder, folders first, or why they could not be read.
    static void lsdPath(const QString& location, QObject* context,
                        std::function<void(const Result<QList<FsEntity>>& entries)> done);
    // Decodes the whole output of `rclone lsjson`; "" is an empty folder.
    static Result<QList<FsEntity>> parseListing(const QString& output);
    // done succeeds once the folder is there, else says why not in words.
    static void mkdir(const QString& location, QObject* context,
                      std::function<void(const Result<void>&)> done);

    // ---- transfers ----
    // Not only moves: migrate runs every transfer, a copy, a move or a sync.
    // Runs one transfer; done runs once the tool has exited (or could not
    // start), with the outcome recorded on the task.
    static void migrate(std::shared_ptr<CloudTask> task, QObject* context,
                        std::function<void()> done);
    // Stops a running transfer: SIGTERM, SIGKILL after ToolRun::kKillAfterMs.
    // The task ends as cancelled. False when no such run is going on, or it
    // has been asked to stop already.
    static bool cancelTask(const QString& uuid);
    // Every task run going on (transfers, backups, restores), by task id.
    static TaskRuns& activeProcesses();
    // transferDestination of model/cloud_task.h, with the runner's console line.
    static QString transferDestination(const QString& src, const QString& dest);
    static QStringList transferArguments(const CloudTask& task);

    // ---- repositories ----
    // restic's PATH: the bundle's Resources first, so that an "rclone:"
    // repository finds the bundled rclone; binPath alone when inherited is empty.
    static QString resticPathVariable(const QString& inherited);
    // RESTIC_REPOSITORY, RESTIC_PASSWORD and PATH for one run. The password
    // reaches restic only this way, never on a command line.
    static EnvAdditions resticEnvironment(const QString& location, const QString& password);
    static EnvAdditions resticEnvironment(const Repository& repository);
    // `restic init`: backs nothing up, whatever the name says.
    // Creates a repository. environment holds RESTIC_REPOSITORY and
    // RESTIC_PASSWORD (PATH is set here). done runs once restic has exited:
    // a success for exit code 0, else restic's message (also when it could
    // not be started).
    static void backupInit(const EnvAdditions& environment, QObject* context,
                           std::function<void(const Result<void>& created)> done);
    // Whether backupInit's error says the location holds a repository already
    // (restic refuses to make a second one over it).
    static bool initFoundRepository(const QString& initError);
    // Checks that password opens the repository at location, without
    // changing it: restic reads the repository's config, which needs a key.
    static void openRepo(const QString& location, const QString& password, QObject* context,
                         std::function<void(const RepositoryOpening&)> done);
    // Lists one repository's snapshots (`restic snapshots`), not repositories.
    // onOutput and onError get the pieces of standard
    // output and error as they arrive; done (optional) gets the whole run
    // once restic has exited, so that the array can be decoded once. A start
    // failure reaches onError and done (as startError).
    static void listRepo(const Repository& repository, QObject* context,
                         std::function<void(const QString& piece)> onError,
                         std::function<void(const QString& piece)> onOutput,
                         std::function<void(const ProcessResult& run)> done = {});
    // Decodes the whole output of `snapshots --json`. An element that does not
    // read is skipped; error gets the first reason (or the JSON error).
    static QList<BackupSnapshot> parseSnapshots(const QString& output, QString* error = nullptr);
    // Forgets one snapshot (no pruning), not a repository. shortId must be a snapshot id.
    static void deleteRepo(const Repository& repository, const QString& shortId, QObject* context,
                           std::function<void(const SnapshotRemoval&)> done);
    // restic's own error text in its standard error: the message of its
    // "exit_error" line, else its last plain line.
    static QString resticErrorText(const QString& standardError);
    static bool isSnapshotId(const QString& id);

    // ---- snapshot contents ----
    // Streams `restic ls --json <snapshotId>`: onLines gets the complete lines
    // of standard output in batches (a few per frame, not one call per line),
    // done the whole run once restic has exited, after the last batch; its
    // stdoutText stays empty, its stderrText holds restic's standard error.
    // An id that is not a snapshot id never reaches restic: done reports it as
    // startError. A line longer than kLongestSnapshotLine is dropped. The
    // returned run (null for a refused id) can be stopped with terminate().
    static QPointer<ToolRun>
    listSnapshot(const Repository& repository, const QString& snapshotId, QObject* context,
                 std::function<void(const QList<QByteArray>& lines)> onLines,
                 std::function<void(const ProcessResult& run)> done);
    static constexpr qsizetype kLongestSnapshotLine = LineSplitter::kLongestLine;
    // Streams `restic diff --json <fromId> <toId>` the same way: a "change"
    // line per path, then one "statistics" line (SnapshotDiff reads them).
    // Both ids are checked as listSnapshot checks its one.
    static QPointer<ToolRun>
    diffSnapshots(const Repository& repository, const QString& fromId, const QString& toId,
                  QObject* context, std::function<void(const QList<QByteArray>& lines)> onLines,
                  std::function<void(const ProcessResult& run)> done);
    // Streams `restic ls --json <snapshotId> <folder>...`: only the entries
    // of those folders (absolute paths; one level, and each folder itself).
    static QPointer<ToolRun>
    listFolders(const Repository& repository, const QString& snapshotId,
                const QStringList& folders, QObject* context,
                std::function<void(const QList<QByteArray>& lines)> onLines,
                std::function<void(const ProcessResult& run)> done);
    // listFolders, each batch of lines read into entries: onSizes gets the
    // lines that are entries (the snapshot's own line is none), in order.
    static QPointer<ToolRun>
    listFolderSizes(const Repository& repository, const QString& snapshotId,
                    const QStringList& folders, QObject* context,
                    std::function<void(const QList<ListedSize>& entries)> onSizes,
                    std::function<void(const ProcessResult& run)> done);

    // ---- retention ----
    // `restic forget --dry-run --json` with the rules' flags: what they would
    // keep and remove. done runs once restic has exited and its array is
    // decoded (off the event loop), only while context lives, with the run
    // and the preview: or restic's words for a failed run, or why the array
    // could not be read. Deleting context or terminating the returned run
    // stops it.
    static QPointer<ToolRun> previewRetention(
        const Repository& repository, const RetentionRules& rules, QObject* context,
        std::function<void(const ProcessResult& run, const Result<RetentionPreview>& preview)>
            done);
    static QStringList retentionPreviewArguments(const RetentionRules& rules);

    // ---- backups ----
    // Run restic for a task, replacing its progress while it runs; done runs
    // once restic has exited (or could not start), with the exit code and
    // restic's last error recorded on the task. The status is the caller's.
    static void backup(std::shared_ptr<CloudBackup> task, QObject* context,
                       std::function<void()> done);
    static void restore(std::shared_ptr<CloudRetore> task, const Repository& repository,
                        QObject* context, std::function<void()> done);
    // Stops a running backup (by backupId) or restore (by restoreId): SIGINT,
    // so that restic removes its lock, SIGTERM 10 s later and SIGKILL after
    // that. The task ends as cancelled. False when no such run is going on,
    // or it has been asked to stop already.
    static bool cancelResticTask(const QString& id);
    static constexpr int kResticGraceMs = 10000;
    // backup's command line. Up to kSourceArgumentLimit paths go on it; more
    // through --files-from-verbatim=<sourcesFile> (holding sourcesFileText),
    // which must stay until restic has exited. A path that a line of that
    // file cannot carry (a line break in it, "\r" at its end) stays on the
    // command line. Without sourcesFile every path goes on the command line.
    static QStringList backupArguments(const CloudBackup& task, const QString& sourcesFile = {});
    static constexpr int kSourceArgumentLimit = 100;
    // The sources file for files: one path a line, as it is, UTF-8; paths a
    // line cannot carry are left out.
    static QByteArray sourcesFileText(const QStringList& files);
    // restore's command line. With includes, only those snapshot paths are
    // restored: up to kIncludeArgumentLimit of them as one --include=<pattern>
    // each, more through --include-file=<includeFile> (holding
    // includeFileText), which must stay until restic has exited. A path with
    // a line break always goes on the command line, a line cannot hold it.
    // Without includeFile every include goes on the command line.
    static QStringList restoreArguments(const CloudRetore& task, const QString& includeFile = {});
    static constexpr int kIncludeArgumentLimit = 100;
    // restic's include pattern for exactly one snapshot path (a folder with
    // all it holds): its glob characters taken literally, and "?" for each
    // U+FFFD, which stands for a byte of a name that is not UTF-8.
    static QString includePattern(const QString& snapshotPath);
    // The include file for snapshotPaths: one pattern a line, in the form
    // restic's file reader needs; paths with a line break are left out.
    static QByteArray includeFileText(const QStringList& snapshotPaths);

    // ---- upkeep ----
    // The full ids a `forget --dry-run --json` answer would remove, or why
    // the answer did not read. No answer at all removes nothing.
    static Result<QStringList> plannedRemovals(const QString& output);
    // A progress line restic prints when its output is no terminal
    // ("[0:03] 45.00%  9 / 20 packs processed"): the share done (0 to 1) and
    // the rest; nullopt for any other line.
    struct ProgressLine {
        double share = 0;
        QString message;
    };
    static std::optional<ProgressLine> readProgressLine(const QString& line);
    // Runs a clean-up or check; done runs once it has ended (or could not
    // start), with its outcome and result recorded on the task. A clean-up
    // asks restic again which snapshots the rules remove, and forgets
    // nothing unless that is exactly task->expectedRemovals; then it forgets
    // exactly those, and prunes.
    static void runMaintenance(std::shared_ptr<MaintenanceTask> task,
                               const Repository& repository, QObject* context,
                               std::function<void()> done);
    // Stops a clean-up or check at whatever step it is: restic gets SIGINT
    // (it removes its lock); no further step starts. False when it is not running.
    static bool cancelMaintenance(const QString& id);

    static constexpr const char* kMask = "******";
};
