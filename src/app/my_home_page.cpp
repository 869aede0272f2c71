/*
 * Lays out the main window: a navigation pane, a message bar, a stack of pages and a menu bar.
 * Clicks, arrow keys and the Go menu reach openEntry, which turns a pane row into an entry index
 * and hands it to select; select records the index and shows the page, building it if need be. A
 * change in the remotes, their loading flag or their error rebuilds the lower rows and selects
 * again. m_updatingPane marks row changes made by the code, so they open nothing. By width, the
 * pane is full, icons only, or hidden behind a button.
 */
#include "app/my_home_page.h"

#include "app/about_dialog.h"
#include "app/plan_notifications.h"
#include "app/quit_confirmation.h"
#include "app/task_notifications.h"
#include "components/alert_utils.h"
#include "components/buttons.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/image_utils.h"
#include "components/message_bar.h"
#include "components/page.h"
#include "components/page_stack.h"
#include "components/theme.h"
#include "pages/add_cloud/add_cloud_page.h"
#include "pages/backup/backup_page.h"
#include "pages/folder/folder_page.h"
#include "pages/manage/manage_page.h"
#include "pages/migrate/migrate_page.h"
#include "pages/plans/plans_page.h"
#include "pages/tasks/task_list_page.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Roles from Qt::UserRole up are free for the program. These must differ from one another, since
// one item's data can be asked for each of them.
constexpr int kBadgeRole = Qt::UserRole + 10;
constexpr int kSeparatorRole = Qt::UserRole + 11;
// The row that stands where the remotes will be: loading, or why they are not.
constexpr int kStatusRole = Qt::UserRole + 12;
// indexOfRow's answer for that row.
constexpr int kStatusIndex = -2;

// A turning arc in the pane's 30 × 30 icon box, at angle degrees.
QIcon busyIcon(int angle) {
    // The pixmap has the screen's real pixels but is painted in logical ones: at a ratio of 2 it
    // is 60 × 60 pixels, while the coordinates below still run from 0 to 30.
    const qreal dpr = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(30, 30) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accentColor(), 2.5, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, counterclockwise, so the negated angle makes the
    // arc turn clockwise as it grows. At 30 degrees it starts at -480 and spans 4320, three
    // quarters of a circle.
    p.drawArc(QRectF(7, 7, 16, 16), -angle * 16, 270 * 16);
    return QIcon(pixmap);
}

// The pane's glyphs, by their code points in the navigation table, drawn with
// the Material Icons font.
struct NavEntry {
    char32_t codePoint;
    char32_t material;
    const char* title;
};
// The position in this table is the entry's index, which fixedBody, kTaskIndex and the cast from
// Destination in goTo rely on. Moving a line means changing those along with it.
constexpr NavEntry kFixed[] = {
    {0xE941, Glyph::Cloud, "Manage Remomte"},
    {0xECA9, Glyph::AddCircleOutline, "Add Cloud Remote"},
    {0xEE55, Glyph::SyncAlt, "Migrate"},
    {0xF34E, Glyph::Backup, "Backup"},
    {0xEDB7, Glyph::List, "Task"},
    {0xE878, Glyph::Event, "Plans"},
};

// A glyph of size 20, centred in the pane's 30 × 30 icon box (remote
// pictures take the whole box).
QIcon glyphIcon(char32_t material) {
    return QIcon(glyphPixmap(material, 20, Theme::toolIcon(), QSize(30, 30)));
}

