/*
 * Shows one folder of a remote as a table of rows, and lets mouse and keys walk up and down a
 * stack of such pages. FolderPage owns the state that FolderModel reads in place,
 * FolderRowDelegate paints from the model's roles, and LoadView swaps the table for a ring or a
 * notice. A listing runs through _loadData, which fills error and entries while isLoading is still
 * on and turns it off last, so that showState judges a finished result. Opening a folder pushes a
 * new page that lists itself; going up or choosing a breadcrumb pops pages again.
 */
#include "pages/folder/folder_page.h"

#include "components/glyphs.h"
#include "components/theme.h"
#include "components/image_utils.h"
#include "components/listing_order.h"
#include "components/load_view.h"
#include "utils/console.h"
#include "utils/format.h"
#include "utils/path_utils.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

// Raised only for the name cell, so a row of three cells counts once; a repaint of the same row
// counts again.
std::atomic<long> FolderRowDelegate::paintedRows{0};

namespace {
constexpr int kRowHeight = 36;

// Goes through UCS-4 because a code point above U+FFFF needs two QChars.
QString glyph(char32_t cp) {
    return QString::fromUcs4(&cp, 1);
}

// Enter and Space on a row do what a click on it does. Only keys: the
// view's own activated() also fires on a double click, which would open a
// folder twice. Backspace goes up instead of searching the names.
class FolderListView : public QTreeView {
public:
    FolderListView(std::function<void(int)> onActivate, std::function<void()> onUp,
                   QWidget* parent)
        : QTreeView(parent), m_onActivate(std::move(onActivate)), m_onUp(std::move(onUp)) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Enter on the number pad arrives with KeypadModifier set, so a test for NoModifier alone
        // would miss it.
        const bool plain = e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier;
        const bool press =
            e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
        if (press && plain && currentIndex().isValid()) {
            // Accepted before the repeat check: a held key is swallowed here and neither opens
            // folder after folder nor reaches QTreeView.
            e->accept();
            if (!e->isAutoRepeat())
                m_onActivate(currentIndex().row());
            return;
        }
        if (e->key() == Qt::Key_Backspace && e->modifiers() == Qt::NoModifier) {
            e->accept();
            m_onUp();
            return;
        }
        // Arrows, paging and the search by typed letters stay with QTreeView.
        QTreeView::keyPressEvent(e);
    }

private:
    std::function<void(int)> m_onActivate;
    std::function<void()> m_onUp;
};

// The local time of a listing's RFC 3339 stamp, to the minute; "" when it does not read.
QString modifiedText(const QString& stamp) {
    // Qt reads at most milliseconds; rclone writes up to nanoseconds.
    QString s = stamp;
    // Cuts a longer fraction to three digits: "10:20:30.123456789Z" becomes "10:20:30.123Z". Three
    // digits or fewer do not match and stay as they are.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    s.replace(fraction, QStringLiteral("\\1"));
    const QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

// What the row's glyph and chevron show, in words.
QString kindWords(const FsEntity& e) {
    if (e.IsDir)
        return QStringLiteral("Folder");
    // Kept between calls, so the database object is not built anew for each row that is asked
    // about.
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForName(e.MimeType);
    return type.isValid() && !type.comment().isEmpty() ? type.comment() : QStringLiteral("File");
}
} // namespace

// ---- model ----

FolderModel::FolderModel(const FolderStateController& state, QObject* parent)
    : QAbstractTableModel(parent), m_state(state) {}

int FolderModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a row, and a row has no children. Without this
    // QTreeView would find the whole listing again beneath each entry.
    return parent.isValid() ? 0 : static_cast<int>(m_state.entries.size());
}

int FolderModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Has to come before the role check below, which turns every alignment request away.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == SizeColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter); // over the figures
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case SizeColumn:
        return QStringLiteral("Size");
    case ModifiedColumn:
        return QStringLiteral("Modified");
    default:
        return {};
    }
}

