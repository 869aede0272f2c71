/*
 * Turns task records into the text and figures that task cards paint and screen readers speak. A
 * view's request arrives at data(), which calls describe() or card(); the card() override for that
 * kind of task fetches the record with taskAt() and fills a CardText through the free functions
 * here. Nothing built here is kept: each call reads the record's current statistics and status
 * again, so a repaint is enough to show a change. Within card(), fillState() has to run early,
 * because later steps read the state it sets or replace its note.
 */
#include "pages/tasks/task_list_model.h"

#include "components/filter_rules.h"
#include "utils/format.h"
#include "utils/path_utils.h"
#include "utils/tool_text.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

// Counts of zero or less add no line. With keepLast 5, keepDaily 1 and the rest unset, the result
// is "Keep the last 5 snapshots", "Keep 1 daily snapshot" and the grouping line.
QStringList rulesLines(const RetentionRules& r) {
    QStringList lines;
    // The singular text is used exactly as given, while the plural one must contain %1 for the
    // number.
    auto count = [&](int n, const char* one, const char* many) {
        if (n == 1)
            lines << QString::fromLatin1(one);
        else if (n > 1)
            lines << QString::fromLatin1(many).arg(n);
    };
    count(r.keepLast, "Keep the last snapshot", "Keep the last %1 snapshots");
    count(r.keepHourly, "Keep 1 hourly snapshot", "Keep %1 hourly snapshots");
    count(r.keepDaily, "Keep 1 daily snapshot", "Keep %1 daily snapshots");
    count(r.keepWeekly, "Keep 1 weekly snapshot", "Keep %1 weekly snapshots");
    count(r.keepMonthly, "Keep 1 monthly snapshot", "Keep %1 monthly snapshots");
    count(r.keepYearly, "Keep 1 yearly snapshot", "Keep %1 yearly snapshots");
    if (!r.keepWithin.isEmpty())
        lines << QStringLiteral("Keep everything from the last ") + r.keepWithin;
    // The grouping line is added whatever the rules are, so the list is never empty, and it comes
    // last. Any grouping other than Paths reads as host and paths.
    lines << (r.groupBy == RetentionGrouping::Paths ? QStringLiteral("Grouped by paths")
                                                    : QStringLiteral("Grouped by host and paths"));
    return lines;
}

namespace {
// Stops at one character so that the root "/" survives. "/a//" becomes "/a".
QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
} // namespace

namespace {
// Only a run that finished with warnings has its files filtered. For any other outcome, a failed
// run included, the whole chosen list comes back, whatever skipped holds.
template <typename Task> QStringList filesDone(const Task& task) {
    if (task.outcome() != TaskOutcome::FinishedWithWarnings || task.skipped.isEmpty())
        return task.files;
    // Both sides lose their trailing slashes before they are compared, so a skipped "/home/a/"
    // matches a chosen "/home/a". Only whole paths match: a skipped file inside a chosen folder
    // does not take the folder off the list.
    QSet<QString> skipped;
    for (const QString& path : task.skipped)
        skipped.insert(withoutTrailingSlash(path));
    QStringList kept;
    // The kept paths stay in the order and spelling in which they were chosen; the trimmed form
    // serves only for the lookup.
    for (const QString& file : task.files)
        if (!skipped.contains(withoutTrailingSlash(file)))
            kept << file;
    return kept;
}
} // namespace

QStringList backedUpFiles(const CloudBackup& backup) {
    return filesDone(backup);
}

QStringList restoredFiles(const CloudRetore& restore) {
    return filesDone(restore);
}

QString detailsText(const QString& lastError) {
    return cleanToolLines(lastError);
}

// The casts come before the division, since dividing the integers would cut the fraction away. 50
// of 200 bytes gives 25.0. The result can pass 100 when more bytes are done than the total says.
double transferPercent(const Stats& stats) {
    if (stats.totalBytes == 0)
        return 0.0;
    return static_cast<double>(stats.bytes) / static_cast<double>(stats.totalBytes) * 100.0;
}

