/*
 * Turns retention rules into a preview of what stays and what goes, and starts the removal of what
 * that preview showed. An edit dims the preview and restarts a short timer; startPreview() then
 * asks the repository service, and showPreview() hands the answer to the model, which flattens
 * groups and snapshots into rows. m_previewed keeps the rules the last answer belongs to, and
 * previewIsCurrent() compares them with the fields. Both apply() and startRetention() pass through
 * that test, so an outdated preview is not acted on.
 */
#include "pages/backup/retention_dialog.h"

#include "components/alert_utils.h"
#include "components/busy_ring.h"
#include "components/buttons.h"
#include "components/error_label.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/load_view.h"
#include "components/theme.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QString localTime(const RetentionSnapshot& s) {
    return BackupSnapshot::localTime(s.time);
}

// The singular is for exactly 1: 0 gives "0 snapshots", 1 gives "1 snapshot".
QString plural(int n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
}

QIcon markIcon(bool keep, bool stale) {
    // Staleness overrides the colour but not the glyph, so a dimmed row can still be told apart as
    // kept or removed.
    const QColor color = stale ? Theme::faint() : keep ? Theme::success() : Theme::deletion();
    return QIcon(glyphPixmap(keep ? Glyph::CheckCircle : Glyph::Delete, 16, color, QSize(18, 18)));
}

} // namespace

// ---- the rows ----

void RetentionModel::setPreview(const RetentionPreview& preview) {
    // Rows point into m_preview by position, so the two have to change within one reset; a view
    // reading in between would follow old positions into new groups.
    beginResetModel();
    m_preview = preview;
    m_rows.clear();
    m_rows.reserve(m_preview.snapshotCount() + m_preview.groups.size());
    for (int g = 0; g < m_preview.groups.size(); ++g) {
        // A snapshot position of -1 marks the group's heading. Groups of 2 and 1 snapshots become
        // {0,-1}, {0,0}, {0,1}, {1,-1}, {1,0}.
        m_rows.append({g, -1});
        for (int s = 0; s < m_preview.groups[g].snapshots.size(); ++s)
            m_rows.append({g, s});
    }
    endResetModel();
}

void RetentionModel::setStale(bool stale) {
    if (stale == m_stale)
        return;
    m_stale = stale;
    // With no rows there is no last index to name. Text does not depend on staleness, so colours
    // and icons are the only roles announced.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1),
                         {Qt::ForegroundRole, Qt::DecorationRole});
}

const RetentionSnapshot* RetentionModel::snapshotAt(int row) const {
    // Headings answer null just like rows out of range, which is how the dialog finds the rows to
    // span. The pointer leads into m_preview and must not be kept across setPreview().
    if (row < 0 || row >= m_rows.size() || m_rows[row].snapshot < 0)
        return nullptr;
    return &m_preview.groups[m_rows[row].group].snapshots[m_rows[row].snapshot];
}

QModelIndex RetentionModel::index(int row, int column, const QModelIndex& parent) const {
    // The model is flat although a tree view shows it: nothing lives under a valid parent, and
    // rowCount() answers 0 there to match.
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 ||
        column >= ColumnCount)
        return {};
    return createIndex(row, column);
}

int RetentionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString RetentionModel::sourceText(const QString& host, const QStringList& paths) {
    const QString where = paths.join(QStringLiteral(", "));
    // Without a host the paths stand alone, with no separator before them. With host "box" and two
    // paths the text is "box · /etc, /home".
    if (host.isEmpty())
        return where;
    return host + QStringLiteral(" \u00b7 ") + where;
}

QString RetentionModel::spokenText(const RetentionSnapshot& s) {
    // Puts the whole row into one phrase, decision first, since the glyph and the colour say
    // nothing to a screen reader. Reasons are added for kept snapshots only.
    QString text = (s.keep ? QStringLiteral("Keep: ") : QStringLiteral("Remove: ")) +
                   localTime(s) + QStringLiteral(", ") + s.shortId;
    if (!s.hostname.isEmpty())
        text += QStringLiteral(", ") + s.hostname;
    if (s.keep && !s.matches.isEmpty())
        text += QStringLiteral(", ") + s.matches.join(QStringLiteral(", "));
    return text;
}