QVariant FolderModel::data(const QModelIndex& index, int role) const {
    // The model keeps no copy of the rows, so an index taken before a shorter listing came in can
    // point past the end; it gets an empty value instead.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FsEntity& e = entryAt(index.row());
    if (index.column() == SizeColumn) {
        // A folder's size is not listed (rclone gives -1): the cell stays blank.
        const QString size = e.IsDir || e.Size < 0 ? QString() : formatBytes(e.Size);
        if (role == Qt::DisplayRole)
            return size;
        // A screen reader gets words where the eye sees a blank cell.
        if (role == Qt::AccessibleTextRole)
            return size.isEmpty() ? QStringLiteral("No size") : size;
        // The cell rounds, the tooltip gives the exact count with the locale's grouping, such as
        // "1,234,567 bytes" in English.
        if (role == Qt::ToolTipRole && !size.isEmpty())
            return QLocale().toString(static_cast<qlonglong>(e.Size)) + QStringLiteral(" bytes");
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (index.column() == ModifiedColumn) {
        const QString when = modifiedText(e.ModTime);
        if (role == Qt::DisplayRole)
            return when;
        if (role == Qt::AccessibleTextRole)
            return when.isEmpty() ? QStringLiteral("Not known") : when;
        // The stamp as it was listed, with the full fraction and the zone that the cell leaves
        // out.
        if (role == Qt::ToolTipRole && !when.isEmpty())
            return e.ModTime;
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.Name;
    case Qt::AccessibleDescriptionRole:
        return kindWords(e);
    case Qt::ToolTipRole:
        return e.Path;
    // The two user roles are the delegate's input for the chevron, the colour and the file-type
    // glyph. They are answered for the name column only, which is where paint asks for them.
    case Qt::UserRole:
        return e.IsDir;
    case Qt::UserRole + 1:
        return e.MimeType;
    default:
        return {};
    }
}

// Does not check the row itself; data() does so before it calls.
const FsEntity& FolderModel::entryAt(int row) const {
    return m_state.entries.at(row);
}

// A reset makes the view forget its current row, which is why _loadData notes the entry's name
// beforehand and looks it up again afterwards.
void FolderModel::reload() {
    beginResetModel();
    endResetModel();
}

// ---- delegate ----

void FolderRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // Null when the option carries no tree view; the shade and the ring then cover just this cell.
    const auto* view = qobject_cast<const QTreeView*>(option.widget);
    const int last = FolderModel::ColumnCount - 1;
    // The row as a whole: the hover shade and the focus ring span every column.
    QRect row = option.rect;
    if (view)
        row = view->visualRect(index.siblingAtColumn(0))
                  .united(view->visualRect(index.siblingAtColumn(last)));
    painter->save();
    // Each cell of a row draws the same row-wide shapes, and the clip lets only its own slice
    // through. Without it the shade would be laid over the neighbouring cells once more per
    // column.
    painter->setClipRect(option.rect);
    if (option.state & QStyle::State_MouseOver) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::shade(12));
        painter->drawRoundedRect(row.adjusted(0, 1, -4, -1), 4, 4);
    }
    QStyleOptionViewItem focus = option;
    // The view marks only the current cell as focused. Comparing rows instead gives every cell of
    // the current row its slice of the ring.
    if (view && view->currentIndex().row() == index.row() && view->hasFocus())
        focus.state |= QStyle::State_HasFocus;
    if (showsKeyboardFocus(focus)) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(accentColor(), 2));
        painter->setBrush(Qt::NoBrush);
        // The pen reaches one pixel beyond this rectangle on each side, so the ring's outer edge
        // falls on the edge of the hover shade: in a row 36 high both run from 1 to 35.
        painter->drawRoundedRect(QRectF(row).adjusted(1, 2, -5, -2), 4, 4);
    }
    if (index.column() != FolderModel::NameColumn) {
        // The shade ends 4 pixels short of the row, so 12 in the last column leaves the same 8
        // pixels to its edge as elsewhere.
        const QRect cell = option.rect.adjusted(8, 0, index.column() == last ? -12 : -8, 0);
        painter->setFont(option.font);
        painter->setPen(Theme::faint());
        // The modified column gives no alignment and falls back to left; the size column gives
        // right.
        const auto align = index.data(Qt::TextAlignmentRole).isValid()
                               ? Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt())
                               : Qt::AlignLeft | Qt::AlignVCenter;
        painter->drawText(cell, align | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                        cell.width()));
        painter->restore();
        return;
    }
    ++paintedRows;
    const QRect r = option.rect.adjusted(0, 0, -4, 0);
    // Built at the first paint and then shared by all rows.
    static const QFont icons = ImageUtils::iconFont(20);
    const bool isDir = index.data(Qt::UserRole).toBool();
    const ImageUtils::Glyph g =
        ImageUtils::FileIconWithType(index.data(Qt::UserRole + 1).toString());
    painter->setFont(icons);
    painter->setPen(isDir ? accentColor() : Theme::icon());
    const QRect iconRect(r.left() + 6, r.top(), 28, r.height());
    painter->drawText(iconRect, Qt::AlignCenter, ImageUtils::glyphText(g));
    // Drawn while the icon font is still set; the text font comes only after it.
    if (isDir) {
        painter->setPen(Theme::faint());
        painter->drawText(QRect(r.right() - 24, r.top(), 24, r.height()), Qt::AlignCenter,
                          glyph(Glyph::ChevronRight));
    }
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    // Leaves room for the chevron on files too, so that all names end at the same place. With a
    // cell 404 wide starting at 0, r.right() is 399 and the icon ends at 33: the text starts at
    // 43, is 399 - 24 - 33 - 14 = 328 wide and ends at 370, short of the chevron's box at 375.
    const QRect textRect(iconRect.right() + 10, r.top(), r.right() - 24 - iconRect.right() - 14,
                         r.height());
    // Cut in the middle, so a long name keeps both its beginning and its extension.
    painter->drawText(
        textRect, Qt::AlignVCenter | Qt::AlignLeft,
        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, textRect.width()));
    painter->restore();
}