// Draws the separator as a line and the new-task badge as a "1" in a dot.
class PaneDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints in layers: the selection mark first, then the icon and title, the focus ring, and the
    // badge last so that nothing covers it. A separator row is only its line and returns before
    // any of that.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (index.data(kSeparatorRole).toBool()) {
            painter->save();
            painter->setPen(Theme::separator());
            const int y = option.rect.center().y();
            painter->drawLine(option.rect.left() + 8, y, option.rect.right() - 8, y);
            painter->restore();
            return;
        }
        // The property is set on the pane by applyPaneMode; a widget without it is drawn in full.
        const bool compact = option.widget && option.widget->property("compact").toBool();
        QStyleOptionViewItem o = option;
        if (o.state & QStyle::State_Selected) {
            painter->save();
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::shade(14));
            painter->drawRoundedRect(option.rect.adjusted(4, 1, -4, -1), 4, 4);
            painter->setBrush(accentColor());
            painter->drawRoundedRect(
                QRect(option.rect.left() + 4, option.rect.top() + 10, 3, option.rect.height() - 20),
                1.5, 1.5);
            painter->restore();
        }
        // The selection is already painted and the focus ring follows below. Without clearing
        // these flags, the base class would add its own versions of both.
        o.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        if (compact) {
            // Icons only: the title is the tooltip and the accessible name.
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            // center() rounds down: in a row 56 wide and 40 high at the origin it is (27, 19), so
            // the box starts at (13, 4) and leaves 13 pixels on either side.
            const QRect box(option.rect.center().x() - 14, option.rect.center().y() - 15, 30, 30);
            if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
                icon.paint(painter, box);
            } else {
                // A remote without a picture still needs something to
                // click here: its first letter in a ring.
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(QPen(Theme::toolIcon(), 1.5));
                painter->drawEllipse(QRectF(box).adjusted(3, 3, -3, -3));
                painter->drawText(box, Qt::AlignCenter,
                                  index.data(Qt::DisplayRole).toString().left(1).toUpper());
                painter->restore();
            }
        } else {
            o.rect.adjust(12, 0, 0, 0); // room for the selection mark
            QStyledItemDelegate::paint(painter, o, index);
        }
        // Asks with the untouched option, because o has lost its focus flag above.
        if (showsKeyboardFocus(option)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(accentColor(), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option.rect).adjusted(5, 2, -5, -2), 4, 4);
            painter->restore();
        }
        if (index.data(kBadgeRole).toBool()) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // In the compact pane the dot overlaps the upper right of the icon; in the full one it
            // sits near the row's right end, level with the title.
            const QRect dot = compact ? QRect(option.rect.center().x() + 6,
                                              option.rect.top() + 2, 16, 16)
                                      : QRect(option.rect.right() - 30,
                                              option.rect.center().y() - 9, 18, 18);
            painter->setPen(Qt::NoPen);
            painter->setBrush(accentColor());
            painter->drawEllipse(dot);
            painter->setPen(Theme::onAccentText());
            QFont f = option.font;
            f.setPixelSize(11);
            f.setBold(true);
            painter->setFont(f);
            painter->drawText(dot, Qt::AlignCenter, QStringLiteral("1"));
            painter->restore();
        }
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Nine pixels put the line on the middle one, with four above and four below.
        if (index.data(kSeparatorRole).toBool())
            return {option.rect.width(), 9};
        return {option.rect.width(), 40};
    }
};

// Every key the window answers, for Help › Keyboard Shortcuts; a group's
// first line names where the keys work.
struct ShortcutLine {
    const char* keys;
    const char* what;
};
// A null keys pointer marks a heading. The table is text for the dialog and sets no shortcut
// itself, so a key changed in buildMenuBar has to be changed here too.
constexpr ShortcutLine kShortcutLines[] = {
    {nullptr, "Window"},
    {"Ctrl+1", "Remotes"},
    {"Ctrl+2", "Add Cloud Remote"},
    {"Ctrl+3", "Migrate"},
    {"Ctrl+4", "Backup"},
    {"Ctrl+5", "Tasks"},
    {"Ctrl+6", "Plans"},
    {"F5", "Refresh the page"},
    {"Ctrl+Q", "Quit"},
    {"Ctrl+/", "This list of shortcuts"},
    {"Tab, Shift+Tab", "Next or previous control"},
    {"Up, Down", "Move through the navigation and lists"},
    {nullptr, "Pages"},
    {"Alt+Left", "Back"},
    {"Backspace", "Up one folder"},
    {"Enter, Space", "Open the chosen row or card"},
    {nullptr, "Tasks"},
    {"Enter", "Show a transfer's files in flight"},
    {"Delete", "Delete the task"},
    {"Ctrl+R", "Retry"},
    {"Ctrl+.", "Cancel the run"},
    {"Ctrl+C", "Copy the error"},
    {"Menu", "Every action of the task"},
};

// The first control inside page the keyboard can land on, or null.
QWidget* firstFocusable(QWidget* page) {
    // The focus chain is a ring through the whole window, so the walk passes widgets outside the
    // page, which isAncestorOf skips, and ends on coming back to page. isVisible() is true only
    // once the page is showing, so goTo calls this after switching to it.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

// The menu button comes from the caller, which keeps it and connects it; adding it to the row
// makes it a child of the bar.
QWidget* appBar(QWidget* parent, QToolButton* menu) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setFixedHeight(60);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(bar);
    icon->setPixmap(ImageUtils::imageWithName(QStringLiteral("kestrune-icon.png"), 36, 36));
    icon->setFixedSize(36, 36);
    auto* title = new QLabel(QStringLiteral("Kestrune"), bar);
    title->setObjectName(QStringLiteral("appTitle"));
    QFont f = title->font();
    f.setPixelSize(20);
    title->setFont(f);
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, accentColor());
    title->setPalette(pal);
    row->addWidget(menu);
    row->addWidget(icon);
    row->addWidget(title);
    row->addStretch();
    return bar;
}

} // namespace

