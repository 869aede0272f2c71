/*
 * Runs restic's ls and diff commands on snapshots and hands their JSON output to the caller in
 * batches of lines. The KestruneCore methods have their ids checked by refusedId, build the
 * arguments and meet in streamLines, which feeds standard output to a LineBatches object and
 * gathers standard error for the final result. listFolderSizes goes through listFolders and puts
 * readEntry between the raw lines and its caller. A refused id, a tool that does not start and a
 * finished run are all reported through done, and startError tells the first two from the last.
 * KestruneCore::resticPath has to be set before a listing is started.
 */
#include "core/kestrune_core.h"

#include "core/json_scanner.h"
#include "core/line_batches.h"
#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/logger.h"

#include <memory>

namespace {
// restic's standard error is kept up to this much (its end, where the reason is).
constexpr qsizetype kKeptErrorChars = 256 * 1024;

// The path and size of one line of `restic ls --json`; false for a line that
// is no entry. A size that is not a plain number counts as none.
bool readEntry(QByteArrayView line, std::string* path, std::int64_t* size) {
    JsonScanner in(line.data(), line.data() + line.size());
    std::string key;
    // Both outputs are reset for each line because listFolderSizes reuses its variables: without
    // this, an entry with no size would carry the size of the entry before it.
    path->clear();
    *size = -1;
    if (!in.eat('{'))
        return false;
    if (in.eat('}'))
        return false;
    for (;;) {
        if (!in.string(&key) || !in.eat(':'))
            return false;
        bool read = false;
        // The type is checked along with the key, so a value of another type is skipped and does
        // not fail the line. {"path":"/a","size":12} gives "/a" and 12, while
        // {"path":"/a","size":"12"} gives "/a" and -1.
        if (key == "path" && in.peek() == '"')
            read = in.string(path);
        else if (key == "size" && in.peek() >= '0' && in.peek() <= '9')
            read = in.integer(size);
        else
            read = in.skipValue();
        if (!read)
            return false;
        if (in.eat(','))
            continue;
        if (in.eat('}'))
            break;
        return false;
    }
    // The path alone decides what is an entry: a well-formed object without one, such as a summary
    // line, is false. After false, path and size may hold values read before the line was given
    // up.
    return !path->empty();
}
} // namespace

namespace {

// An id restic could read as one of its options never reaches it: done
// hears of it as a start error, from the event loop.
bool refusedId(const QString& id, QObject* context,
               std::function<void(const ProcessResult& run)>& done) {
    if (KestruneCore::isSnapshotId(id))
        return false;
    ProcessResult refused;
    refused.startError = QStringLiteral("\"%1\" is not a snapshot id").arg(id);
    consoleLine(refused.startError);
    // done is moved out of the caller's variable here, so after a true result the caller must
    // return without using it again.
    later(context, [refused, done = std::move(done)] {
        if (done)
            done(refused);
    });
    return true;
}

// Runs restic with args and hands its standard output on in batches of lines.
QPointer<ToolRun> streamLines(const Repository& repository, const QStringList& args,
                              const QString& what, QObject* context,
                              std::function<void(const QList<QByteArray>& lines)> onLines,
                              std::function<void(const ProcessResult& run)> done) {
    auto batches = std::make_shared<LineBatches>(context, what, std::move(onLines));
    // Shared by the error and ended handlers: the first appends to it while restic runs, the
    // second reads it once the run is over.
    auto errors = std::make_shared<QString>();
    ToolHandlers handlers;
    handlers.outputBytes = [batches](const QByteArray& bytes) { batches->feed(bytes); };
    handlers.error = [errors, what](const QString& piece) {
        KsLogger::instance().logInfo(what + QStringLiteral(": ") + piece);
        *errors += piece;
        // Cuts from the front. With 262000 characters held and a piece of 500, the text grows to
        // 262500 and loses its first 356, back to the limit of 262144.
        if (errors->size() > kKeptErrorChars)
            errors->remove(0, errors->size() - kKeptErrorChars);
    };
    handlers.ended = [batches, errors, what, done = std::move(done)](const ProcessResult& r) {
        // A copy, because the result comes in as const and its stderrText is replaced below by the
        // text gathered in errors.
        ProcessResult run = r;
        if (!run.started()) {
            consoleLine(run.startError);
        } else {
            // Comes before done, so the batches are closed off by the time the caller hears of the
            // end. A run that never started has fed nothing and skips this.
            batches->finish();
            run.stderrText = *errors;
            consoleLine(what + QStringLiteral(" exited with code ") +
                        QString::number(run.exitCode));
        }
        if (done)
            done(run);
    };
    return ToolRun::start(
        ToolCommand(KestruneCore::resticPath, args, KestruneCore::resticEnvironment(repository))
            .logged(),
        context, std::move(handlers));
}

} // namespace

