/*
 * Compares two backup snapshots and shows what changed as a searchable flat list with totals,
 * filled while restic is still running. Output lines go straight into the model's SnapshotDiff,
 * but the view learns of them in refresh(), which a repeating timer reaches through tick(). Two
 * row numberings run through the code: a change row is a position in the SnapshotDiff and a view
 * row is a position in the list, and they part ways while a search is on. Once the comparison has
 * ended, lookUpSizes() asks for the sizes of rows in view, one snapshot per run, and sizesEnded()
 * calls it again until nothing is left to ask. The m_ended and m_stopped flags steer labels and
 * lookups, so they must be set before the methods that read them run.
 */
#include "pages/backup/snapshot_diff_page.h"

#include "components/busy_ring.h"
#include "components/buttons.h"
#include "components/flow_layout.h"
#include "components/load_view.h"
#include "components/theme.h"
#include "utils/format.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Lines that arrive between two refreshes reach the view as a single insert, which keeps a fast
// stream from causing a layout per line.
constexpr int kRefreshMs = 100;
constexpr int kSearchDelayMs = 120;
constexpr int kSizeDelayMs = 250;
constexpr int kRowHeight = 36; // as the snapshot browser's and the folder page's rows
// A search tests rows for at most this long per refresh, then lets the
// window draw and take keys.
constexpr int kSearchSliceMs = 8;
// Rows in view can be many on a tall screen; never more than this per lookup.
constexpr int kMostSizeRows = 200;

using Change = SnapshotDiff::Change;

// Groups digits the English way whatever the system locale, to match the English texts around it:
// 1234567 gives "1,234,567".
QString number(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}

// The singular is used for exactly 1, so 0 takes the plural: "0 files", "1 file", "1,200 files".
QString counted(qint64 n, const QString& one, const QString& many) {
    return number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

// Falls back to the short id when the full one is empty, so restic is still given something to
// find the snapshot by.
QString idOf(const BackupSnapshot& s) {
    return s.id.isEmpty() ? s.shortId : s.id;
}

class DiffRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // The row height is a minimum, not a fixed value: a font that needs more than kRowHeight
        // still gets its room.
        s.setHeight(std::max(s.height(), kRowHeight));
        return s;
    }
};

} // namespace

// ---- the model ----

SnapshotDiffModel::SnapshotDiffModel(QObject* parent) : QAbstractItemModel(parent) {}

QString SnapshotDiffModel::changeWords(Change change) {
    // There is no default case, so a compiler that checks switches over enums can point here when
    // a new kind of change is added.
    switch (change) {
    case Change::Added:
        return QStringLiteral("Added");
    case Change::Removed:
        return QStringLiteral("Removed");
    case Change::Modified:
        return QStringLiteral("Changed");
    case Change::TypeChanged:
        return QStringLiteral("Changed type");
    case Change::Metadata:
        return QStringLiteral("Changed details");
    case Change::Bitrot:
        return QStringLiteral("Changed, same details");
    }
    return {};
}

// Modified, TypeChanged and Metadata share "~". Bitrot has its own "?" in the list, yet
// showTotals() counts it under the "~" total.
QString SnapshotDiffModel::changeMark(Change change) {
    switch (change) {
    case Change::Added:
        return QStringLiteral("+");
    case Change::Removed:
        return QStringLiteral("\u2212"); // minus sign
    case Change::Bitrot:
        return QStringLiteral("?");
    default:
        return QStringLiteral("~");
    }
}

// Every kind except Added had its path in the first snapshot; a Modified path is in both, so
// inFirst() and inSecond() are both true for it.
bool SnapshotDiffModel::inFirst(Change change) {
    return change != Change::Added;
}

bool SnapshotDiffModel::inSecond(Change change) {
    return change != Change::Removed;
}