QSize FolderRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    if (index.column() == FolderModel::NameColumn)
        return {200, kRowHeight};
    // The 24 covers the margins that paint leaves beside the text, at most 8 + 12.
    return {option.fontMetrics.horizontalAdvance(index.data().toString()) + 24, kRowHeight};
}

// ---- page ----

FolderPage::FolderPage(std::shared_ptr<RemoteService> remotes, const QString& remoteName,
                       const QString& path, FolderStack* stack, QWidget* parent)
    : Page(parent), m_remotes(std::move(remotes)), m_remoteName(remoteName), m_path(path),
      m_stack(stack), m_model(new FolderModel(m_state, this)),
      m_view(new FolderListView([this](int row) { activate(row); }, [this] { goUp(); }, this)),
      m_load(new LoadView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 8);
    layout->setSpacing(4);

    // The path above the rows, from the second level on (on the top folder
    // it would only repeat the heading).
    if (!m_path.isEmpty()) {
        auto* crumbs = new QHBoxLayout;
        crumbs->setContentsMargins(4, 0, 0, 0);
        crumbs->setSpacing(0);
        buildBreadcrumbs(crumbs);
        layout->addLayout(crumbs);
    }

    m_view->setAccessibleName(QStringLiteral("Contents of ") + title());
    m_view->setModel(m_model);
    // The view does not take ownership of a delegate, so the view is made its parent to have it
    // deleted along.
    m_view->setItemDelegate(new FolderRowDelegate(m_view));
    showFocusOnKeys(m_view);
    // Holds only as long as sizeHint gives every row the same height, as it does with kRowHeight.
    m_view->setUniformRowHeights(true); // lets the view lay out 100,000 rows without asking each
    m_view->setRootIsDecorated(false);
    m_view->setItemsExpandable(false);
    // Also makes the view report the hover for all cells of a row, which the delegate's row-wide
    // shade relies on.
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setMouseTracking(true);
    m_view->setFrameShape(QFrame::NoFrame);
    // Rows never show as selected; only the keyboard's ring marks the current one.
    QPalette rowsPalette = m_view->palette();
    rowsPalette.setColor(QPalette::Highlight, Qt::transparent);
    rowsPalette.setColor(QPalette::HighlightedText, rowsPalette.color(QPalette::Text));
    m_view->setPalette(rowsPalette);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = m_view->header();
    // The name column takes what the two fixed ones leave: 800 pixels give it 800 - 110 - 150 =
    // 540. A stretched last section would take that space for the time instead.
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(FolderModel::NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FolderModel::SizeColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(FolderModel::ModifiedColumn, QHeaderView::Fixed);
    header->resizeSection(FolderModel::SizeColumn, 110);
    header->resizeSection(FolderModel::ModifiedColumn, 150);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setAccessibleName(QStringLiteral("Columns"));
    connect(m_view, &QTreeView::clicked, this, [this](const QModelIndex& i) { activate(i.row()); });

    m_load->setContent(m_view);
    m_load->setFailedHeading(QStringLiteral("Could not list this folder"));
    connect(m_load, &LoadView::retryRequested, this, &FolderPage::_loadData);
    layout->addWidget(m_load, 1);

    auto* n = m_state.isLoading.notifier();
    connect(n, &ObservableNotifier::changed, this, &FolderPage::showState);
    // The entries arrive while isLoading is still on, so showState here only keeps what is on
    // screen; the rows or a notice come when the flag goes off.
    connect(m_state.entries.notifier(), &ObservableNotifier::changed, this, [this] {
        m_model->reload();
        showState();
    });
    connect(this, &FolderPage::loaded, this, [this] {
        // Opened from the keyboard: once listed, the keyboard moves on to
        // the rows, unless it has gone elsewhere in the meantime.
        const QWidget* focus = window()->focusWidget();
        // These are the places where focusContent leaves the keyboard while the listing runs;
        // anywhere else means the user has moved on.
        const bool waiting = focus && (focus == this || isAncestorOf(focus) || focus == back());
        if (m_focusRowsWhenLoaded && waiting)
            focusContent();
        // Cleared whether or not it was used, so that a later refresh does not pull the keyboard
        // to the rows.
        m_focusRowsWhenLoaded = false;
    });
    showState();
    // Comes after the connections above, because it is the change of isLoading that brings up the
    // ring.
    _loadData();
}