QVariant RetentionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    const RetentionGroup& group = m_preview.groups[row.group];
    // Answered before the columns are told apart, so any cell of a row can say whether it is a
    // heading.
    if (role == HeadingRole)
        return row.snapshot < 0;
    // The noun follows the group's size, not the number going: 2 out of 5 reads "2 of 5 snapshots
    // go", 1 out of 1 reads "1 of 1 snapshot goes". The counts are filled in before the source is
    // put in front, so a "%1" inside a path stays as it is.
    if (row.snapshot < 0) {
        // The heading spans the row: where the snapshots come from, and how many go.
        const QString heading =
            sourceText(group.host, group.paths) +
            QStringLiteral(" \u2014 %1 of %2")
                .arg(group.removalCount())
                .arg(plural(int(group.snapshots.size()), "snapshot goes", "snapshots go"));
        if (index.column() != When)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return heading;
        // Only the weight is set here; the view's delegate fills in the rest from its own font.
        case Qt::FontRole: {
            QFont font;
            font.setWeight(QFont::DemiBold);
            return font;
        }
        case Qt::ForegroundRole:
            return m_stale ? QVariant(Theme::faint()) : QVariant();
        default:
            return {};
        }
    }
    const RetentionSnapshot& s = group.snapshots[row.snapshot];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case When:
            return localTime(s);
        case Decision:
            return s.keep ? QStringLiteral("Keep") : QStringLiteral("Remove");
        case Id:
            return s.shortId;
        case Host:
            return s.hostname;
        case Reasons:
            return s.matches.join(QStringLiteral(", "));
        }
        return {};
    case Qt::AccessibleTextRole:
        // The first cell speaks for the whole row, the others just repeat what they display.
        return index.column() == When ? spokenText(s) : data(index, Qt::DisplayRole);
    case Qt::DecorationRole:
        return index.column() == Decision ? QVariant(markIcon(s.keep, m_stale)) : QVariant();
    case Qt::ForegroundRole:
        // Tested before the decision's own colour, so that a stale "Remove" is faint and not still
        // in the deletion colour.
        if (m_stale)
            return Theme::faint();
        if (!s.keep && index.column() == Decision)
            return Theme::deletion();
        // An empty variant leaves the text in the view's normal colour; the remaining columns step
        // back in the muted one.
        return index.column() == When || index.column() == Decision ? QVariant()
                                                                      : QVariant(Theme::mutedText());
    case Qt::ToolTipRole:
        // The column displays the short id, so the full one is offered here.
        return index.column() == Id ? s.id : QVariant();
    default:
        return {};
    }
}

QVariant RetentionModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case When:
        return QStringLiteral("Snapshot");
    case Decision:
        return QStringLiteral("Keep or remove");
    case Id:
        return QStringLiteral("Id");
    case Host:
        return QStringLiteral("Host");
    case Reasons:
        return QStringLiteral("Kept as");
    }
    return {};
}

// ---- the dialog ----

