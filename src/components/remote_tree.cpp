/*
 * Holds the remotes and their listed folders as a tree of Nodes, and shows them in a view that
 * draws its own hints over the rows. Opening a folder in the view calls list(), whose answer
 * arrives later and goes through replaceChildren(), which swaps the rows below that folder. The
 * view and its delegate read nodes through data() and the model's roles. An index holds a bare
 * Node pointer, so nodes are added and removed between the model's begin and end calls, and their
 * row numbers must be right when those calls end.
 */
#include "components/remote_tree.h"

#include "components/glyph_pixmap.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "components/image_utils.h"
#include "components/listing_order.h"
#include "utils/path_utils.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

// One row of the tree. A node owns its children through unique_ptr and points back to its parent
// without owning it. Being allocated one by one, nodes keep their address when a vector grows or
// moves, which the pointers inside model indexes depend on.
struct RemoteTreeModel::Node {
    FsEntity entity;
    QString path;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool isRoot = false;
    // Set once an answer has come, even an empty or failed one. From then on the children decide
    // whether the folder shows an arrow.
    bool listed = false;
    bool loading = false;
    // A row of text with no file behind it: it can't be selected and shows no icon.
    bool placeholder = false;
    int row = 0; // among its siblings; parent() must not search 100,000 of them
    // Copied from the root to each node below it, so data() needn't climb the tree.
    QString remoteType, remoteSubType;
};

namespace {

// One icon per code point, shared by all rows that show it. The colour is taken when the icon is
// first made and stays for the rest of the run.
QIcon glyphIcon(ImageUtils::Glyph glyph) {
    static QHash<char32_t, QIcon> cache;
    const char32_t cp = ImageUtils::materialCodePoint(glyph);
    auto it = cache.find(cp);
    if (it == cache.end())
        it = cache.insert(cp, QIcon(glyphPixmap(cp, 18, Theme::icon(), QSize(20, 20))));
    return *it;
}

} // namespace

RemoteTreeModel::RemoteTreeModel(std::shared_ptr<RemoteService> remotes, QObject* parent)
    : QAbstractItemModel(parent), m_remotes(std::move(remotes)) {
    // While the list loads, or when it could not be read, a row says so
    // where the remotes will be.
    if (m_remotes) {
        for (const ObservableNotifier* n :
             {m_remotes->loading().notifier(), m_remotes->listError().notifier()})
            connect(n, &ObservableNotifier::changed, this,
                    [this] { setRemotes(m_remotes->remotes().items()); });
    }
}
// Defined here, where Node is complete: the header only declares it, and unique_ptr can't delete
// an incomplete type.
RemoteTreeModel::~RemoteTreeModel() = default;

RemoteTreeModel::Node* RemoteTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

// Trusts node->row instead of searching the siblings, so each change to a list of nodes has to
// renumber it. Null gives the invalid index, which is how parent() answers for a root.
QModelIndex RemoteTreeModel::indexOf(const Node* node) const {
    if (!node)
        return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex RemoteTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return {};
    const auto& list = parent.isValid() ? nodeOf(parent)->children : m_roots;
    if (row >= static_cast<int>(list.size()))
        return {};
    return createIndex(row, 0, list[static_cast<size_t>(row)].get());
}

QModelIndex RemoteTreeModel::parent(const QModelIndex& child) const {
    const Node* node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

// By Qt's convention only the first column has children.
int RemoteTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(parent.isValid() ? nodeOf(parent)->children.size() : m_roots.size());
}

bool RemoteTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return !m_roots.empty();
    const Node* node = nodeOf(parent);
    // A folder not listed yet may hold anything: it shows its arrow.
    return node->entity.IsDir && (!node->listed || !node->children.empty());
}

