#include "pages/backup/repo_page.h"

#include "components/alert_utils.h"
#include "components/busy_ring.h"
#include "components/buttons.h"
#include "components/error_label.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/overlay_alert.h"
#include "components/pickers.h"
#include "components/theme.h"
#include "model/cloud_restore_task.h"
#include "pages/backup/check_dialog.h"
#include "pages/backup/lock_panel.h"
#include "pages/backup/restore_dialog.h"
#include "pages/backup/restore_target.h"
#include "pages/backup/retention_dialog.h"
#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/format.h"
#include "utils/path_utils.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kShownPaths = 5;
constexpr int kCardRadius = 12;
constexpr int kCardInset = 16;
constexpr int kShadow = 6; // room around a card for its elevation-4 shadow

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* textLabel(const QString& text, int pixels, QWidget* parent,
                  QFont::Weight weight = QFont::Normal, const QColor& color = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(sized(label->font(), pixels, weight));
    if (color.isValid()) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, color);
        label->setPalette(pal);
    }
    return label;
}

// A path on one line, cut in the middle when the card is too narrow, so that
// both its start and its file name stay readable. The whole path is its
// tooltip and what a screen reader says.
class PathLabel : public QLabel {
public:
    PathLabel(const QString& path, QWidget* parent) : QLabel(parent), m_path(path) {
        setFont(sized(font(), 14));
        setTextFormat(Qt::PlainText); // a file name is never markup
        setToolTip(path);
        setAccessibleName(path);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(path);
    }
    QString path() const { return m_path; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        setText(fontMetrics().elidedText(m_path, Qt::ElideMiddle, width()));
    }

private:
    QString m_path;
};

// A raised card: white, round corners and a soft shadow below.
class SnapshotCard : public QWidget {
public:
    explicit SnapshotCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow - 2, -kShadow, -kShadow - 2);
        // Layers widening and fading outwards, shifted down as light from above casts them.
        p.setPen(Qt::NoPen);
        for (int i = kShadow; i >= 1; --i) {
            p.setBrush(Theme::shade(6 + 2 * (kShadow - i)));
            p.drawRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), kCardRadius + i,
                              kCardRadius + i);
        }
        p.setBrush(Theme::cardBackground());
        p.drawRoundedRect(card, kCardRadius, kCardRadius);
    }
};

// The body's sentences: 18 pixels, quiet grey.
void styleSentence(QLabel* label) {
    label->setFont(sized(label->font(), 18));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Theme::hintText());
    label->setPalette(pal);
}

// "3.2× smaller": how much less the repository stores than its files hold.
QString ratioText(double ratio) {
    if (!(ratio > 0))
        return {};
    const double shown = ratio >= 1 ? ratio : 1 / ratio;
    const QString figure =
        shown >= 10 ? QString::number(qRound64(shown)) : QString::number(shown, 'f', 1);
    return figure +
           (ratio >= 1 ? QStringLiteral("\u00D7 smaller") : QStringLiteral("\u00D7 larger"));
}

QString sizeText(const RepositoryStats& stats, std::int64_t nowMs) {
    QStringList parts{QStringLiteral("Stored: ") + formatBytes(stats.storedBytes),
                      QStringLiteral("Files: ") + formatBytes(stats.fileBytes)};
    if (const QString ratio = ratioText(stats.savingRatio()); !ratio.isEmpty())
        parts << ratio;
    parts << (stats.snapshotCount == 1 ? QStringLiteral("1 snapshot")
                                       : QStringLiteral("%1 snapshots").arg(stats.snapshotCount));
    parts << QStringLiteral("as of ") + agoText(stats.computedAtMs, nowMs);
    return parts.join(QStringLiteral(" \u00B7 "));
}

void styleQuiet(QLabel* label) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Theme::mutedText());
    label->setPalette(pal);
}

} // namespace

