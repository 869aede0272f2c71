#include "pages/tasks/task_list_model.h"

#include "utils/format.h"

#include <algorithm>
#include <cmath>

CardState cardState(int64_t status, TaskOutcome outcome) {
    if (isRunning(status))
        return CardState::Running;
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

QString outcomeLine(CardState state, const QString& lastError) {
    if (state == CardState::Finished || state == CardState::Running)
        return {};
    const bool says = state == CardState::Failed || state == CardState::FinishedWithWarnings;
    if (says && !lastError.trimmed().isEmpty())
        return cardStateWord(state) + QStringLiteral(": ") + lastError.trimmed();
    return cardStateWord(state);
}

double transferPercent(const Stats& stats) {
    if (stats.totalBytes == 0)
        return 0.0;
    return static_cast<double>(stats.bytes) / static_cast<double>(stats.totalBytes) * 100.0;
}

double backupPercent(const ResticProgress& progress) {
    return progress.percentDone * 100.0;
}

double restorePercent(const ResticProgress& progress) {
    if (!(progress.totalBytes > 0))
        return 0.0;
    return progress.bytesRestored / progress.totalBytes * 100.0;
}

QString ringText(double percent) {
    // A tool may report more done than its total; never a negative or NaN.
    const double whole = std::isfinite(percent) ? std::trunc(percent) : 0.0;
    return QString::number(static_cast<long long>(std::max(0.0, std::min(whole, 1e15)))) +
           QLatin1Char('%');
}

int TaskListModelBase::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant TaskListModelBase::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return describe(index.row());
    if (role == Qt::ToolTipRole) // the whole error, which the card cuts to one line
        return errorAt(index.row());
    if (role == Qt::AccessibleDescriptionRole)
        return QStringLiteral("Menu key or Shift+F10 for the task's actions. Enter shows the files "
                              "in flight, Delete deletes, Ctrl+R retries, Ctrl+Period cancels, "
                              "Ctrl+C copies the error.");
    return {};
}

QStringList firstFiles(const QStringList& files) {
    return files.mid(0, 5);
}

QString moreFilesLine(const QStringList& files) {
    if (files.size() <= 5)
        return {};
    return QStringLiteral("and ") + QString::number(files.size() - 5) + QStringLiteral(" more...");
}

QString repositoryText(const Repository& repo) {
    const QString shown = repo.showPath();
    return shown.isEmpty() ? repo.path : shown;
}

QString transferStatsLine(const Stats& s, bool running) {
    return QStringLiteral("Size: ") + formatBytes(s.bytes) + QStringLiteral(" / ") +
           formatBytes(s.totalBytes) + QStringLiteral(" | Transfers: ") +
           QString::number(s.transfers) + QStringLiteral(" / ") +
           QString::number(s.totalTransfers) + QStringLiteral(" | Checks: ") +
           QString::number(s.checks) + QStringLiteral(" | Speed: ") +
           formatSpeed(running ? s.speed : 0);
}

QString transferTimeLine(const Stats& s) {
    QString line = QStringLiteral("Elapsed: ") + durationText(s.elapsedTime);
    if (s.eta)
        line += QStringLiteral(" | Remaining: about ") + durationText(static_cast<double>(*s.eta));
    return line;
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
    return QStringLiteral("Size: ") + formatBytesDouble(p.bytesRestored) + QStringLiteral(" / ") +
           formatBytesDouble(p.totalBytes) + QStringLiteral(" | Files: ") + realText(restored) +
           QStringLiteral(" / ") + realText(p.totalFiles) +
           QStringLiteral(" | Created at: ") + createTime;
}

namespace {
// The state in words, with the percentage while running and the error when failed.
template <typename Task> QString stateWords(const Task& t, double percent) {
    const CardState state = cardState(t.rxStatus.value(), t.outcome());
    if (state == CardState::Running)
        return cardStateWord(state) + QStringLiteral(", ") + ringText(percent);
    if (state == CardState::Finished)
        return cardStateWord(state);
    return outcomeLine(state, t.lastError);
}
// The card's file lines, read out: the first five, then how many more.
QString filesWords(const QString& heading, const QStringList& files) {
    if (files.isEmpty())
        return {};
    QString text = QStringLiteral(". ") + heading + firstFiles(files).join(QStringLiteral("; "));
    if (const QString more = moreFilesLine(files); !more.isEmpty())
        text += QStringLiteral("; ") + more;
    return text;
}
} // namespace

QString TransferTaskModel::describe(int row) const {
    const auto t = taskAt(row);
    const bool running = isRunning(t->rxStatus.value());
    const Stats& s = t->rxStats.value();
    QString text = QStringLiteral("From ") + t->src + QStringLiteral(" to ") + t->dest +
                   QStringLiteral(". ") + stateWords(*t, transferPercent(s)) +
                   QStringLiteral(". ") + transferStatsLine(s, running);
    if (running) {
        text += QStringLiteral(". ") + transferTimeLine(s);
        QStringList flying;
        for (const Transferring& f : s.transferring)
            flying << f.name + QStringLiteral(", ") + formatBytes(f.size);
        if (!flying.isEmpty())
            text += QStringLiteral(". Files in flight: ") + flying.join(QStringLiteral("; "));
    }
    return text;
}

QString BackupTaskModel::describe(int row) const {
    const auto b = taskAt(row);
    return QStringLiteral("Backup ") + b->backupId + QStringLiteral(" to ") +
           repositoryText(b->repo) + QStringLiteral(". ") +
           stateWords(*b, backupPercent(b->rxStats.value())) + QStringLiteral(". ") +
           backupStatsLine(b->rxStats.value(), b->createTime);
}

QString RestoreTaskModel::describe(int row) const {
    const auto r = taskAt(row);
    return QStringLiteral("Restore ") + r->restoreId + QStringLiteral(" into ") + r->path +
           QStringLiteral(". ") + stateWords(*r, restorePercent(r->rxStats.value())) +
           QStringLiteral(". ") + restoreStatsLine(r->rxStats.value(), r->createTime) +
           filesWords(QStringLiteral("Restore Files: "), r->files);
}
