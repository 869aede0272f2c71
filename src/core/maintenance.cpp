// Upkeep of a repository as one task: a clean-up (the retention rules'
// dry run, forget, prune) or a check. Each step is its own restic run under
// the task's id, so that a cancel reaches whichever step is going on.

#include "core/kestrune_core.h"
#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/format.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// Chains under way, by task id: a cancel between two steps (when no restic
// is running) is noted here and stops the chain before its next step.
QHash<QString, bool>& chains() {
    static QHash<QString, bool> cancelled;
    return cancelled;
}

// restic prints its progress bars as lines when its output is not a
// terminal, as often as this asks.
EnvAdditions stepEnvironment(const Repository& repository) {
    EnvAdditions env = KestruneCore::resticEnvironment(repository);
    env.insert(QStringLiteral("RESTIC_PROGRESS_FPS"), QStringLiteral("2"));
    return env;
}

// How many ids go on one forget command line.
constexpr int kIdsPerForget = 200;

struct Chain : std::enable_shared_from_this<Chain> {
    std::shared_ptr<MaintenanceTask> task;
    Repository repository;
    QPointer<QObject> context;
    std::function<void()> done;
    QString stdoutText;
    QString stderrText;
    QString lastLine;
    QString freed;
    int removed = 0;

    bool stopRequested() const { return chains().value(task->maintenanceId, false); }

    std::function<void()> beforeFinish;

    void finish() {
        if (beforeFinish)
            beforeFinish();
        chains().remove(task->maintenanceId);
        if (done && context)
            done();
    }

    // Ends the chain as cancelled when a stop came between steps.
    bool stoppedBetweenSteps() {
        if (!stopRequested())
            return false;
        task->exitCode = kCancelledExitCode;
        task->lastError.clear();
        finish();
        return true;
    }

    void setStep(const QString& step, const QString& message) {
        MaintenanceProgress p;
        p.step = step;
        p.message = message;
        task->setProgress(p);
    }

    // One step; next runs when it exited with 0.
    void step(const QStringList& args, std::function<void()> next) {
        stdoutText.clear();
        stderrText.clear();
        auto self = shared_from_this();
        TaskRuns::Plug plug;
        plug.tool = QStringLiteral("restic");
        // SIGINT first: restic then stops cleanly and removes its lock; a
        // prune stopped this way leaves the repository as it was or done.
        plug.interruptGraceMs = KestruneCore::kResticGraceMs;
        plug.output = [self](const QString& piece) { self->output(piece); };
        plug.error = [self](const QString& piece) { self->stderrText += piece; };
        plug.ended = [self](const ProcessResult& r) {
            if (r.exitCode == 0 || self->task->exitCode == kCancelledExitCode)
                return;
            // restic's own words (who holds a lock, what it refused) over
            // its bare exit code.
            const QString said = KestruneCore::resticErrorText(self->stderrText);
            if (!said.isEmpty() || self->task->lastError.isEmpty())
                self->task->lastError = said;
        };
        TaskRuns::shared().start(task->maintenanceId, TaskRuns::Record::of(task),
                                 {KestruneCore::resticPath, args, stepEnvironment(repository)},
                                 context, std::move(plug), [self, next = std::move(next)] {
                                     if (self->task->exitCode.value_or(-1) != 0) {
                                         self->finish();
                                         return;
                                     }
                                     if (!self->stoppedBetweenSteps())
                                         next();
                                 });
    }

    void output(const QString& piece) {
        stdoutText += piece;
        // Progress lines end with a line break (or a carriage return on a
        // terminal-like output); the last complete one is the news.
        const qsizetype end = std::max(stdoutText.lastIndexOf(QLatin1Char('\n')),
                                       stdoutText.lastIndexOf(QLatin1Char('\r')));
        if (end < 0)
            return;
        const qsizetype start = std::max(stdoutText.lastIndexOf(QLatin1Char('\n'), end - 1),
                                         stdoutText.lastIndexOf(QLatin1Char('\r'), end - 1));
        const QString line = stdoutText.mid(start + 1, end - start - 1).trimmed();
        if (const auto progress = KestruneCore::readProgressLine(line)) {
            MaintenanceProgress p = task->progress;
            p.percent = progress->share;
            p.message = progress->message;
            task->setProgress(p);
        } else if (!line.isEmpty() && !line.startsWith(QLatin1Char('{'))) {
            MaintenanceProgress p = task->progress;
            p.percent = -1;
            p.message = line;
            task->setProgress(p);
        }
        static const QRegularExpression freedLine(
            QStringLiteral("total prune:\\s+\\d+ blobs / ([0-9.]+ [KMGTP]?i?B)"));
        if (const auto m = freedLine.match(stdoutText); m.hasMatch())
            freed = m.captured(1);
        // Keep only what the parsers still need: the dry run's JSON is read
        // whole, the prune's text only for its last lines.
        if (task->progress.step != QLatin1String("preview") && stdoutText.size() > 65536)
            stdoutText = stdoutText.right(4096);
    }