void FolderPage::buildBreadcrumbs(QHBoxLayout* row) {
    // One segment per folder from the remote's top down to this one; every
    // segment but the last goes back to its folder.
    QStringList names{m_remoteName};
    // Runs in step with names, and the empty path is the remote's top. For "a/b/c" on a remote
    // "photos" the names are photos, a, b, c and the paths "", "a", "a/b", "a/b/c".
    QStringList paths{QString()};
    if (!m_path.isEmpty()) {
        QString at;
        for (const QString& part : m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            at = at.isEmpty() ? part : at + QLatin1Char('/') + part;
            names << part;
            paths << at;
        }
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) {
            auto* sep = new QLabel(QStringLiteral("\u203A"), this);
            sep->setAccessibleName(QStringLiteral("in"));
            sep->setContentsMargins(2, 0, 2, 0);
            QPalette pal = sep->palette();
            pal.setColor(QPalette::WindowText, Theme::faint());
            sep->setPalette(pal);
            row->addWidget(sep);
        }
        // Only the visible text is cut to 180 pixels; the tooltip and the accessible name carry
        // the whole name.
        const QString shown = fontMetrics().elidedText(names.at(i), Qt::ElideMiddle, 180);
        if (i == names.size() - 1) {
            auto* here = new QLabel(shown, this);
            // A folder name with markup in it, such as "<b>", is shown as typed.
            here->setTextFormat(Qt::PlainText);
            here->setAccessibleName(QStringLiteral("Current folder: ") + names.at(i));
            here->setToolTip(names.at(i));
            here->setContentsMargins(6, 4, 6, 4);
            QFont f = here->font();
            f.setWeight(QFont::DemiBold);
            here->setFont(f);
            row->addWidget(here);
            break;
        }
        auto* crumb = new QToolButton(this);
        crumb->setText(shown);
        crumb->setAutoRaise(true);
        crumb->setAccessibleName(QStringLiteral("Go to ") + names.at(i));
        crumb->setToolTip(names.at(i));
        crumb->setCursor(Qt::PointingHandCursor);
        // Captured by value, since paths is gone by the time the button is clicked.
        const QString target = paths.at(i);
        connect(crumb, &QToolButton::clicked, this, [this, target] {
            if (m_stack)
                m_stack->showPath(target);
        });
        row->addWidget(crumb);
    }
    row->addStretch(1);
}

