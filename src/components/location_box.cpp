/*
 * Lets the user choose a location either through a local folder picker or from a tree of remotes,
 * and writes the choice into two observable strings held by reference. A flag records which half
 * was used last; both pick paths set it before they touch the observables, because a change of the
 * local path runs refreshLocalRow(), which reads the flag. Folders can also be created from the
 * tree, through one flyout per parent path. A separate label shows a location in readable form
 * while keeping the raw string for its tooltip and for copying.
 */
#include "components/location_box.h"
#include "components/glyphs.h"

#include "components/glyph_pixmap.h"
#include "components/pickers.h"
#include "components/remote_tree.h"
#include "components/theme.h"
#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/path_utils.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// remotePath and localPath are kept as references, so both must outlive the box.
LocationBox::LocationBox(std::shared_ptr<RemoteService> remotes, const QString& purpose,
                         Observable<QString>& remotePath, Observable<QString>& localPath,
                         bool clearsOther, QWidget* parent)
    : QFrame(parent), m_remotes(std::move(remotes)), m_remotePath(remotePath),
      m_localPath(localPath), m_clearsOther(clearsOther), m_localButton(new QPushButton(this)),
      m_localRow(new QWidget(this)), m_localName(new QLabel(m_localRow)),
      m_localParent(new QLabel(m_localRow)), m_localDelete(new QToolButton(m_localRow)),
      m_model(new RemoteTreeModel(m_remotes, this)), m_tree(new RemoteTreeView(m_model, this)) {
    // The stylesheet selects by this name, which keeps the border and background off child frames
    // such as the divider.
    setObjectName(QStringLiteral("locationBox"));
    setStyleSheet(
        QStringLiteral("QFrame#locationBox { border: 1px solid %1; border-radius: "
                       "8px; background: %2; }")
            .arg(Theme::css(Theme::locationBoxBorder()), Theme::css(Theme::pageBackground())));
    auto* inner = new QVBoxLayout(this);
    // One pixel on each side keeps the children from covering the border.
    inner->setContentsMargins(1, 1, 1, 1);
    inner->setSpacing(0);

    // "Local": the folder picker.
    m_localButton->setFlat(true);
    m_localButton->setAccessibleName(QStringLiteral("Local folder as the ") + purpose);
    m_localButton->setMinimumHeight(44);
    m_localButton->setCursor(Qt::PointingHandCursor);
    auto* buttonRow = new QHBoxLayout(m_localButton);
    buttonRow->setContentsMargins(12, 0, 12, 0);
    buttonRow->addWidget(glyphLabel(Glyph::Folder, 22, accentColor(), m_localButton));
    auto* localText = new QLabel(QStringLiteral("Local"), m_localButton);
    // Without this the label could take the mouse events meant for the button beneath it.
    localText->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont lf = localText->font();
    lf.setPixelSize(18);
    localText->setFont(lf);
    buttonRow->addWidget(localText);
    buttonRow->addStretch();
    buttonRow->addWidget(glyphLabel(Glyph::ChevronRight, 20, Theme::faint(), m_localButton));
    connect(m_localButton, &QPushButton::clicked, this, &LocationBox::pickFolder);
    inner->addWidget(m_localButton);

    // The picked local folder: its name over its parent, and a delete button.
    auto* rowLayout = new QHBoxLayout(m_localRow);
    rowLayout->setContentsMargins(14, 4, 8, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // File names are never markup.
    m_localName->setTextFormat(Qt::PlainText);
    m_localParent->setTextFormat(Qt::PlainText);
    QFont nf = m_localName->font();
    nf.setPixelSize(16);
    m_localName->setFont(nf);
    QFont pf = m_localParent->font();
    pf.setPixelSize(12);
    m_localParent->setFont(pf);
    QPalette grey = m_localParent->palette();
    grey.setColor(QPalette::WindowText, Theme::faint());
    m_localParent->setPalette(grey);
    texts->addWidget(m_localName);
    texts->addWidget(m_localParent);
    rowLayout->addLayout(texts, 1);
    m_localDelete->setIcon(QIcon(glyphPixmap(Glyph::Delete, 18, Theme::icon(), QSize(20, 20))));
    m_localDelete->setAutoRaise(true);
    rowLayout->addWidget(m_localDelete);
    // Only the path is emptied here; the row hides through the notifier connection to
    // refreshLocalRow().
    connect(m_localDelete, &QToolButton::clicked, this, [this] { m_localPath.set(QString()); });
    inner->addWidget(m_localRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::separator())));
    inner->addWidget(divider);
    inner->addWidget(m_tree, 1);

    connect(m_tree, &RemoteTreeView::pathSelected, this, [this](const QString& path) {
        // Set before m_localPath changes, since that change runs refreshLocalRow() at a point
        // where the flag must already say "tree".
        m_treeSelected = true;
        // A path the model doesn't find gives an invalid index: the remote type becomes empty and
        // the path is stored as it came, without a slash added.
        const QModelIndex at = m_model->indexOfPath(path);
        m_remoteType =
            at.isValid() ? at.data(RemoteTreeModel::RemoteTypeRole).toString() : QString();
        if (m_clearsOther)
            m_localPath.set(QString());
        // With marking on, a folder "photos:2024" is stored as "photos:2024/". Files, remote roots
        // and paths that already end in a slash stay unchanged.
        const bool folder = at.isValid() && at.data(RemoteTreeModel::IsDirRole).toBool() &&
                            !at.data(RemoteTreeModel::IsRootRole).toBool();
        const QString chosen = m_marksFolders && folder && !path.endsWith(QLatin1Char('/'))
                                   ? path + QLatin1Char('/')
                                   : path;
        m_remotePath.set(chosen);
        // Needed when the local path didn't change, because both halves are kept or it was already
        // empty: no notification comes then, yet the row must follow the new flag.
        refreshLocalRow();
        emit treePicked(chosen);
    });
    connect(m_tree, &RemoteTreeView::createFolderRequested, this, [this](const QModelIndex& at) {
        // visualRect() is in viewport coordinates, while the flyout gets global ones; only the
        // corner moves, the size stays.
        QRect item = m_tree->visualRect(at);
        item.moveTopLeft(m_tree->viewport()->mapToGlobal(item.topLeft()));
        openFlyout(at.data(RemoteTreeModel::PathRole).toString(), item);
    });
    connect(m_localPath.notifier(), &ObservableNotifier::changed, this,
            &LocationBox::refreshLocalRow);
    connect(m_remotePath.notifier(), &ObservableNotifier::changed, this, [this] {
        // Cleared from outside (a task was made): the tree shows no choice.
        if (m_remotePath.value().isEmpty())
            m_tree->clearSelection();
    });
    // When both paths are already filled at the start, the local one counts; the tree counts only
    // if it alone has a path.
    m_treeSelected = !m_remotePath.value().isEmpty() && m_localPath.value().isEmpty();
    refreshLocalRow();
}