// Turns a view row into a change row. Without a search the two are equal; with one, matches {3, 8,
// 20} make view row 1 stand for change row 8. Rows the view has not been told of give -1, even if
// the diff already holds them.
int SnapshotDiffModel::changeRow(int viewRow) const {
    if (viewRow < 0 || viewRow >= m_shown)
        return -1;
    return m_search ? m_matches[std::size_t(viewRow)] : viewRow;
}

QModelIndex SnapshotDiffModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= m_shown || column < 0 || column >= ColumnCount)
        return {};
    // The change row travels in the index's internal id, so data() needs no second mapping. It
    // stays right as rows are added, because new rows go on at the end and anything else is a
    // model reset.
    return createIndex(row, column, static_cast<quintptr>(changeRow(row)));
}

QModelIndex SnapshotDiffModel::parent(const QModelIndex&) const {
    return {};
}

// Reports m_shown rather than the diff's count, since the diff grows between refreshes and a view
// must not see rows that were never announced by an insert. A valid parent gives 0, which keeps
// the list flat.
int SnapshotDiffModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shown;
}

int SnapshotDiffModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

// Takes a change row. Folders show no size, and the negative markers are told apart here: kLooking
// becomes an ellipsis, while kUnknown and kMissing leave the cell blank.
QString SnapshotDiffModel::sizeText(int row) const {
    if (m_diff.isFolder(row))
        return {};
    const Sizes s = sizes(row);
    const auto one = [](qint64 size) {
        if (size >= 0)
            return formatBytes(size);
        return size == kLooking ? QStringLiteral("\u2026") : QString();
    };
    switch (m_diff.change(row)) {
    case Change::Added:
        return one(s.second);
    case Change::Removed:
        return one(s.first);
    case Change::Modified:
        // Both sizes are shown when both are known and differ. With first 1024 and second 2048 the
        // cell has an arrow; with first still kLooking, or both at 2048, it shows the second size
        // alone.
        if (s.first >= 0 && s.second >= 0 && s.first != s.second)
            return formatBytes(s.first) + QStringLiteral(" \u2192 ") + formatBytes(s.second);
        return one(s.second);
    default:
        return one(s.second);
    }
}

QVariant SnapshotDiffModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const int row = static_cast<int>(index.internalId());
    const Change change = m_diff.change(row);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case PathColumn:
            // A folder keeps restic's final "/", which tells it from a file.
            return m_diff.path(row) + (m_diff.isFolder(row) ? QStringLiteral("/") : QString());
        case ChangeColumn:
            return changeMark(change) + QLatin1Char(' ') + changeWords(change);
        default:
            return sizeText(row);
        }
    case Qt::AccessibleTextRole: {
        QString text = m_diff.path(row) + QStringLiteral(", ") +
                       (m_diff.isFolder(row) ? QStringLiteral("folder, ") : QString()) +
                       changeWords(change).toLower();
        // The ellipsis of a lookup under way is left out, so a screen reader hears a size or
        // nothing.
        const QString size = sizeText(row);
        if (!size.isEmpty() && size != QStringLiteral("\u2026"))
            text += QStringLiteral(", ") + size;
        return text;
    }
    case Qt::ToolTipRole:
        return m_diff.path(row);
    case Qt::ForegroundRole:
        if (index.column() != ChangeColumn)
            return {};
        switch (change) {
        case Change::Added:
            return Theme::success();
        case Change::Removed:
            return Theme::deletion();
        default:
            return Theme::warning();
        }
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    // Gives the change row, which differs from index.row() while a search is on.
    case Qt::UserRole:
        return row;
    default:
        return {};
    }
}

QVariant SnapshotDiffModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PathColumn:
        return QStringLiteral("Path");
    case ChangeColumn:
        return QStringLiteral("Change");
    default:
        return QStringLiteral("Size");
    }
}

void SnapshotDiffModel::addLines(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        m_diff.addLine(line);
}

