#include "pages/folder/folder_page.h"

#include "components/glyphs.h"
#include "components/theme.h"
#include "components/image_utils.h"
#include "components/load_view.h"
#include "utils/console.h"
#include "utils/path_utils.h"

#include <QKeyEvent>
#include <QListView>
#include <QMimeDatabase>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

std::atomic<long> FolderRowDelegate::paintedRows{0};

namespace {
constexpr int kRowHeight = 36;

QString glyph(char32_t cp) {
    return QString::fromUcs4(&cp, 1);
}

// Enter and Space on a row do what a click on it does. Only keys: the
// view's own activated() also fires on a double click, which would open a
// folder twice.
class FolderListView : public QListView {
public:
    FolderListView(std::function<void(int)> onActivate, QWidget* parent)
        : QListView(parent), m_onActivate(std::move(onActivate)) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const bool plain = e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier;
        const bool press =
            e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
        if (press && plain && currentIndex().isValid()) {
            e->accept();
            if (!e->isAutoRepeat())
                m_onActivate(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(e);
    }

private:
    std::function<void(int)> m_onActivate;
};

// What the row's glyph and chevron show, in words.
QString kindWords(const FsEntity& e) {
    if (e.IsDir)
        return QStringLiteral("Folder");
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForName(e.MimeType);
    return type.isValid() && !type.comment().isEmpty() ? type.comment() : QStringLiteral("File");
}
} // namespace

// ---- model ----

FolderModel::FolderModel(const FolderStateController& state, QObject* parent)
    : QAbstractListModel(parent), m_state(state) {}

int FolderModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_state.entries.size());
}

QVariant FolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FsEntity& e = entryAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.Name;
    case Qt::AccessibleDescriptionRole:
        return kindWords(e);
    case Qt::ToolTipRole:
        return e.Path;
    case Qt::UserRole:
        return e.IsDir;
    case Qt::UserRole + 1:
        return e.MimeType;
    default:
        return {};
    }
}

const FsEntity& FolderModel::entryAt(int row) const {
    return m_state.entries.at(row);
}

void FolderModel::reload() {
    beginResetModel();
    endResetModel();
}

// ---- delegate ----

void FolderRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    ++paintedRows;
    painter->save();
    const QRect r = option.rect.adjusted(0, 0, -12, 0);
    if (option.state & QStyle::State_MouseOver) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::shade(12));
        painter->drawRoundedRect(option.rect.adjusted(0, 1, -4, -1), 4, 4);
    }
    if (showsKeyboardFocus(option)) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(accentColor(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 2, -5, -2), 4, 4);
    }
    static const QFont icons = ImageUtils::iconFont(20);
    const bool isDir = index.data(Qt::UserRole).toBool();
    const ImageUtils::Glyph g =
        ImageUtils::FileIconWithType(index.data(Qt::UserRole + 1).toString());
    painter->setFont(icons);
    painter->setPen(isDir ? accentColor() : Theme::icon());
    const QRect iconRect(r.left() + 6, r.top(), 28, r.height());
    painter->drawText(iconRect, Qt::AlignCenter, ImageUtils::glyphText(g));
    if (isDir) {
        painter->setPen(Theme::faint());
        painter->drawText(QRect(r.right() - 24, r.top(), 24, r.height()), Qt::AlignCenter,
                          glyph(Glyph::ChevronRight));
    }
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect textRect(iconRect.right() + 10, r.top(), r.width() - 76, r.height());
    painter->drawText(
        textRect, Qt::AlignVCenter | Qt::AlignLeft,
        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, textRect.width()));
    painter->restore();
}

QSize FolderRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, kRowHeight};
}

// ---- page ----