RepoPage::RepoPage(std::shared_ptr<RepositoryService> repositories,
                   std::shared_ptr<TaskService> tasks, const Repository& repository,
                   QWidget* parent)
    : Page(parent), m_repositories(std::move(repositories)), m_tasks(std::move(tasks)),
      m_repository(repository) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::pageBackground());
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new MessageBar(this);
    auto* barRow = new QVBoxLayout;
    barRow->setContentsMargins(16, 12, 16, 0);
    barRow->addWidget(m_bar);
    layout->addLayout(barRow);

    // Upkeep: what is known of the repository, and what can be done for it.
    auto* upkeep = new QHBoxLayout;
    upkeep->setContentsMargins(16, 8, 16, 0);
    upkeep->setSpacing(12);
    m_healthColumn = new QVBoxLayout;
    m_healthColumn->setSpacing(2);
    // The size first: computed in the background, a quiet note while it is
    // and when it could not be.
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(8);
    m_sizeRing = new BusyRing(this, accentColor(), 2);
    m_sizeRing->setFixedSize(16, 16);
    m_sizeRing->hide();
    sizeRow->addWidget(m_sizeRing);
    m_sizeLine = new QLabel(this);
    m_sizeLine->setObjectName(QStringLiteral("sizeLine"));
    m_sizeLine->setTextFormat(Qt::PlainText);
    m_sizeLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sizeRow->addWidget(m_sizeLine);
    m_sizeNote = new QLabel(this);
    m_sizeNote->setObjectName(QStringLiteral("sizeNote"));
    m_sizeNote->setTextFormat(Qt::PlainText);
    styleQuiet(m_sizeNote);
    // Beside the kept figures it is cut where the row is too narrow (the
    // ring says it too); its whole text is the tooltip.
    m_sizeNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sizeRow->addWidget(m_sizeNote, 1);
    m_healthColumn->addLayout(sizeRow);
    // Why the size could not be computed, on its own line so that it is
    // read whole, with Retry.
    m_sizeProblem = new QWidget(this);
    auto* problemRow = new QHBoxLayout(m_sizeProblem);
    problemRow->setContentsMargins(0, 0, 0, 0);
    problemRow->setSpacing(8);
    m_sizeProblemText = new QLabel(m_sizeProblem);
    m_sizeProblemText->setObjectName(QStringLiteral("sizeProblem"));
    m_sizeProblemText->setTextFormat(Qt::PlainText);
    // As wide as its words where there is room; cut (the whole in its
    // tooltip) where there is not, Retry always beside it.
    m_sizeProblemText->setMinimumWidth(1);
    styleQuiet(m_sizeProblemText);
    problemRow->addWidget(m_sizeProblemText);
    m_sizeRetry = makeButton(QStringLiteral("Retry"), ButtonKind::Plain, m_sizeProblem);
    m_sizeRetry->setAccessibleName(QStringLiteral("Retry computing the size"));
    connect(m_sizeRetry, &QPushButton::clicked, this, &RepoPage::computeSize);
    problemRow->addWidget(m_sizeRetry, 0, Qt::AlignVCenter);
    problemRow->addStretch(1);
    m_sizeProblem->hide();
    m_healthColumn->addWidget(m_sizeProblem);
    m_checkLine = new QLabel(this);
    m_checkLine->setObjectName(QStringLiteral("lastCheck"));
    m_checkLine->setTextFormat(Qt::PlainText);
    {
        QPalette quiet = m_checkLine->palette();
        quiet.setColor(QPalette::WindowText, Theme::hintText());
        m_checkLine->setPalette(quiet);
    }
    m_healthColumn->addWidget(m_checkLine);
    upkeep->addLayout(m_healthColumn, 1);
    m_toolsRow = new QHBoxLayout;
    m_toolsRow->setSpacing(8);
    auto* check = makeButton(QStringLiteral("Check…"), ButtonKind::Secondary, this);
    check->setObjectName(QStringLiteral("checkAction"));
    check->setAccessibleName(QStringLiteral("Check the repository"));
    check->setToolTip(QStringLiteral("Check that the repository is sound"));
    connect(check, &QPushButton::clicked, this, [this] { openCheck(); });
    auto* keep = makeButton(QStringLiteral("Keep\u2026"), ButtonKind::Secondary, this);
    keep->setObjectName(QStringLiteral("keepAction"));
    keep->setAccessibleName(QStringLiteral("Keep snapshots"));
    keep->setToolTip(QStringLiteral("Choose which snapshots to keep and remove the others"));
    connect(keep, &QPushButton::clicked, this, [this] { openRetentionDialog(); });
    m_toolsRow->addWidget(keep);
    m_toolsRow->addWidget(check);
    auto* compare = makeButton(QStringLiteral("Compare\u2026"), ButtonKind::Secondary, this);
    m_compareAction = compare;
    compare->setAccessibleName(QStringLiteral("Compare two snapshots"));
    compare->setToolTip(QStringLiteral("See what changed between two snapshots"));
    compare->setEnabled(false); // until two snapshots are listed
    connect(compare, &QPushButton::clicked, this, [this] { openCompareDialog(); });
    m_toolsRow->addWidget(compare);
    auto* locks = makeButton(QStringLiteral("Locks\u2026"), ButtonKind::Secondary, this);
    locks->setObjectName(QStringLiteral("locksButton"));
    locks->setAccessibleName(QStringLiteral("Locks"));
    locks->setToolTip(QStringLiteral("Who holds this repository locked"));
    connect(locks, &QPushButton::clicked, this, &RepoPage::showLocks);
    m_toolsRow->addWidget(locks);
    upkeep->addLayout(m_toolsRow);
    layout->addLayout(upkeep);
    // "as of 5 minutes ago" stays true while the page is open.
    auto* ageTimer = new QTimer(this);
    ageTimer->start(30000);
    connect(ageTimer, &QTimer::timeout, this, &RepoPage::showHealth);
    m_load = new LoadView(this);
    layout->addWidget(m_load);

    // No snapshots yet: an invitation to make the first one.
    styleSentence(m_load->emptyLabel());
    auto* backupNow = makeButton(QStringLiteral("Backup Now"), ButtonKind::Primary);
    backupNow->setAccessibleName(QStringLiteral("Backup Now"));
    backupNow->setAutoDefault(true); // Enter presses it, as Space does
    connect(backupNow, &QPushButton::clicked, this, [this] { emit backupRequested(m_repository); });
    m_load->setEmptyAction(backupNow);

    // The listing failed: where, in words, restic's lines behind Details and
    // a way to try again. An
    // unreadable repository must never look like an empty one.
    m_load->setFailedHeading(QStringLiteral("The snapshots could not be listed."));
    m_load->failedText()->setObjectName(QStringLiteral("listingError"));
    connect(m_load, &LoadView::retryRequested, this, &RepoPage::loadRepo);

    // The snapshots, one card each, padded 16.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(QStringLiteral("Snapshots"));
    // The cards' buttons take the keyboard; the area scrolls to them.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_cardsHost = new QWidget(scroll);
    m_cardsHost->setAutoFillBackground(true);
    m_cardsHost->setPalette(pal);
    m_cards = new QVBoxLayout(m_cardsHost);
    m_cards->setContentsMargins(16 - kShadow, 16 - kShadow, 16 - kShadow, 16 - kShadow);
    m_cards->setSpacing(0);
    m_note = new ErrorLabel(m_cardsHost);
    m_note->setObjectName(QStringLiteral("unreadSnapshots"));
    m_note->setContentsMargins(kShadow, 0, kShadow, 8);
    m_cards->addWidget(m_note);
    m_cards->addStretch();
    scroll->setWidget(m_cardsHost);
    m_load->setContent(scroll);

    // A backup into this repository that ends while the page is open adds
    // its snapshot here, without leaving and coming back.
    connect(m_tasks.get(), &TaskService::backupEnded, this,
            [this](const std::shared_ptr<CloudBackup>& backup) {
                if (!backup || backup->repo.uid != m_repository.uid ||
                    backup->repo.path != m_repository.path)
                    return;
                refresh();
                // A backup stopped by a lock: who holds it, and the way out.
                if (backup->outcome() == TaskOutcome::Failed &&
                    isLockFailure(backup->exitCode.value_or(-1), backup->lastError))
                    explainLock(
                        m_bar, *m_repositories, m_repository, this,
                        QStringLiteral("The backup into %1 could not run.").arg(m_repository.name),
                        backup->lastError, [tasks = m_tasks, backup] { tasks->retry(backup); });
            });

    // A clean-up removes snapshots; its end shows the list as it now is.
    connect(m_tasks.get(), &TaskService::maintenanceEnded, this,
            [this](const std::shared_ptr<MaintenanceTask>& task) {
                if (!task || task->repoUid != m_repository.uid)
                    return;
                // "restic is checking…" no longer holds; the check line says how it went.
                m_bar->withdraw(task->kind == MaintenanceTask::Kind::Check
                                    ? QStringLiteral("Check started")
                                    : QStringLiteral("Clean-up started"));
                if (task->kind == MaintenanceTask::Kind::CleanUp)
                    refresh();
                if (task->outcome() == TaskOutcome::Failed &&
                    isLockFailure(task->exitCode.value_or(-1), task->lastError))
                    explainLock(m_bar, *m_repositories, m_repository, this,
                                task->kind == MaintenanceTask::Kind::Check
                                    ? QStringLiteral("The check could not run.")
                                    : QStringLiteral("The clean-up could not run."),
                                task->lastError, [tasks = m_tasks, task] { tasks->retry(task); });
            });
    m_repositories->onHealthChanged(this, [this](const QString& uid) {
        if (uid == m_repository.uid)
            showHealth();
    });
    showHealth();

    loadRepo();
    // The kept figures are shown at once; fresh ones when restic has answered.
    computeSize();
}

