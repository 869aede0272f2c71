/*
 * Shows one snapshot's files as a tree that fills while restic is still listing them, with name
 * search and a restore of the checked entries. load() starts a run whose lines go straight into
 * the model's SnapshotIndex, and a timer then has refresh() announce the growth to the view, so
 * reading and repainting keep separate paces. Index, tree, check marks and search hits all name an
 * entry by its node number, with 0 for the root, and that number stays the same while rows move.
 * Those numbers belong to one listing, so load() drops everything that holds them before it starts
 * again. ended() does the last refresh for complete, stopped and failed runs alike.
 */
#include "pages/backup/snapshot_browser_page.h"

#include "components/busy_ring.h"
#include "components/buttons.h"
#include "components/error_label.h"
#include "components/message_bar.h"
#include "components/pickers.h"
#include "components/theme.h"
#include "pages/backup/restore_target.h"
#include "statekit/guard.h"
#include "utils/format.h"
#include "utils/path_utils.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Lines that arrive between two ticks reach the view as one layout change instead of one per
// batch.
constexpr int kRefreshMs = 100;
// Each edit restarts this wait, so a search runs once typing has paused this long.
constexpr int kSearchDelayMs = 120;
constexpr int kMostHits = 500;
constexpr int kRowHeight = 36; // as the folder page's rows

// Rows as tall as the other lists of the window; the size and time cells
// never run into their neighbours (the header gives them room for the
// widest they can be, and a name too long for its column is cut with "…").
class SnapshotRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // A minimum, not a fixed height: a font that needs more than 36 pixels still gets its
        // room.
        s.setHeight(std::max(s.height(), kRowHeight));
        return s;
    }
};
} // namespace

// ---- the model ----

SnapshotTreeModel::SnapshotTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The internal id of an index is its node number, the same for all columns of a row. An invalid
// index stands for the root, node 0, as Qt asks for top-level rows with an invalid parent.
int SnapshotTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<int>(index.internalId()) : 0;
}

QModelIndex SnapshotTreeModel::indexOfNode(int node) const {
    if (node <= 0)
        return {};
    // The row is looked up afresh because it changes as siblings sort in; an index built from a
    // remembered row could point at a neighbour.
    return createIndex(m_index.rowOf(node), 0, static_cast<quintptr>(node));
}

QModelIndex SnapshotTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    const int folder = nodeOf(parent);
    // With a folder of three children, rows 0 to 2 pass and row 3 gives an invalid index, so
    // child() is asked only for rows that exist.
    if (row >= m_index.childCount(folder))
        return {};
    return createIndex(row, column, static_cast<quintptr>(m_index.child(folder, row)));
}

QModelIndex SnapshotTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    // A top-level entry has node 0 as its parent, which indexOfNode() turns into the invalid index
    // Qt expects there.
    return indexOfNode(m_index.parent(nodeOf(child)));
}

int SnapshotTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only the first column has children; without this the size and time cells
    // would claim the same subtree again.
    if (parent.column() > 0)
        return 0;
    const int node = nodeOf(parent);
    return node == 0 || m_index.isDir(node) ? m_index.childCount(node) : 0;
}

int SnapshotTreeModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

// Looks only at the folders above node, never at node itself, so a checked folder does not count
// as covered by its own mark. For /a/b/c with /a checked, the walk tries b, then a, and returns
// true. It ends at the root, which has no row and so cannot be checked.
bool SnapshotTreeModel::coveredByCheckedFolder(int node) const {
    for (int p = m_index.parent(node); p > 0; p = m_index.parent(p))
        if (m_checked.contains(p))
            return true;
    return false;
}