MyHomePage::MyHomePage(const Services& services, QWidget* parent, Pages pages)
    : QWidget(parent), m_services(services), m_pane(new QListWidget(this)),
      m_bodies(new QStackedWidget(this)), m_pages(pages) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setAccessibleName(QStringLiteral("Navigation menu"));
    m_menuButton->setToolTip(QStringLiteral("Navigation menu"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setIcon(QIcon(glyphPixmap(Glyph::Menu, 22, Theme::toolIcon(), QSize(24, 24))));
    m_menuButton->setIconSize(QSize(24, 24));
    m_menuButton->setFixedSize(40, 40);
    // Hidden until applyPaneMode finds the window too narrow for a pane at the side.
    m_menuButton->hide();
    connect(m_menuButton, &QToolButton::clicked, this,
            [this] { setPaneOverlayOpen(!m_overlayOpen); });
    layout->addWidget(appBar(this, m_menuButton));
    auto* row = new QHBoxLayout;
    // Kept as a member because setPaneOverlayOpen takes the pane out of this row and later puts it
    // back.
    m_row = row;
    row->setSpacing(0);
    m_pane->setObjectName(QStringLiteral("navigationPane"));
    m_pane->setFixedWidth(240);
    m_pane->setFrameShape(QFrame::NoFrame);
    m_pane->setIconSize(QSize(30, 30));
    m_pane->setItemDelegate(new PaneDelegate(m_pane));
    QPalette panePalette = m_pane->palette();
    panePalette.setColor(QPalette::Base, Theme::paneBackground());
    m_pane->setPalette(panePalette);
    m_pane->setAccessibleName(QStringLiteral("Navigation"));
    m_pane->setFocusPolicy(Qt::StrongFocus);
    showFocusOnKeys(m_pane);
    row->addWidget(m_pane);
    auto* bodyColumn = new QVBoxLayout;
    bodyColumn->setSpacing(0);
    m_messages = new MessageBar(this);
    bodyColumn->addWidget(m_messages);
    bodyColumn->addWidget(m_bodies, 1);
    row->addLayout(bodyColumn, 1);
    layout->addLayout(row, 1);

    // Covers the page while the pane is open over it; a click on it closes the pane.
    m_scrim = new QWidget(this);
    m_scrim->setObjectName(QStringLiteral("paneScrim"));
    m_scrim->setAutoFillBackground(true);
    QPalette scrimPalette = m_scrim->palette();
    scrimPalette.setColor(QPalette::Window, Theme::shade(60));
    m_scrim->setPalette(scrimPalette);
    // A plain widget has no clicked signal, so eventFilter watches for the mouse press instead.
    m_scrim->installEventFilter(this);
    m_scrim->hide();
    m_pane->installEventFilter(this);

    m_busyTimer = new QTimer(this);
    m_busyTimer->setInterval(80);
    connect(m_busyTimer, &QTimer::timeout, this, [this] {
        // Steps of 30 degrees every 80 ms make one turn in 960 ms, and the modulo brings 330 back
        // to 0.
        m_busyAngle = (m_busyAngle + 30) % 360;
        // The status row, when there is one, is the last row. It is looked up at each tick rather
        // than remembered, because rebuildRemoteEntries deletes it and makes a new one.
        if (QListWidgetItem* status = m_pane->item(m_pane->count() - 1);
            status && status->data(kStatusRole).toBool())
            status->setIcon(busyIcon(m_busyAngle));
    });
    // The order counts: rebuildRemoteEntries keeps the fixed rows and the separator as its base
    // and ends in select, which needs the first entry's row and page to exist.
    buildFixedItems();
    buildMenuBar();
    layout->setMenuBar(m_menuBar);
    rebuildRemoteEntries();
    // "Show in Tasks", an empty list's next step: any page may ask for another.
    connect(&Navigator::instance(), &Navigator::requested, this, &MyHomePage::goTo);
    // The status row depends on the list, the loading flag and the error together, so a change in
    // any of the three goes through the same rebuild.
    connect(m_services.remotes->remotes().notifier(), &ObservableNotifier::changed, this,
            &MyHomePage::rebuildRemoteEntries);
    connect(m_services.remotes->loading().notifier(), &ObservableNotifier::changed, this,
            &MyHomePage::rebuildRemoteEntries);
    connect(m_services.remotes->listError().notifier(), &ObservableNotifier::changed, this,
            &MyHomePage::rebuildRemoteEntries);
    new TaskNotifications(m_services.tasks.get(), this);
    new PlanNotifications(m_services.plans.get(), this);
    // A change the task store could not keep (a full disk) was not made.
    connect(m_services.tasks.get(), &TaskService::storeFailed, this,
            [this](const QString& message) {
                // "What was not done: why" — what first, the store's reason under it.
                const qsizetype colon = message.indexOf(QStringLiteral(": "));
                // "Plan not saved: disk full" becomes the headline "Plan not saved." with "disk
                // full" below it; the 2 steps over the colon and the space. A message without that
                // mark is shown whole.
                if (colon < 0)
                    m_messages->say(MessageBar::Kind::Error, message);
                else
                    m_messages->say(MessageBar::Kind::Error, message.left(colon) + QLatin1Char('.'),
                                    message.mid(colon + 2));
            });
    connect(m_services.tasks->hasNewTask().notifier(), &ObservableNotifier::changed, this,
            [this] { showBadge(m_services.tasks->hasNewTask().value()); });
    // A click on the row that is already current changes no row, so currentRowChanged stays silent
    // and this signal does the work. On another row both can fire, and the second call merely
    // selects the same entry again.
    connect(m_pane, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { openEntry(m_pane->row(item)); });
    // Enter on an entry, and the arrow keys moving through the pane: the
    // page follows the entry the keyboard is on, as it follows a click.
    connect(m_pane, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { openEntry(m_pane->row(item)); });
    connect(m_pane, &QListWidget::currentRowChanged, this, [this](int row) {
        // Over the page, the arrow keys only move; Enter or a click opens.
        if (!m_updatingPane && !m_overlayOpen)
            openEntry(row);
    });
    select(0);
}

void MyHomePage::buildFixedItems() {
    for (const NavEntry& e : kFixed) {
        auto* item = new QListWidgetItem(glyphIcon(e.material), QString::fromLatin1(e.title));
        QFont f = item->font();
        f.setPixelSize(15);
        item->setFont(f);
        m_pane->addItem(item);
    }
    // showBadge writes to the task entry's row, so the fixed rows must be in the pane by now.
    showBadge(m_services.tasks->hasNewTask().value());
    auto* separator = new QListWidgetItem;
    // Without flags the row can be neither selected nor reached with the arrow keys.
    separator->setFlags(Qt::NoItemFlags);
    separator->setData(kSeparatorRole, true);
    // Drawn as a line; read as the heading of the entries below it.
    separator->setData(Qt::AccessibleTextRole, QStringLiteral("Remotes"));
    m_pane->addItem(separator);

    auto* manage = new ManagePage(m_services.remotes, this);
    connect(manage, &ManagePage::remoteActivated, this, [this, manage](const QString& remote) {
        // A card opened from the keyboard hands the keyboard to the folder it
        // opens; otherwise it would be left on the hidden card.
        const QWidget* focus = window()->focusWidget();
        const bool fromKeyboard = focus && manage->isAncestorOf(focus);
        // selectRemote has to come first, since it creates the stack looked up in the next line.
        // The focus was read before it because switching pages can move the focus.
        if (selectRemote(remote) && fromKeyboard) {
            if (FolderStack* stack = m_remoteStacks.value(remote); stack && stack->current())
                stack->current()->focusContent();
        }
    });
    m_fixedBodies << manage;
    m_bodies->addWidget(manage);
    // Empty places keep the position in the list equal to the entry's index until fixedBody fills
    // them.
    for (int index = 1; index < kFixedEntries; ++index)
        m_fixedBodies << nullptr;
    if (m_pages == Pages::Now)
        buildAllPages();
}

QWidget* MyHomePage::fixedBody(int index) {
    // A reference, so the assignments below store the new page in the list itself. The list must
    // not grow or shrink while it is in use.
    QPointer<QWidget>& body = m_fixedBodies[index];
    if (body)
        return body;
    switch (index) {
    case 1:
        body = new AddCloudPage(m_services.remotes, this);
        break;
    case 2:
        body = new MigratePage(m_services, this);
        break;
    case 3:
        body = new BackupPage(m_services, this);
        break;
    case kTaskIndex:
        body = new TaskListPage(m_services.tasks, this);
        break;
    // The first entry got its page in buildFixedItems and the others have cases above, which
    // leaves Plans.
    default:
        body = new PlansPage(m_services, this);
        break;
    }
    m_bodies->addWidget(body);
    return body;
}

void MyHomePage::buildAllPages() {
    for (int index = 0; index < kFixedEntries; ++index)
        fixedBody(index);
}

void MyHomePage::buildMenuBar() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setAccessibleName(QStringLiteral("Menu bar"));
    // In the window on every platform: the tests and the shortcuts find it there.
    m_menuBar->setNativeMenuBar(false);

    QMenu* go = m_menuBar->addMenu(QStringLiteral("&Go"));
    const std::pair<Destination, const char*> pages[] = {
        {Destination::Remotes, "Remotes"},   {Destination::AddCloud, "Add Cloud Remote"},
        {Destination::Migrate, "Migrate"},   {Destination::Backup, "Backup"},
        {Destination::Tasks, "Tasks"},       {Destination::Plans, "Plans"},
    };
    for (const auto& [destination, title] : pages) {
        QAction* action = go->addAction(QString::fromLatin1(title));
        // The digit keys have consecutive codes, so the destination's number is added to that of
        // 1: Remotes, at 0, gets Ctrl+1 and Plans, at 5, gets Ctrl+6. This holds for nine
        // destinations at most.
        const auto key = static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(destination));
        action->setShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier, key)));
        connect(action, &QAction::triggered, this, [this, d = destination] { goTo(d); });
    }

    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    QAction* refresh = view->addAction(QStringLiteral("Refresh"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    connect(refresh, &QAction::triggered, this, &MyHomePage::refreshCurrentPage);
    view->addSeparator();
    QAction* quit = view->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // The way every quit takes: asked first while something runs; running
    // tasks are then recorded as interrupted, and their tools ended.
    connect(quit, &QAction::triggered, this, [this] { askToQuit(window(), m_services); });

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    QAction* keys = help->addAction(QStringLiteral("Keyboard Shortcuts"));
    keys->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Slash));
    connect(keys, &QAction::triggered, this, [this] { showShortcuts(); });
    QAction* about = help->addAction(QStringLiteral("About Kestrune"));
    // macOS moves it to the application menu.
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { showAboutDialog(this); });
}