Qt::ItemFlags RemoteTreeModel::flags(const QModelIndex& index) const {
    const Node* node = nodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    // Enabled, so that its text isn't greyed, but not selectable, so that the view never reports
    // its path as selected.
    if (node->placeholder)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant RemoteTreeModel::data(const QModelIndex& index, int role) const {
    const Node* node = nodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return node->entity.Name;
    case Qt::DecorationRole:
        if (node->placeholder)
            return {};
        if (node->isRoot)
            return QIcon(ImageUtils::cloudWithIcon(node->entity.icon));
        return glyphIcon(ImageUtils::FileIconWithType(node->entity.MimeType));
    case Qt::ToolTipRole:
        return node->placeholder ? node->entity.Name : node->path;
    case Qt::AccessibleTextRole: {
        if (node->placeholder)
            return node->entity.Name;
        const QString kind = node->isRoot         ? QStringLiteral("Remote ")
                             : node->entity.IsDir ? QStringLiteral("Folder ")
                                                  : QStringLiteral("File ");
        return kind + node->entity.Name + (node->loading ? QStringLiteral(", loading") : QString());
    }
    case PathRole:
        return node->path;
    case IsDirRole:
        return node->entity.IsDir;
    case LoadingRole:
        return node->loading;
    case IsRootRole:
        return node->isRoot;
    case RemoteTypeRole:
        return node->remoteType;
    case RemoteSubTypeRole:
        return node->remoteSubType;
    case PlaceholderRole:
        return node->placeholder;
    default:
        return {};
    }
}

// Works in three steps: drop what is gone, start over if the rest changed order, then walk the
// wanted list and insert what is missing. With rows a, b, c and wanted b, d, c, row a leaves, b
// matches at 0, d goes in at 1 and c then matches at 2. When no root is left, one row may tell
// why.
void RemoteTreeModel::setRemotes(const QList<RemoteConfig>& remotes) {
    QStringList names;
    for (const RemoteConfig& rc : remotes)
        names << rc.remote;
    // Gone remotes leave, from the end so that rows stay put; so does the
    // row that stood in for the list.
    for (int i = static_cast<int>(m_roots.size()) - 1; i >= 0; --i) {
        const Node& root = *m_roots[static_cast<size_t>(i)];
        if (root.placeholder || !names.contains(root.entity.Name)) {
            beginRemoveRows({}, i, i);
            m_roots.erase(m_roots.begin() + i);
            // Done before endRemoveRows(), because listeners ask for indexes during that call and
            // those are built from the row numbers.
            renumberRoots();
            endRemoveRows();
        }
    }
    // The remaining ones keep their order; a list that moved them is rare
    // enough to start over for.
    QStringList kept;
    for (const auto& root : m_roots)
        kept << root->entity.Name;
    QStringList wantedOrder;
    for (const QString& n : names)
        if (kept.contains(n))
            wantedOrder << n;
    // Compares the order of the names found on both sides. With a, b on show and b, a wanted, the
    // tree is emptied and built anew, which also loses what was listed below the roots.
    if (wantedOrder != kept) {
        beginResetModel();
        m_roots.clear();
        endResetModel();
    }
    for (int i = 0; i < remotes.size(); ++i) {
        const RemoteConfig& rc = remotes.at(i);
        const size_t at = static_cast<size_t>(i);
        // Rows before i already match the wanted list, so a different name here means this remote
        // is new and belongs at i. A match keeps its node, and with it the children.
        if (at < m_roots.size() && m_roots[at]->entity.Name == rc.remote) {
            m_roots[at]->entity.icon = rc.icon;
            m_roots[at]->remoteType = rc.type;
            m_roots[at]->remoteSubType = rc.provider.isEmpty() ? rc.vendor : rc.provider;
            continue;
        }
        auto root = std::make_unique<Node>();
        root->entity = FsEntity::rootOf(rc.remote, rc.icon);
        // The colon belongs to the path: paths below begin with it, and indexOfPath() compares
        // them as prefixes.
        root->path = rc.remote + QLatin1Char(':');
        root->isRoot = true;
        root->remoteType = rc.type;
        root->remoteSubType = rc.provider.isEmpty() ? rc.vendor : rc.provider;
        beginInsertRows({}, i, i);
        m_roots.insert(m_roots.begin() + i, std::move(root));
        renumberRoots();
        endInsertRows();
    }
    if (!m_roots.empty() || !m_remotes)
        return;
    QString status;
    // Loading is asked first, so an error left from an earlier attempt isn't shown while a new one
    // runs.
    if (m_remotes->loading().value())
        status = QStringLiteral("Loading remotes…");
    else if (const QString error = m_remotes->listError().value(); !error.isEmpty())
        status = QStringLiteral("Your remotes could not be read: ") +
                 error.section(QLatin1Char('\n'), 0, 0);
    if (status.isEmpty())
        return;
    auto note = std::make_unique<Node>();
    note->placeholder = true;
    // Lets the delegate tell waiting from failure: it paints this row in the hint colour while
    // loading, else in the error colour.
    note->loading = m_remotes->loading().value();
    note->entity.Name = status;
    beginInsertRows({}, 0, 0);
    m_roots.push_back(std::move(note));
    renumberRoots();
    endInsertRows();
}