// Brings the view up to date with the diff. Without a search every row read so far is shown; with
// one, testing goes on from m_tested, so rows that arrive during a search are tested as well.
bool SnapshotDiffModel::refresh() {
    const int count = m_diff.count();
    int visible = count;
    bool complete = true;
    if (m_search) {
        QElapsedTimer slice;
        slice.start();
        while (m_tested < count) {
            // The clock is read once per block of 4096 rows, as reading it for each name would
            // cost more than it saves. For 10000 rows the blocks end at 4096, 8192 and 10000. At
            // least one block is tested per call, so a search always moves forward.
            const int end = std::min(count, m_tested + 4096);
            for (; m_tested < end; ++m_tested)
                if (m_search->matches(m_diff.nameBytes(m_tested)))
                    m_matches.push_back(m_tested);
            if (slice.elapsed() >= kSearchSliceMs)
                break;
        }
        visible = static_cast<int>(m_matches.size());
        complete = m_tested >= count;
    }
    // The list can only grow here: with 100 rows shown and 250 visible, rows 100 to 249 are
    // inserted. Anything that makes it shorter has to go through a reset that puts m_shown back to
    // 0, as clear() and setFilter() do.
    if (visible > m_shown) {
        beginInsertRows({}, m_shown, visible - 1);
        m_shown = visible;
        endInsertRows();
    }
    return complete;
}

// Drops rows, matches and sizes together, because matches and sizes are keyed by change row and
// would point at the wrong changes in a new diff. The filter itself stays.
void SnapshotDiffModel::clear() {
    beginResetModel();
    m_diff = SnapshotDiff();
    m_shown = 0;
    m_matches.clear();
    m_tested = 0;
    m_sizes.clear();
    endResetModel();
}

void SnapshotDiffModel::setFilter(const QString& text) {
    beginResetModel();
    m_filterText = text;
    m_matches = {};
    m_tested = 0;
    m_shown = 0;
    // A text of spaces alone counts as no search, though filter() still returns it as typed.
    if (text.trimmed().isEmpty())
        m_search.reset();
    else
        m_search.emplace(text);
    endResetModel();
    // Runs after the reset has ended, because refresh() makes its own row inserts and these must
    // not be nested in a reset. The first slice of results is therefore there on return.
    refresh();
}

void SnapshotDiffModel::setSizes(int row, Sizes sizes) {
    if (row < 0 || row >= m_diff.count())
        return;
    // Kept for the rows someone looked at; past the limit the oldest
    // answers go (they are looked up again if they come into view).
    if (m_sizes.size() >= kMostSizes && !m_sizes.contains(row))
        m_sizes.clear();
    // Replacing the sizes of a row already kept does not trigger the clearing above, since the map
    // does not grow.
    m_sizes.insert(row, sizes);
    // A row hidden by the search has no index. Its size is kept all the same and shows when the
    // row comes back.
    const QModelIndex at = indexOfChange(row, SizeColumn);
    if (at.isValid())
        emit dataChanged(at, at, {Qt::DisplayRole, Qt::AccessibleTextRole});
}

QModelIndex SnapshotDiffModel::indexOfChange(int row, int column) const {
    if (!m_search)
        return row < m_shown ? index(row, column) : QModelIndex();
    // The binary search relies on m_matches being in ascending order, which refresh() ensures by
    // testing change rows from the lowest up. With matches {3, 8, 20}, change row 8 is found at
    // view row 1 and change row 9 gives no index.
    const auto it = std::lower_bound(m_matches.begin(), m_matches.end(), row);
    if (it == m_matches.end() || *it != row || it - m_matches.begin() >= m_shown)
        return {};
    return index(static_cast<int>(it - m_matches.begin()), column);
}

// An estimate: the hash is counted as key, value and one pointer per slot of its capacity.
std::size_t SnapshotDiffModel::memoryBytes() const {
    return m_diff.memoryBytes() + m_matches.capacity() * sizeof(std::int32_t) +
           std::size_t(m_sizes.capacity()) * (sizeof(int) + sizeof(Sizes) + sizeof(void*));
}