namespace {

QSpinBox* ruleBox(const QString& name, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    // The box clamps to this range, so stored counts outside it are changed on loading. At the
    // minimum QSpinBox shows its special text, which makes 0 read as "not set".
    box->setRange(0, 99999);
    box->setSpecialValueText(QStringLiteral("not set"));
    box->setAccessibleName(QStringLiteral("Keep ") + name.toLower());
    // The field inside is what a screen reader lands on.
    if (auto* field = box->findChild<QLineEdit*>())
        field->setAccessibleName(box->accessibleName());
    box->setMinimumWidth(96);
    return box;
}

QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

RetentionDialog::RetentionDialog(std::shared_ptr<RepositoryService> repositories,
                                 std::shared_ptr<TaskService> tasks, const Repository& repository,
                                 QWidget* parent)
    : Dialog(parent, QStringLiteral("Keep Snapshots"), Shape::Form),
      m_repositories(std::move(repositories)), m_tasks(std::move(tasks)), m_repository(repository) {
    setAccessibleName(QStringLiteral("Keep snapshots of ") + m_repository.name);
    resize(760, 640);
    setSpacing(12);
    setHeading(QStringLiteral("Which snapshots of %1 to keep").arg(repository.name));
    QVBoxLayout* layout = body();
    auto* intro = new QLabel(QStringLiteral("restic keeps every snapshot that one of the rules "
                                            "keeps and removes the others, group by group."),
                             this);
    intro->setWordWrap(true);
    QPalette quiet = intro->palette();
    quiet.setColor(QPalette::WindowText, Theme::mutedText());
    intro->setPalette(quiet);
    layout->addWidget(intro);

    // The rules: the six counts in two rows, then the duration and the grouping.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    m_last = ruleBox(QStringLiteral("Last"), this);
    m_hourly = ruleBox(QStringLiteral("Hourly"), this);
    m_daily = ruleBox(QStringLiteral("Daily"), this);
    m_weekly = ruleBox(QStringLiteral("Weekly"), this);
    m_monthly = ruleBox(QStringLiteral("Monthly"), this);
    m_yearly = ruleBox(QStringLiteral("Yearly"), this);
    const std::pair<const char*, QSpinBox*> counts[] = {
        {"Last", m_last},     {"Hourly", m_hourly},   {"Daily", m_daily},
        {"Weekly", m_weekly}, {"Monthly", m_monthly}, {"Yearly", m_yearly}};
    // Three pairs to a row, label in the even column and box to its right: i = 4 (Monthly) lands
    // in row 1, columns 2 and 3.
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(fieldLabel(QString::fromLatin1(counts[i].first), counts[i].second, this),
                        i / 3, (i % 3) * 2);
        grid->addWidget(counts[i].second, i / 3, (i % 3) * 2 + 1);
    }
    m_within = new QLineEdit(this);
    m_within->setPlaceholderText(QStringLiteral("e.g. 1y6m"));
    m_within->setAccessibleName(QStringLiteral("Keep within"));
    m_within->setToolTip(QStringLiteral("Keeps every snapshot this much younger than the newest: "
                                        "years (y), months (m), days (d) and hours (h)"));
    grid->addWidget(fieldLabel(QStringLiteral("Within"), m_within, this), 2, 0);
    grid->addWidget(m_within, 2, 1);
    m_grouping = new QComboBox(this);
    // The order of the two items counts: rules() and setRules() take index 1 for grouping by paths
    // and 0 for host and paths.
    m_grouping->addItem(QStringLiteral("By host and paths"));
    m_grouping->addItem(QStringLiteral("By paths"));
    m_grouping->setObjectName(QStringLiteral("grouping"));
    m_grouping->setAccessibleName(QStringLiteral("Group snapshots"));
    grid->addWidget(fieldLabel(QStringLiteral("Group"), m_grouping, this), 2, 2);
    grid->addWidget(m_grouping, 2, 3, 1, 3);
    m_withinProblem = new ErrorLabel(this);
    m_withinProblem->setObjectName(QStringLiteral("withinProblem"));
    grid->addWidget(m_withinProblem, 3, 1, 1, 5);
    auto* rulesRow = new QHBoxLayout;
    rulesRow->addLayout(grid);
    rulesRow->addStretch(1);
    layout->addLayout(rulesRow);