FolderPage::FolderPage(std::shared_ptr<RemoteService> remotes, const QString& remoteName,
                       const QString& path, FolderStack* stack, QWidget* parent)
    : QWidget(parent), m_remotes(std::move(remotes)), m_remoteName(remoteName), m_path(path),
      m_stack(stack), m_model(new FolderModel(m_state, this)),
      m_view(new FolderListView([this](int row) { activate(row); }, this)),
      m_load(new LoadView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 8);

    m_view->setAccessibleName(QStringLiteral("Contents of ") + title());
    m_view->setModel(m_model);
    m_view->setItemDelegate(new FolderRowDelegate(m_view));
    showFocusOnKeys(m_view);
    m_view->setUniformItemSizes(true); // lets the view lay out 100,000 rows without asking each
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setMouseTracking(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_view, &QListView::clicked, this, [this](const QModelIndex& i) { activate(i.row()); });

    m_load->setContent(m_view);
    m_load->setFailedHeading(QStringLiteral("Could not list this folder"));
    connect(m_load, &LoadView::retryRequested, this, &FolderPage::_loadData);
    layout->addWidget(m_load, 1);

    auto* n = m_state.isLoading.notifier();
    connect(n, &ObservableNotifier::changed, this, &FolderPage::refresh);
    connect(m_state.entries.notifier(), &ObservableNotifier::changed, this, [this] {
        m_model->reload();
        refresh();
    });
    connect(this, &FolderPage::loaded, this, [this] {
        // Opened from the keyboard: once listed, the keyboard moves on to
        // the rows, unless it has gone elsewhere in the meantime.
        const QWidget* focus = window()->focusWidget();
        const bool waiting = focus && (focus == this || isAncestorOf(focus) || focus == back());
        if (m_focusRowsWhenLoaded && waiting)
            focusContent();
        m_focusRowsWhenLoaded = false;
    });
    refresh();
    _loadData();
}

QString FolderPage::title() const {
    return m_path.isEmpty() ? m_remoteName : m_path;
}

void FolderPage::_loadData() {
    m_state.setIsLoading(true);
    m_remotes->listFolder(m_remoteName + QLatin1Char(':') + m_path, this,
                          [this](const Result<QList<FsEntity>>& listed) {
                              m_state.error.set(listed.error());
                              m_state.entries.assign(listed ? listed.value() : QList<FsEntity>());
                              m_state.setIsLoading(false);
                              emit loaded();
                          });
}

QString FolderPage::notice() const {
    return m_load->text();
}

void FolderPage::refresh() {
    if (m_state.isLoading.value())
        m_load->showLoading();
    else if (!m_state.error.value().isEmpty())
        m_load->showFailed(m_state.error.value());
    else if (m_state.entries.isEmpty())
        m_load->showEmpty(QStringLiteral("This folder is empty"));
    else
        m_load->showContent();
}

QToolButton* FolderPage::back() const {
    return m_stack && m_stack->current() == this ? m_stack->backButton() : nullptr;
}

void FolderPage::focusContent() {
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
    if (row < 0 || row >= m_state.entries.size())
        return;
    const FsEntity& e = m_state.entries.at(row);
    consoleLine(QStringLiteral("点击的目录是 ") + e.Name);
    // Joined as a whole location: a folder named "a:" at the top is not a remote's root.
    const QString child =
        pathInside(joinLocation(m_remoteName + QLatin1Char(':') + m_path, e.Name));
    if (e.IsDir && m_stack)
        m_stack->push(new FolderPage(m_remotes, m_remoteName, child, m_stack));
}

// ---- stack ----

FolderStack::FolderStack(std::shared_ptr<RemoteService> remotes, const QString& remoteName,
                         QWidget* parent)
    : PageStack(parent), m_remotes(std::move(remotes)), m_remoteName(remoteName) {
    auto* top = new FolderPage(m_remotes, remoteName, QString(), this);
    setRoot(top, top->title());
}

void FolderStack::push(FolderPage* page) {
    // A page opened from the keyboard takes it, and its rows once they are
    // listed; otherwise it would fall to whatever comes next in the window.
    const QWidget* focus = window()->focusWidget();
    const bool keyboardHere = focus && isAncestorOf(focus);
    PageStack::push(page, page->title());
    if (keyboardHere)
        page->focusContent();
}

FolderPage* FolderStack::current() const {
    return qobject_cast<FolderPage*>(PageStack::current());
}