void RemoteTreeModel::renumberRoots() {
    for (size_t i = 0; i < m_roots.size(); ++i)
        m_roots[i]->row = static_cast<int>(i);
}

// Returns before the answer is there. Files and invalid indexes are ignored. The old children stay
// on show until the new ones come.
void RemoteTreeModel::list(const QModelIndex& folder) {
    Node* node = nodeOf(folder);
    if (!node || !node->entity.IsDir)
        return;
    node->loading = true;
    emit dataChanged(folder, folder, {LoadingRole, Qt::AccessibleTextRole});
    // Rows may move or vanish before the answer, so the lambda holds a persistent index, which
    // follows the row or turns invalid, and its own copy of the path.
    const QPersistentModelIndex target(folder);
    const QString path = node->path;
    const LatestRequest::Ticket request = m_listings[path].next(this);
    m_remotes->listFolder(
        path, request.context(),
        request.answer([this, target, path](const Result<QList<FsEntity>>& listed) {
            // Comes first, even if the folder has left the tree: isLoading() counts these entries,
            // and one left behind would keep it true. It also has to be right for those who hear
            // the signals below.
            m_listings.erase(path);
            // The row is gone when its remote was removed or a folder above it was listed again.
            if (!target.isValid())
                return;
            const QString& error = listed.error();
            const QList<FsEntity> entries = listed ? listed.value() : QList<FsEntity>();
            Node* n = nodeOf(target);
            n->loading = false;
            replaceChildren(n, entries, error);
            const QModelIndex i(target);
            emit dataChanged(i, i, {LoadingRole, Qt::AccessibleTextRole});
            // Sent last, so a listener finds the new children in place and the folder no longer
            // loading.
            emit listingFinished(i, error);
        }));
}

// Takes all old rows out and puts new ones in, without matching names. Nodes of subfolders are
// therefore new as well: what was listed below them is dropped, and they count as not listed.
void RemoteTreeModel::replaceChildren(Node* node, const QList<FsEntity>& entries,
                                      const QString& error) {
    const QModelIndex parentIndex = indexOf(node);
    if (!node->children.empty()) {
        // The range includes its last row: three children are 0 to 2. An empty list would give 0
        // to -1, hence the test above.
        beginRemoveRows(parentIndex, 0, static_cast<int>(node->children.size()) - 1);
        node->children.clear();
        endRemoveRows();
    }
    node->listed = true;
    std::vector<std::unique_ptr<Node>> fresh;
    if (!error.isEmpty()) {
        // A folder that could not be listed says so instead of looking empty.
        auto note = std::make_unique<Node>();
        note->entity.Name = QStringLiteral("Could not list this folder: ") + error;
        // Shares the folder's own path, which is why indexOfPath() has to skip placeholders.
        note->path = node->path;
        note->placeholder = true;
        note->parent = node;
        fresh.push_back(std::move(note));
    }
    QList<FsEntity> sorted = entries;
    sortForBrowsing(sorted);
    for (const FsEntity& e : sorted) {
        auto child = std::make_unique<Node>();
        child->entity = e;
        child->path = joinLocation(node->path, e.Name);
        child->parent = node;
        child->remoteType = node->remoteType;
        child->remoteSubType = node->remoteSubType;
        fresh.push_back(std::move(child));
    }
    if (fresh.empty())
        return;
    // Numbered while still outside the tree, so that the rows are right as soon as the views hear
    // of them.
    for (size_t i = 0; i < fresh.size(); ++i)
        fresh[i]->row = static_cast<int>(i);
    beginInsertRows(parentIndex, 0, static_cast<int>(fresh.size()) - 1);
    node->children = std::move(fresh);
    endInsertRows();
}