// percentDone is a fraction of one, so 0.5 gives 50.0.
double backupPercent(const ResticProgress& progress) {
    return progress.percentDone * 100.0;
}

double restorePercent(const ResticProgress& progress) {
    // Written as "not greater than zero" so that a NaN total is caught too; "<= 0" would let it
    // through to the division.
    if (!(progress.totalBytes > 0))
        return 0.0;
    return progress.bytesRestored / progress.totalBytes * 100.0;
}

// Cuts instead of rounding, so 99.9 shows "99%" and "100%" appears only once the figure has
// reached 100.
QString ringText(double percent) {
    // A tool may report more done than its total; never a negative or NaN.
    const double whole = std::isfinite(percent) ? std::trunc(percent) : 0.0;
    // The value is held between 0 and 1e15 before the cast, because converting a real number that
    // long long can't hold is undefined behaviour.
    return QString::number(static_cast<long long>(std::max(0.0, std::min(whole, 1e15)))) +
           QLatin1Char('%');
}

// The list is flat: only the invalid root index has rows, and a card has no children.
int TaskListModelBase::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

// Rows past the end are turned away here, before any card is built. Roles not handled below give
// an empty QVariant, which tells Qt there is nothing for them.
QVariant TaskListModelBase::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return describe(index.row());
    if (role == Qt::ToolTipRole) { // the tools' forms, and their words
        const CardText c = card(index.row());
        // The tool's words follow the tip after a blank line, and only when the card has details.
        return c.details.isEmpty() ? c.tip : c.tip + QStringLiteral("\n\n") + c.details;
    }
    if (role == Qt::AccessibleDescriptionRole)
        return QStringLiteral("Menu key or Shift+F10 for the task's actions. Enter shows the files "
                              "in flight, or what the tool said of a failure; Delete deletes, "
                              "Ctrl+R retries, Ctrl+Period cancels, Ctrl+C copies the tool's "
                              "words.");
    return {};
}

// Fixed pieces are lowered and the others keep their case, so "FROM ", "photos", " TO ",
// "Pictures" first becomes "from photos to Pictures", and then its first letter is raised.
QString CardText::spokenTitle() const {
    QString text;
    for (const Piece& p : title)
        text += p.fixed ? p.text.toLower() : p.text;
    // Only a title that opens with a fixed word gets a capital; one that opens with a repository's
    // name keeps the name as written. Testing the text first also guards title.first() and at(0),
    // since an empty title gives empty text.
    if (!text.isEmpty() && title.first().fixed)
        text[0] = text.at(0).toUpper();
    return text;
}