    // The preview: its count and busy mark, then the list.
    auto* countRow = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("removalCount"));
    QFont countFont = m_count->font();
    countFont.setWeight(QFont::DemiBold);
    m_count->setFont(countFont);
    m_ring = new BusyRing(this, accentColor(), 2.5);
    m_ring->setFixedSize(18, 18);
    m_ring->setAccessibleName(QStringLiteral("Preview being made"));
    m_ring->hide();
    countRow->addWidget(m_count);
    countRow->addWidget(m_ring);
    countRow->addStretch();
    layout->addLayout(countRow);

    m_model = new RetentionModel(this);
    m_list = new QTreeView(this);
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setItemsExpandable(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setAccessibleName(QStringLiteral("Snapshots to keep and remove"));
    m_list->header()->setAccessibleName(QStringLiteral("Preview columns"));
    m_list->header()->setStretchLastSection(true);
    m_list->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_list->setColumnWidth(RetentionModel::When, 150);
    m_list->setColumnWidth(RetentionModel::Decision, 110);
    m_list->setColumnWidth(RetentionModel::Id, 90);
    m_list->setColumnWidth(RetentionModel::Host, 110);
    // Headings span the row; a model reset lays them out again.
    connect(m_model, &QAbstractItemModel::modelReset, m_list, [this] {
        // Runs after the view's own reset, which setModel() connected earlier and which forgets
        // the spans; the other way round, the spans set here would be lost.
        for (int row = 0; row < m_model->rowCount(); ++row)
            if (!m_model->snapshotAt(row))
                m_list->setFirstColumnSpanned(row, {}, true);
    });
    m_load = new LoadView(this);
    m_load->setContent(m_list);
    m_load->setFailedHeading(QStringLiteral("The preview could not be made."));
    // Retry reads the fields afresh, so it asks for the rules as they stand at that moment.
    connect(m_load, &LoadView::retryRequested, this, &RetentionDialog::startPreview);
    layout->addWidget(m_load, 1);

    m_applyProblem = new ErrorLabel(this);
    m_applyProblem->setObjectName(QStringLiteral("applyProblem"));
    layout->addWidget(m_applyProblem);
    m_cancel = addAction(QStringLiteral("Cancel"), ButtonKind::Secondary);
    m_apply = addAction(QStringLiteral("Remove snapshots"), ButtonKind::Destructive);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, &RetentionDialog::apply);

    // Each edit restarts the timer, so a burst of typing or clicking leads to one request, sent
    // kDebounceMs after the last change.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &RetentionDialog::startPreview);

    const RepositoryHealth health = m_repositories->health(m_repository.uid);
    // The stored rules go in before the change signals are connected, so loading them does not set
    // off rulesChanged(). A repository with none stored starts from default-constructed rules.
    setRules(health.retention.value_or(RetentionRules{}));
    for (QSpinBox* box : {m_last, m_hourly, m_daily, m_weekly, m_monthly, m_yearly})
        connect(box, &QSpinBox::valueChanged, this, &RetentionDialog::rulesChanged);
    connect(m_within, &QLineEdit::textChanged, this, &RetentionDialog::rulesChanged);
    connect(m_grouping, &QComboBox::currentIndexChanged, this, &RetentionDialog::rulesChanged);
    // The first preview does not wait for the timer, as there are no edits to collect yet.
    startPreview();
}

RetentionRules RetentionDialog::rules() const {
    RetentionRules r;
    r.keepLast = m_last->value();
    r.keepHourly = m_hourly->value();
    r.keepDaily = m_daily->value();
    r.keepWeekly = m_weekly->value();
    r.keepMonthly = m_monthly->value();
    r.keepYearly = m_yearly->value();
    // Trimmed so that blanks alone count as no rule, and so that a trailing blank does not make
    // these rules differ from the previewed ones.
    r.keepWithin = m_within->text().trimmed();
    r.groupBy = m_grouping->currentIndex() == 1 ? RetentionGrouping::Paths
                                                : RetentionGrouping::HostAndPaths;
    return r;
}

void RetentionDialog::setRules(const RetentionRules& r) {
    m_last->setValue(r.keepLast);
    m_hourly->setValue(r.keepHourly);
    m_daily->setValue(r.keepDaily);
    m_weekly->setValue(r.keepWeekly);
    m_monthly->setValue(r.keepMonthly);
    m_yearly->setValue(r.keepYearly);
    m_within->setText(r.keepWithin);
    m_grouping->setCurrentIndex(r.groupBy == RetentionGrouping::Paths ? 1 : 0);
}

bool RetentionDialog::previewIsCurrent() const {
    // Each condition covers a different gap. Changing a count from 5 to 7 and back to 5 makes the
    // rules equal again, but the running timer, and then the request, still hold the answer at
    // false until the new preview is in.
    return m_hasPreview && !m_loading && !m_debounce.isActive() && rules() == m_previewed;
}

QString RetentionDialog::countText() const {
    // Without a preview the counts would be meaningless, so callers get "" and the label stays
    // blank. Otherwise the text reads like "3 of 12 snapshots will be removed".
    if (!m_hasPreview)
        return {};
    const RetentionPreview& p = preview();
    return QStringLiteral("%1 of %2 will be removed")
        .arg(p.removalCount())
        .arg(plural(p.snapshotCount(), "snapshot", "snapshots"));
}

