/*
 * Decides whether a move or sync has a source worth starting from, builds the filter rules a run
 * uses, and manages the dated folders where replaced or deleted files are kept. Every look at a
 * location is an rclone child process, so results arrive through callbacks tied to a context
 * object, and a follow-up step starts inside the callback of the one before. The check and the
 * real run share the same filter rules and destination helper, so both judge the same files.
 * Folder names written for a run are later parsed back to find those old enough to purge.
 */
#include "core/transfer_sides.h"

#include "core/kestrune_core.h"
#include "statekit/guard.h"
#include "utils/path_utils.h"

#include <QPointer>
#include <QRegularExpression>

#include <memory>

namespace {

// rclone's exit codes for a folder or file that is not there.
bool notThere(int exitCode) {
    return exitCode == 3 || exitCode == 4;
}

// NoFiles needs a clean exit with no output. A run that could not start, or that failed with any
// code other than 3 or 4, is Unreadable, so a network or login error is not mistaken for an empty
// folder.
enum class Listing { HasFiles, NoFiles, NotThere, Unreadable };

// Whether location holds any file the filter arguments take: rclone lists
// it, and is stopped at the first file it names.
void listsAnyFile(const QString& location, const QStringList& filters, QObject* context,
                  std::function<void(Listing, const QString& error)> done) {
    // With --files-only, a tree of nothing but empty folders prints nothing and so counts as
    // having no files.
    QStringList args{QStringLiteral("lsf"), QStringLiteral("-R"), QStringLiteral("--files-only")};
    args << filters << location;
    auto found = std::make_shared<bool>(false);
    auto run = std::make_shared<QPointer<ToolRun>>();
    ToolHandlers handlers;
    handlers.output = [found, run](const QString& piece) {
        if (*found || piece.trimmed().isEmpty())
            return;
        *found = true;
        // The pointer is still null if output arrives before start() has returned. The listing
        // then runs on to its end, and the answer is the same because found is already set.
        if (*run)
            (*run)->terminate();
    };
    handlers.ended = [found, done = std::move(done)](const ProcessResult& r) {
        // Tested before the exit status, since a child stopped by terminate() does not end as a
        // success although it gave the answer.
        if (*found)
            done(Listing::HasFiles, {});
        else if (r.ok())
            done(Listing::NoFiles, {});
        else if (r.started() && notThere(r.exitCode))
            done(Listing::NotThere, {});
        else
            done(Listing::Unreadable,
                 failureText(r, QStringLiteral("rclone"),
                             [](const QString& err) { return err.trimmed(); }));
    };
    *run = ToolRun::start(ToolCommand(KestruneCore::rclonePath, args).keepingOutput(), context,
                          std::move(handlers));
}

} // namespace

QString TransferSides::problem(const CloudTask& task) const {
    if (!sourceGoneWhileTargetFull())
        return {};
    // Past the guard above, the source is either Missing or Empty, so what follows speaks of an
    // empty one.
    if (source == Source::Missing)
        return QStringLiteral("its source was not found, while its target holds files");
    return task.filters.isEmpty()
               ? QStringLiteral("its source holds no files, while its target does")
               : QStringLiteral("its source holds no files that its filter rules take, while "
                                "its target does");
}

// What a plan kept aside in a target is never taken by a sync into it, also
// one started by hand without keeping anything aside itself: it would delete
// the only copy of what an earlier run set aside.
bool skipsKeepAsideFolder(const CloudTask& task) {
    return task.guards.keepAside || task.type == 2;
}

QStringList filterArguments(const CloudTask& task) {
    QStringList args;
    // This rule comes first because rclone lets the first matching rule decide: a user rule such
    // as "+ **" placed ahead of it would take the kept files. The leading slash ties it to the top
    // of the transfer, so a folder of that name deeper down is still transferred.
    if (skipsKeepAsideFolder(task))
        args << QStringLiteral("--filter")
             << QStringLiteral("- /%1/**").arg(QLatin1String(kKeepAsideFolder));
    bool includes = false;
    for (const QString& rule : task.filters) {
        args << QStringLiteral("--filter") << rule;
        includes = includes || rule.startsWith(QLatin1String("+ "));
    }
    // rclone takes every file that no rule names, so rules that say what to
    // include would otherwise restrict nothing.
    if (includes)
        args << QStringLiteral("--filter") << QStringLiteral("- **");
    return args;
}

void checkTransferSides(const CloudTask& task, QObject* context,
                        std::function<void(const TransferSides&)> done) {
    // The keep-aside folder is never a file the target "holds" for this.
    QStringList filters{QStringLiteral("--filter"),
                        QStringLiteral("- /%1/**").arg(QLatin1String(kKeepAsideFolder))};
    // filterArguments() may already begin with the keep-aside pair, so its two elements are
    // dropped to avoid passing the rule twice. For a sync with the rule "+ *.jpg", the result is
    // the keep-aside exclusion, "+ *.jpg", then "- **".
    filters << filterArguments(task).mid(skipsKeepAsideFolder(task) ? 2 : 0);
    const QString target = KestruneCore::transferDestination(task.src, task.dest);
    // The second look starts with the same context, which lives while the
    // first one's answer runs.
    listsAnyFile(task.src, filters, context,
                 whileAlive(context, [filters, target, context, done = std::move(done)](
                                         Listing source, const QString& error) {
                     TransferSides sides;
                     // Only an empty or missing source leads to the second listing. The other two
                     // cases answer at once with targetHasFiles still false, so
                     // sourceGoneWhileTargetFull() does not hold for them.
                     switch (source) {
                     case Listing::HasFiles:
                         done(sides);
                         return;
                     case Listing::Unreadable:
                         sides.source = TransferSides::Source::Unreadable;
                         sides.error = error;
                         done(sides);
                         return;
                     case Listing::NoFiles:
                         sides.source = TransferSides::Source::Empty;
                         break;
                     case Listing::NotThere:
                         sides.source = TransferSides::Source::Missing;
                         break;
                     }
                     listsAnyFile(target, filters, context,
                                  [sides, done](Listing target, const QString&) mutable {
                                      // A target that cannot be listed may hold files.
                                      sides.targetHasFiles = target == Listing::HasFiles ||
                                                             target == Listing::Unreadable;
                                      done(sides);
                                  });
                 }));
}