void RepoPage::showHealth() {
    const RepositoryHealth health = m_repositories->health(m_repository.uid);
    const QString line = lastCheckText(health.lastCheck, nowMs());
    m_checkLine->setText(line);
    m_checkLine->setAccessibleName(line);
    m_checkLine->setToolTip(health.lastCheck ? health.lastCheck->text : QString());
    showSize(health);
}

QDialog* RepoPage::openCheck() {
    return openCheckDialog(this, m_tasks, m_repository, m_bar);
}

RepoPage::~RepoPage() {
    // Never handed to an app bar: still ours.
    if (m_backupAction && !m_backupAction->parent())
        delete m_backupAction.data();
}

RetentionDialog* RepoPage::openRetentionDialog() {
    refreshRepository();
    auto* dialog = new RetentionDialog(m_repositories, m_tasks, m_repository, this);
    connect(dialog, &RetentionDialog::retentionStarted, this, [this](const QString& rulesNotSaved) {
        if (rulesNotSaved.isEmpty())
            m_bar->say(MessageBar::Kind::Success, QStringLiteral("Clean-up started"),
                       QStringLiteral("Snapshots the rules do not keep are being removed."));
        else
            m_bar->say(MessageBar::Kind::Warning, QStringLiteral("Clean-up started"),
                       QStringLiteral("The rules could not be kept for next time: ") +
                           rulesNotSaved);
        m_bar->addShowInTasks(TaskList::Maintenance);
    });
    dialog->open();
    return dialog;
}