QVariant SnapshotTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const int node = nodeOf(index);
    const bool folder = m_index.isDir(node);
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn)
            return m_index.name(node);
        if (index.column() == SizeColumn)
            return folder ? QString() : formatBytes(m_index.size(node));
        // The one column left is the modification time, kept as seconds since the epoch and shown
        // in local time.
        return QDateTime::fromSecsSinceEpoch(m_index.mtime(node))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case Qt::AccessibleTextRole:
        // The same text for each column, so a screen reader hears the whole entry whichever cell
        // is current: "docs, folder" for a folder, name and size for a file.
        return m_index.name(node) + (folder
                                         ? QStringLiteral(", folder")
                                         : QStringLiteral(", ") + formatBytes(m_index.size(node)));
    case Qt::ToolTipRole:
        return m_index.path(node);
    case Qt::CheckStateRole:
        if (index.column() != NameColumn)
            return {};
        // An entry inside a checked folder is drawn checked without being in m_checked itself.
        return m_checked.contains(node) || coveredByCheckedFolder(node) ? Qt::Checked
                                                                        : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags SnapshotTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Inside a checked folder everything goes already.
    if (index.column() == NameColumn && !coveredByCheckedFolder(nodeOf(index)))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool SnapshotTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || !(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    // Only this node's mark changes. With /a/b checked first and /a after it, both are in the set,
    // so unchecking /a leaves /a/b checked as before.
    const int node = nodeOf(index);
    if (value.value<Qt::CheckState>() == Qt::Checked)
        m_checked.insert(node);
    else
        m_checked.remove(node);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant SnapshotTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case SizeColumn:
        return QStringLiteral("Size");
    default:
        return QStringLiteral("Modified");
    }
}

// Emits nothing, yet the index has the new entries at once: a search can find a name before the
// view has been told of it, which is why reveal() refreshes first.
void SnapshotTreeModel::addLines(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        m_index.addLine(line);
}

void SnapshotTreeModel::refresh() {
    // changes() is compared with its value at the last refresh, so a tick without news does not
    // make the view lay itself out again.
    if (m_index.changes() == m_shown)
        return;
    // New children sort in among the old ones: rows move, the nodes stay.
    emit layoutAboutToBeChanged();
    // Read after layoutAboutToBeChanged(), since views and selection models may make persistent
    // indexes in answer to that signal. Each is then moved to its node's present row: if "b" was
    // in row 0 and "a" has arrived, its index goes to row 1. Without this, selection and open
    // folders would stick to row numbers and end up on other entries.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int node = nodeOf(i);
        // Every old index gets an entry, an invalid one if need be, because the two lists are
        // matched by position.
        to << (node > 0 ? createIndex(m_index.rowOf(node), i.column(), static_cast<quintptr>(node))
                        : QModelIndex());
    }
    changePersistentIndexList(from, to);
    m_shown = m_index.changes();
    emit layoutChanged();
}

void SnapshotTreeModel::clear() {
    beginResetModel();
    m_index = SnapshotIndex();
    // Marks are node numbers of the index just thrown away and could name other entries in the
    // next listing, so a retry starts with nothing checked.
    m_checked.clear();
    m_shown = 0;
    endResetModel();
}

