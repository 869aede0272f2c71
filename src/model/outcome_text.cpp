/*
 * Puts the state and outcome of tasks and plan runs into the words that cards, notices and error
 * messages show. For a task, runPhrase names what ran, endedState picks the card state, and
 * outcomeSentence joins both with the reason found in the tool's text or the list of skipped
 * files. The noteFor functions wrap that sentence in a title and an urgency. Overloads taking a
 * TaskRecord go by its taskKind to the one for the concrete class. The texts are computed from the
 * arguments; only the lookup tables are kept between calls.
 */
#include "model/outcome_text.h"

#include "utils/format.h"
#include "utils/path_utils.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>

// An Unknown outcome shares the way out with Interrupted, so a task that has ended without a known
// result shows as cut short.
CardState endedState(TaskOutcome outcome) {
    switch (outcome) {
    case TaskOutcome::Succeeded:
        return CardState::Finished;
    case TaskOutcome::FinishedWithWarnings:
        return CardState::FinishedWithWarnings;
    case TaskOutcome::Failed:
        return CardState::Failed;
    case TaskOutcome::Cancelled:
        return CardState::Cancelled;
    case TaskOutcome::Interrupted:
    case TaskOutcome::Unknown:
        break;
    }
    return CardState::Interrupted;
}

// The status decides first: while it counts as running, the outcome is not looked at.
CardState cardState(int64_t status, TaskOutcome outcome) {
    return isRunning(status) ? CardState::Running : endedState(outcome);
}

QString cardStateWord(CardState state) {
    switch (state) {
    case CardState::Running:
        return QStringLiteral("Running");
    case CardState::Finished:
        return QStringLiteral("Finished");
    case CardState::FinishedWithWarnings:
        return QStringLiteral("Finished with warnings");
    case CardState::Failed:
        return QStringLiteral("Failed");
    case CardState::Cancelled:
        return QStringLiteral("Cancelled");
    case CardState::Interrupted:
        break;
    }
    return QStringLiteral("Interrupted");
}

// Phrases start in lower case so that they fit inside a sentence; outcomeSentence raises the first
// letter. The target is destination(), not dest: a remote folder that lands in a subfolder of its
// own name is shown with that subfolder.
QString runPhrase(const CloudTask& t) {
    return QStringLiteral("the ") + transferKind(t.type).toLower() + QStringLiteral(" from ") +
           displayLocation(t.src) + QStringLiteral(" to ") + displayFolder(t.destination());
}

QString runPhrase(const CloudBackup& b) {
    // The repository's name wins over its location. With neither, the phrase shrinks to "the
    // backup" instead of ending in a bare "into".
    const QString into =
        b.repo.name.isEmpty() ? displayLocation(repositoryText(b.repo)) : b.repo.name;
    return into.isEmpty() ? QStringLiteral("the backup")
                          : QStringLiteral("the backup into ") + into;
}

// Each part is added only when its text is there. A snapshot id is cut to its first 8 characters,
// so a full record may read "the restore of snapshot 1a2b3c4d from Home into /tmp/out".
QString runPhrase(const CloudRetore& r, bool withTarget) {
    QString phrase = r.snapshotId.isEmpty()
                         ? QStringLiteral("the restore")
                         : QStringLiteral("the restore of snapshot ") + r.snapshotId.left(8);
    if (!r.repoName.isEmpty())
        phrase += QStringLiteral(" from ") + r.repoName;
    if (withTarget && !r.path.isEmpty())
        phrase += QStringLiteral(" into ") + r.path;
    return phrase;
}

QString runPhrase(const MaintenanceTask& m) {
    const QString what = m.kind == MaintenanceTask::Kind::Check ? QStringLiteral("the check")
                                                                : QStringLiteral("the clean-up");
    return m.repoName.isEmpty() ? what : what + QStringLiteral(" of ") + m.repoName;
}