QString FolderPage::title() const {
    return m_path.isEmpty() ? m_remoteName : m_path;
}

void FolderPage::_loadData() {
    // Rows on screen stay during this; after a notice the ring takes over.
    m_state.setIsLoading(true);
    // A listing started again answers instead of the one before it.
    const LatestRequest::Ticket request = m_listing.next(this);
    m_remotes->listFolder(m_remoteName + QLatin1Char(':') + m_path, request.context(),
                          request.answer([this](const Result<QList<FsEntity>>& listed) {
                              // A failed listing counts as an empty one, so the old rows go and
                              // showState can put the error in their place.
                              QList<FsEntity> entries = listed ? listed.value() : QList<FsEntity>();
                              sortForBrowsing(entries);
                              // The row the keyboard was on stays current when it is still there.
                              const QModelIndex was = m_view->currentIndex();
                              // Read before the entries are replaced, while the index and the list
                              // still belong together. The bounds check covers a current row
                              // beyond the list.
                              const QString current =
                                  was.isValid() && was.row() < m_state.entries.size()
                                      ? m_state.entries.at(was.row()).Name
                                      : QString();
                              // Nothing on this page listens to error, so it has to be set before
                              // isLoading goes off, when showState reads it.
                              m_state.error.set(listed.error());
                              m_state.entries.assign(entries);
                              // The sorted local list has the same order as the one just assigned,
                              // so its positions are valid model rows. If two entries share the
                              // name, the first becomes current; if the entry is gone or none was
                              // current, nothing is selected.
                              for (int row = 0; !current.isEmpty() && row < entries.size(); ++row)
                                  if (entries.at(row).Name == current) {
                                      m_view->setCurrentIndex(m_model->index(row, 0));
                                      break;
                                  }
                              // Off only now that error and entries are both in place: this is
                              // what makes showState choose between rows, failure and empty.
                              m_state.setIsLoading(false);
                              // Emitted last, because its handler may call focusContent, which
                              // needs the loading flag off and the rows shown.
                              emit loaded();
                          }));
}

void FolderPage::refresh() {
    _loadData();
}

// A page that is not on top leaves the stack alone, and the top folder, at depth 1, is never
// popped.
void FolderPage::goUp() {
    if (m_stack && m_stack->current() == this && m_stack->depth() > 1)
        m_stack->pop();
}

