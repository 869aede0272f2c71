#include "core/kestrune_core.h"
#include "core/restic_output.h"

#include "statekit/guard.h"
#include "utils/console.h"

#include <QDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace {

using Run = ResticRun;

// restic removes its lock as it ends, unless a signal ended it outright (a
// SIGKILL from the kernel's OOM killer, or ours after a stop that was not
// heeded). Until someone unlocks the repository, everything that needs it to
// itself, such as forgetting a snapshot, then fails with "repository is
// already locked". "unlock" without --remove-all only takes locks whose
// process is gone (or that are older than 30 minutes), never the lock of a
// restic that is still running.
void removeStaleLocks(const EnvAdditions& env, QObject* context) {
    consoleLine(QStringLiteral("restic was stopped by a signal; removing its stale lock"));
    runToCompletion(
        KestruneCore::resticPath, {QStringLiteral("unlock")}, context,
        [](const ProcessResult& r) {
            if (!r.started())
                consoleLine(r.startError);
            else if (r.exitCode != 0)
                consoleLine(QStringLiteral("restic unlock failed: ") +
                            KestruneCore::resticErrorText(r.stderrText));
        },
        env);
}

template <typename Task>
void runRestic(Run kind, std::shared_ptr<Task> task, const QString& id, const QStringList& args,
               const EnvAdditions& env, QObject* context, std::function<void()> done) {
    consoleLine(QStringLiteral("bin path is  ") + KestruneCore::binPath);

    QStringList chosen;
    if constexpr (std::is_same_v<Task, CloudRetore>)
        chosen = task->includes;
    auto reader = std::make_shared<ResticOutput<Task>>(kind, task, chosen);
    TaskRuns::Plug plug;
    plug.tool = QStringLiteral("restic");
    plug.interruptGraceMs = KestruneCore::kResticGraceMs;
    // Its snapshot is written: the backup did its work, with gaps.
    if (kind == Run::Backup)
        plug.partialExitCode = kResticIncompleteBackupExitCode;
    plug.output = [reader](const QString& piece) { reader->output(piece); };
    plug.error = [reader](const QString& piece) { reader->error(piece); };
    plug.finish = [reader] { reader->finish(); };
    task->skipped.clear();
    task->skippedCount = 0;
    plug.warnings = [reader, task] {
        task->skipped = reader->skipped();
        task->skippedCount = reader->skippedCount();
        return reader->warnings();
    };
    plug.ended = [env, owner = QPointer<QObject>(context)](const ProcessResult& r) {
        if (r.started() && r.exitCode < 0)
            removeStaleLocks(env, owner);
    };
    TaskRuns::shared().start(id, TaskRuns::Record::of(task),
                             ToolCommand(KestruneCore::resticPath, args, env).logged(), context,
                             std::move(plug), std::move(done));
}

// Records a run refused before it started, and completes on the event loop.
template <typename Task>
void refuse(std::shared_ptr<Task> task, const QString& why, QObject* context,
            std::function<void()> done) {
    consoleLine(why);
    task->exitCode.reset();
    task->lastError = why;
    task->skipped.clear();
    task->skippedCount = 0;
    later(context, std::move(done));
}

// restic matches an include one path component at a time with Go's
// filepath.Match, where these are special; a backslash takes the next
// character literally. "]" alone would be literal, but escaping it is free.
bool isGlobCharacter(QChar c) {
    return c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') ||
           c == QLatin1Char(']') || c == QLatin1Char('\\');
}

// A path an include file can hold: restic reads that file line by line.
bool fitsOnALine(const QString& path) {
    return !path.contains(QLatin1Char('\n'));
}

// A path restic's --files-from-verbatim reads back as it is: lines end at
// "\n", and a "\r" before it is taken as part of the line break.
bool fitsOnAVerbatimLine(const QString& path) {
    return fitsOnALine(path) && !path.endsWith(QLatin1Char('\r'));
}

// A list of paths for restic to read (the include file of a big restore, the
// sources of a big backup), or why it could not be written. Only we can read
// it (QTemporaryFile creates it with mode 0600).
Result<std::shared_ptr<QTemporaryFile>> writeListFile(const QString& kind, const QByteArray& text) {
    auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kestrune-") +
                                                 kind + QStringLiteral("-XXXXXX.txt"));
    if (!file->open() || file->write(text) != text.size() || !file->flush())
        return Result<std::shared_ptr<QTemporaryFile>>::failure(file->errorString());
    // Closing keeps a temporary file; it goes when the object does.
    file->close();
    return Result<std::shared_ptr<QTemporaryFile>>::success(std::move(file));
}

} // namespace

bool KestruneCore::cancelResticTask(const QString& id) {
    return TaskRuns::shared().cancel(id);
}

QStringList KestruneCore::backupArguments(const CloudBackup& task, const QString& sourcesFile) {
    QStringList args{QStringLiteral("backup")};
    const bool throughFile = !sourcesFile.isEmpty() && task.files.size() > kSourceArgumentLimit;
    if (throughFile)
        args << QStringLiteral("--files-from-verbatim=") + sourcesFile;
    for (const QString& file : task.files) {
        if (!throughFile || !fitsOnAVerbatimLine(file))
            args << file;
    }
    args << QStringLiteral("--json");
    return args;
}

QByteArray KestruneCore::sourcesFileText(const QStringList& files) {
    QByteArray text;
    for (const QString& file : files) {
        if (fitsOnAVerbatimLine(file))
            text += file.toUtf8() + '\n';
    }
    return text;
}