// ---- the page ----

SnapshotDiffPage::SnapshotDiffPage(std::shared_ptr<RepositoryService> repositories,
                                   const Repository& repository, const BackupSnapshot& from,
                                   const BackupSnapshot& to, QWidget* parent)
    : Page(parent), m_repositories(std::move(repositories)), m_repository(repository), m_from(from),
      m_to(to), m_model(new SnapshotDiffModel(this)), m_added(new QLabel(this)),
      m_removed(new QLabel(this)), m_changed(new QLabel(this)),
      m_stop(makeButton(QStringLiteral("Stop"), ButtonKind::Secondary, this)),
      m_search(new QLineEdit(this)), m_noMatch(new QLabel(this)), m_load(new LoadView(this)),
      m_list(new QTreeView) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);

    // restic's totals on top, each with its mark as in the list.
    // They wrap onto a second line in a narrow window rather than widen it.
    auto* totalsRow = new QWidget(this);
    auto* totals = new FlowLayout(totalsRow, 24);
    totals->setContentsMargins(0, 0, 0, 0);
    for (QLabel* label : {m_added, m_removed, m_changed}) {
        label->setTextFormat(Qt::PlainText);
        QFont f = label->font();
        f.setWeight(QFont::DemiBold);
        label->setFont(f);
        totals->addWidget(label);
    }
    column->addWidget(totalsRow);

    m_search->setPlaceholderText(QStringLiteral("Search names in these changes"));
    m_search->setAccessibleName(QStringLiteral("Search names"));
    m_search->setClearButtonEnabled(true);
    for (QToolButton* clear : m_search->findChildren<QToolButton*>()) {
        clear->setAccessibleName(QStringLiteral("Clear search"));
        clear->setToolTip(QStringLiteral("Clear search"));
    }
    column->addWidget(m_search);
    m_noMatch->setTextFormat(Qt::PlainText);
    QPalette quiet = m_noMatch->palette();
    quiet.setColor(QPalette::WindowText, Theme::hintText());
    m_noMatch->setPalette(quiet);
    m_noMatch->hide();
    column->addWidget(m_noMatch);
    // Each keystroke restarts the timer, so the search runs once typing has paused for
    // kSearchDelayMs and not for every letter.
    m_searchDelay.setSingleShot(true);
    m_searchDelay.setInterval(kSearchDelayMs);
    connect(m_search, &QLineEdit::textChanged, this, [this] { m_searchDelay.start(); });
    connect(&m_searchDelay, &QTimer::timeout, this, [this] { search(m_search->text()); });

    m_list->setModel(m_model);
    m_list->setItemDelegate(new DiffRowDelegate(m_list));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    // Lets the tree view measure one row and use its height for all, which matters with very long
    // lists. It holds only while the delegate gives every row the same height.
    m_list->setUniformRowHeights(true);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setAccessibleName(QStringLiteral("Changes"));
    m_list->header()->setAccessibleName(QStringLiteral("Columns"));
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(SnapshotDiffModel::PathColumn, QHeaderView::Stretch);
    const QFontMetrics fm = m_list->fontMetrics();
    const int cellPadding = 2 * m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 24;
    // Widths come from the longest text expected in each column, so they need no measuring of the
    // rows and do not jump while rows stream in. The path column takes what is left.
    for (const auto& [section, widest] :
         {std::pair{SnapshotDiffModel::ChangeColumn, QStringLiteral("? Changed, same details")},
          std::pair{SnapshotDiffModel::SizeColumn, QStringLiteral("1023.99 MB \u2192 1023.99 MB")}}) {
        m_list->header()->setSectionResizeMode(section, QHeaderView::Fixed);
        m_list->header()->resizeSection(section, fm.horizontalAdvance(widest) + cellPadding);
    }
    showFocusOnKeys(m_list);
    connect(m_list, &QTreeView::activated, this,
            [this](const QModelIndex& index) { activate(index.row()); });
    m_load->setContent(m_list);
    m_load->setFailedHeading(QStringLiteral("The changes could not be listed."));
    connect(m_load, &LoadView::retryRequested, this, &SnapshotDiffPage::load);
    // The rows stream in under the comparison's line: how many so far, with
    // Stop while restic runs, and "Compare again" after a stop.
    m_stop->setAccessibleName(QStringLiteral("Stop comparing"));
    connect(m_stop, &QPushButton::clicked, this, &SnapshotDiffPage::stop);
    m_load->setStreamingAction(m_stop);
    m_load->streamRetryButton()->setText(QStringLiteral("Compare again"));
    m_load->streamRetryButton()->setAccessibleName(QStringLiteral("Compare again"));
    column->addWidget(m_load, 1);

    // Sizes follow the rows in view, once the scrolling has settled.
    m_sizeDelay.setSingleShot(true);
    m_sizeDelay.setInterval(kSizeDelayMs);
    connect(&m_sizeDelay, &QTimer::timeout, this, &SnapshotDiffPage::lookUpSizes);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { m_sizeDelay.start(); });
    // The range changes when rows are added or the view is resized, which can bring new rows into
    // view without any scrolling.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { m_sizeDelay.start(); });

    setTabOrder(m_search, m_stop);
    setTabOrder(m_stop, m_load->streamRetryButton());
    setTabOrder(m_load->streamRetryButton(), m_list);
    setTabOrder(m_search, m_list);

    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &SnapshotDiffPage::tick);
    // Comes last, since load() uses the timers, connections and widgets set up above.
    load();
}