QPushButton* RepoPage::backupAction() {
    if (m_backupAction)
        return m_backupAction;
    // The header's action, in the kit's look like the other pages' header buttons.
    auto* backup = makeButton(QStringLiteral("Backup"), ButtonKind::Secondary);
    m_backupAction = backup;
    backup->setAccessibleName(QStringLiteral("Backup"));
    backup->setToolTip(QStringLiteral("Back up files into ") + m_repository.name);
    backup->setIcon(QIcon(
        glyphPixmap(Glyph::Backup, 18, palette().color(QPalette::ButtonText), QSize(20, 20))));
    backup->setIconSize(QSize(20, 20));
    // The page is the receiver: a button that outlives the page does nothing.
    connect(backup, &QPushButton::clicked, this, [this] { emit backupRequested(m_repository); });
    return backup;
}

std::optional<BackupSnapshot> RepoPage::previousOf(const BackupSnapshot& snapshot) const {
    const auto at = std::find_if(m_snapshots.cbegin(), m_snapshots.cend(),
                                 [&](const BackupSnapshot& s) { return s.id == snapshot.id; });
    if (at == m_snapshots.cend() || at + 1 == m_snapshots.cend())
        return std::nullopt;
    // restic groups snapshots by host and paths; the same backup run earlier
    // is the one people mean by "previous".
    QStringList paths = snapshot.paths;
    paths.sort();
    for (auto older = at + 1; older != m_snapshots.cend(); ++older) {
        QStringList olderPaths = older->paths;
        olderPaths.sort();
        if (older->hostname == snapshot.hostname && olderPaths == paths)
            return *older;
    }
    return *(at + 1);
}