// With /a, /a/b.txt and /c.txt in the set, the result is /a and /c.txt, since /a already brings
// b.txt along.
QStringList SnapshotTreeModel::checkedPaths() const {
    QStringList paths;
    for (int node : m_checked)
        if (!coveredByCheckedFolder(node))
            paths << m_index.path(node);
    // A QSet has no dependable order; sorting gives the same list for the same choice.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// ---- the page ----

SnapshotBrowserPage::SnapshotBrowserPage(std::shared_ptr<RepositoryService> repositories,
                                         std::shared_ptr<TaskService> tasks,
                                         const Repository& repository,
                                         const BackupSnapshot& snapshot, QWidget* parent)
    : Page(parent), m_repositories(std::move(repositories)), m_tasks(std::move(tasks)),
      m_repository(repository), m_snapshot(snapshot), m_model(new SnapshotTreeModel(this)),
      m_tree(new QTreeView(this)), m_search(new QLineEdit(this)), m_hits(new QListWidget(this)),
      m_load(new LoadView(this)),
      m_stop(makeButton(QStringLiteral("Stop"), ButtonKind::Secondary, this)),
      m_restore(makeButton(QStringLiteral("Restore selected…"), ButtonKind::Primary, this)),
      m_restoreProblem(new ErrorLabel(this)), m_messages(new MessageBar(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);
    column->addWidget(m_messages);

    // The listing streams in: its rows show as they come, under the line
    // that says how far it got, with Stop while it runs and Retry after.
    m_stop->setAccessibleName(QStringLiteral("Stop listing"));
    connect(m_stop, &QPushButton::clicked, this, &SnapshotBrowserPage::stop);
    m_load->setStreamingAction(m_stop);
    m_load->streamRetryButton()->setAccessibleName(QStringLiteral("Retry listing"));
    connect(m_load, &LoadView::retryRequested, this, &SnapshotBrowserPage::load);
    auto* listing = new QWidget;
    auto* listingColumn = new QVBoxLayout(listing);
    listingColumn->setContentsMargins(0, 0, 0, 0);
    listingColumn->setSpacing(8);
    m_load->setContent(listing);
    column->addWidget(m_load, 1);

    m_search->setPlaceholderText(QStringLiteral("Search names in this snapshot"));
    m_search->setAccessibleName(QStringLiteral("Search names"));
    // Has to come before the loop below, which looks for the button that this call creates.
    m_search->setClearButtonEnabled(true);
    // Qt's clear button is an icon alone: give it words.
    for (QToolButton* clear : m_search->findChildren<QToolButton*>()) {
        clear->setAccessibleName(QStringLiteral("Clear search"));
        clear->setToolTip(QStringLiteral("Clear search"));
    }
    listingColumn->addWidget(m_search);
    m_hits->setAccessibleName(QStringLiteral("Search results"));
    m_hits->setMaximumHeight(180);
    m_hits->hide();
    listingColumn->addWidget(m_hits);
    m_searchDelay.setSingleShot(true);
    m_searchDelay.setInterval(kSearchDelayMs);
    connect(m_search, &QLineEdit::textChanged, this, [this] { m_searchDelay.start(); });
    // Takes the text from the field when the wait is over, so the latest typing counts.
    connect(&m_searchDelay, &QTimer::timeout, this, [this] { search(m_search->text()); });
    // Activation covers the Enter key and the next connection a single click. Where one click
    // raises both signals, reveal() merely runs twice for the same node.
    connect(m_hits, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { reveal(item->data(Qt::UserRole).toInt()); });
    connect(m_hits, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { reveal(item->data(Qt::UserRole).toInt()); });

    m_tree->setModel(m_model);
    // A view does not take ownership of its delegate, so the tree is made its parent.
    m_tree->setItemDelegate(new SnapshotRowDelegate(m_tree));
    // Lets the view measure one row and use that height for the rest, which matters with very many
    // entries.
    m_tree->setUniformRowHeights(true);
    // Cutting in the middle keeps both the start of a long name and its extension readable.
    m_tree->setTextElideMode(Qt::ElideMiddle);
    m_tree->setAccessibleName(QStringLiteral("Snapshot files"));
    m_tree->header()->setAccessibleName(QStringLiteral("Columns"));
    // Otherwise the last column would take the spare width that is meant for the names.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(SnapshotTreeModel::NameColumn, QHeaderView::Stretch);
    // Room for the widest size and time there can be, whatever the font.
    const QFontMetrics fm = m_tree->fontMetrics();
    const int cellPadding = 2 * m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 24;
    for (const auto& [column, widest] :
         {std::pair{SnapshotTreeModel::SizeColumn, QStringLiteral("1023.99 MB")},
          std::pair{SnapshotTreeModel::ModifiedColumn, QStringLiteral("0000-00-00 00:00")}}) {
        m_tree->header()->setSectionResizeMode(column, QHeaderView::Fixed);
        m_tree->header()->resizeSection(column, fm.horizontalAdvance(widest) + cellPadding);
    }
    showFocusOnKeys(m_tree);
    // Space checks the current row whichever of its cells is current (a
    // click on the size makes that cell current).
    m_tree->installEventFilter(this);
    listingColumn->addWidget(m_tree, 1);

    auto* bar = new QHBoxLayout;
    m_restoreProblem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(m_restoreProblem, 1);
    m_restore->setAccessibleName(QStringLiteral("Restore selected files and folders"));
    // A new choice answers the last problem with the selection.
    connect(m_model, &QAbstractItemModel::dataChanged, m_restoreProblem,
            [problem = m_restoreProblem] { problem->say(QString()); });
    connect(m_restore, &QPushButton::clicked, this, &SnapshotBrowserPage::restoreSelected);
    bar->addWidget(m_restore, 0, Qt::AlignRight);
    column->addLayout(bar);

    // The keyboard follows the page top to bottom, not the order the
    // widgets were made in.
    setTabOrder(m_stop, m_load->streamRetryButton());
    setTabOrder(m_load->streamRetryButton(), m_search);
    setTabOrder(m_search, m_hits);
    setTabOrder(m_hits, m_tree);
    setTabOrder(m_tree, m_restore);

    // Only the interval is set here: load() starts the timer and ended() stops it. In each tick
    // the refresh comes first, so that opening and selecting work on rows the view already knows.
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] {
        m_model->refresh();
        openSoleFolders();
        revealPending();
        showCount();
    });
    // Comes last, as it uses the widgets, the model and the timer set up above.
    load();
}