// The listings end restic as they go.
SnapshotDiffPage::~SnapshotDiffPage() = default;

QPushButton* SnapshotDiffPage::againButton() const {
    return m_load->streamRetryButton();
}

QLabel* SnapshotDiffPage::countLabel() const {
    return m_load->progressLabel();
}

QString SnapshotDiffPage::title() const {
    return QStringLiteral("Changes from %1 to %2").arg(m_from.shortId, m_to.shortId);
}

void SnapshotDiffPage::load() {
    // A comparison under way is left to finish; a new one can start only after it has ended or
    // been stopped.
    if (m_run.isRunning())
        return;
    // Sizes still being looked up belong to change rows of the old list, so both the run and its
    // wanted rows are dropped before the model is emptied.
    m_sizeRun = ListingRun();
    m_sizeWanted.clear();
    m_stopped = false;
    m_ended = false;
    m_model->clear();
    // Takes the text from the field rather than the model's filter, so letters typed within the
    // search delay count too. The diff is empty by now, so the rows are tested as they arrive.
    m_model->setFilter(m_search->text());
    m_noMatch->hide();
    m_search->show();
    // The body's own ring turns until the first rows come.
    m_load->showLoading();
    // Must follow showLoading(): the totals are hidden while the load view is in its Failed state,
    // and a retry starts from there.
    showTotals();
    showCount();
    m_refresh.start();
    // The first callback just stores lines, leaving the view to the next tick(). The second is the
    // one place where the end of a comparison is handled.
    m_run = m_repositories->compareSnapshots(
        m_repository, idOf(m_from), idOf(m_to), this,
        [this](const QList<QByteArray>& lines) { m_model->addLines(lines); },
        [this](const Result<void>& compared) { ended(compared); });
}

void SnapshotDiffPage::stop() {
    if (!m_run.isRunning())
        return;
    // Set before the run is stopped, so that ended() takes the broken-off result for a stop and
    // not for a failure.
    m_stopped = true;
    m_run.stop();
}