void MyHomePage::goTo(Destination destination) {
    const int index = static_cast<int>(destination);
    if (index < 0 || index >= kFixedEntries)
        return;
    // The keyboard goes along when it was on the page being left (a message's
    // "Show in Tasks", a menu shortcut typed in a page), else it stays.
    const QWidget* focus = window() ? window()->focusWidget() : nullptr;
    // Worked out before openEntry, because hiding the old page can take the focus off it. No focus
    // at all counts as being in the page.
    const bool focusInPage = !focus || m_bodies->isAncestorOf(focus);
    openEntry(rowOf(index));
    if (focusInPage) {
        // A page without a control that Tab can reach passes the keyboard to the pane, unless the
        // pane is hidden.
        if (QWidget* first = firstFocusable(currentBody()))
            first->setFocus(Qt::ShortcutFocusReason);
        else if (m_pane->isVisible())
            m_pane->setFocus(Qt::ShortcutFocusReason);
    }
}

void MyHomePage::refreshCurrentPage() {
    // The page in sight: the top of the entry's page stack, if it has one.
    QWidget* body = currentBody();
    QList<QWidget*> candidates;
    // The body may be a PageStack itself or have one as a direct child. The search goes no deeper,
    // so a stack nested further down is not mistaken for the entry's own.
    PageStack* stack = qobject_cast<PageStack*>(body);
    if (!stack && body)
        stack = body->findChild<PageStack*>(QString(), Qt::FindDirectChildrenOnly);
    if (stack && stack->current())
        candidates << stack->current();
    // Tried second: if the top of the stack is not a Page, the body may be one. If neither is, the
    // refresh does nothing.
    candidates << body;
    for (QWidget* candidate : candidates) {
        if (auto* page = qobject_cast<Page*>(candidate)) {
            page->refresh();
            return;
        }
    }
}