void RetentionDialog::rulesChanged() {
    // What is shown no longer answers the rules: it stays, dimmed, until the
    // new preview comes, and cannot be applied meanwhile.
    m_applyProblem->say({});
    m_debounce.start();
    setBusy(true);
    updateApply();
}

void RetentionDialog::startPreview() {
    // Retry can arrive while the timer is running; left alone, it would fire later and ask a
    // second time for the same rules.
    m_debounce.stop();
    // Only the newest rules' answer counts: the run before goes with its context.
    m_run.cancel();
    // A cancelled run no longer reaches showPreview(), which would have cleared the flag, and the
    // early returns below send no request that could do it.
    m_loading = false;
    const RetentionRules r = rules();
    // For rules that are not worth a request: drops the old answer altogether. m_hasPreview has to
    // fall first, because setBusy() and updateApply() read it to hide the ring and disable the
    // button.
    const auto noPreview = [this](const QString& why) {
        m_hasPreview = false;
        m_model->setPreview({});
        m_load->showEmpty(why);
        m_count->clear();
        setBusy(false);
        updateApply();
    };
    // An empty field means the rule is not used, so it is not held against the duration format.
    if (!r.keepWithin.isEmpty() && !RetentionRules::isDuration(r.keepWithin)) {
        m_withinProblem->say(
            QStringLiteral("\"%1\" is no duration restic reads. Write numbers each followed by "
                           "y, m, d or h, such as 1y6m or 36h.")
                .arg(r.keepWithin));
        noPreview(QStringLiteral("Correct the duration to see which snapshots would go."));
        return;
    }
    m_withinProblem->say({});
    if (r.isEmpty()) {
        // restic refuses to forget without a rule; nothing would go.
        noPreview(QStringLiteral("Set at least one rule to see which snapshots would go."));
        return;
    }
    ++m_runs;
    m_loading = true;
    // A failure shows these lines as its details; they must come from this run and not from the
    // one before.
    m_details.clear();
    // With an earlier preview on screen the list stays visible and is only dimmed; the loading
    // view is for when there is nothing to keep.
    if (!m_hasPreview)
        m_load->showLoading();
    setBusy(true);
    updateApply();
    const LatestRequest::Ticket run = m_run.next(this);
    m_repositories->previewRetention(
        m_repository, r, run.context(), run.answer([this, r](const Result<RetentionPreview>& made) {
            // Takes the rules captured with the request, since the fields may have been edited
            // meanwhile. It is set before showPreview(), whose updateApply() already compares
            // against it.
            m_previewed = r;
            showPreview(made);
        }),
        run.progress([this](const QString& toolLines) { m_details = toolLines; }));
}

void RetentionDialog::showPreview(const Result<RetentionPreview>& made) {
    m_loading = false;
    if (!made) {
        // Also blocks applying: m_previewed was set for this failed run too, so equal rules alone
        // would not be enough.
        m_hasPreview = false;
        m_model->setPreview({});
        m_count->clear();
        m_load->showFailed(made.error(), m_details);
    } else {
        m_model->setPreview(made.value());
        // Must be set before countText(), which returns "" without a preview.
        m_hasPreview = true;
        m_count->setText(countText());
        // An empty repository still counts as a preview: the label says "0 of 0 snapshots will be
        // removed", and the button stays disabled.
        if (made.value().snapshotCount() == 0)
            m_load->showEmpty(QStringLiteral("The repository holds no snapshots."));
        else
            m_load->showContent();
    }
    // The answer may come after a further edit whose timer has not fired yet. It is shown, but
    // stays marked as outdated because another request is due.
    setBusy(m_debounce.isActive());
    updateApply();
}

void RetentionDialog::setBusy(bool busy) {
    // A first preview has the list's own ring; the small one marks a replacement.
    m_ring->setVisible(busy && m_hasPreview);
    m_model->setStale(busy && m_hasPreview);
    // The ring and the dimming are visual, so the same state is put into words for screen readers.
    // The name is set anew on both paths, which also takes the addition away again.
    m_count->setAccessibleName(busy && m_hasPreview
                                   ? countText() + QStringLiteral(" (being updated)")
                                   : countText());
}