void SnapshotDiffPage::ended(const Result<void>& compared) {
    // Set first, because tick(), showTotals() and showCount() word their texts by it and tick()
    // needs it to stop the timer.
    m_ended = true;
    if (!compared && !m_stopped) {
        m_refresh.stop();
        m_search->hide();
        m_noMatch->hide();
        m_load->showFailed(QStringLiteral("restic could not compare snapshot %1 with %2.")
                               .arg(m_from.shortId, m_to.shortId),
                           compared.error());
        // Called after showFailed(), since both methods read the Failed state: the totals are
        // hidden and the count is emptied.
        showTotals();
        showCount();
        return;
    }
    // Picks up lines that came in after the last timer tick; without it the final rows could be
    // missing from the list when it is declared complete.
    tick();
    // No rows after a stop proves nothing about the snapshots, so the "Nothing changed" text is
    // kept for a comparison that ran to its end.
    if (m_model->diff().count() == 0 && !m_stopped)
        m_load->showEmpty(
            QStringLiteral("Nothing changed: the two snapshots hold the same files and folders."));
    else
        m_load->showContent();
    // After a stop, the whole comparison can still be made again.
    m_load->setCutShort({}, m_stopped);
    showCount();
    // Lookups that came due during the comparison returned at once because m_ended was false, so
    // one is asked for now.
    m_sizeDelay.start();
}

void SnapshotDiffPage::tick() {
    const bool searched = m_model->refresh();
    // Moves from the busy ring to the list once, at the first change read. It looks at the diff's
    // count and not the rows shown, so a search without matches does not keep the ring turning.
    if (m_model->diff().count() > 0 && !m_ended && m_load->state() == LoadView::State::Loading)
        m_load->showStreamed();
    m_noMatch->setText(QStringLiteral("No name contains \"%1\".").arg(m_model->filter()));
    m_noMatch->setAccessibleName(m_noMatch->text());
    // Waits until every row read so far has been tested, or the text would flash up while a match
    // may still follow. An empty diff is not blamed on the search.
    m_noMatch->setVisible(m_model->filtering() && searched && m_model->rowCount() == 0 &&
                          m_model->diff().count() > 0);
    showTotals();
    showCount();
    // Both conditions are needed: before the end more lines can come, and after it a long search
    // may still need further slices. search() starts the timer again.
    if (m_ended && searched)
        m_refresh.stop();
}

void SnapshotDiffPage::showTotals() {
    const SnapshotDiff& diff = m_model->diff();
    const bool failed = m_load->state() == LoadView::State::Failed;
    for (QLabel* label : {m_added, m_removed, m_changed})
        label->setVisible(!failed);
    const auto side = [](const SnapshotDiff::Side& s) {
        QStringList parts;
        parts << counted(s.files, QStringLiteral("file"), QStringLiteral("files"));
        parts << counted(s.dirs, QStringLiteral("folder"), QStringLiteral("folders"));
        if (s.others > 0)
            parts << counted(s.others, QStringLiteral("other item"), QStringLiteral("other items"));
        // restic counts the bytes of new tree data even when no entry came
        // or went; they are shown beside entries only.
        const QString entries = parts.join(QStringLiteral(", "));
        // With no entries the text ends at "0 files, 0 folders", without a byte count.
        if (s.files + s.dirs + s.others == 0)
            return entries;
        return entries + QStringLiteral(" \u00B7 ") + formatBytes(s.bytes);
    };
    const QString plus = SnapshotDiffModel::changeMark(Change::Added);
    const QString minus = SnapshotDiffModel::changeMark(Change::Removed);
    const QString tilde = SnapshotDiffModel::changeMark(Change::Modified);
    // The rows are counted only while restic's own totals are absent, which is also the case if a
    // stopped run never delivered them.
    if (const auto& stats = diff.statistics()) {
        m_added->setText(plus + QStringLiteral(" Added: ") + side(stats->added));
        m_removed->setText(minus + QStringLiteral(" Removed: ") + side(stats->removed));
        m_changed->setText(tilde + QStringLiteral(" Changed: ") +
                           counted(stats->changedFiles, QStringLiteral("file"),
                                   QStringLiteral("files")));
    } else {
        // restic gives its totals at the end; until then, the rows read so far.
        const qint64 changed = diff.counted(Change::Modified) + diff.counted(Change::TypeChanged) +
                               diff.counted(Change::Metadata) + diff.counted(Change::Bitrot);
        // After a stop the counts will not grow any more, so "so far" is dropped even without
        // final totals.
        const QString soFar = m_ended ? QString() : QStringLiteral(" so far");
        m_added->setText(plus + QStringLiteral(" Added: ") + number(diff.counted(Change::Added)) +
                         soFar);
        m_removed->setText(minus + QStringLiteral(" Removed: ") +
                           number(diff.counted(Change::Removed)) + soFar);
        m_changed->setText(tilde + QStringLiteral(" Changed: ") + number(changed) + soFar);
    }
    QPalette pal = m_added->palette();
    for (const auto& [label, colour] : {std::pair{m_added, Theme::success()},
                                        std::pair{m_removed, Theme::deletion()},
                                        std::pair{m_changed, Theme::warning()}}) {
        pal.setColor(QPalette::WindowText, colour.darker(115));
        label->setPalette(pal);
        label->setAccessibleName(label->text());
    }
}