QDialog* RepoPage::openCompareDialog() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto choice = [&](const QString& label, const QString& name, const QString& object,
                            int current) {
        auto* title = new QLabel(label, content);
        auto* box = new QComboBox(content);
        box->setObjectName(object);
        box->setAccessibleName(name);
        for (const BackupSnapshot& s : std::as_const(m_snapshots))
            box->addItem(
                QStringLiteral("%1 \u00B7 %2 \u00B7 %3").arg(s.shortId, s.time, s.hostname), s.id);
        box->setCurrentIndex(std::min(current, int(m_snapshots.size()) - 1));
        title->setBuddy(box);
        column->addWidget(title);
        column->addWidget(box);
        column->addSpacing(6);
        return box;
    };
    // The newest against the one before it, as most comparisons are.
    QComboBox* from =
        choice(QStringLiteral("From (older)"), QStringLiteral("Compare from snapshot"),
               QStringLiteral("compareFrom"), 1);
    QComboBox* to = choice(QStringLiteral("To (newer)"), QStringLiteral("Compare to snapshot"),
                           QStringLiteral("compareTo"), 0);
    auto* problem = new ErrorLabel(content);
    problem->setObjectName(QStringLiteral("compareProblem"));
    column->addWidget(problem);
    for (QComboBox* box : {from, to})
        connect(box, &QComboBox::currentIndexChanged, problem,
                [problem] { problem->say(QString()); });

    QDialog* dialog = createDialog(this, QStringLiteral("Compare snapshots"), content);
    connect(addDialogAction(dialog, QStringLiteral("Cancel"), false), &QPushButton::clicked, dialog,
            &QDialog::reject);
    auto compare =
        whileAlive(this, std::function<void(int, int)>([this](int a, int b) {
                       if (a >= 0 && b >= 0 && a < m_snapshots.size() && b < m_snapshots.size())
                           emit compareRequested(m_snapshots[a], m_snapshots[b]);
                   }));
    connect(addDialogAction(dialog, QStringLiteral("Compare"), ButtonKind::Primary),
            &QPushButton::clicked, dialog, [dialog, from, to, problem, compare] {
                if (from->currentIndex() == to->currentIndex()) {
                    problem->say(QStringLiteral("Choose two different snapshots."));
                    return;
                }
                dialog->accept();
                compare(from->currentIndex(), to->currentIndex());
            });
    dialog->open();
    from->setFocus(Qt::OtherFocusReason);
    return dialog;
}

RepoPage::Body RepoPage::body() const {
    switch (m_load->state()) {
    case LoadView::State::Empty:
        return Body::Empty;
    case LoadView::State::Failed:
        return Body::Failed;
    case LoadView::State::Content:
    case LoadView::State::Streamed:
        return Body::List;
    case LoadView::State::Loading:
        break;
    }
    return Body::Loading;
}

QString RepoPage::failure() const {
    return body() == Body::Failed ? m_load->failedText()->text() : QString();
}

QString RepoPage::failureDetails() const {
    return body() == Body::Failed ? m_load->details() : QString();
}

void RepoPage::refreshRepository() {
    // The record may have changed since the page opened (its password read
    // from the keychain after all); the kept copy is the current one.
    for (const Repository& r : m_repositories->repositories())
        if (r.uid == m_repository.uid)
            m_repository = r;
}

void RepoPage::loadRepo() {
    m_load->showLoading();
    listSnapshots();
}

void RepoPage::refresh() {
    // The snapshots already shown stay until the new list comes.
    if (m_load->state() != LoadView::State::Content)
        m_load->showLoading();
    listSnapshots();
    computeSize();
}

QString RepoPage::sizeNote() const {
    return m_sizeProblem->isHidden() ? m_sizeNote->text() : m_sizeProblemText->text();
}

void RepoPage::computeSize() {
    refreshRepository();
    // A newer run's answer counts: the older one goes with its context.
    const LatestRequest::Ticket run = m_statsRun.next(this);
    m_sizeFailure.clear();
    showHealth();
    m_repositories->computeStats(
        m_repository, run.context(),
        run.answer([this](const Result<RepositoryStats>& computed) { sizeComputed(computed); }));
}

void RepoPage::sizeComputed(const Result<RepositoryStats>& computed) {
    if (!computed) {
        // One quiet line: the snapshots stay what the page is about.
        m_sizeFailure =
            computed.error().isEmpty() ? QStringLiteral("restic said nothing") : computed.error();
        showHealth();
        return;
    }
    // Read afresh: a check may have ended meanwhile, and its record stays.
    RepositoryHealth health = m_repositories->health(m_repository.uid);
    health.repoUid = m_repository.uid;
    health.stats = computed.value();
    // Not kept is no reason not to show it; the next opening computes again.
    const Result<void> saved = m_repositories->saveHealth(health);
    if (!saved) {
        consoleLine(QStringLiteral("repository size not kept: ") + saved.error());
        m_bar->say(MessageBar::Kind::Warning, QStringLiteral("Size not kept"),
                   QStringLiteral("The size below could not be kept; it is computed again the "
                                  "next time this repository opens."));
        m_bar->setDetails(saved.error());
    }
    showSize(health);
}