bool SnapshotBrowserPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_tree || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is ignored, but Space with Ctrl, Shift or another modifier goes on to the
    // tree.
    if (key->key() != Qt::Key_Space || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const QModelIndex name = m_tree->currentIndex().siblingAtColumn(SnapshotTreeModel::NameColumn);
    if (!name.isValid() || !(m_model->flags(name) & Qt::ItemIsUserCheckable))
        return false;
    // The row passed the checkable test, so no folder above it is checked and the state shown is
    // its own mark.
    const bool checked = name.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    m_model->setData(name, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    // Keeps the key from the tree, whose own handling of Space on a check box would flip the mark
    // back.
    return true;
}

// The listing ends restic as it goes.
SnapshotBrowserPage::~SnapshotBrowserPage() = default;

QString SnapshotBrowserPage::countText() const {
    // English grouping whatever the system's language, to go with the English words: 12345 becomes
    // "12,345 items".
    const QString n = QLocale(QLocale::English).toString(m_model->snapshot().count());
    QString text = n + QStringLiteral(" items");
    if (m_stopped)
        text = QStringLiteral("Stopped after ") + text;
    return text;
}

void SnapshotBrowserPage::showCount() {
    m_load->setProgress(countText());
}

// A snapshot of "/home/ann/Documents" starts with a chain of folders that
// each hold just one: open it so the first screen shows files. Each folder is
// opened once, so one the user closes stays closed.
void SnapshotBrowserPage::openSoleFolders() {
    const SnapshotIndex& index = m_model->snapshot();
    int node = 0;
    // With /home, ann and Documents each the only child and three files in Documents, the loop
    // opens all three folders and ends because Documents has three children. While the listing
    // runs, a folder can be opened because its siblings have not been read yet; it then stays
    // open. The depth limit bounds the work done in each tick.
    for (int depth = 0; depth < 64 && index.childCount(node) == 1; ++depth) {
        node = index.child(node, 0);
        if (!index.isDir(node))
            return;
        if (!m_opened.contains(node)) {
            m_opened.insert(node);
            m_tree->expand(m_model->indexOfNode(node));
        }
    }
}

void SnapshotBrowserPage::load() {
    if (m_run.isRunning())
        return;
    // Reset before showCount() and the new run, as both the count's wording and the end callback
    // read it.
    m_stopped = false;
    // The hits carry node numbers of the old index, so they have to go along with it.
    m_hits->clear();
    m_hits->hide();
    m_model->clear();
    m_opened.clear();
    m_load->showStreamed();
    showCount();
    m_refresh.start();
    // The full id is preferred; the short one serves when the full one is empty.
    const QString id = m_snapshot.id.isEmpty() ? m_snapshot.shortId : m_snapshot.id;
    m_run = m_repositories->browseSnapshot(
        m_repository, id, this,
        [this](const QList<QByteArray>& lines) { m_model->addLines(lines); },
        [this](const Result<void>& listed) {
            // A stopped run fails by design; what it read stays shown.
            if (!listed && !m_stopped)
                ended(false, listed.error());
            else
                ended(true, QString());
        });
}

void SnapshotBrowserPage::stop() {
    if (!m_run.isRunning())
        return;
    // Set before the run is stopped, because the end callback reads it to tell a wanted stop from
    // a failure.
    m_stopped = true;
    m_run.stop();
}

// ok is true for a stopped run too, so m_stopped has to be asked wherever a complete listing
// matters.
void SnapshotBrowserPage::ended(bool ok, const QString& error) {
    m_refresh.stop();
    // The timer is off now, so lines that came after its last tick would otherwise stay
    // unannounced.
    m_model->refresh();
    openSoleFolders();
    revealPending();
    // Only a complete listing proves that the path is absent. After a stop or a failure it stays
    // pending, and a retry looks for it again.
    if (!m_pendingPath.isEmpty() && ok && !m_stopped) {
        m_messages->say(MessageBar::Kind::Warning, QStringLiteral("Not in this snapshot"),
                        QStringLiteral("%1 is not in snapshot %2.")
                            .arg(m_pendingPath, m_snapshot.shortId));
        m_pendingPath.clear();
    }
    // What was read stays; after a failure or a stop, the whole snapshot can
    // still be read again.
    m_load->showContent();
    showCount();
    // A complete run gives no text and false, a stopped one no text and true, a failed one its
    // error and true.
    m_load->setCutShort(ok ? QString()
                           : QStringLiteral("Could not list this snapshot: ") + error.trimmed(),
                        !ok || m_stopped);
    // Names read since the last search may match as well.
    if (!m_search->text().isEmpty())
        search(m_search->text());
}

void SnapshotBrowserPage::search(const QString& text) {
    m_hits->clear();
    // Trimming only decides whether there is anything to look for; the index gets the text as
    // typed, spaces included.
    if (text.trimmed().isEmpty()) {
        m_hits->hide();
        return;
    }
    const SnapshotIndex& index = m_model->snapshot();
    const std::vector<int> found = index.search(text, kMostHits);
    // The list is repainted once after filling instead of after each added row.
    m_hits->setUpdatesEnabled(false);
    for (int node : found) {
        auto* item = new QListWidgetItem(index.path(node), m_hits);
        // The node travels with the row, so a click needs no lookup by path.
        item->setData(Qt::UserRole, node);
    }
    // This row carries no node, so its data reads as 0 and reveal() ignores a click on it.
    if (found.empty())
        new QListWidgetItem(QStringLiteral("No name contains \"%1\".").arg(text), m_hits);
    m_hits->setUpdatesEnabled(true);
    m_hits->show();
}

void SnapshotBrowserPage::reveal(int node) {
    if (node <= 0)
        return;
    // The node may come from a search that saw entries the view has not been told of yet.
    m_model->refresh();
    const SnapshotIndex& index = m_model->snapshot();
    QList<int> chain;
    // Climbs from the entry to the root but puts each folder in front, so they open from the top
    // down: for /home/ann/a.txt the chain is home, ann. The entry itself is not opened.
    for (int p = index.parent(node); p > 0; p = index.parent(p))
        chain.prepend(p);
    for (int folder : chain)
        m_tree->expand(m_model->indexOfNode(folder));
    const QModelIndex at = m_model->indexOfNode(node);
    m_tree->setCurrentIndex(at);
    m_tree->scrollTo(at, QAbstractItemView::PositionAtCenter);
    // With the focus in the tree, Space can check the found entry right away.
    m_tree->setFocus(Qt::OtherFocusReason);
}

void SnapshotBrowserPage::revealPath(const QString& path) {
    // A later call replaces a path still waiting, and an empty path cancels it.
    m_pendingPath = path;
    revealPending();
}

void SnapshotBrowserPage::revealPending() {
    if (m_pendingPath.isEmpty())
        return;
    // Not found may just mean not read yet, so the path is kept for the next tick.
    const int node = m_model->snapshot().findPath(m_pendingPath);
    if (node <= 0)
        return;
    // Cleared once found, so later ticks do not pull the selection back after the user has moved
    // on.
    m_pendingPath.clear();
    reveal(node);
}

void SnapshotBrowserPage::restoreSelected() {
    const QStringList paths = m_model->checkedPaths();
    m_restoreProblem->say(QString());
    if (paths.isEmpty()) {
        m_restoreProblem->say(QStringLiteral("Check the files and folders to restore first."));
        return;
    }
    // The answer comes through a callback holding its own copy of paths, so boxes changed while
    // the picker is open do not alter this restore.
    pickers()->pickFolder(
        this,
        whileAlive(this, std::function<void(const QString&)>([this, paths](const QString& target) {
                       // No folder chosen ends the action without a message.
                       if (target.isEmpty())
                           return;
                       const QString problem = restoreTargetProblem(target);
                       if (!problem.isEmpty()) {
                           m_restoreProblem->say(problem);
                           return;
                       }
                       // A fresh UUID keeps two restores of the same choice apart.
                       auto task = std::make_shared<CloudRetore>(
                           timeNow(), paths, QString(), target,
                           QUuid::createUuid().toString(QUuid::WithoutBraces), m_snapshot.shortId,
                           ResticProgress{}, 0);
                       task->includes = paths;
                       if (!m_tasks->startRestore(task, m_repository))
                           return; // the controller has told the user why
                       // Counts checked entries, not the files inside them: a folder and one file
                       // make "2 items", however much the folder holds.
                       const QString items =
                           paths.size() == 1 ? QStringLiteral("1 item")
                                             : QStringLiteral("%1 items").arg(paths.size());
                       m_messages->say(MessageBar::Kind::Success,
                                       QStringLiteral("Restore started"),
                                       QStringLiteral("%1 from snapshot %2 to %3.")
                                           .arg(items, m_snapshot.shortId,
                                                displayLocation(target)));
                       m_messages->addShowInTasks(TaskList::Restores);
                   })));
}
