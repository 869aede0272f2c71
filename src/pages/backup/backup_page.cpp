#include "pages/backup/backup_page.h"

#include "components/error_label.h"
#include "components/glyph_pixmap.h"
#include "components/location_box.h"
#include "components/overlay_alert.h"
#include "components/page_stack.h"
#include "components/remote_tree.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "pages/backup/backup_create_page.h"
#include "pages/backup/backup_details_page.h"
#include "pages/backup/repo_page.h"
#include "pages/backup/snapshot_browser_page.h"
#include "state/global_state.h"
#include "statekit/guard.h"
#include "statekit/service_locator.h"
#include "tools/image_utils.h"
#include "utils/console.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr char32_t kChevron = 0xE5CC;   // "chevron_right"
constexpr char32_t kFolder = 0xE2C7;    // "folder_open": a local repository
constexpr char32_t kCloud = 0xE2BD;     // "cloud": a remote the catalogue has no picture for
constexpr char32_t kShown = 0xE8F4;     // "visibility"
constexpr char32_t kHidden = 0xE8F5;    // "visibility_off"
constexpr char32_t kNameGlyph = 0xE892; // "label"
constexpr int kRowHeight = 64;

// The row's picture: the provider's, else a folder for a local repository
// and a cloud for any other.
QPixmap repositoryPicture(const Repository& r) {
    QPixmap picture = ImageUtils::imageWithType(r.remote, r.subType);
    if (!picture.isNull())
        return picture;
    return glyphPixmap(r.remote == QLatin1String("local") ? kFolder : kCloud, 30, accentColor(),
                       QSize(40, 40));
}

QString repositoryWords(const Repository& r) {
    const QString where = r.showPath().isEmpty() ? r.path : r.showPath();
    return (r.name.isEmpty() ? QStringLiteral("Unnamed repository") : r.name) +
           QStringLiteral(", ") + where + QStringLiteral(", created ") + r.createTime;
}
} // namespace

// ---- the list ----

RepositoryListModel::RepositoryListModel(ObservableList<Repository>& list, QObject* parent)
    : QAbstractListModel(parent), m_list(list) {
    // A handful of rows: a whole reset per change is cheap and always right.
    connect(list.notifier(), &ObservableNotifier::changed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int RepositoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_list.size());
}

QVariant RepositoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_list.size())
        return {};
    const Repository& r = m_list.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return repositoryWords(r);
    if (role == Qt::ToolTipRole)
        return r.path;
    return {};
}