void RepoPage::showSize(const RepositoryHealth& health) {
    const bool computing = computingSize();
    m_sizeRing->setVisible(computing);
    if (health.stats) {
        m_sizeLine->setText(sizeText(*health.stats, nowMs()));
        m_sizeLine->show();
    } else {
        m_sizeLine->hide();
        m_sizeLine->clear();
    }
    const bool failed = !computing && !m_sizeFailure.isEmpty();
    m_sizeNote->setText(computing ? QStringLiteral("Computing size\u2026") : QString());
    m_sizeNote->setToolTip(m_sizeNote->text());
    m_sizeProblem->setVisible(failed);
    if (failed) {
        // restic's first line, without the tag that opens its fatal errors.
        QString first = m_sizeFailure.section(QLatin1Char('\n'), 0, 0);
        if (first.startsWith(QStringLiteral("Fatal: ")))
            first.remove(0, 7);
        m_sizeProblemText->setText((health.stats ? QStringLiteral("Size not updated: ")
                                                 : QStringLiteral("Size not computed: ")) +
                                   first);
        m_sizeProblemText->setToolTip(m_sizeFailure);
    }
}

void RepoPage::showLocks() {
    refreshRepository();
    ::showLocks(m_bar, *m_repositories, m_repository, this);
}

void RepoPage::listSnapshots() {
    refreshRepository();
    // A newer listing's answer counts: the older one goes with its context.
    const LatestRequest::Ticket request = m_listing.next(this);
    m_repositories->listSnapshots(
        m_repository, request.context(),
        request.answer([this](const Result<SnapshotList>& listed) { showListing(listed); }));
}

void RepoPage::showListing(const Result<SnapshotList>& listed) {
    if (!listed) {
        showFailure(listed.error());
        return;
    }
    QList<BackupSnapshot> read = listed.value().snapshots;
    const QString& unread = listed.value().unread;
    // restic prints the oldest first; the newest is the one people look for.
    std::reverse(read.begin(), read.end());
    m_snapshots = read;
    m_compareAction->setEnabled(m_snapshots.size() >= 2);
    if (m_snapshots.isEmpty()) {
        m_load->showEmpty(QStringLiteral("No backup data available."));
        return;
    }
    m_note->say(unread.isEmpty() ? QString()
                                 : QStringLiteral("Some snapshots could not be read: ") + unread);
    fillCards();
    m_load->showContent();
}

void RepoPage::showFailure(const QString& text) {
    m_snapshots.clear();
    m_compareAction->setEnabled(false);
    // Which repository, where, in words first; then restic's own lines
    // without their stamps and tags.
    const QString where =
        m_repository.showPath().isEmpty() ? m_repository.path : m_repository.showPath();
    const QString which =
        m_repository.name.isEmpty()
            ? QStringLiteral("the repository")
            : QStringLiteral("the repository \u201C%1\u201D").arg(m_repository.name);
    m_load->showFailed(QStringLiteral("restic could not read %1 at %2.").arg(which, where), text);
    // Somebody holds it: say who, and how to free it. What failed the body
    // says already.
    if (isLockFailure(text))
        explainLock(m_bar, *m_repositories, m_repository, this, QString(), text,
                    [this] { loadRepo(); });
}

void RepoPage::fillCards() {
    for (const QPointer<QWidget>& card : std::as_const(m_cardById))
        delete card.data();
    m_cardById.clear();
    // Laid out once at the end rather than after every card.
    m_cardsHost->setUpdatesEnabled(false);
    const int firstCard = m_cards->indexOf(m_note) + 1;
    for (int i = 0; i < m_snapshots.size(); ++i) {
        QWidget* card = makeCard(m_snapshots[i]);
        m_cards->insertWidget(firstCard + i, card);
        m_cardById.insert(m_snapshots[i].shortId, card);
    }
    m_cardsHost->setUpdatesEnabled(true);
}