void SnapshotDiffPage::showCount() {
    const int all = m_model->diff().count();
    const QString changes = counted(all, QStringLiteral("change"), QStringLiteral("changes"));
    QString text;
    if (m_load->state() == LoadView::State::Failed)
        text = QString();
    else if (!m_ended)
        text = QStringLiteral("Comparing\u2026 ") + changes + QStringLiteral(" so far");
    else if (m_stopped)
        text = QStringLiteral("Stopped after ") + changes;
    else
        text = changes;
    // The number of changes stays that of the whole list, and the matches are added behind it, as
    // in "1,234 changes, 56 shown".
    if (!text.isEmpty() && m_model->filtering())
        text += QStringLiteral(", %1 shown").arg(number(m_model->rowCount()));
    m_load->setProgress(text);
}

void SnapshotDiffPage::search(const QString& text) {
    m_model->setFilter(text);
    // The rest of the rows are tested a slice per refresh.
    if (!m_refresh.isActive())
        m_refresh.start();
    // Updates the labels at once instead of at the next timer tick, and stops the timer again if
    // the first slice was enough.
    tick();
    // Other rows are now in view, and the scroll bar need not have moved to tell of it.
    m_sizeDelay.start();
}

// The row comes from the view and may be out of range, in which case changeRow() gives -1 and
// nothing is opened.
void SnapshotDiffPage::activate(int viewRow) {
    const int row = m_model->changeRow(viewRow);
    if (row < 0)
        return;
    const SnapshotDiff& diff = m_model->diff();
    // A removed path is only in the first snapshot; the rest are in the second.
    const bool second = SnapshotDiffModel::inSecond(diff.change(row));
    emit browseRequested(second ? m_to : m_from, diff.path(row));
}