namespace {
struct KnownFailure {
    QStringList says; // any of these, in any case
    const char* sentence;
};

// In order: the first match wins, so a missing repository is told before
// the "no such file" its message ends in.
const QList<KnownFailure>& knownFailures() {
    // The words are looked for anywhere in the tool's text, so a broad phrase must stand below the
    // narrower ones it could occur beside. The sentences are decoded as Latin-1 in knownFailure,
    // so characters outside it cannot be used here.
    static const QList<KnownFailure> table{
        {{QStringLiteral("wrong password")}, "The password is wrong."},
        {{QStringLiteral("already locked"), QStringLiteral("unable to create lock")},
         "The repository is in use by another run of restic."},
        {{QStringLiteral("repository does not exist"),
          QStringLiteral("Is there a repository at the following location"),
          QStringLiteral("unable to open config file")},
         "There is no repository at its location."},
        {{QStringLiteral("no matching ID found")}, "The snapshot is no longer in the repository."},
        {{QStringLiteral("didn't find section in config file")},
         "The remote is not set up in Kestrune."},
        {{QStringLiteral("stopped before deleting more than")},
         "It stopped at its limit of files to delete; the other files are still there."},
        {{QStringLiteral("directory not found")}, "The folder was not found."},
        {{QStringLiteral("object not found"), QStringLiteral("file not found"),
          QStringLiteral("no such file or directory")},
         "A file or folder was not found."},
        {{QStringLiteral("permission denied"), QStringLiteral("access denied"),
          QStringLiteral("access is denied")},
         "Permission was denied."},
        {{QStringLiteral("no space left on device"), QStringLiteral("disk quota exceeded")},
         "The disk is full."},
        {{QStringLiteral("connection refused"), QStringLiteral("no such host"),
          QStringLiteral("network is unreachable"), QStringLiteral("i/o timeout"),
          QStringLiteral("connection reset"), QStringLiteral("context deadline exceeded")},
         "The server could not be reached."},
        {{QStringLiteral("unauthorized"), QStringLiteral("authentication failed"),
          QStringLiteral("invalid_grant"), QStringLiteral("token expired"),
          QStringLiteral("login failed")},
         "The sign-in was refused."},
    };
    return table;
}

// What a run that did its work left out, from the words the runner writes.
QString leftOut(const QString& warnings) {
    // The prefixes must match what the runner writes to the letter, since the case counts here,
    // unlike in knownFailure.
    if (warnings.startsWith(QLatin1String("Not backed up:")))
        return QStringLiteral("some files were not backed up");
    // outcomeSentence recognises this answer by its ending "not restored"; rewording it here means
    // changing that test as well.
    if (warnings.startsWith(QLatin1String("Not restored:")) ||
        warnings.contains(QLatin1String("chosen paths were not restored")))
        return QStringLiteral("some files were not restored");
    return {};
}

// The check for empty text comes first because at(0) needs at least one character.
QString capitalized(QString text) {
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}
} // namespace

QString knownFailure(const QString& toolText) {
    // A run that could not start: "Cannot start restic (/path): ...".
    static const QRegularExpression notStarted(QStringLiteral(R"(^Cannot start (\S+) \()"));
    // Tried before the table because such a message may end in a system reason like "no such file
    // or directory", which the table would report as a missing file or folder. "Cannot start
    // restic (/path): ..." gives "Kestrune could not start restic."
    if (const auto m = notStarted.match(toolText); m.hasMatch())
        return QStringLiteral("Kestrune could not start ") + m.captured(1) + QLatin1Char('.');
    // The order of the table decides, not the position in the text: an earlier entry wins even if
    // a later entry's words come first in toolText.
    for (const KnownFailure& known : knownFailures()) {
        for (const QString& words : known.says)
            if (toolText.contains(words, Qt::CaseInsensitive))
                return QString::fromLatin1(known.sentence);
    }
    // Empty means the reason is not known; outcomeSentence then says only that the run failed.
    return {};
}