void FolderPage::keyPressEvent(QKeyEvent* e) {
    // Ctrl+R, and F5 on systems whose refresh key it is, when no window-wide
    // command took them first.
    if (e->matches(QKeySequence::Refresh) || e->key() == Qt::Key_F5 ||
        (e->key() == Qt::Key_R && e->modifiers() == Qt::ControlModifier)) {
        e->accept();
        refresh();
        return;
    }
    // Reached when the keyboard is on the page or a breadcrumb; the rows handle Backspace
    // themselves.
    if (e->key() == Qt::Key_Backspace && e->modifiers() == Qt::NoModifier) {
        e->accept();
        goUp();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The first show needs no listing, as the constructor has started one. A spontaneous show comes
// from the window system, for instance when a minimised window is restored, and does not list
// again either; nor does a show during a running listing.
void FolderPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Back on this folder (its sub-folder closed, or its remote chosen
    // again): what changed meanwhile shows, and what was deleted goes.
    if (m_shownBefore && !e->spontaneous() && !m_state.isLoading.value())
        refresh();
    m_shownBefore = true;
}

QString FolderPage::notice() const {
    return m_load->text();
}

// Derives the view from isLoading, error and entries, in that order. A failed listing leaves the
// entries empty as well, so the error must be tested before emptiness or a failure would read as
// an empty folder.
void FolderPage::showState() {
    // Listing again over rows already shown keeps them until the answer.
    const bool rowsShown = m_load->state() == LoadView::State::Content;
    if (m_state.isLoading.value() && !rowsShown)
        m_load->showLoading();
    else if (m_state.isLoading.value())
        return;
    else if (!m_state.error.value().isEmpty()) {
        // Where, in words; rclone's own lines behind Details.
        const QString where = displayLocation(m_remoteName + QLatin1Char(':') + m_path);
        m_load->showFailed(QStringLiteral("rclone could not list %1.").arg(where),
                           m_state.error.value());
    }
    else if (m_state.entries.isEmpty())
        m_load->showEmpty(QStringLiteral("This folder is empty"));
    else
        m_load->showContent();
}

QToolButton* FolderPage::back() const {
    return m_stack && m_stack->current() == this ? m_stack->backButton() : nullptr;
}

void FolderPage::focusContent() {
    // Set before the keyboard is placed anywhere; the loaded handler then calls this method a
    // second time to move on to the rows.
    if (m_state.isLoading.value())
        m_focusRowsWhenLoaded = true;
    if (m_load->focusState())
        return;
    if (QToolButton* b = back())
        b->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason); // a remote's top folder has no Back; hold it here
}

void FolderPage::activate(int row) {
    // The row comes from a click or a key press, and the listing may be shorter than the one it
    // was taken from.
    if (row < 0 || row >= m_state.entries.size())
        return;
    const FsEntity& e = m_state.entries.at(row);
    // Written for files as well; only the step below asks whether the entry is a folder.
    consoleLine(QStringLiteral("点击的目录是 ") + e.Name);
    // Joined as a whole location: a folder named "a:" at the top is not a remote's root.
    const QString child =
        pathInside(joinLocation(m_remoteName + QLatin1Char(':') + m_path, e.Name));
    // A file opens nothing. The new page starts its listing in its constructor, so it is already
    // under way when the page goes on the stack.
    if (e.IsDir && m_stack)
        m_stack->push(new FolderPage(m_remotes, m_remoteName, child, m_stack));
}

// ---- stack ----

FolderStack::FolderStack(std::shared_ptr<RemoteService> remotes, const QString& remoteName,
                         QWidget* parent)
    : PageStack(parent), m_remotes(std::move(remotes)), m_remoteName(remoteName) {
    // Takes the member, since the parameter remotes has been moved from by now. The empty path
    // stands for the remote's top.
    auto* top = new FolderPage(m_remotes, remoteName, QString(), this);
    setRoot(top, top->title());
}

void FolderStack::push(FolderPage* page) {
    // A page opened from the keyboard takes it, and its rows once they are
    // listed; otherwise it would fall to whatever comes next in the window.
    const QWidget* focus = window()->focusWidget();
    // Asked before the push, which covers the page that has the keyboard and so can move it.
    const bool keyboardHere = focus && isAncestorOf(focus);
    // Has to come before focusContent, which finds the Back button only for the page on top.
    PageStack::push(page, page->title());
    if (keyboardHere)
        page->focusContent();
}

// From "", "a", "a/b", "a/b/c" the path "a" takes two pages off. A path that no page has ends at
// the top folder, which always stays. The comparison is exact, and the breadcrumbs build their
// paths with single slashes.
void FolderStack::showPath(const QString& path) {
    while (depth() > 1 && current() && current()->path() != path)
        pop();
}

// Null when the top page is not a FolderPage, which can happen because PageStack's own push is
// open to callers too; showPath stops there, and goUp and back() then find no match.
FolderPage* FolderStack::current() const {
    return qobject_cast<FolderPage*>(PageStack::current());
}