// One restic at a time: sizes are asked for once every change is listed,
// and for the rows in view only, one snapshot per run.
void SnapshotDiffPage::lookUpSizes() {
    // A hidden page asks for nothing.
    if (!m_ended || m_model->rowCount() == 0 || !isVisible())
        return;
    if (m_sizeRun.isRunning()) {
        m_sizeAgain = true;
        return;
    }
    m_sizeAgain = false;
    // indexAt() gives an invalid index, whose row is -1, where no row lies. At the top this falls
    // back to the first row, and at the bottom to the last: five rows in a tall window give 0 to
    // 4.
    int first = m_list->indexAt(QPoint(1, 1)).row();
    if (first < 0)
        first = 0;
    int last = m_list->indexAt(QPoint(1, m_list->viewport()->height() - 2)).row();
    if (last < 0)
        last = m_model->rowCount() - 1;
    last = std::min(last, first + kMostSizeRows);
    const SnapshotDiff& diff = m_model->diff();
    // Starts at most one run per call, the first snapshot before the second. A changed file goes
    // from {kUnknown, kUnknown} to {kLooking, kUnknown}, then say {1024, kUnknown}; the call from
    // sizesEnded() finds its first side settled and asks for the second.
    for (const bool inFirst : {true, false}) {
        QHash<QString, int> wanted;
        QStringList folders;
        for (int viewRow = first; viewRow <= last; ++viewRow) {
            const int row = m_model->changeRow(viewRow);
            if (row < 0 || diff.isFolder(row))
                continue;
            const Change change = diff.change(row);
            SnapshotDiffModel::Sizes s = m_model->sizes(row);
            // Refers into the local copy s, so the change reaches the model only through
            // setSizes() below.
            qint64& side = inFirst ? s.first : s.second;
            // A changed file's size in the first snapshot shows beside the
            // second's; the other kinds show the side they are in.
            const bool needed = inFirst ? change == Change::Removed || change == Change::Modified
                                        : SnapshotDiffModel::inSecond(change);
            // Only kUnknown is asked for. Rows marked kLooking, kMissing or with a size are passed
            // over, which is what brings the chain of lookups to an end.
            if (!needed || side != SnapshotDiffModel::kUnknown)
                continue;
            side = SnapshotDiffModel::kLooking;
            m_model->setSizes(row, s);
            wanted.insert(diff.path(row), row);
            // Sizes are listed by folder, so each folder is named once however many of its files
            // are wanted.
            const QString folder = diff.parentPath(row);
            if (!folders.contains(folder))
                folders << folder;
        }
        if (wanted.isEmpty())
            continue;
        // The wanted rows and the side are stored before the run starts, as its callbacks read
        // both.
        m_sizeWanted = wanted;
        m_sizeFirst = inFirst;
        m_sizeRun = m_repositories->listFolderSizes(
            m_repository, idOf(inFirst ? m_from : m_to), folders, this,
            [this](const QList<ListedSize>& entries) { sizesRead(entries); },
            [this](const Result<void>&) { sizesEnded(); });
        return;
    }
}

void SnapshotDiffPage::sizesRead(const QList<ListedSize>& entries) {
    for (const ListedSize& entry : entries) {
        const auto it = m_sizeWanted.constFind(entry.path);
        // A folder's listing also holds files nobody asked about; they are skipped here.
        if (it == m_sizeWanted.cend())
            continue;
        SnapshotDiffModel::Sizes s = m_model->sizes(it.value());
        (m_sizeFirst ? s.first : s.second) =
            entry.size >= 0 ? entry.size : SnapshotDiffModel::kMissing;
        m_model->setSizes(it.value(), s);
        // Answered paths leave the map, so what remains at the end is exactly what sizesEnded()
        // has to mark as missing.
        m_sizeWanted.erase(it);
    }
}

// Runs whether the listing succeeded or failed, as the result is not looked at; a failed run
// therefore leaves its unanswered rows blank.
void SnapshotDiffPage::sizesEnded() {
    // What restic did not list (or could not) shows no size rather than a
    // wrong one, and is not asked for again.
    for (auto it = m_sizeWanted.cbegin(); it != m_sizeWanted.cend(); ++it) {
        SnapshotDiffModel::Sizes s = m_model->sizes(it.value());
        (m_sizeFirst ? s.first : s.second) = SnapshotDiffModel::kMissing;
        m_model->setSizes(it.value(), s);
    }
    m_sizeWanted.clear();
    // Replaced before the next call, so that lookUpSizes() does not take the run that just ended
    // for one still going.
    m_sizeRun = ListingRun();
    // The other snapshot's side, or rows that came into view meanwhile (their
    // scrolling has settled by now), at once: the page is never seen done
    // between two lookups.
    lookUpSizes();
}