// QDateTime reads the milliseconds as UTC and prints them in the local time zone; the seconds are
// dropped.
QString localTime(int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The start is taken from startedAt, else createdAt, else the createTime text as it stands. With
// none of them the "Started" part is left out, and the kind of run may stand alone.
QString runLine(const QString& kind, const RunTimes& times, const QString& createTime, bool running,
                std::optional<double> tookSeconds, std::optional<double> runningFor) {
    QStringList parts{kind};
    const std::optional<int64_t> start = times.startedAt ? times.startedAt : times.createdAt;
    const QString started = start ? localTime(*start) : createTime;
    if (!started.isEmpty())
        parts << QStringLiteral("Started ") + started;
    // A negative running time, as when the clock was set back after the start, is left out rather
    // than shown.
    if (running) {
        if (runningFor && *runningFor >= 0)
            parts << QStringLiteral("running for ") + durationText(*runningFor);
    } else {
        std::optional<double> took;
        // The run's own stamps win over tookSeconds: stamps 65000 ms apart give 65 seconds. If a
        // stamp is missing or the end lies before the start, tookSeconds is used, and when that is
        // absent or not above zero no duration is shown.
        if (times.startedAt && times.endedAt && *times.endedAt >= *times.startedAt)
            took = static_cast<double>(*times.endedAt - *times.startedAt) / 1000.0;
        else if (tookSeconds && *tookSeconds > 0)
            took = tookSeconds;
        if (took)
            parts << QStringLiteral("took ") + durationText(*took);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

// A list shorter than five comes back whole. The five here and in moreFilesLine() must stay the
// same: of 7 files, five are listed and the line reads "and 2 more...".
QStringList firstFiles(const QStringList& files) {
    return files.mid(0, 5);
}

// Exactly five files give an empty line, since firstFiles() already shows them all.
QString moreFilesLine(const QStringList& files) {
    if (files.size() <= 5)
        return {};
    return QStringLiteral("and ") + QString::number(files.size() - 5) + QStringLiteral(" more...");
}

// The card of a transfer uses this line only while it runs; once ended, it shows
// transferDoneLine() instead.
QString transferStatsLine(const Stats& s, bool running) {
    QString line = QStringLiteral("Size: ") + formatBytes(s.bytes) + QStringLiteral(" / ") +
                   formatBytes(s.totalBytes) + QStringLiteral(" | Transfers: ") +
                   QString::number(s.transfers) + QStringLiteral(" / ") +
                   QString::number(s.totalTransfers) + QStringLiteral(" | Checks: ") +
                   QString::number(s.checks);
    if (s.deletes > 0)
        line += QStringLiteral(" | Deleted: ") + QString::number(s.deletes);
    if (running)
        line += QStringLiteral(" | Speed: ") + formatSpeed(s.speed);
    return line;
}

// Expects keptAside to be at least 1, which the caller checks. Only the plural text takes the
// number; the location is added to both.
QString keptAsideLine(const TransferGuards& g) {
    return (g.keptAside == 1 ? QStringLiteral("Kept aside: 1 file deleted or overwritten, in ")
                             : QStringLiteral("Kept aside: %1 files deleted or overwritten, in ")
                                   .arg(g.keptAside)) +
           displayLocation(g.keptAsideIn);
}

QString transferTimeLine(const Stats& s) {
    QString line = QStringLiteral("Elapsed: ") + durationText(s.elapsedTime);
    // Without an estimate from rclone the line ends after the elapsed time.
    if (s.eta)
        line += QStringLiteral(" | Remaining: about ") + durationText(static_cast<double>(*s.eta));
    return line;
}

namespace {
QString filesCount(int64_t n) {
    return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
}
QString foldersCount(int64_t n) {
    return n == 1 ? QStringLiteral("1 folder") : QStringLiteral("%1 folders").arg(n);
}
// ", renamed on the server" when all of n were, ", 2 of them …" when some.
QString ofThem(int64_t part, int64_t whole, const QString& how) {
    // With 5 files in all, a part of 0 gives nothing, 2 gives ", 2 of them renamed on the server"
    // and 5 gives ", renamed on the server". A part above the whole counts as all of it.
    if (part <= 0)
        return {};
    if (part >= whole)
        return QStringLiteral(", ") + how;
    return QStringLiteral(", %1 of them ").arg(part) + how;
}
} // namespace

// Type 1 is worded as a move, type 2 as a sync, and any other type as a copy. Clauses are
// collected in a fixed order, work first, then checks and errors, and joined with a middle dot.
QString transferDoneLine(int64_t type, const Stats& s, const TransferWork& w) {
    QStringList parts;
    const QString size =
        s.bytes > 0 ? QStringLiteral(" (") + formatBytes(s.bytes) + QLatin1Char(')') : QString();
    if (type == 1) {
        if (w.folderMoves > 0)
            parts << (w.folderMoves == 1
                          ? QStringLiteral("Moved the whole folder on the server in one step")
                          : QStringLiteral("Moved %1 whole on the server")
                                .arg(foldersCount(w.folderMoves)));
        // "Moved nothing" is claimed only when the record counted whole-folder moves and has none.
        // With such a move and no single files, the folder clause above stands alone. Without that
        // count, zero files doesn't prove that nothing moved, so the line says only what rclone
        // counted.
        if (s.transfers > 0)
            parts << QStringLiteral("Moved ") + filesCount(s.transfers) + size +
                         ofThem(w.serverSideMoves, s.transfers,
                                QStringLiteral("renamed on the server"));
        else if (w.counted && w.folderMoves == 0)
            parts << QStringLiteral("Moved nothing");
        else if (!w.counted) // a record from before folders moved whole were counted
            parts << QStringLiteral("rclone counted no file (a folder moved whole on the server "
                                    "counts none)");
        // A file the target already had is not moved: rclone deletes it from the source.
        if (s.deletes > 0)
            parts << QStringLiteral("Deleted %1 from the source that the target already had")
                         .arg(filesCount(s.deletes));
    } else {
        parts << (s.transfers > 0
                      ? QStringLiteral("Copied ") + filesCount(s.transfers) + size +
                            ofThem(w.serverSideCopies, s.transfers, QStringLiteral("on the server"))
                      : QStringLiteral("Copied nothing"));
        // A sync says what it deleted, also when that was nothing.
        if (s.deletes > 0 || s.deletedDirs > 0 || type == 2) {
            // 3 files and 1 folder give "Deleted 3 files and 1 folder in the target". The text
            // stays empty only for a sync that deleted nothing, because a copy without deletions
            // doesn't enter this block.
            QString deleted = s.deletes > 0 ? filesCount(s.deletes) : QString();
            if (s.deletedDirs > 0)
                deleted += (deleted.isEmpty() ? QString() : QStringLiteral(" and ")) +
                           foldersCount(s.deletedDirs);
            parts << (deleted.isEmpty() ? QStringLiteral("Deleted nothing in the target")
                                        : QStringLiteral("Deleted ") + deleted +
                                              QStringLiteral(" in the target"));
        }
    }
    if (s.checks > 0)
        parts << QStringLiteral("Checked ") + filesCount(s.checks);
    if (s.errors > 0)
        parts << (s.errors == 1 ? QStringLiteral("1 error")
                                : QStringLiteral("%1 errors").arg(s.errors));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString backupStatsLine(const ResticProgress& p, const QString& createTime) {
    return QStringLiteral("Size: ") + formatBytesDouble(p.bytesDone) + QStringLiteral(" / ") +
           formatBytesDouble(p.totalBytes) + QStringLiteral(" | Files: ") + realText(p.filesDone) +
           QStringLiteral(" / ") + realText(p.totalFiles) + QStringLiteral(" | Created at: ") +
           createTime;
}

QString restoreStatsLine(const ResticProgress& p, const QString& createTime) {
    // restic counts the folders it makes among the files restored but not in
    // the total, so a restore of one file reads "6 / 1"; never show more
    // restored than there are.
    const double restored =
        p.totalFiles > 0 ? std::min(p.filesRestored, p.totalFiles) : p.filesRestored;
    // With 6 restored of a total of 1 this prints "1 / 1". When the total is still zero the count
    // isn't capped, as the cap would hold it at 0.
    return QStringLiteral("Size: ") + formatBytesDouble(p.bytesRestored) + QStringLiteral(" / ") +
           formatBytesDouble(p.totalBytes) + QStringLiteral(" | Files: ") + realText(restored) +
           QStringLiteral(" / ") + realText(p.totalFiles) + QStringLiteral(" | Created at: ") +
           createTime;
}

namespace {
// The state in words, with the percentage while running and the error when failed.
QString stateWords(const CardText& c) {
    // For every state other than running and finished the words are the card's note, so
    // fillState() must have set it before this is called.
    if (c.state == CardState::Running)
        return cardStateWord(c.state) + QStringLiteral(", ") + ringText(c.percent);
    if (c.state == CardState::Finished)
        return cardStateWord(c.state);
    return c.note;
}

// How the last run ended, in words, and the tool's lines behind "Details".
template <typename Task> void fillState(CardText& c, const Task& t, const QString& phrase) {
    // Running and finished cards leave here with an empty note, which card() may fill itself.
    // Details are set only for failed runs and those with warnings; a cancelled or interrupted run
    // gets a sentence but no details.
    c.state = cardState(t.rxStatus.value(), t.outcome());
    if (c.state != CardState::Running && c.state != CardState::Finished)
        c.note = outcomeSentence(phrase, c.state, t.lastError);
    if (c.state == CardState::Failed || c.state == CardState::FinishedWithWarnings)
        c.details = detailsText(t.lastError);
}

// A running restic run's time so far, from when it started.
template <typename Task> std::optional<double> runningFor(const Task& t) {
    // Without a recorded start there is no time to show. The result may be negative if the clock
    // was set back; runLine() drops it then.
    if (!t.times.startedAt)
        return std::nullopt;
    return static_cast<double>(nowMs() - *t.times.startedAt) / 1000.0;
}

// "photos · snapshot 1a2b3c4d · 2024-03-05 09:07": which repository, which
// snapshot (once there is one) and when.
QString snapshotTitle(const QString& repository, const QString& snapshotId,
                      const std::optional<int64_t>& createdAt, const QString& createTime) {
    QStringList parts;
    if (!repository.isEmpty())
        parts << repository;
    // The word takes a capital only when no repository name comes before it and it opens the
    // title. The id is cut to its first 8 characters; the tips of backups and restores carry it
    // whole.
    if (!snapshotId.isEmpty())
        parts << (parts.isEmpty() ? QStringLiteral("Snapshot ") : QStringLiteral("snapshot ")) +
                     snapshotId.left(8);
    const QString when = createdAt ? localTime(*createdAt) : createTime;
    if (!when.isEmpty())
        parts << when;
    return parts.join(QStringLiteral(" \u00B7 "));
}
} // namespace

// Speaks the card from top to bottom: title, state, run, place, figures, facts, then the files. It
// works from a finished CardText, so what is heard and what is painted come from the same source.
QString TaskListModelBase::describe(int row) const {
    const CardText c = card(row);
    QStringList parts{c.spokenTitle(), stateWords(c), c.run};
    if (!c.where.isEmpty())
        parts << c.where;
    parts << c.stats;
    parts << c.facts;
    // Only a running card's note is added here. For an ended one stateWords() has already given
    // the note, and it would be spoken twice.
    if (c.state == CardState::Running && !c.note.isEmpty())
        parts << c.note;
    if (!c.inFlight.isEmpty()) {
        QStringList flying;
        for (const auto& [name, size] : c.inFlight)
            flying << name + QStringLiteral(", ") + size;
        parts << QStringLiteral("Files in flight: ") + flying.join(QStringLiteral("; "));
    }
    if (!c.files.isEmpty()) {
        QString files = c.filesHeading + QLatin1Char(' ') + c.files.join(QStringLiteral("; "));
        if (!c.more.isEmpty())
            files += QStringLiteral("; ") + c.more;
        parts << files;
    }
    // Parts that are sentences already keep their one stop.
    QString spoken;
    for (const QString& part : std::as_const(parts)) {
        if (!spoken.isEmpty())
            spoken +=
                spoken.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ");
        spoken += part;
    }
    return spoken;
}

CardText TransferTaskModel::card(int row) const {
    CardText c;
    const auto t = taskAt(row);
    // A row without a record gives a default CardText: state Running, zero percent, no text and no
    // actions.
    if (!t)
        return c;
    const bool running = isRunning(t->rxStatus.value());
    const Stats& s = t->rxStats.value();
    // Leaves the note empty for a running transfer, and the time line takes that place further
    // down.
    fillState(c, *t, runPhrase(*t));
    // To the folder the files really land in, as the runner names it.
    const QString destination = t->destination();
    // The spaces belong to the fixed words, so the pieces can be joined without separators. Places
    // appear here in display form, while the tip below keeps the source and destination as the
    // task has them.
    c.title = {{QStringLiteral("FROM "), true},
               {displayLocation(t->src), false},
               {QStringLiteral(" TO "), true},
               {displayFolder(destination), false}};
    c.tip = QStringLiteral("From ") + t->src + QStringLiteral("\nTo ") + destination;
    // No createTime is passed, so a transfer without stamps shows no start. The elapsed time from
    // the statistics stands in for the duration when the stamps can't give one.
    c.run = runLine(transferKind(t->type), t->times, {}, running, s.elapsedTime);
    // Running: the progress; ended: what the run did, in rclone's counts.
    // A run a guard held back did nothing to count: its note says why.
    const bool heldBack = !running && t->lastError.startsWith(QLatin1String("Not run: "));
    // A held-back run is recognised by the "Not run: " prefix of its error text, so that prefix
    // must stay the same wherever the error is written. Otherwise the card would report figures
    // for a run that did nothing.
    c.stats = running    ? transferStatsLine(s, running)
              : heldBack ? QString()
                         : transferDoneLine(t->type, s, t->work);
    c.facts << filterRulesLine(t->filters);
    c.percent = transferPercent(s);
    c.canRetry = !running;
    c.canExpand = running;
    // A transfer has its places in the title, so this line is free to tell where an ended run put
    // the files it kept aside.
    if (!running && t->guards.keptAside > 0)
        c.where = keptAsideLine(t->guards);
    if (running) {
        c.note = transferTimeLine(s);
        for (const Transferring& f : s.transferring)
            c.inFlight.append({f.name, formatBytes(f.size)});
    }
    return c;
}

CardText BackupTaskModel::card(int row) const {
    CardText c;
    const auto b = taskAt(row);
    if (!b)
        return c;
    const bool running = isRunning(b->rxStatus.value());
    // Must come before the next step, which tests c.state and replaces the note set here with one
    // that names the skipped paths.
    fillState(c, *b, runPhrase(*b));
    // What the run left out is named, and not listed among what it backed up.
    if (c.state == CardState::FinishedWithWarnings && b->skippedCount > 0)
        c.note = outcomeSentence(runPhrase(*b), c.state, b->lastError,
                                 skippedText(b->skipped, b->skippedCount));
    // A repository without a name is shown by its repositoryText() form, so the title still says
    // where the backup went.
    const QString repository = b->repo.name.isEmpty() ? repositoryText(b->repo) : b->repo.name;
    // A single piece that isn't fixed, so spokenTitle() leaves its case alone.
    c.title = {
        {snapshotTitle(repository, b->snapshotId, b->times.createdAt, b->createTime), false}};
    // The snapshot line is left out until the run has a snapshot id.
    c.tip = QStringLiteral("Repository ") + b->repo.path +
            (b->snapshotId.isEmpty() ? QString() : QStringLiteral("\nSnapshot ") + b->snapshotId) +
            QStringLiteral("\nTask ") + b->backupId;
    // No tookSeconds is given, so an ended backup shows a duration only when both of its stamps
    // are known.
    c.run = runLine(QStringLiteral("Backup"), b->times, b->createTime, running, std::nullopt,
                    runningFor(*b));
    c.where = QStringLiteral("Repo: ") + displayLocation(repositoryText(b->repo));
    c.stats = backupStatsLine(b->rxStats.value(), b->createTime);
    c.percent = backupPercent(b->rxStats.value());
    c.canRetry = !running;
    c.filesHeading = QStringLiteral("Backup Files:");
    // The filtered list is built once and feeds both lines below, so they agree: with 8 chosen
    // paths and 1 of them skipped, five are listed and "and 2 more..." follows.
    const QStringList backedUp = backedUpFiles(*b);
    c.files = firstFiles(backedUp);
    c.more = moreFilesLine(backedUp);
    return c;
}

CardText RestoreTaskModel::card(int row) const {
    CardText c;
    const auto r = taskAt(row);
    if (!r)
        return c;
    const bool running = isRunning(r->rxStatus.value());
    // As for a backup, the state has to be known before the note can be replaced with the one
    // naming skipped paths.
    fillState(c, *r, runPhrase(*r));
    if (c.state == CardState::FinishedWithWarnings && r->skippedCount > 0)
        c.note = outcomeSentence(runPhrase(*r), c.state, r->lastError,
                                 skippedText(r->skipped, r->skippedCount));
    // When repoName is empty the title opens with the snapshot, as in "Snapshot 1a2b3c4d".
    c.title = {
        {snapshotTitle(r->repoName, r->snapshotId, r->times.createdAt, r->createTime), false}};
    c.tip = QStringLiteral("Snapshot ") + r->snapshotId + QStringLiteral("\nInto ") + r->path +
            QStringLiteral("\nTask ") + r->restoreId;
    c.run = runLine(QStringLiteral("Restore"), r->times, r->createTime, running, std::nullopt,
                    runningFor(*r));
    c.where = QStringLiteral("Target Path: ") + r->path;
    c.stats = restoreStatsLine(r->rxStats.value(), r->createTime);
    c.percent = restorePercent(r->rxStats.value());
    // A restore runs again from the repository it names; older records do not.
    c.canRetry = !running && !r->repoUid.isEmpty();
    c.filesHeading = QStringLiteral("Restore Files:");
    // Paths the run left out are removed before the first five are taken, so the rest count as
    // restored and the skipped ones show only in the note.
    const QStringList restored = restoredFiles(*r);
    c.files = firstFiles(restored);
    c.more = moreFilesLine(restored);
    return c;
}

CardText MaintenanceTaskModel::card(int row) const {
    CardText c;
    const auto m = taskAt(row);
    if (!m)
        return c;
    const bool running = isRunning(m->rxStatus.value());
    const bool check = m->kind == MaintenanceTask::Kind::Check;
    // Sets the general note and the details; for an ended check with errors the note is then
    // replaced, while the details stay.
    fillState(c, *m, runPhrase(*m));
    // A check that ran and found damage did its job: say what it found,
    // with restic's words behind Details.
    if (check && !running && m->checkErrors > 0)
        c.note = checkFoundSentence(*m);
    const QString kind = check ? QStringLiteral("Check") : QStringLiteral("Clean-up");
    c.title = {{snapshotTitle(m->repoName, {}, m->times.createdAt, {}), false}};
    // The kind goes in front, as in "Check · photos · 2024-03-05 09:07". With neither a repository
    // name nor a creation time the title stays empty instead of showing the kind and a loose dot.
    // first() is valid because one piece was set just above.
    if (!c.title.first().text.isEmpty())
        c.title.first().text = kind + QStringLiteral(" \u00B7 ") + c.title.first().text;
    c.tip =
        QStringLiteral("Repository ") + m->repoName + QStringLiteral("\nTask ") + m->maintenanceId;
    c.run = runLine(kind, m->times, {}, running, std::nullopt, runningFor(*m));
    c.where = QStringLiteral("Repo: ") + m->repoName;
    const MaintenanceProgress& p = m->rxStats.value();
    // A running task shows its current step and message, either of which may be missing; an ended
    // one shows its stored result.
    if (running) {
        QStringList parts;
        if (!p.step.isEmpty())
            parts << QStringLiteral("Step: ") + p.step;
        if (!p.message.isEmpty())
            parts << p.message;
        c.stats = parts.join(QStringLiteral(" | "));
        // The progress is a fraction of one, so 0.25 gives 25.0; a negative value shows as 0.
        c.percent = p.percent >= 0 ? p.percent * 100.0 : 0.0;
    } else {
        c.stats = m->result;
        // Set for every ended run, whatever its outcome; the state, not this figure, tells how it
        // went.
        c.percent = 100.0;
    }
    c.canRetry = !running;
    // The file lines are reused here for what the task covers: the scope of a check, or the rules
    // of a clean-up.
    if (check) {
        c.filesHeading = QStringLiteral("Check:");
        // A subset of "10%" reads "The structure, and 10% of the data read back".
        c.files = {m->readDataSubset.isEmpty()
                       ? QStringLiteral("The repository's structure")
                       : QStringLiteral("The structure, and %1 of the data read back")
                             .arg(m->readDataSubset)};
    } else {
        c.filesHeading = QStringLiteral("Rules:");
        // All six counts, a keepWithin and the grouping make 8 lines, so five are shown and "and 3
        // more..." follows. The grouping comes last and is the first to drop out of sight when
        // there are more than five.
        const QStringList lines = rulesLines(m->rules);
        c.files = firstFiles(lines);
        c.more = moreFilesLine(lines);
    }
    return c;
}