QPointer<ToolRun>
KestruneCore::listSnapshot(const Repository& repository, const QString& snapshotId,
                           QObject* context,
                           std::function<void(const QList<QByteArray>& lines)> onLines,
                           std::function<void(const ProcessResult& run)> done) {
    if (refusedId(snapshotId, context, done))
        return {};
    return streamLines(repository, {QStringLiteral("ls"), QStringLiteral("--json"), snapshotId},
                       QStringLiteral("restic ls"), context, std::move(onLines),
                       std::move(done));
}

QPointer<ToolRun>
KestruneCore::diffSnapshots(const Repository& repository, const QString& fromId,
                            const QString& toId, QObject* context,
                            std::function<void(const QList<QByteArray>& lines)> onLines,
                            std::function<void(const ProcessResult& run)> done) {
    // The || stops at the first refused id. That matters because refusedId moves done away: a
    // second call after a refusal would find it empty, and done is to hear of one refusal only.
    if (refusedId(fromId, context, done) || refusedId(toId, context, done))
        return {};
    return streamLines(repository,
                       {QStringLiteral("diff"), QStringLiteral("--json"), fromId, toId},
                       QStringLiteral("restic diff"), context, std::move(onLines),
                       std::move(done));
}

QPointer<ToolRun>
KestruneCore::listFolders(const Repository& repository, const QString& snapshotId,
                          const QStringList& folders, QObject* context,
                          std::function<void(const QList<QByteArray>& lines)> onLines,
                          std::function<void(const ProcessResult& run)> done) {
    if (refusedId(snapshotId, context, done))
        return {};
    QStringList args{QStringLiteral("ls"), QStringLiteral("--json"), snapshotId};
    // Folders that are not absolute are dropped without an error: "/home" and "etc" give `ls
    // --json <id> /home`. With no folder left, the command is the same as listSnapshot's.
    for (const QString& folder : folders) {
        // restic takes only absolute folders here; anything else could be an option.
        if (folder.startsWith(QLatin1Char('/')))
            args << folder;
    }
    return streamLines(repository, args, QStringLiteral("restic ls"), context,
                       std::move(onLines), std::move(done));
}

QPointer<ToolRun>
KestruneCore::listFolderSizes(const Repository& repository, const QString& snapshotId,
                              const QStringList& folders, QObject* context,
                              std::function<void(const QList<ListedSize>& entries)> onSizes,
                              std::function<void(const ProcessResult& run)> done) {
    // Runs once per batch and turns its lines into entries. Lines that are no entry are left out,
    // a batch without entries does not reach onSizes, and an entry without a size is passed on
    // with -1.
    auto read = [onSizes = std::move(onSizes)](const QList<QByteArray>& lines) {
        std::string path;
        std::int64_t size = 0;
        QList<ListedSize> entries;
        for (const QByteArray& line : lines) {
            if (readEntry(line, &path, &size))
                entries.append({QString::fromUtf8(path.data(), qsizetype(path.size())), size});
        }
        if (onSizes && !entries.isEmpty())
            onSizes(entries);
    };
    return listFolders(repository, snapshotId, folders, context, std::move(read), std::move(done));
}