QString skippedText(const QStringList& paths, qsizetype count) {
    // A few paths fit a card's three lines; Details has them all.
    constexpr qsizetype kNamed = 3;
    // mid takes what there is when the list holds fewer than three paths.
    const QStringList named = paths.mid(0, kNamed);
    QString text = named.join(QStringLiteral("; "));
    // The count may exceed the list when not every skipped path was kept, and max covers a count
    // smaller than the list. With 5 paths and a count of 12, three are named and "and 9 more"
    // follows; with 2 paths and a count of 0, nothing is added.
    if (const qsizetype more = std::max(count, paths.size()) - named.size(); more > 0)
        text += QStringLiteral(" and %1 more").arg(more);
    return text;
}

// Builds the full sentence from a lower-case phrase. lastError is read only for failures and
// warnings, and skipped only for warnings, so leftover text there does not change the other
// states.
QString outcomeSentence(const QString& phrase, CardState state, const QString& lastError,
                        const QString& skipped) {
    const QString what = capitalized(phrase);
    switch (state) {
    // A run still going has no outcome to tell. endedState does not return Running, so the notes
    // built below do not get this empty text.
    case CardState::Running:
        return {};
    case CardState::Finished:
        return what + QStringLiteral(" finished.");
    // The tests go from the most telling to the least: a run held back, then skipped files by
    // name, then the general remark from leftOut, and last the bare "finished with warnings".
    case CardState::FinishedWithWarnings:
        // A run a guard held back says why in the runner's words.
        if (lastError.startsWith(QLatin1String("Not run: ")))
            return what + QStringLiteral(" did not run: ") + lastError.mid(9);
        // The paths are named only when the error text starts with the matching words, since
        // skipped alone does not tell whether it is about a backup or a restore. mid(9) above
        // drops the nine characters of "Not run: ".
        if (!skipped.isEmpty() && lastError.startsWith(QLatin1String("Not backed up:")))
            return what + QStringLiteral(" finished, but did not back up ") + skipped +
                   QLatin1Char('.');
        if (!skipped.isEmpty() && leftOut(lastError).endsWith(QLatin1String("not restored")))
            return what + QStringLiteral(" finished, but did not restore ") + skipped +
                   QLatin1Char('.');
        // Reached with no path names to show: the sentence then says only that some files were
        // left out.
        if (const QString missed = leftOut(lastError); !missed.isEmpty())
            return what + QStringLiteral(" finished, but ") + missed + QLatin1Char('.');
        return what + QStringLiteral(" finished with warnings.");
    // The tool's own text is not repeated here; only the sentence that knownFailure has for it is
    // added.
    case CardState::Failed:
        if (const QString why = knownFailure(lastError); !why.isEmpty())
            return what + QStringLiteral(" failed. ") + why;
        return what + QStringLiteral(" failed.");
    case CardState::Cancelled:
        return what + QStringLiteral(" was cancelled.");
    case CardState::Interrupted:
        break;
    }
    // Only Interrupted leads here, which endedState also gives for Unknown.
    return what + QStringLiteral(" was cut short when Kestrune closed.");
}

// Every value other than 0 and 1 reads as Sync, not just one code of its own.
QString transferKind(int64_t type) {
    if (type == 0)
        return QStringLiteral("Copy");
    if (type == 1)
        return QStringLiteral("Move");
    return QStringLiteral("Sync");
}

// The raw path stands in when showPath has nothing to show.
QString repositoryText(const Repository& repo) {
    const QString shown = repo.showPath();
    return shown.isEmpty() ? repo.path : shown;
}

// The casts are unchecked and rest on taskKind naming the concrete class. A class that returned
// another's kind would be read as the wrong type, so a new kind needs its own case here and in
// noteFor.
QString runPhrase(const TaskRecord& task) {
    switch (task.taskKind()) {
    case TaskKind::Transfer:
        return runPhrase(static_cast<const CloudTask&>(task));
    case TaskKind::Backup:
        return runPhrase(static_cast<const CloudBackup&>(task));
    case TaskKind::Restore:
        return runPhrase(static_cast<const CloudRetore&>(task));
    case TaskKind::Maintenance:
        return runPhrase(static_cast<const MaintenanceTask&>(task));
    }
    return {};
}