// Shows the row only if a local path exists and the tree wasn't the last choice. When both halves
// are kept, a tree pick therefore hides the row without losing the folder.
void LocationBox::refreshLocalRow() {
    consoleLine(QStringLiteral("刷新 ") +
                (m_treeSelected ? QStringLiteral("true") : QStringLiteral("false")));
    const QString path = m_localPath.value();
    const bool shown = !m_treeSelected && !path.isEmpty();
    m_localRow->setVisible(shown);
    if (!shown)
        return;
    const QFileInfo info(path);
    // "/home/me/Photos" gives "Photos" over "/home/me". A path without a last part, such as "/",
    // is shown whole with an empty parent line.
    const QString name = info.fileName().isEmpty() ? path : info.fileName();
    m_localName->setText(name);
    m_localParent->setText(info.fileName().isEmpty() ? QString() : info.absolutePath());
    m_localDelete->setAccessibleName(QStringLiteral("Remove local folder ") + name);
    m_localDelete->setToolTip(m_localDelete->accessibleName());
}

void LocationBox::pickFolder() {
    auto picked = [this](const QString& path) {
        // An empty path leaves the earlier choice, the flag and the tree's selection untouched.
        if (path.isEmpty())
            return;
        consoleLine(QStringLiteral("选中的目录为 ") + path);
        m_treeSelected = false;
        // The tree shows no choice any more, so a click on the same item
        // counts as a new pick.
        m_tree->clearSelection();
        if (m_clearsOther)
            m_remotePath.set(QString());
        // Matters when both halves are kept: after a tree pick has hidden the row, picking the
        // same local folder again must bring it back.
        if (m_localPath.value() == path)
            refreshLocalRow(); // set() says nothing for the same value
        else
            m_localPath.set(path);
        emit localPicked(path);
    };
    pickers()->pickFolder(this, whileAlive(this, std::function<void(const QString&)>(picked)));
}

// Leaves the local path alone, so a folder kept from an earlier pick counts again and its row
// reappears. The flag is cleared first for the final refresh to see it.
void LocationBox::forgetTreeChoice() {
    m_treeSelected = false;
    m_remoteType.clear();
    m_tree->clearSelection();
    m_remotePath.set(QString());
    refreshLocalRow();
}

void LocationBox::openFlyout(const QString& path, const QRect& item) {
    consoleLine(QStringLiteral("点击创建目录 ") + path);
    // A path seen for the first time gets a null entry. QPointer also turns null when its flyout
    // is destroyed, so a new one is made then; otherwise the existing one is reused, and its
    // signal stays connected only once.
    QPointer<CreateFolderFlyout>& flyout = m_flyouts[path];
    if (!flyout) {
        flyout = new CreateFolderFlyout(m_remotes, path, this);
        // The new folder shows at once: its parent is listed again and opened.
        connect(flyout, &CreateFolderFlyout::created, this, [this, path] {
            // Looked up by path when the folder has been created, because an index taken earlier
            // might no longer be valid.
            const QModelIndex parent = m_model->indexOfPath(path);
            if (!parent.isValid())
                return;
            // expand() does nothing on an open item, so an open parent is listed again directly.
            if (m_tree->isExpanded(parent))
                m_model->list(parent);
            else
                m_tree->expand(parent);
        });
    }
    // Stored before the signal, so that a slot calling flyout() gets this one; the signal itself
    // goes out before the flyout is shown.
    m_flyout = flyout;
    emit flyoutOpened(flyout);
    flyout->showAbove(item);
}

// ---- a location in words ----

LocationLabel::LocationLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void LocationLabel::setLocation(const QString& location, const QString& empty) {
    // Kept apart from the label's text, which may be a reworded form or the placeholder, neither
    // of which should be copied.
    m_location = location;
    setText(location.isEmpty() ? empty : displayLocation(location));
    setToolTip(location);
}

// An empty location leaves the clipboard's present contents alone.
void LocationLabel::copyLocation() const {
    if (!m_location.isEmpty())
        QGuiApplication::clipboard()->setText(m_location);
}

void LocationLabel::contextMenuEvent(QContextMenuEvent* e) {
    // Without a location there is nothing to copy, so QLabel's own menu handling applies.
    // Otherwise the menu below replaces it; exec() returns null when the menu is closed without a
    // choice, and nothing is copied.
    if (m_location.isEmpty()) {
        QLabel::contextMenuEvent(e);
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy location"));
    if (menu.exec(e->globalPos()) == copy)
        copyLocation();
}