void RetentionDialog::updateApply() {
    const int going = m_hasPreview ? preview().removalCount() : 0;
    m_apply->setText(going > 0 ? QStringLiteral("Remove ") +
                                     plural(going, "snapshot", "snapshots")
                               : QStringLiteral("Remove snapshots"));
    m_apply->setAccessibleName(m_apply->text());
    // While a newer preview is awaited, the button keeps the old number, such as "Remove 3
    // snapshots", but cannot be pressed.
    m_apply->setEnabled(going > 0 && previewIsCurrent());
}

QString RetentionDialog::lossText(const RetentionPreview& preview, const QString& repositoryName) {
    // Said once for the repository as a whole, in place of one line for each source.
    if (preview.removesEverything())
        return QStringLiteral("This removes every snapshot in %1.").arg(repositoryName);
    QStringList lines;
    // Sources that keep at least one snapshot add no line; with no lines the result is "", which
    // apply() takes as no need to ask. Both arguments go into one arg() call, so a "%2" within a
    // path is not replaced.
    for (const SnapshotSource& gone : preview.vanishingSources())
        lines << QStringLiteral("This removes every snapshot of %1 (the last one from %2).")
                     .arg(RetentionModel::sourceText(gone.host, gone.paths),
                          BackupSnapshot::localTime(gone.lastTime));
    return lines.join(QLatin1Char('\n'));
}

void RetentionDialog::apply() {
    // The button is disabled in these cases as well; the test here also covers a call that does
    // not come from it.
    if (!previewIsCurrent() || preview().removalCount() == 0)
        return;
    const QString loss = lossText(preview(), m_repository.name);
    if (loss.isEmpty())
        startRetention();
    else
        confirmLoss(loss);
}

void RetentionDialog::confirmLoss(const QString& loss) {
    auto* body = new QLabel(loss + QStringLiteral("\n\nRemoved snapshots cannot be restored."));
    body->setWordWrap(true);
    body->setObjectName(QStringLiteral("lossText"));
    QDialog* confirm = createDialog(this, QStringLiteral("Remove Every Snapshot?"), body);
    confirm->setObjectName(QStringLiteral("lossConfirmation"));
    QPushButton* cancel = addDialogAction(confirm, QStringLiteral("Cancel"), ButtonKind::Secondary);
    QPushButton* remove = addDialogAction(
        confirm,
        QStringLiteral("Remove ") + plural(preview().removalCount(), "snapshot", "snapshots"),
        ButtonKind::Destructive);
    // Losing a whole backup takes a deliberate press: Enter cancels.
    remove->setDefault(false);
    cancel->setDefault(true);
    cancel->setFocus();
    connect(cancel, &QPushButton::clicked, confirm, &QDialog::reject);
    // The confirmation closes first, because a successful startRetention() accepts the dialog it
    // was opened from.
    connect(remove, &QPushButton::clicked, this, [this, confirm] {
        confirm->accept();
        startRetention();
    });
    // Returns at once; the two buttons carry on from here.
    confirm->open();
}

void RetentionDialog::startRetention() {
    // The rules may have moved while the confirmation was open.
    if (!previewIsCurrent())
        return;
    // Rules and removals come from the same preview, so the task is given exactly the snapshots
    // that were listed as going.
    const Result<void> started =
        m_tasks->startRetention(m_repository, m_previewed, preview().removals());
    // The dialog stays open with the reason shown and the preview intact, so the button can be
    // pressed again; the next edit clears the message.
    if (!started) {
        m_applyProblem->say(started.error());
        return;
    }
    // Read again just before saving, so that only the rules change and newer figures in the record
    // are not overwritten by those from the dialog's opening. The uid is set in any case, so the
    // saved record names its repository.
    RepositoryHealth health = m_repositories->health(m_repository.uid);
    health.repoUid = m_repository.uid;
    health.retention = m_previewed;
    const Result<void> saved = m_repositories->saveHealth(health);
    // The task has been started by now, so a failed save does not stop anything: the signal
    // carries the error, or "" when the rules were kept, and the dialog closes either way.
    emit retentionStarted(saved ? QString() : saved.error());
    accept();
}