    void cleanUp() {
        setStep(QStringLiteral("preview"), QStringLiteral("Working out which snapshots go"));
        // The same dry run as the preview the user confirmed.
        step(KestruneCore::retentionPreviewArguments(task->rules), [self = shared_from_this()] { self->compare(); });
    }

    void compare() {
        const Result<QStringList> removals = KestruneCore::plannedRemovals(stdoutText);
        if (!removals) {
            fail(QStringLiteral("restic's answer could not be read: ") + removals.error());
            return;
        }
        const QStringList& now = removals.value();
        const QSet<QString> planned(task->expectedRemovals.begin(), task->expectedRemovals.end());
        const QSet<QString> found(now.begin(), now.end());
        if (planned != found) {
            fail(QStringLiteral("The snapshots changed since the preview: the rules would now "
                                "remove %1 instead of the %2 you confirmed. Nothing was removed. "
                                "Open Keep… again to see what they remove now.")
                     .arg(found.size())
                     .arg(planned.size()));
            return;
        }
        if (now.isEmpty()) {
            task->result = QStringLiteral("Nothing to remove: every snapshot is kept.");
            finish();
            return;
        }
        forget(now, 0);
    }

    // Forgets exactly the snapshots the preview named, a batch at a time.
    void forget(const QStringList& ids, int from) {
        if (from >= ids.size()) {
            removed = int(ids.size());
            prune();
            return;
        }
        setStep(QStringLiteral("forget"),
                QStringLiteral("Removing %1 of %2 snapshots").arg(from).arg(ids.size()));
        QStringList args{QStringLiteral("forget")};
        args << ids.mid(from, kIdsPerForget);
        step(args, [self = shared_from_this(), ids, from] {
            self->forget(ids, from + kIdsPerForget);
        });
    }

    void prune() {
        setStep(QStringLiteral("prune"), QStringLiteral("Freeing the space"));
        step({QStringLiteral("prune")}, [self = shared_from_this()] {
            QString text = self->removed == 1 ? QStringLiteral("Removed 1 snapshot.")
                                      : QStringLiteral("Removed %1 snapshots.").arg(self->removed);
            if (!self->freed.isEmpty())
                text += QStringLiteral(" Freed %1.").arg(self->freed);
            self->task->result = text;
            self->finish();
        });
    }

    void check() {
        setStep(QStringLiteral("check"),
                task->readDataSubset.isEmpty()
                    ? QStringLiteral("Checking the repository's structure")
                    : QStringLiteral("Checking the structure and reading %1 of the data")
                          .arg(task->readDataSubset));
        QStringList args{QStringLiteral("check"), QStringLiteral("--json")};
        if (!task->readDataSubset.isEmpty())
            args << QStringLiteral("--read-data-subset=") + task->readDataSubset;
        auto self = shared_from_this();
        // A check that finds errors exits with 1: its summary counts them and
        // its error messages say what they are, which is what the user reads.
        beforeFinish = [self = self.get()] { self->readCheck(); };
        step(args, [self] { self->finish(); });
    }