// Needs a real count: noteFor calls it only above zero, and -1 stands for a count restic did not
// give. A count of 3 reads "The check of Home found 3 errors."
QString checkFoundSentence(const MaintenanceTask& m) {
    return capitalized(runPhrase(m)) + QStringLiteral(" found ") +
           (m.checkErrors == 1 ? QStringLiteral("1 error.")
                               : QStringLiteral("%1 errors.").arg(m.checkErrors));
}

// Unlike endedState, this keeps Unknown apart from Interrupted. The words are lower case because
// they follow a colon in lastRunText and lastBackupText.
QString outcomeWord(TaskOutcome outcome) {
    switch (outcome) {
    case TaskOutcome::Succeeded:
        return QStringLiteral("succeeded");
    case TaskOutcome::FinishedWithWarnings:
        return QStringLiteral("finished with warnings");
    case TaskOutcome::Failed:
        return QStringLiteral("failed");
    case TaskOutcome::Cancelled:
        return QStringLiteral("cancelled");
    case TaskOutcome::Interrupted:
        return QStringLiteral("interrupted");
    case TaskOutcome::Unknown:
        break;
    }
    return QStringLiteral("outcome unknown");
}

namespace {
// The title names the kind of task; the body says what ran and where, and
// for a failure why when the tool's words are known, as the task card does.
// The tool's own lines stay on the card, behind "Details".
std::optional<TaskNote> note(const QString& kind, TaskOutcome outcome, const QString& phrase,
                             const QString& error, const QString& skipped = {}) {
    // Urgency is set only for failures and warnings; a success or a cancelled run keeps the
    // default of TaskNote.
    TaskNote n;
    switch (outcome) {
    case TaskOutcome::Succeeded:
        n.title = kind + QStringLiteral(" finished");
        break;
    case TaskOutcome::FinishedWithWarnings:
        // Something the user chose is not where they expect it: told like a failure.
        n.title = kind + QStringLiteral(" finished with warnings");
        n.urgent = true;
        break;
    case TaskOutcome::Cancelled:
        n.title = kind + QStringLiteral(" cancelled");
        break;
    case TaskOutcome::Failed:
        n.title = kind + QStringLiteral(" failed");
        n.urgent = true;
        break;
    // A run without a proper end gets no note at all, so callers must be ready for nullopt.
    case TaskOutcome::Interrupted:
    case TaskOutcome::Unknown:
        return std::nullopt;
    }
    // endedState yields the same state a card shows once the run is over, so note and card take
    // their wording from the same choice.
    n.body = outcomeSentence(phrase, endedState(outcome), error, skipped);
    return n;
}
} // namespace

// No skipped files are passed, so a transfer with warnings is told by its error text alone.
std::optional<TaskNote> noteFor(const CloudTask& t) {
    return note(QStringLiteral("Transfer"), t.outcome(), runPhrase(t), t.lastError);
}

// skippedText shortens the list first, so the body names at most three files.
std::optional<TaskNote> noteFor(const CloudBackup& b) {
    return note(QStringLiteral("Backup"), b.outcome(), runPhrase(b), b.lastError,
                skippedText(b.skipped, b.skippedCount));
}

std::optional<TaskNote> noteFor(const CloudRetore& r) {
    // Away from the window the target says where to look.
    return note(QStringLiteral("Restore"), r.outcome(), runPhrase(r, true), r.lastError,
                skippedText(r.skipped, r.skippedCount));
}

// The general note is built first and then overwritten for a check that counted errors. Its
// urgency is kept, and an outcome for which note returns nothing stays silent even if errors were
// counted.
std::optional<TaskNote> noteFor(const MaintenanceTask& m) {
    const bool check = m.kind == MaintenanceTask::Kind::Check;
    std::optional<TaskNote> n = note(check ? QStringLiteral("Check") : QStringLiteral("Clean-up"),
                                     m.outcome(), runPhrase(m), m.lastError);
    // Damage found is what the check is for: say so, not that it "failed".
    if (n && check && m.checkErrors > 0) {
        n->title = QStringLiteral("Check found errors");
        n->body = checkFoundSentence(m);
    }
    return n;
}