QWidget* RepoPage::makeCard(const BackupSnapshot& snapshot) {
    auto* card = new SnapshotCard(m_cardsHost);
    card->setObjectName(QStringLiteral("snapshotCard"));
    card->setProperty("shortId", snapshot.shortId);
    card->setAccessibleName(QStringLiteral("Snapshot ") + snapshot.shortId);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kShadow + kCardInset, kShadow + kCardInset, kShadow + kCardInset,
                               kShadow + kCardInset);
    column->setSpacing(0);

    column->addWidget(textLabel(snapshot.shortId, 18, card, QFont::Bold));
    column->addSpacing(8);
    column->addWidget(textLabel(QStringLiteral("Created at: ") + snapshot.time, 14, card,
                                QFont::Normal, Theme::mutedText()));
    column->addSpacing(16);
    column->addWidget(textLabel(QStringLiteral("Backup Files:"), 16, card, QFont::DemiBold));
    column->addSpacing(8);
    for (const QString& path : snapshot.paths.mid(0, kShownPaths)) {
        column->addWidget(new PathLabel(path, card));
        column->addSpacing(4);
    }
    if (snapshot.paths.size() > kShownPaths)
        column->addWidget(
            textLabel(QStringLiteral("and %1 more...").arg(snapshot.paths.size() - kShownPaths), 14,
                      card, QFont::Normal, Theme::hintText()));
    column->addSpacing(16);

    // One entry per action: a further one is one more line here.
    const struct {
        QString text;
        QString name;
        ButtonKind kind;
        std::function<void()> run;
    } actions[] = {
        {QStringLiteral("Restore"), QStringLiteral("Restore snapshot "), ButtonKind::Secondary,
         [this, snapshot] { openRestoreDialog(snapshot); }},
        {QStringLiteral("View Details"), QStringLiteral("View details of snapshot "),
         ButtonKind::Secondary, [this, snapshot] { emit detailsRequested(snapshot); }},
        {QStringLiteral("Delete"), QStringLiteral("Delete snapshot "), ButtonKind::Destructive,
         [this, snapshot] { confirmDelete(snapshot); }},
        {QStringLiteral("Browse"), QStringLiteral("Browse snapshot "), ButtonKind::Secondary,
         [this, snapshot] { emit browseRequested(snapshot); }},
    };
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    for (const auto& action : actions) {
        auto* button = makeButton(action.text, action.kind, card);
        // Every card has the same buttons: the name says which snapshot.
        button->setAccessibleName(action.name + snapshot.shortId);
        button->setAutoDefault(true);
        connect(button, &QPushButton::clicked, this, action.run);
        row->addWidget(button);
    }
    if (const std::optional<BackupSnapshot> previous = previousOf(snapshot)) {
        auto* compare =
            makeButton(QStringLiteral("Compare with previous"), ButtonKind::Secondary, card);
        compare->setAccessibleName(QStringLiteral("Compare with previous: snapshot %1 with %2")
                                       .arg(snapshot.shortId, previous->shortId));
        compare->setAutoDefault(true);
        connect(compare, &QPushButton::clicked, this,
                [this, snapshot, from = *previous] { emit compareRequested(from, snapshot); });
        row->addWidget(compare);
    }
    row->addStretch();
    column->addLayout(row);
    return card;
}

QDialog* RepoPage::confirmDelete(const BackupSnapshot& snapshot) {
    QDialog* dialog = createDialog(
        this, QStringLiteral("Delete snapshot %1 permanently?").arg(snapshot.shortId), nullptr);
    connect(addDialogAction(dialog, QStringLiteral("Cancel"), false), &QPushButton::clicked, dialog,
            &QDialog::reject);
    // The dialog sits on the window and may outlive the page.
    auto remove =
        whileAlive(this, std::function<void()>([this, snapshot] { deleteSnapshot(snapshot); }));
    connect(addDialogAction(dialog, QStringLiteral("Delete"), ButtonKind::Destructive),
            &QPushButton::clicked, dialog, [dialog, remove] {
                dialog->accept();
                remove();
            });
    dialog->open();
    return dialog;
}