    void readCheck() {
        beforeFinish = nullptr;
        if (task->exitCode == kCancelledExitCode)
            return;
        const QByteArray out = stdoutText.toUtf8();
        int errors = -1;
        for (const QByteArray& line : out.split('\n')) {
            const Json j = json_read::parseOrDiscarded(line.constData(),
                                                       line.constData() + line.size());
            if (j.is_object() && j.value("message_type", "") == "summary" &&
                j.contains("num_errors") && j["num_errors"].is_number_integer())
                errors = j["num_errors"].get<int>();
        }
        task->checkErrors = errors;
        if (errors == 0 && task->exitCode == 0) {
            task->result = QStringLiteral("No errors were found.");
            return;
        }
        if (errors > 0) {
            QStringList found;
            for (const QByteArray& line : stderrText.toUtf8().split('\n')) {
                const Json j = json_read::parseOrDiscarded(line.constData(),
                                                           line.constData() + line.size());
                if (j.is_object() && j.value("message_type", "") == "error" &&
                    j.contains("message") && j["message"].is_string()) {
                    const QString m =
                        json_read::toQString(j["message"].get_ref<const std::string&>()).trimmed();
                    if (!m.isEmpty())
                        found << m;
                }
            }
            task->result = errors == 1 ? QStringLiteral("restic found 1 error.")
                                       : QStringLiteral("restic found %1 errors.").arg(errors);
            if (!found.isEmpty())
                task->lastError = found.join(QLatin1Char('\n'));
        }
    }

    void fail(const QString& why) {
        task->exitCode = 1;
        task->lastError = why;
        finish();
    }
};

} // namespace

Result<QStringList> KestruneCore::plannedRemovals(const QString& output) {
    const QByteArray bytes = output.toUtf8();
    // restic prints the array on one line; a "no policy" line may stand before it.
    const qsizetype start = bytes.indexOf('[');
    if (start < 0) {
        if (output.trimmed().isEmpty())
            return Result<QStringList>::success({});
        return Result<QStringList>::failure(output.trimmed());
    }
    const Json groups = json_read::parseOrDiscarded(bytes.constData() + start,
                                                    bytes.constData() + bytes.size());
    if (!groups.is_array())
        return Result<QStringList>::failure(QStringLiteral("not a list of groups"));
    QStringList ids;
    for (const Json& group : groups) {
        const Json* remove = group.is_object() ? json_read::member(group, "remove") : nullptr;
        if (!remove || !remove->is_array())
            continue;
        for (const Json& snapshot : *remove) {
            const Json* id = snapshot.is_object() ? json_read::member(snapshot, "id") : nullptr;
            if (id && id->is_string())
                ids << json_read::toQString(id->get_ref<const std::string&>());
        }
    }
    return Result<QStringList>::success(std::move(ids));
}

std::optional<KestruneCore::ProgressLine> KestruneCore::readProgressLine(const QString& line) {
    // "[0:03] 45.00%  9 / 20 packs processed"
    static const QRegularExpression form(
        QStringLiteral("^\\[[0-9:]+\\]\\s+([0-9]+(?:\\.[0-9]+)?)%\\s+(.*)$"));
    const auto m = form.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return ProgressLine{std::clamp(m.captured(1).toDouble() / 100.0, 0.0, 1.0),
                        m.captured(2).trimmed()};
}

void KestruneCore::runMaintenance(std::shared_ptr<MaintenanceTask> task,
                                  const Repository& repository, QObject* context,
                                  std::function<void()> done) {
    task->result.clear();
    task->setProgress({});
    if (task->kind == MaintenanceTask::Kind::CleanUp && task->rules.isEmpty()) {
        task->exitCode.reset();
        task->lastError = QStringLiteral("No rule is set, so nothing would be removed.");
        later(context, std::move(done));
        return;
    }
    // restic with an empty password would only be refused by restic.
    if (repository.password.isEmpty()) {
        task->exitCode.reset();
        task->lastError = CredentialStore::unreadPasswordText(repository.name);
        later(context, std::move(done));
        return;
    }
    auto chain = std::make_shared<Chain>();
    chain->task = std::move(task);
    chain->repository = repository;
    chain->context = context;
    chain->done = std::move(done);
    chains().insert(chain->task->maintenanceId, false);
    if (chain->task->kind == MaintenanceTask::Kind::CleanUp)
        chain->cleanUp();
    else
        chain->check();
}

bool KestruneCore::cancelMaintenance(const QString& id) {
    auto it = chains().find(id);
    if (it == chains().end() || it.value())
        return false;
    it.value() = true;
    TaskRuns::shared().cancel(id);
    return true;
}