std::optional<TaskNote> noteFor(const TaskRecord& task) {
    switch (task.taskKind()) {
    case TaskKind::Transfer:
        return noteFor(static_cast<const CloudTask&>(task));
    case TaskKind::Backup:
        return noteFor(static_cast<const CloudBackup&>(task));
    case TaskKind::Restore:
        return noteFor(static_cast<const CloudRetore&>(task));
    case TaskKind::Maintenance:
        return noteFor(static_cast<const MaintenanceTask&>(task));
    }
    return std::nullopt;
}

// Decides whether a plan's run needs a note beside the one of the task it started. An empty taskId
// marks a run with no task to speak for it.
std::optional<TaskNote> noteForPlanRun(const Plan& plan, const PlanRun& run, bool windowActive) {
    const QString name = QStringLiteral("\u201c%1\u201d").arg(plan.name);
    switch (run.outcome) {
    // Both outcomes without a task are told alike, as a plan that did not run, with the message as
    // the reason. The message is appended after arg(), so a percent sign in it is left alone.
    case TaskOutcome::Failed:
    case TaskOutcome::FinishedWithWarnings: {
        if (!run.taskId.isEmpty())
            return std::nullopt; // the task's own note says it, with the tool's words
        TaskNote n;
        n.title = QStringLiteral("Plan failed");
        n.body = QStringLiteral("The plan %1 did not run.").arg(name);
        if (!run.message.isEmpty())
            n.body += QLatin1Char(' ') + run.message;
        n.urgent = true;
        return n;
    }
    case TaskOutcome::Succeeded: {
        // Success is told only if the plan asks for it. A run with a task is told here only while
        // the window is active; a run without one is told either way.
        if (!plan.notifyOnSuccess || (!run.taskId.isEmpty() && !windowActive))
            return std::nullopt;
        TaskNote n;
        n.title = QStringLiteral("Plan finished");
        // Passing both texts to one arg() call fills the places in a single pass, so a plan name
        // containing "%2" is not replaced by the message.
        n.body = run.message.isEmpty() ? QStringLiteral("The plan %1 ran.").arg(name)
                                       : QStringLiteral("%1: %2").arg(plan.name, run.message);
        return n;
    }
    case TaskOutcome::Cancelled:
    case TaskOutcome::Interrupted: // cut short by Kestrune's own end
    case TaskOutcome::Unknown:
        break;
    }
    return std::nullopt;
}

// An empty title means that no notice is due. Failed and Interrupted both read "failed". With
// notifyOnSuccess set, every outcome that is neither bad nor warned reads "ran", Cancelled and
// Unknown included.
QString headlessNoticeTitle(const QString& planName, TaskOutcome outcome, bool notifyOnSuccess) {
    const bool bad = headlessNoticeUrgent(outcome);
    // A run with warnings left something undone (a guard held it back, files
    // were skipped): nobody watched it, so it is told like a failure is.
    const bool warned = outcome == TaskOutcome::FinishedWithWarnings;
    if (!bad && !warned && !notifyOnSuccess)
        return {};
    return bad      ? QStringLiteral("Plan \u201C%1\u201D failed").arg(planName)
           : warned ? QStringLiteral("Plan \u201C%1\u201D finished with warnings").arg(planName)
                    : QStringLiteral("Plan \u201C%1\u201D ran").arg(planName);
}

// This differs from note: an interrupted run is urgent here though noteFor stays silent about it,
// and a run with warnings is told but not urgent.
bool headlessNoticeUrgent(TaskOutcome outcome) {
    return outcome == TaskOutcome::Failed || outcome == TaskOutcome::Interrupted;
}

QString lastRunText(const Plan& plan, int64_t nowMs) {
    if (!plan.lastRun)
        return QStringLiteral("Never run yet");
    const PlanRun& run = *plan.lastRun;
    // Zero marks a run with no recorded end. Its outcome is left out and the time is counted from
    // the start instead.
    if (run.endedAt == 0)
        return QStringLiteral("Last run started ") + agoText(run.startedAt, nowMs);
    return QStringLiteral("Last run %1: %2")
        .arg(agoText(run.endedAt, nowMs), outcomeWord(run.outcome));
}