QDialog* MyHomePage::showShortcuts() {
    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    int row = 0;
    for (const ShortcutLine& line : kShortcutLines) {
        if (!line.keys) {
            auto* heading = new QLabel(QString::fromLatin1(line.what), table);
            QFont f = heading->font();
            f.setWeight(QFont::DemiBold);
            heading->setFont(f);
            // Each heading but the first gets an empty row of 8 pixels above it. "Window" takes
            // row 0 and its eleven lines rows 1 to 11, so row 12 is the gap and "Pages" lands in
            // row 13.
            if (row > 0)
                grid->setRowMinimumHeight(row++, 8);
            grid->addWidget(heading, row++, 0, 1, 2);
            continue;
        }
        auto* keys = new QLabel(QString::fromLatin1(line.keys), table);
        QPalette muted = keys->palette();
        muted.setColor(QPalette::WindowText, Theme::mutedText());
        keys->setPalette(muted);
        auto* what = new QLabel(QString::fromLatin1(line.what), table);
        what->setWordWrap(true);
        // Read as one line: "Ctrl+5: Tasks".
        what->setAccessibleName(keys->text() + QStringLiteral(": ") + what->text());
        grid->addWidget(keys, row, 0);
        grid->addWidget(what, row++, 1);
    }
    grid->setColumnStretch(1, 1);
    QDialog* dialog = createDialog(this, QStringLiteral("Keyboard Shortcuts"), table);
    QPushButton* close = addDialogAction(dialog, QStringLiteral("Close"), true);
    styleButton(close, ButtonKind::Primary);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

void MyHomePage::openEntry(int row) {
    int index = indexOfRow(row);
    // The remote list's loading or failure row opens the remote overview,
    // which says the whole of it, with Retry.
    if (index == kStatusIndex)
        index = 0;
    // The separator, and the -1 that Qt reports when no row is current, end here.
    if (index < 0)
        return;
    // An entry chosen in the pane while it lies over the page also closes it. Row changes made by
    // the code leave it open.
    if (m_overlayOpen && !m_updatingPane)
        setPaneOverlayOpen(false);
    // Opening the task list counts as having seen the new task. The badge is not touched here: the
    // change reaches showBadge through the connection made in the constructor.
    if (index == kTaskIndex)
        m_services.tasks->hasNewTask().set(false);
    select(index);
}

void MyHomePage::showBadge(bool shown) {
    QListWidgetItem* task = m_pane->item(rowOf(kTaskIndex));
    task->setData(kBadgeRole, shown);
    // The dot says it to the eye; the description says it to a screen reader.
    task->setData(Qt::AccessibleDescriptionRole, shown ? QStringLiteral("New task") : QVariant());
}

// Indexes leave out the separator and rows count it. With six fixed entries, index 5 is row 5,
// while index 6, the first remote, is row 7.
int MyHomePage::rowOf(int index) const {
    return index < kFixedEntries ? index : index + 1;
}

// The reverse of rowOf. With six fixed entries and two remotes, row 6 is the separator and gives
// -1, and rows 7 and 8 give 6 and 7. With no remotes, row 7 can only be the status row and gives
// kStatusIndex. A row of -1 comes back as it is.
int MyHomePage::indexOfRow(int row) const {
    if (row < kFixedEntries)
        return row;
    if (row == kFixedEntries)
        return -1;
    return row - kFixedEntries - 1 < m_remoteNames.size() ? row - 1 : kStatusIndex;
}

void MyHomePage::rebuildRemoteEntries() {
    // Remembered by name, since the same remote may stand at another index in the new list. It has
    // to be read before the names are cleared.
    const QString selectedRemote =
        m_selectedIndex >= kFixedEntries && m_selectedIndex - kFixedEntries < m_remoteNames.size()
            ? m_remoteNames.at(m_selectedIndex - kFixedEntries)
            : QString();
    // The current row moves while entries go and come; only select() below
    // decides which page shows.
    m_updatingPane = true;
    // Rows go from the end until the fixed ones and the separator are left. takeItem hands the
    // item over to the caller, hence the delete.
    while (m_pane->count() > kFixedEntries + 1)
        delete m_pane->takeItem(m_pane->count() - 1);
    m_remoteNames.clear();
    for (const RemoteConfig& rc : m_services.remotes->remotes()) {
        // Names and rows are added in the same order, which indexOfRow and select need to match
        // one with the other.
        m_remoteNames << rc.remote;
        auto* item = new QListWidgetItem(QIcon(ImageUtils::cloudWithIcon(rc.icon)), rc.remote);
        if (m_mode == PaneMode::Compact)
            item->setToolTip(rc.remote);
        m_pane->addItem(item);
    }
    addRemoteStatusRow();
    m_updatingPane = false;
    // Stacks of remotes that are gone go with them.
    for (auto it = m_remoteStacks.begin(); it != m_remoteStacks.end();) {
        // erase() returns the next position, so the loop advances by itself only when a stack is
        // kept. deleteLater puts the deletion off until control is back in the event loop, so a
        // call still running inside that stack can finish first.
        if (!m_remoteNames.contains(it.key())) {
            if (it.value())
                it.value()->deleteLater();
            it = m_remoteStacks.erase(it);
        } else {
            ++it;
        }
    }
    // The selected remote is followed to its new place: if it was second at index 7 and the first
    // one is removed, it is selected at 6. If it is gone itself, the overview opens; a fixed entry
    // stays selected.
    if (!selectedRemote.isEmpty() && m_remoteNames.contains(selectedRemote))
        select(kFixedEntries + static_cast<int>(m_remoteNames.indexOf(selectedRemote)));
    else if (m_selectedIndex >= kFixedEntries)
        select(0);
    else
        select(m_selectedIndex);
}

// Runs after the remotes have been added, as it looks at their names to decide whether its row is
// needed. It also starts and stops the timer, which then turns the arc only while the loading row
// is there.
void MyHomePage::addRemoteStatusRow() {
    const bool loading = m_services.remotes->loading().value();
    const QString error = m_services.remotes->listError().value();
    // Only in place of the list: a reload of a list already shown keeps it.
    if (!m_remoteNames.isEmpty() || (!loading && error.isEmpty())) {
        m_busyTimer->stop();
        return;
    }
    auto* item = new QListWidgetItem;
    item->setData(kStatusRole, true);
    // Loading comes before the error, so an error still held from an earlier attempt is not shown
    // while a new one is under way.
    if (loading) {
        item->setText(QStringLiteral("Loading remotes…"));
        item->setIcon(busyIcon(m_busyAngle));
        item->setData(Qt::AccessibleTextRole, QStringLiteral("Loading remotes"));
        item->setToolTip(QStringLiteral("Asking rclone for your remotes"));
        // Read, not chosen: nothing is there to open yet.
        item->setFlags(Qt::ItemIsEnabled);
        m_busyTimer->start();
    } else {
        m_busyTimer->stop();
        item->setText(QStringLiteral("Remotes unavailable"));
        item->setData(Qt::AccessibleTextRole, item->text());
        item->setIcon(QIcon(glyphPixmap(Glyph::Error, 20, Theme::danger(), QSize(30, 30))));
        item->setToolTip(error);
        item->setData(Qt::AccessibleDescriptionRole, error);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    m_pane->addItem(item);
}

void MyHomePage::select(int index) {
    const int count = kFixedEntries + static_cast<int>(m_remoteNames.size());
    // An index that has ceased to exist falls back to the overview: with six fixed entries and one
    // remote, 7 becomes 0.
    if (index < 0 || index >= count)
        index = 0;
    m_selectedIndex = index;
    // setCurrentRow emits currentRowChanged before it returns. Without the flag, its handler would
    // call openEntry, which comes back into this function and, for the task entry, clears the
    // new-task mark.
    m_updatingPane = true;
    m_pane->setCurrentRow(rowOf(index));
    m_updatingPane = false;
    if (index < kFixedEntries) {
        m_bodies->setCurrentWidget(fixedBody(index));
        return;
    }
    const QString remote = m_remoteNames.at(index - kFixedEntries);
    // operator[] adds an empty pointer for a name not seen before, and the stack is then made on
    // first use. It stays in the map, so coming back to the remote shows the same stack again.
    QPointer<FolderStack>& stack = m_remoteStacks[remote];
    if (!stack) {
        stack = new FolderStack(m_services.remotes, remote, this);
        m_bodies->addWidget(stack);
    }
    m_bodies->setCurrentWidget(stack);
}

// A name that is not in the list changes nothing and gives false, which keeps the caller from
// looking for a stack. A known one goes straight to select, without the overlay and badge steps of
// openEntry.
bool MyHomePage::selectRemote(const QString& remote) {
    const qsizetype i = m_remoteNames.indexOf(remote);
    if (i < 0)
        return false;
    select(kFixedEntries + static_cast<int>(i));
    return true;
}

// The separator and the status row have negative indexes, so neither is counted as an entry.
QStringList MyHomePage::entryTitles() const {
    QStringList titles;
    for (int row = 0; row < m_pane->count(); ++row)
        if (indexOfRow(row) >= 0)
            titles << m_pane->item(row)->text();
    return titles;
}

bool MyHomePage::isBadgeShown() const {
    return m_pane->item(rowOf(kTaskIndex))->data(kBadgeRole).toBool();
}

QWidget* MyHomePage::currentBody() const {
    return m_bodies->currentWidget();
}

// Both limits are inclusive: a width of exactly kOpenFrom gives the full pane, and one pixel less
// gives the compact one as long as kCompactFrom is lower.
MyHomePage::PaneMode MyHomePage::modeForWidth(int width) {
    if (width >= kOpenFrom)
        return PaneMode::Open;
    return width >= kCompactFrom ? PaneMode::Compact : PaneMode::Minimal;
}

void MyHomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mode comes first: a change of mode closes the overlay, and placeOverlay then has nothing
    // to do. If the mode stays, an open overlay is fitted to the new size.
    applyPaneMode(modeForWidth(width()));
    placeOverlay();
}

void MyHomePage::applyPaneMode(PaneMode mode) {
    // The property records that a mode has been applied once. Without it, a first call with the
    // mode m_mode starts out with would return before the width, tooltips and visibility were set.
    if (mode == m_mode && m_pane->property("modeSet").toBool())
        return;
    m_pane->setProperty("modeSet", true);
    // Closing returns the pane to its row before the new width and visibility are applied to it.
    if (m_overlayOpen)
        setPaneOverlayOpen(false);
    m_mode = mode;
    const bool compact = mode == PaneMode::Compact;
    m_pane->setProperty("compact", compact);
    m_pane->setFixedWidth(compact ? 56 : 240);
    // Titles stay the rows' text, so a screen reader reads them in every
    // mode; in the compact pane the eye gets them as tooltips.
    for (int row = 0; row < m_pane->count(); ++row) {
        QListWidgetItem* item = m_pane->item(row);
        item->setToolTip(compact ? item->text() : QString());
    }
    m_pane->setVisible(mode != PaneMode::Minimal);
    m_menuButton->setVisible(mode == PaneMode::Minimal);
    // The rows are laid out again for the new width, and the repaint is needed because the
    // delegate reads the compact property only while painting.
    m_pane->doItemsLayout();
    m_pane->viewport()->update();
}

void MyHomePage::setPaneOverlayOpen(bool open) {
    // The pane opens over the page in the minimal mode alone, but can be closed in any mode.
    if (open && m_mode != PaneMode::Minimal)
        return;
    if (open == m_overlayOpen)
        return;
    // Set before placeOverlay is called, which returns at once while the flag is false.
    m_overlayOpen = open;
    if (open) {
        // Out of the row, over the page, with the scrim between them.
        m_row->removeWidget(m_pane);
        placeOverlay();
        m_scrim->show();
        // The scrim is raised before the pane, so the pane ends up above it and the page below
        // both.
        m_scrim->raise();
        m_pane->show();
        m_pane->raise();
        m_pane->setFocus(Qt::OtherFocusReason);
    } else {
        m_scrim->hide();
        // Position 0 puts the pane back to the left of the page column.
        m_row->insertWidget(0, m_pane);
        m_pane->setVisible(m_mode != PaneMode::Minimal);
        // The pane is hidden again here, so the keyboard goes to the button that opens it.
        if (m_mode == PaneMode::Minimal)
            m_menuButton->setFocus(Qt::OtherFocusReason);
    }
}

void MyHomePage::placeOverlay() {
    if (!m_overlayOpen)
        return;
    // Below the menu bar and the app bar.
    const int top = m_bodies->geometry().top();
    // Both are children of this widget, so its coordinates apply. In a window 700 high with the
    // pages starting at 84, they are 616 high, and the pane covers the leftmost 240 pixels of the
    // scrim.
    m_scrim->setGeometry(0, top, width(), height() - top);
    m_pane->setGeometry(0, top, 240, height() - top);
}

bool MyHomePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrim && event->type() == QEvent::MouseButtonPress) {
        setPaneOverlayOpen(false);
        // The press is used up here, so it does no more than close the pane.
        return true;
    }
    // Escape is taken only while the pane lies over the page; at other times the list gets the key
    // as usual.
    if (watched == m_pane && m_overlayOpen && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        setPaneOverlayOpen(false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