QString KestruneCore::includePattern(const QString& snapshotPath) {
    QString pattern;
    pattern.reserve(snapshotPath.size() + 8);
    for (const QChar c : snapshotPath) {
        // restic's JSON shows each byte of a name that is not UTF-8 as
        // U+FFFD, and matches patterns rune by rune, where such a byte is one
        // rune: "?" finds the real name (and at worst a sibling that differs
        // only there), the literal never.
        if (c == QChar::ReplacementCharacter) {
            pattern += QLatin1Char('?');
            continue;
        }
        if (isGlobCharacter(c))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern;
}

QByteArray KestruneCore::includeFileText(const QStringList& snapshotPaths) {
    // restic trims each line of the file and expands environment variables
    // in it, "$$" being a dollar. White space at either end is kept by a
    // character class of its own ("[ ]"), where trimming cannot reach it.
    QString text;
    for (const QString& path : snapshotPaths) {
        if (!fitsOnALine(path))
            continue;
        const QString pattern = includePattern(path);
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const QChar c = pattern.at(i);
            if (c == QLatin1Char('$'))
                text += QStringLiteral("$$");
            else if (c.isSpace() && (i == 0 || i == pattern.size() - 1))
                text += QLatin1Char('[') + c + QLatin1Char(']');
            else
                text += c;
        }
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

QStringList KestruneCore::restoreArguments(const CloudRetore& task, const QString& includeFile) {
    QStringList args{QStringLiteral("restore"), task.snapshotId, QStringLiteral("--target"),
                     task.path, QStringLiteral("--json")};
    // restic then names every item it restores, so that a chosen path it
    // never reached is told, not passed over as finished.
    if (!task.includes.isEmpty())
        args << QStringLiteral("--verbose=2");
    // The "=" forms: a value is never read as an option of its own.
    const bool throughFile = !includeFile.isEmpty() && task.includes.size() > kIncludeArgumentLimit;
    if (throughFile)
        args << QStringLiteral("--include-file=") + includeFile;
    for (const QString& path : task.includes) {
        if (!throughFile || !fitsOnALine(path))
            args << QStringLiteral("--include=") + includePattern(path);
    }
    return args;
}

namespace {

// A list file rides along with its run: it is removed once restic has
// exited, and also when nobody is left to hear the end (the run is only
// destroyed after its child has gone).
std::function<void()> keptUntilDone(std::shared_ptr<QTemporaryFile> file,
                                    std::function<void()> done) {
    return [file = std::move(file), done = std::move(done)]() mutable {
        file.reset();
        if (done)
            done();
    };
}

} // namespace

void KestruneCore::backup(std::shared_ptr<CloudBackup> task, QObject* context,
                          std::function<void()> done) {
    // No restic without the password: a keychain that was locked or silent
    // when it was read leaves it empty.
    if (task->repo.password.isEmpty()) {
        refuse(task, CredentialStore::unreadPasswordText(task->repo.name), context,
               std::move(done));
        return;
    }
    // The files come from the picker as absolute paths; anything else could
    // be read by restic as one of its options.
    for (const QString& file : task->files) {
        if (!file.startsWith(QLatin1Char('/'))) {
            refuse(task, QStringLiteral("Not an absolute path: ") + file, context, std::move(done));
            return;
        }
    }
    if (task->files.size() <= kSourceArgumentLimit) {
        runRestic(Run::Backup, task, task->backupId, backupArguments(*task),
                  resticEnvironment(task->repo), context, std::move(done));
        return;
    }
    // Past a few thousand paths the command line would pass the system's
    // limit and restic would never start.
    Result<std::shared_ptr<QTemporaryFile>> sourcesFile =
        writeListFile(QStringLiteral("sources"), sourcesFileText(task->files));
    if (!sourcesFile) {
        refuse(task,
               QStringLiteral("Cannot write the list of paths to back up: ") + sourcesFile.error(),
               context, std::move(done));
        return;
    }
    const QStringList args = backupArguments(*task, sourcesFile.value()->fileName());
    runRestic(Run::Backup, task, task->backupId, args, resticEnvironment(task->repo), context,
              keptUntilDone(std::move(sourcesFile).value(), std::move(done)));
}

void KestruneCore::restore(std::shared_ptr<CloudRetore> task, const Repository& repository,
                           QObject* context, std::function<void()> done) {
    if (repository.password.isEmpty()) {
        refuse(task, CredentialStore::unreadPasswordText(repository.name), context,
               std::move(done));
        return;
    }
    if (!isSnapshotId(task->snapshotId)) {
        refuse(task, QStringLiteral("\"%1\" is not a snapshot id").arg(task->snapshotId), context,
               std::move(done));
        return;
    }
    // A relative pattern would match the name in every folder of the snapshot.
    for (const QString& path : task->includes) {
        if (!path.startsWith(QLatin1Char('/'))) {
            refuse(task, QStringLiteral("Not an absolute path: ") + path, context, std::move(done));
            return;
        }
    }
    if (task->includes.size() <= kIncludeArgumentLimit) {
        runRestic(Run::Restore, task, task->restoreId, restoreArguments(*task),
                  resticEnvironment(repository), context, std::move(done));
        return;
    }
    Result<std::shared_ptr<QTemporaryFile>> includeFile =
        writeListFile(QStringLiteral("include"), includeFileText(task->includes));
    if (!includeFile) {
        refuse(task,
               QStringLiteral("Cannot write the list of paths to restore: ") + includeFile.error(),
               context, std::move(done));
        return;
    }
    const QStringList args = restoreArguments(*task, includeFile.value()->fileName());
    runRestic(Run::Restore, task, task->restoreId, args, resticEnvironment(repository), context,
              keptUntilDone(std::move(includeFile).value(), std::move(done)));
}