QString lastBackupText(const std::shared_ptr<CloudBackup>& backup, int64_t nowMs) {
    if (!backup)
        return QStringLiteral("No backup yet");
    // The end of the run is preferred, and the creation time stands in when no end was recorded.
    // If neither is known, the text gives the outcome without a time.
    const std::optional<int64_t> at =
        backup->times.endedAt ? backup->times.endedAt : backup->creationTime();
    const QString outcome = outcomeWord(backup->outcome());
    if (!at)
        return QStringLiteral("Last backup: ") + outcome;
    return QStringLiteral("Last backup %1: %2").arg(agoText(*at, nowMs), outcome);
}

// Every outcome other than Interrupted gets the failed wording, so this suits only runs that went
// wrong.
QString unseenRunText(TaskOutcome outcome) {
    return outcome == TaskOutcome::Interrupted
               ? QStringLiteral("The last run was cut short: not seen yet.")
               : QStringLiteral("The last run failed: not seen yet.");
}

// Returns the bare noun without an article, since the messages below put "the" before it. The
// switch has no default, so a compiler that warns about unhandled enum values points to a kind
// added later.
QString taskNoun(const TaskRecord& task) {
    switch (task.taskKind()) {
    case TaskKind::Transfer:
        return QStringLiteral("transfer task");
    case TaskKind::Backup:
        return QStringLiteral("backup task");
    case TaskKind::Restore:
        return QStringLiteral("restore task");
    case TaskKind::Maintenance:
        return static_cast<const MaintenanceTask&>(task).kind == MaintenanceTask::Kind::Check
                   ? QStringLiteral("check task")
                   : QStringLiteral("clean-up task");
    }
    return QStringLiteral("task");
}

// Tells both that saving failed and that nothing ran, as in "Could not save the backup task, so it
// was not started". Like the messages below, it ends without a period, unlike the sentences from
// outcomeSentence.
QString notStartedText(const TaskRecord& task) {
    return QStringLiteral("Could not save the %1, so it was not started").arg(taskNoun(task));
}

QString notSavedText(const TaskRecord& task) {
    return QStringLiteral("Could not save the %1").arg(taskNoun(task));
}

QString notDeletedText(const TaskRecord& task) {
    return QStringLiteral("Could not delete the %1").arg(taskNoun(task));
}

// For a run that has already ended: what could not be stored is its result, not the task as such.
QString endNotSavedText(const TaskRecord& task) {
    return QStringLiteral("Could not save how the %1 ended").arg(taskNoun(task));
}

QString notKeptText(const TaskRecord& task) {
    return QStringLiteral("Could not keep the %1").arg(taskNoun(task));
}

// what starts the sentence as it is given, so it must already begin with a capital letter. The
// tool's words follow only for warnings and failures and are dropped for the other outcomes.
// "Backup" with Failed and "Disk full." gives "Backup failed. Disk full."
QString planRunSentence(const QString& what, TaskOutcome outcome, const QString& toolWords) {
    // The space belongs to the words, so without them the sentence ends at its period.
    const QString words = toolWords.isEmpty() ? QString() : QLatin1Char(' ') + toolWords;
    switch (outcome) {
    case TaskOutcome::Succeeded:
        return what + QStringLiteral(" finished.");
    case TaskOutcome::FinishedWithWarnings:
        return what + QStringLiteral(" finished with warnings.") + words;
    case TaskOutcome::Cancelled:
        return what + QStringLiteral(" was cancelled.");
    case TaskOutcome::Interrupted:
        return what + QStringLiteral(" was cut short: Kestrune ended while it ran.");
    case TaskOutcome::Failed:
    // Unknown counts as a failure here, while endedState treats it as interrupted.
    case TaskOutcome::Unknown:
        break;
    }
    return what + QStringLiteral(" failed.") + words;
}