// Goes down only where a node's path begins the wanted one. For photos:2020/a.jpg it enters
// photos:, then photos:2020. A sibling photos:20 is a prefix too and is searched in vain, so a
// miss goes on to the next sibling instead of ending the search. No match gives an invalid index.
QModelIndex RemoteTreeModel::indexOfPath(const QString& path) const {
    std::function<const Node*(const std::vector<std::unique_ptr<Node>>&)> search =
        [&](const std::vector<std::unique_ptr<Node>>& list) -> const Node* {
        for (const auto& n : list) {
            if (!n->placeholder && n->path == path)
                return n.get();
            if (path.startsWith(n->path))
                if (const Node* found = search(n->children))
                    return found;
        }
        return nullptr;
    };
    return indexOf(search(m_roots));
}

// ---- the view ----

class RemoteTreeDelegate : public QStyledItemDelegate {
public:
    explicit RemoteTreeDelegate(RemoteTreeView* view) : QStyledItemDelegate(view), m_view(view) {}

    // The base class draws the row first, and the ring and the word "folder" go on top of it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        if (index.data(RemoteTreeModel::PlaceholderRole).toBool()) {
            // Why nothing shows; a list still on its way is no failure.
            const bool coming = index.data(RemoteTreeModel::LoadingRole).toBool();
            // The model answers no foreground or font role, so what is set on this copy holds
            // through the base class's painting.
            o.palette.setColor(QPalette::Text, coming ? Theme::hintText() : Theme::errorText());
            o.font.setItalic(true);
        }
        QStyledItemDelegate::paint(painter, o, index);
        const QRect button = m_view->folderButtonRect(index);
        if (index.data(RemoteTreeModel::LoadingRole).toBool()) {
            // A 12 × 12 ring of stroke 3, left of where the button sits.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(accentColor(), 3, Qt::SolidLine, Qt::RoundCap));
            const QRectF ring(button.left() - 18, option.rect.center().y() - 6, 12, 12);
            // Qt counts arcs in sixteenths of a degree, anticlockwise. The minus sign makes a
            // growing angle turn clockwise, and 270 degrees leave a quarter open: at angle 90 the
            // arc starts at -1440 and spans 4320.
            painter->drawArc(ring, -m_view->m_angle * 16, 270 * 16);
            painter->restore();
        }
        if (index == m_view->hoveredIndex() && index.data(RemoteTreeModel::IsDirRole).toBool()) {
            painter->save();
            painter->setPen(accentColor());
            QFont f = option.font;
            f.setPixelSize(12);
            painter->setFont(f);
            painter->drawText(button, Qt::AlignCenter, QStringLiteral("folder"));
            painter->restore();
        }
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // At least 30 pixels, which leaves the folder button 24 after the 3 that
        // folderButtonRect() takes off at top and bottom.
        s.setHeight(std::max(s.height(), 30));
        return s;
    }

private:
    RemoteTreeView* m_view;
};

RemoteTreeView::RemoteTreeView(RemoteTreeModel* model, QWidget* parent)
    : QTreeView(parent), m_model(model) {
    setModel(model);
    setHeaderHidden(true);
    // The view measures one row and takes the rest to be as high, which spares large folders the
    // work. The delegate must then not give rows different heights.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Without it, move events come only while a mouse button is held, and no row would be hovered.
    setMouseTracking(true);
    setIconSize(QSize(20, 20));
    setItemDelegate(new RemoteTreeDelegate(this));
    setFrameShape(QFrame::NoFrame);
    header()->setStretchLastSection(true);
    connect(this, &QTreeView::expanded, m_model, &RemoteTreeModel::list);
    // The selection model exists only once setModel() has run, so this has to stay below it. An
    // emptied selection gives an empty path and is not reported.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QString path = selectedPath();
        if (!path.isEmpty())
            emit pathSelected(path);
    });
    m_spin.setInterval(30);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // 12 degrees every 30 ms make a full turn in 30 ticks, or 900 ms.
        m_angle = (m_angle + 12) % 360;
        if (!m_model->isLoading())
            m_spin.stop();
        viewport()->update();
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        if (m_model->isLoading() && !m_spin.isActive())
            m_spin.start();
    });
}