void RepoPage::deleteSnapshot(const BackupSnapshot& snapshot) {
    GlobalOverlay::start();
    m_bar->dismiss();
    const auto show = whileAlive(
        this,
        std::function<void(const Result<void>&)>([this, snapshot](const Result<void>& forgotten) {
            if (forgotten) {
                dropSnapshot(snapshot.shortId);
                return;
            }
            if (isLockFailure(forgotten.error())) {
                explainLock(
                    m_bar, *m_repositories, m_repository, this,
                    QStringLiteral("Snapshot %1 could not be deleted.").arg(snapshot.shortId),
                    forgotten.error(), [this, snapshot] { deleteSnapshot(snapshot); });
                return;
            }
            m_bar->say(MessageBar::Kind::Error, QStringLiteral("Not deleted"),
                       QStringLiteral("Snapshot %1 could not be deleted from %2.")
                           .arg(snapshot.shortId, m_repository.name.isEmpty()
                                                      ? m_repository.showPath()
                                                      : m_repository.name));
            m_bar->addAction(QStringLiteral("Retry"),
                             [this, snapshot] { deleteSnapshot(snapshot); });
            m_bar->setDetails(forgotten.error());
        }));
    // No context for the forget itself: the busy indicator must end even if
    // the page is gone by then, and a forget under way is not cut short.
    m_repositories->forgetSnapshot(m_repository, snapshot.shortId,
                                   [show](const Result<void>& forgotten) {
                                       GlobalOverlay::hide();
                                       show(forgotten);
                                   });
}

void RepoPage::dropSnapshot(const QString& shortId) {
    const qsizetype at =
        std::find_if(m_snapshots.cbegin(), m_snapshots.cend(),
                     [&](const BackupSnapshot& s) { return s.shortId == shortId; }) -
        m_snapshots.cbegin();
    if (at >= m_snapshots.size())
        return;
    m_snapshots.removeAt(at);
    m_compareAction->setEnabled(m_snapshots.size() >= 2);
    QWidget* card = m_cardById.take(shortId);
    // The keyboard goes to the same button of the card that took this one's
    // place (or of the one above the last), not out of the page.
    int focusedButton = -1;
    if (card) {
        const auto buttons =
            card->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        focusedButton = static_cast<int>(buttons.indexOf(window()->focusWidget()));
    }
    delete card;
    if (focusedButton < 0 || m_snapshots.isEmpty())
        return;
    const QString next = m_snapshots[std::min(at, m_snapshots.size() - 1)].shortId;
    if (QWidget* nextCard = m_cardById.value(next)) {
        const auto buttons =
            nextCard->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        if (focusedButton < buttons.size())
            buttons[focusedButton]->setFocus(Qt::OtherFocusReason);
    }
}

QDialog* RepoPage::openRestoreDialog(const BackupSnapshot& snapshot) {
    auto* dialog = new RestoreDialog(this);
    connect(dialog, &RestoreDialog::submitted, this,
            [this, dialog, snapshot] { submitRestore(dialog, snapshot); });
    dialog->open();
    return dialog;
}

void RepoPage::submitRestore(RestoreDialog* dialog, const BackupSnapshot& snapshot) {
    if (dialog->password() != m_repository.password) {
        dialog->sayWrongPassword();
        return;
    }
    const QString target = dialog->target();
    const QString problem = restoreTargetProblem(target);
    if (!problem.isEmpty()) {
        // The dialog stays, with what was typed, for another folder.
        dialog->sayTargetProblem(problem);
        return;
    }
    consoleLine(QStringLiteral("提交的数据为 ") + target);
    dialog->accept();
    auto task = std::make_shared<CloudRetore>(timeNow(), snapshot.paths, QString(), target,
                                              QUuid::createUuid().toString(QUuid::WithoutBraces),
                                              snapshot.shortId, ResticProgress{}, 0);
    const Result<void> started = m_tasks->startRestore(task, m_repository);
    if (!started) {
        m_bar->say(MessageBar::Kind::Error, QStringLiteral("Restore not started"),
                   QStringLiteral("Snapshot %1 could not be restored into %2: Kestrune could not "
                                  "record the task.")
                       .arg(snapshot.shortId, displayLocation(target)));
        m_bar->addAction(QStringLiteral("Retry"),
                         [this, snapshot] { openRestoreDialog(snapshot); });
        m_bar->setDetails(started.error());
        return;
    }
    m_bar->say(MessageBar::Kind::Success, QStringLiteral("Restore started"),
               QStringLiteral("Snapshot %1 is being restored into %2.")
                   .arg(snapshot.shortId, displayLocation(target)));
    m_bar->addShowInTasks(TaskList::Restores);
}