QString keepAsideRoot(const CloudTask& task) {
    return joinLocation(KestruneCore::transferDestination(task.src, task.dest),
                        QLatin1String(kKeepAsideFolder));
}

QString keepAsideFolder(const CloudTask& task, const QDateTime& at) {
    // The stamp format must stay in step with the pattern and the parsing in purgeKeptAside(), or
    // old folders would no longer be recognised and would pile up.
    return keepAsideRoot(task) + QLatin1Char('/') + at.toString(QLatin1String(kKeepAsideStamp));
}

void countFiles(const QString& folder, QObject* context,
                std::function<void(const Result<qint64>&)> done) {
    runToCompletion(
        KestruneCore::rclonePath,
        {QStringLiteral("lsf"), QStringLiteral("-R"), QStringLiteral("--files-only"), folder},
        context, [done = std::move(done)](const ProcessResult& r) {
            // A folder that is not there counts as 0 rather than as an error. The exit code is
            // read only if the process started.
            if (r.started() && notThere(r.exitCode)) {
                done(Result<qint64>::success(0));
                return;
            }
            if (!r.ok()) {
                done(Result<qint64>::failure(failureText(
                    r, QStringLiteral("rclone"), [](const QString& e) { return e.trimmed(); })));
                return;
            }
            qint64 n = 0;
            // Output ending in a newline splits into a last empty piece, which must not count:
            // "a\nb/c\n" gives three pieces and two files.
            for (const QStringView line : QStringView(r.stdoutText).split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty())
                    ++n;
            done(Result<qint64>::success(n));
        });
}

namespace {

// Purges the folders one after the other; the first failure ends it.
void purgeEach(std::shared_ptr<QStringList> folders, int removed, QObject* context,
               std::function<void(const Result<int>&)> done) {
    // The shared list is used up from the front, one folder per call. With three folders and a
    // failure on the second, the first stays removed, the third is untouched, and done gets the
    // error instead of a count.
    if (folders->isEmpty()) {
        done(Result<int>::success(removed));
        return;
    }
    const QString folder = folders->takeFirst();
    runToCompletion(KestruneCore::rclonePath, {QStringLiteral("purge"), folder}, context,
                    whileAlive(context, [folders, removed, context, folder,
                                         done](const ProcessResult& r) {
                        if (!r.ok()) {
                            done(Result<int>::failure(
                                folder + QStringLiteral(": ") +
                                failureText(r, QStringLiteral("rclone"),
                                            [](const QString& e) { return e.trimmed(); })));
                            return;
                        }
                        purgeEach(folders, removed + 1, context, done);
                    }));
}

} // namespace

void purgeKeptAside(const QString& root, int keepDays, const QDateTime& now, QObject* context,
                    std::function<void(const Result<int>&)> done) {
    // Without this check, 0 days would put the cutoff at now, and every earlier dated folder would
    // be purged.
    if (keepDays <= 0) {
        later(context, [done] { done(Result<int>::success(0)); });
        return;
    }
    const QDateTime before = now.addDays(-keepDays);
    runToCompletion(
        KestruneCore::rclonePath, {QStringLiteral("lsf"), QStringLiteral("--dirs-only"), root},
        context,
        whileAlive(context, [root, before, context,
                             done = std::move(done)](const ProcessResult& r) {
            if (r.started() && notThere(r.exitCode)) {
                done(Result<int>::success(0));
                return;
            }
            if (!r.ok()) {
                done(Result<int>::failure(failureText(
                    r, QStringLiteral("rclone"), [](const QString& e) { return e.trimmed(); })));
                return;
            }
            // Only a folder named as a run's time is one of ours to remove.
            static const QRegularExpression stamp(
                QStringLiteral(R"(^\d{4}-\d{2}-\d{2}-\d{6}-\d{3}$)"));
            auto old = std::make_shared<QStringList>();
            for (QString name : r.stdoutText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                // rclone ends folder names with a slash here; left on, it would keep the anchored
                // pattern from matching any name.
                if (name.endsWith(QLatin1Char('/')))
                    name.chop(1);
                if (!stamp.match(name).hasMatch())
                    continue;
                const QDateTime at = QDateTime::fromString(name, QLatin1String(kKeepAsideStamp));
                // The pattern checks only digits, so a name with month 13 passes it and is stopped
                // by isValid(). The comparison is strict: with 7 days and now at 20 May 10:00, a
                // folder stamped 13 May 09:59 goes and one stamped exactly 10:00 stays.
                if (at.isValid() && at < before)
                    *old << root + QLatin1Char('/') + name;
            }
            purgeEach(old, 0, context, done);
        }));
}