QString RemoteTreeView::selectedPath() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString()
                              : selected.first().data(RemoteTreeModel::PathRole).toString();
}

// The delegate draws in this rectangle and mousePressEvent() tests against it, so the two agree.
// In a viewport 300 wide, a row at 60 and 30 high gives x 236, y 63, 56 by 24, with 8 pixels free
// at the right.
QRect RemoteTreeView::folderButtonRect(const QModelIndex& index) const {
    const QRect row = visualRect(index);
    return QRect(viewport()->width() - 64, row.top() + 3, 56, row.height() - 6);
}

void RemoteTreeView::setHovered(const QModelIndex& index) {
    if (index == m_hovered)
        return;
    m_hovered = index;
    // Both the row that was left and the one entered change, so the whole viewport is redrawn.
    viewport()->update();
}

void RemoteTreeView::mouseMoveEvent(QMouseEvent* e) {
    setHovered(indexAt(e->position().toPoint()));
    QTreeView::mouseMoveEvent(e);
}

void RemoteTreeView::leaveEvent(QEvent* e) {
    setHovered({});
    QTreeView::leaveEvent(e);
}

// A press on the folder button ends here: the base class doesn't see it, so it neither selects nor
// opens the row.
void RemoteTreeView::mousePressEvent(QMouseEvent* e) {
    const QModelIndex at = indexAt(e->position().toPoint());
    if (at.isValid() && at.data(RemoteTreeModel::IsDirRole).toBool() &&
        folderButtonRect(at).contains(e->position().toPoint())) {
        setHovered(at);
        emit createFolderRequested(at);
        return;
    }
    QTreeView::mousePressEvent(e);
}

void RemoteTreeView::refresh() {
    // The folder the keyboard is in: the current folder when it is open,
    // else the one that holds the current item.
    QModelIndex folder = currentIndex();
    // On a closed photos:2020 this lists photos: again, the level on which that row stands. A
    // closed root has no parent, so nothing is listed.
    if (folder.isValid() && !(folder.data(RemoteTreeModel::IsDirRole).toBool() && isExpanded(folder)))
        folder = folder.parent();
    if (folder.isValid())
        m_model->list(folder);
}

void RemoteTreeView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Refresh) || e->key() == Qt::Key_F5 ||
        (e->key() == Qt::Key_R && e->modifiers() == Qt::ControlModifier)) {
        e->accept();
        refresh();
        return;
    }
    // Without a current row, data() on the invalid index gives an empty value, which reads as
    // false.
    if (e->key() == Qt::Key_N && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
        currentIndex().data(RemoteTreeModel::IsDirRole).toBool()) {
        emit createFolderRequested(currentIndex());
        return;
    }
    QTreeView::keyPressEvent(e);
}

void RemoteTreeView::contextMenuEvent(QContextMenuEvent* e) {
    const QModelIndex at = e->reason() == QContextMenuEvent::Keyboard
                               ? currentIndex()
                               : indexAt(viewport()->mapFrom(this, e->pos()));
    if (!at.isValid() || at.data(RemoteTreeModel::PlaceholderRole).toBool())
        return;
    QMenu menu(this);
    // Stays null for a file. A dismissed menu returns null as well, so the test below checks
    // chosen before comparing the two.
    QAction* create = nullptr;
    if (at.data(RemoteTreeModel::IsDirRole).toBool())
        create = menu.addAction(QStringLiteral("New folder…"));
    // The rclone form, which the rows show only in their tooltips.
    QAction* copy = menu.addAction(QStringLiteral("Copy location"));
    const QString location = at.data(RemoteTreeModel::PathRole).toString();
    // The menu runs its own event loop, in which a listing may replace the row. The location is
    // copied beforehand, and the target is checked again after the menu closes.
    const QPersistentModelIndex target(at);
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == copy)
        QGuiApplication::clipboard()->setText(location);
    else if (chosen && chosen == create && target.isValid())
        emit createFolderRequested(target);
}