QSize RepositoryRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void RepositoryRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* model = qobject_cast<const RepositoryListModel*>(index.model());
    if (!model)
        return;
    const Repository r = model->repositoryAt(index.row());
    const QRect row = option.rect;
    p->save();
    if (option.state & QStyle::State_MouseOver)
        p->fillRect(row, QColor(0, 0, 0, 10));
    if (showsKeyboardFocus(option)) {
        p->setPen(QPen(accentColor(), 2));
        p->drawRect(row.adjusted(1, 1, -2, -2));
    }
    const QRect picture(row.left() + 16, row.top() + (kRowHeight - 40) / 2, 40, 40);
    p->drawPixmap(picture, repositoryPicture(r));
    const int trailing = 140;
    const int textLeft = picture.right() + 16;
    const int textWidth = std::max(0, row.right() - trailing - 16 - textLeft);
    QFont name = p->font();
    name.setPixelSize(17);
    name.setBold(true);
    p->setFont(name);
    p->setPen(Qt::black);
    p->drawText(QRect(textLeft, row.top() + 10, textWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(name).elidedText(r.name, Qt::ElideRight, textWidth));
    QFont small = p->font();
    small.setPixelSize(13);
    small.setBold(false);
    p->setFont(small);
    p->setPen(QColor(0xB4, 0xB3, 0xB3));
    p->drawText(QRect(textLeft, row.top() + 34, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(r.showPath(), Qt::ElideMiddle, textWidth));
    const QRect time(row.right() - trailing - 8, row.top(), trailing - 24, kRowHeight);
    p->setPen(QColor(0x6E, 0x6E, 0x6E));
    p->drawText(time, Qt::AlignRight | Qt::AlignVCenter, r.createTime);
    p->drawPixmap(QRect(row.right() - 30, row.top() + (kRowHeight - 22) / 2, 22, 22),
                  glyphPixmap(kChevron, 18, QColor(0x80, 0x80, 0x80), QSize(22, 22)));
    p->restore();
}

ListPage::ListPage(std::shared_ptr<GlobalStateController> controller, QWidget* parent)
    : QListView(parent), m_controller(std::move(controller)),
      m_model(new RepositoryListModel(m_controller->repositories, this)) {
    setModel(m_model);
    setItemDelegate(new RepositoryRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAccessibleName(QStringLiteral("Repositories"));
    showFocusOnKeys(this);
    // A click opens the row (not only a double click), as the list's rows are
    // links; where the style already opens on a single click, once only.
    auto open = [this](const QModelIndex& i) {
        emit repositoryActivated(m_model->repositoryAt(i.row()));
    };
    connect(this, &QListView::activated, this, open);
    if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        connect(this, &QListView::clicked, this, open);
}

// ---- a new repository ----

BackupAddPage::BackupAddPage(QWidget* parent)
    : QWidget(parent), m_controller(::find<GlobalStateController>()),
      m_box(new LocationBox(QStringLiteral("repository"), remotePath, localPath, false, this)),
      m_password(new QLineEdit(this)), m_name(new QLineEdit(this)),
      m_create(new QPushButton(QStringLiteral("Create"), this)), m_problem(new ErrorLabel(this)) {
    {
        QStringList names;
        for (const RemoteConfig& rc : m_controller->remotes)
            names << rc.remote;
        consoleLine(QStringLiteral("remote is [") + names.join(QStringLiteral(", ")) +
                    QLatin1Char(']'));
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);
    m_box->tree()->setAccessibleName(QStringLiteral("Remotes for the repository"));
    // The tree follows the remote list live.
    m_box->treeModel()->setRemotes(m_controller->remotes.items());
    connect(m_controller->remotes.notifier(), &ObservableNotifier::changed, m_box, [this] {
        m_box->treeModel()->setRemotes(m_controller->remotes.items());
        // A choice inside a remote that is gone can no longer be used.
        const QString chosen = remotePath.value();
        if (chosen.isEmpty())
            return;
        const QString remote = chosen.left(chosen.indexOf(QLatin1Char(':')));
        for (const RemoteConfig& rc : m_controller->remotes)
            if (rc.remote == remote)
                return;
        m_box->forgetTreeChoice();
    });
    column->addWidget(m_box, 1);
    column->addSpacing(15);

    auto* fields = new QVBoxLayout;
    fields->setContentsMargins(10, 10, 10, 10);
    fields->setSpacing(20);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(4);
    m_password->setFixedWidth(300);
    m_password->setPlaceholderText(QStringLiteral("Enter repository password"));
    m_password->setAccessibleName(QStringLiteral("Repository password"));
    m_password->setEchoMode(QLineEdit::Password);
    passwordRow->addWidget(m_password);
    auto* reveal = new QToolButton(this);
    reveal->setAutoRaise(true);
    passwordRow->addWidget(reveal);
    passwordRow->addStretch();
    auto showReveal = [this, reveal] {
        const bool hidden = hidePassword.value();
        m_password->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        reveal->setIcon(QIcon(
            glyphPixmap(hidden ? kShown : kHidden, 20, QColor(0x5F, 0x63, 0x68), QSize(22, 22))));
        reveal->setAccessibleName(hidden ? QStringLiteral("Show password")
                                         : QStringLiteral("Hide password"));
        reveal->setToolTip(reveal->accessibleName());
    };
    connect(reveal, &QToolButton::clicked, this,
            [this] { hidePassword.set(!hidePassword.value()); });
    connect(hidePassword.notifier(), &ObservableNotifier::changed, this, showReveal);
    showReveal();
    fields->addLayout(passwordRow);

    m_name->setFixedWidth(300);
    m_name->setPlaceholderText(QStringLiteral("Enter Repository Name"));
    m_name->setAccessibleName(QStringLiteral("Repository name"));
    // The glyph is drawn inside the field's left margin: decoration, not a control.
    auto* nameGlyph = new QLabel(m_name);
    nameGlyph->setPixmap(glyphPixmap(kNameGlyph, 18, QColor(0x5F, 0x63, 0x68), QSize(20, 20)));
    nameGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameGlyph->move(10, (m_name->sizeHint().height() - 20) / 2);
    m_name->setTextMargins(26, 0, 0, 0);
    fields->addWidget(m_name);
    m_create->setFixedWidth(150);
    m_create->setStyleSheet(accentButtonStyle());
    m_create->setAccessibleName(QStringLiteral("Create repository"));
    connect(m_create, &QPushButton::clicked, this, &BackupAddPage::createNewTask);
    connect(m_password, &QLineEdit::returnPressed, this, &BackupAddPage::createNewTask);
    connect(m_name, &QLineEdit::returnPressed, this, &BackupAddPage::createNewTask);
    fields->addWidget(m_create);
    m_problem->setMaximumWidth(700);
    fields->addWidget(m_problem);
    column->addLayout(fields);
    column->addSpacing(15);
}

void BackupAddPage::createNewTask() {
    if (m_creating)
        return;
    const bool fromTree = m_box->treeSelected();
    // The location a creation would use; an emptied local row counts as none
    // (restic would only be asked to make a repository nowhere).
    const QString chosen = fromTree ? remotePath.value() : localPath.value();
    if (chosen.isEmpty()) {
        GlobalOverlay::showMessage(QStringLiteral("Please Select a Repository Path"));
        return;
    }
    if (m_password->text().isEmpty()) {
        GlobalOverlay::showMessage(QStringLiteral("Please Enter your Password"));
        m_password->setFocus();
        return;
    }
    const QString location = fromTree ? QStringLiteral("rclone:") + chosen : chosen;
    const QString remote = fromTree ? m_box->remoteType() : QStringLiteral("local");
    const QString password = m_password->text();
    const QString name = m_name->text();
    m_creating = true;
    m_problem->say(QString());
    GlobalOverlay::start();
    KestruneCore::backupInit(
        KestruneCore::resticEnvironment(location, password), this,
        [this](const QString& error) {
            m_creating = false;
            GlobalOverlay::hide();
            GlobalOverlay::showMessage(QStringLiteral("Creation failed."));
            // The reason stays on the page: the message is gone in a second.
            m_problem->say(QStringLiteral("Creation failed: ") + error.trimmed());
        },
        [this, name, password, location, remote] {
            m_creating = false;
            // Before the record is written: a failure to keep it is told
            // above the page, and must not be covered.
            GlobalOverlay::hide();
            const Repository recorded = m_controller->addRepo(
                name, password, location, remote,
                whileAlive(this, GlobalStateController::DoneWithError([this](const QString& e) {
                               if (!e.isEmpty())
                                   m_problem->say(
                                       QStringLiteral("The repository was created, but its "
                                                      "password could not be kept in the "
                                                      "keychain: ") +
                                       e);
                           })));
            if (recorded.uid.isEmpty()) {
                // restic has made the repository, and this page only makes
                // new ones: creating it again in the same folder would fail.
                m_problem->say(QStringLiteral("The repository was created, but Kestrune could "
                                              "not record it. Free some disk space, then create "
                                              "it again in an empty folder."));
                return;
            }
            GlobalOverlay::showMessage(QStringLiteral("Created successfully."));
            m_password->clear();
            m_name->clear();
        });
}

// ---- the entry ----

BackupPage::BackupPage(QWidget* parent)
    : QWidget(parent), m_controller(::find<GlobalStateController>()), m_stack(new PageStack(this)),
      m_list(new ListPage(m_controller)), m_add(new QPushButton(QStringLiteral("Add"))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_add->setAccessibleName(QStringLiteral("Add repository"));
    connect(m_add, &QPushButton::clicked, this, &BackupPage::openAdd);
    connect(m_list, &ListPage::repositoryActivated, this, &BackupPage::openRepository);
    m_stack->setRoot(m_list, QStringLiteral("Respository"), {m_add});
}

void BackupPage::openAdd() {
    m_stack->push(new BackupAddPage, QStringLiteral("Please Select a Repository Path"));
}

void BackupPage::openRepository(const Repository& repository) {
    auto* page = new RepoPage(repository);
    connect(page, &RepoPage::backupRequested, this, [this](const Repository& r) {
        m_stack->push(new BackupCreatePage(r), QStringLiteral("Backup"));
    });
    connect(page, &RepoPage::detailsRequested, this, [this](const BackupSnapshot& s) {
        m_stack->push(new BackupDetailsPage(s), s.shortId);
    });
    connect(page, &RepoPage::browseRequested, this, [this, page](const BackupSnapshot& s) {
        m_stack->push(new SnapshotBrowserPage(page->repository(), s),
                      s.shortId + QStringLiteral(" · ") + s.time);
    });
    m_stack->push(page, repository.name, {page->backupAction()});
}
