/*
 * Lets the user find, add and open backup repositories, with the pages around a repository stacked
 * on one another. The list draws its rows live from the repository service and, if given, the task
 * service, and activating a row pushes that repository's page. The add page checks its fields,
 * asks the service to create a repository and, where one exists already, offers to open it
 * instead; both ways end in one recording step. That step emits a signal, on which the entry page
 * swaps the add page for the new repository's page. Service answers arrive in callbacks, so a busy
 * flag keeps a second request from starting.
 */
#include "pages/backup/backup_page.h"

#include "pages/backup/check_dialog.h"

#include "components/buttons.h"
#include "components/error_label.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/load_view.h"
#include "components/image_utils.h"
#include "components/location_box.h"
#include "components/message_bar.h"
#include "components/overlay_alert.h"
#include "components/page_stack.h"
#include "components/remote_tree.h"
#include "components/theme.h"
#include "pages/backup/backup_create_page.h"
#include "pages/backup/backup_details_page.h"
#include "pages/backup/check_dialog.h"
#include "pages/backup/repo_page.h"
#include "pages/backup/snapshot_browser_page.h"
#include "pages/backup/snapshot_diff_page.h"
#include "pages/plans/plan_text.h"
#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/path_utils.h"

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
// Shared by sizeHint and paint. The text offsets in paint are fixed numbers chosen within 64, the
// lowest line ending at 59, so another height means changing them too.
constexpr int kRowHeight = 64;

// The row's picture: the provider's, else a folder for a local repository
// and a cloud for any other.
QPixmap repositoryPicture(const Repository& r) {
    QPixmap picture = ImageUtils::imageWithType(r.remote, r.subType);
    // A null picture means that no image was found for this remote and sub type; only then is a
    // glyph drawn.
    if (!picture.isNull())
        return picture;
    return glyphPixmap(r.remote == QLatin1String("local") ? Glyph::Folder : Glyph::Cloud, 30,
                       accentColor(), QSize(40, 40));
}

// The name comes first, then the place, then the time of creation. Without a name and without a
// display path, a repository at /srv/b reads "Unnamed repository, /srv/b, created" and its time.
QString repositoryWords(const Repository& r) {
    const QString where = r.showPath().isEmpty() ? r.path : r.showPath();
    return (r.name.isEmpty() ? QStringLiteral("Unnamed repository") : r.name) +
           QStringLiteral(", ") + where + QStringLiteral(", created ") + r.createTime;
}
} // namespace

// ---- the list ----

RepositoryListModel::RepositoryListModel(const ObservableList<Repository>& list, QObject* parent)
    : QAbstractListModel(parent), m_list(list) {
    // A handful of rows: a whole reset per change is cheap and always right.
    connect(list.notifier(), &ObservableNotifier::changed, this, [this] {
        // A reset makes attached views drop their selection and current row, which a mere change
        // of the health words should not do; those go through healthChanged instead.
        beginResetModel();
        endResetModel();
    });
}

// The list is flat: a valid parent is a row, and rows have no children.
int RepositoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_list.size());
}

// Answers each role from the live list. The words about the last check and the last backup are
// worked out anew at each call against the present time, so they are not stored and do not go
// stale in the model. Either source may be unset; its words are then empty.
QVariant RepositoryListModel::data(const QModelIndex& index, int role) const {
    // An index kept from before the list shrank gets an empty answer instead of reading past the
    // end.
    if (!index.isValid() || index.row() >= m_list.size())
        return {};
    const Repository& r = m_list.at(index.row());
    const QString checked =
        m_lastCheck ? lastCheckText(m_lastCheck(r.uid), nowMs()) : QString();
    const std::shared_ptr<CloudBackup> backup =
        m_backups ? newestEndedBackup(m_backups->items(), r.uid) : nullptr;
    const QString backedUp = m_backups ? lastBackupText(backup, nowMs()) : QString();
    // The delegate paints the row itself, so this text serves screen readers and the view's search
    // by typing, which matches the display text from its start. That is one more reason for the
    // name to come first.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        QString words = repositoryWords(r);
        for (const QString& fact : {backedUp, checked})
            if (!fact.isEmpty())
                words += QStringLiteral(", ") + fact.toLower();
        return words;
    }
    if (role == LastCheckRole)
        return checked;
    if (role == LastBackupRole)
        return backedUp;
    // Any end other than success counts as failed here. A repository without an ended backup gives
    // false, so its row is not coloured as a failure.
    if (role == LastBackupFailedRole)
        return backup && backup->outcome() != TaskOutcome::Succeeded;
    if (role == Qt::ToolTipRole)
        return r.path;
    return {};
}

// The function is called from data, at each read of a row, so whatever it captures must live as
// long as the model uses it.
void RepositoryListModel::setLastCheck(
    std::function<std::optional<CheckRecord>(const QString& uid)> lastCheck) {
    m_lastCheck = std::move(lastCheck);
    healthChanged();
}

// Only the pointer is kept, so the list must outlive its use by the model. Null takes the backup
// words away again.
void RepositoryListModel::setBackups(const ObservableList<std::shared_ptr<CloudBackup>>* backups) {
    m_backups = backups;
    healthChanged();
}

// Marks all rows as changed without a reset, so selection and focus stay. With three rows the
// range runs from row 0 to row 2; with none there is no valid index to name, hence the test.
void RepositoryListModel::healthChanged() {
    if (!m_list.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(m_list.size()) - 1));
}

QSize RepositoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: the list gives a row the viewport's width, so a
    // narrower window narrows the rows instead of cutting their ends.
    return {1, kRowHeight};
}

// Draws from left to right: picture, name over path, the times aligned to the right, and a
// chevron. Name, path and creation time come straight from the repository; the health words come
// through the model's roles, so they match what data says to a screen reader.
void RepositoryRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* model = qobject_cast<const RepositoryListModel*>(index.model());
    // Only this model can hand out a repository. An index from another one, a proxy for instance,
    // leaves the row blank.
    if (!model)
        return;
    const Repository r = model->repositoryAt(index.row());
    const QRect row = option.rect;
    p->save();
    if (option.state & QStyle::State_MouseOver)
        p->fillRect(row, Theme::shade(10));
    if (showsKeyboardFocus(option)) {
        p->setPen(QPen(accentColor(), 2));
        // A pen 2 wide reaches 1 to each side of its line. In a row 64 high the line runs from 1
        // to 62, so the frame covers 0 to 63 and is not cut by the next row.
        p->drawRect(row.adjusted(1, 1, -2, -2));
    }
    const QRect picture(row.left() + 16, row.top() + (kRowHeight - 40) / 2, 40, 40);
    p->drawPixmap(picture, repositoryPicture(r));
    const int trailing = 240;
    const int textLeft = picture.right() + 16;
    // For a row from 0 to 599 the picture ends at 55 and the text starts at 71, which leaves 599 -
    // 240 - 16 - 71 = 272 for it. In a row 300 wide the sum is negative, and the floor of 0 keeps
    // the rectangles valid.
    const int textWidth = std::max(0, row.right() - trailing - 16 - textLeft);
    QFont name = p->font();
    name.setPixelSize(17);
    name.setBold(true);
    p->setFont(name);
    p->setPen(Theme::primaryText());
    p->drawText(QRect(textLeft, row.top() + 10, textWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(name).elidedText(r.name, Qt::ElideRight, textWidth));
    // The painter still holds the name's font at this point, so both the size and the bold weight
    // must be set back.
    QFont small = p->font();
    small.setPixelSize(13);
    small.setBold(false);
    p->setFont(small);
    p->setPen(Theme::pathText());
    // The path is shortened in its middle, so that its start and its last folder both stay
    // readable.
    p->drawText(QRect(textLeft, row.top() + 34, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(r.showPath(), Qt::ElideMiddle, textWidth));
    const QString checked = index.data(RepositoryListModel::LastCheckRole).toString();
    const QString backedUp = index.data(RepositoryListModel::LastBackupRole).toString();
    p->setPen(Theme::timeText());
    if (!backedUp.isEmpty()) {
        // Created, last backup, last check: three quiet lines; a backup that
        // did not succeed in the colour of a failure, its words saying so.
        const int left = row.right() - trailing - 8;
        // In a row ending at 599 the column runs from 351 for 216, up to 567, just short of the
        // chevron, which starts at 569. The three lines are 18 high each and start at 5, 23 and
        // 41.
        const int width = trailing - 24;
        p->drawText(QRect(left, row.top() + 5, width, 18), Qt::AlignRight | Qt::AlignVCenter,
                    r.createTime);
        const bool failed = index.data(RepositoryListModel::LastBackupFailedRole).toBool();
        p->setPen(failed ? Theme::danger() : Theme::hintText());
        p->drawText(QRect(left, row.top() + 23, width, 18), Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(backedUp, Qt::ElideRight, width));
        p->setPen(Theme::hintText());
        // Without a check the third line stays empty; the two above it do not move.
        if (!checked.isEmpty())
            p->drawText(QRect(left, row.top() + 41, width, 18), Qt::AlignRight | Qt::AlignVCenter,
                        QFontMetrics(small).elidedText(checked, Qt::ElideRight, width));
    } else if (checked.isEmpty()) {
        // With nothing else to say, the time is centred over the full height of the row.
        const QRect time(row.right() - trailing - 8, row.top(), trailing - 24, kRowHeight);
        p->drawText(time, Qt::AlignRight | Qt::AlignVCenter, r.createTime);
    } else {
        // The creation time over the last check, both quiet.
        const QRect time(row.right() - trailing - 8, row.top() + 10, trailing - 24, 24);
        p->drawText(time, Qt::AlignRight | Qt::AlignVCenter, r.createTime);
        // Same top and height as the path on the left, as the time above has those of the name, so
        // the two columns line up.
        const QRect check(row.right() - trailing - 8, row.top() + 34, trailing - 24, 20);
        p->setPen(Theme::hintText());
        p->drawText(check, Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(checked, Qt::ElideRight, check.width()));
    }
    p->drawPixmap(QRect(row.right() - 30, row.top() + (kRowHeight - 22) / 2, 22, 22),
                  glyphPixmap(Glyph::ChevronRight, 18, Theme::faint(), QSize(22, 22)));
    // Pairs with the save above: the painter is shared by all rows, and a font or pen left behind
    // would show in the next one.
    p->restore();
}

// The model is built from the m_repositories member, since the parameter has been moved from by
// then. The class must therefore declare m_repositories before m_model.
ListPage::ListPage(std::shared_ptr<RepositoryService> repositories, QWidget* parent)
    : QListView(parent), m_repositories(std::move(repositories)),
      m_model(new RepositoryListModel(m_repositories->repositories(), this)) {
    setModel(m_model);
    // A view does not take ownership of its delegate, so the parent given here is what deletes it.
    setItemDelegate(new RepositoryRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Lets the view measure one row and use that for the rest; it holds because sizeHint returns
    // the same size for each index.
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAccessibleName(QStringLiteral("Repositories"));
    showFocusOnKeys(this);
    // A plain pointer is enough in the capture, as the page holds a share of the service.
    m_model->setLastCheck([service = m_repositories.get()](const QString& uid) {
        return service->health(uid).lastCheck;
    });
    // The uid of the repository concerned is not used: all rows are marked, which spares a search
    // for the right one.
    m_repositories->onHealthChanged(m_model,
                                    [model = m_model](const QString&) { model->healthChanged(); });
    // A click opens the row (not only a double click), as the list's rows are
    // links; where the style already opens on a single click, once only.
    auto open = [this](const QModelIndex& i) {
        // The row is looked up when the signal comes, so the repository sent is the one listed
        // there at that moment.
        emit repositoryActivated(m_model->repositoryAt(i.row()));
    };
    connect(this, &QListView::activated, this, open);
    if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        connect(this, &QListView::clicked, this, open);
}

ListPage::ListPage(std::shared_ptr<RepositoryService> repositories,
                   std::shared_ptr<TaskService> tasks, QWidget* parent)
    : ListPage(std::move(repositories), parent) {
    // The delegated constructor has finished by now, so the model exists. This call turns on the
    // backup line in the rows; a page made without the task service shows only creation and check.
    m_model->setBackups(&tasks->backups());
    // A backup that ends, or one deleted or put back, changes its row.
    connect(tasks.get(), &TaskService::backupEnded, m_model, &RepositoryListModel::healthChanged);
    connect(tasks->backups().notifier(), &ObservableNotifier::changed, m_model,
            &RepositoryListModel::healthChanged);
}

// ---- a new repository ----

namespace {
// A field with its problem right under it, closer than the next field.
QVBoxLayout* withProblem(QLayout* field, ErrorLabel* problem) {
    // The layout has no parent yet; it belongs to whichever layout the caller adds it to.
    auto* group = new QVBoxLayout;
    group->setSpacing(4);
    group->addLayout(field);
    problem->setMaximumWidth(700);
    group->addWidget(problem);
    return group;
}

// No stretch is added at the end, so that a caller can still put a button next to the field.
QHBoxLayout* rowOf(QWidget* w) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(w);
    return row;
}

// Where a repository is, as a person reads it.
QString placeWords(const QString& location) {
    // For rclone:gdrive:backups the first 7 characters go and gdrive:backups is left; a local path
    // keeps its full text.
    QString place = location;
    if (place.startsWith(QLatin1String("rclone:")))
        place.remove(0, 7);
    return displayLocation(place);
}
} // namespace

// Builds the page in its creating state, with the offer to open hidden. The initialisers lean on
// one another: the location box needs m_remotes and the two path values, and the open button is a
// child of m_offer, so that it hides with it. The class must declare them in a matching order.
BackupAddPage::BackupAddPage(std::shared_ptr<RemoteService> remotes,
                             std::shared_ptr<RepositoryService> repositories, QWidget* parent)
    : Page(parent), m_remotes(std::move(remotes)), m_repositories(std::move(repositories)),
      m_bar(new MessageBar(this)), m_box(new LocationBox(m_remotes, QStringLiteral("repository"),
                                                         remotePath, localPath, false, this)),
      m_locationProblem(new ErrorLabel(this)), m_password(new QLineEdit(this)),
      m_confirm(new QLineEdit(this)), m_name(new QLineEdit(this)),
      m_create(makeButton(QStringLiteral("Create"), ButtonKind::Primary, this)),
      m_problem(new ErrorLabel(this)), m_passwordProblem(new ErrorLabel(this)),
      m_confirmProblem(new ErrorLabel(this)), m_offer(new QWidget(this)),
      m_open(makeButton(QStringLiteral("Open repository"), ButtonKind::Primary, m_offer)) {
    {
        QStringList names;
        for (const RemoteConfig& rc : m_remotes->remotes())
            names << rc.remote;
        // Gives a line such as "remote is [gdrive, s3]"; with no remotes the brackets are empty.
        consoleLine(QStringLiteral("remote is [") + names.join(QStringLiteral(", ")) +
                    QLatin1Char(']'));
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);
    column->addWidget(m_bar);
    column->addSpacing(8);
    m_box->tree()->setAccessibleName(QStringLiteral("Remotes for the repository"));
    // The tree follows the remote list live.
    m_box->treeModel()->setRemotes(m_remotes->remotes().items());
    connect(m_remotes->remotes().notifier(), &ObservableNotifier::changed, m_box, [this] {
        m_box->treeModel()->setRemotes(m_remotes->remotes().items());
        // A choice inside a remote that is gone can no longer be used.
        const QString chosen = remotePath.value();
        if (chosen.isEmpty())
            return;
        // From gdrive:backups/pc this takes gdrive. Without a colon indexOf gives -1, and left
        // then returns the whole text.
        const QString remote = chosen.left(chosen.indexOf(QLatin1Char(':')));
        for (const RemoteConfig& rc : m_remotes->remotes())
            if (rc.remote == remote)
                return;
        // Reached only when no remaining remote has the name that the choice starts with.
        m_box->forgetTreeChoice();
    });
    // The offer is for the place it was found in: another choice withdraws it.
    connect(remotePath.notifier(), &ObservableNotifier::changed, this,
            &BackupAddPage::withdrawOffer);
    connect(localPath.notifier(), &ObservableNotifier::changed, this,
            &BackupAddPage::withdrawOffer);
    // Picks are followed as well as changed values. One choice may thus withdraw the offer twice,
    // which does no harm: the second call finds it hidden and leaves the message bar alone.
    connect(m_box, &LocationBox::treePicked, this, &BackupAddPage::withdrawOffer);
    connect(m_box, &LocationBox::localPicked, this, &BackupAddPage::withdrawOffer);
    auto clearLocationProblem = [this] { m_locationProblem->say(QString()); };
    connect(m_box, &LocationBox::treePicked, m_locationProblem, clearLocationProblem);
    connect(m_box, &LocationBox::localPicked, m_locationProblem, clearLocationProblem);
    // The box is the only stretching item in the column, so it takes the height left over by the
    // fields.
    column->addWidget(m_box, 1);
    m_locationProblem->setObjectName(QStringLiteral("locationProblem"));
    m_locationProblem->setContentsMargins(10, 4, 10, 0);
    column->addWidget(m_locationProblem);
    column->addSpacing(15);

    auto* fields = new QVBoxLayout;
    fields->setContentsMargins(10, 10, 10, 10);
    fields->setSpacing(16);
    auto* passwordRow = rowOf(m_password);
    m_password->setFixedWidth(300);
    m_password->setPlaceholderText(QStringLiteral("Enter repository password"));
    m_password->setAccessibleName(QStringLiteral("Repository password"));
    m_password->setEchoMode(QLineEdit::Password);
    auto* reveal = new QToolButton(this);
    reveal->setAutoRaise(true);
    passwordRow->addWidget(reveal);
    passwordRow->addStretch();
    auto showReveal = [this, reveal] {
        // The observable value is the single source: this sets both fields, the icon and the words
        // from it. The icon and words name what a press will do, not the present state.
        const bool hidden = hidePassword.value();
        const auto echo = hidden ? QLineEdit::Password : QLineEdit::Normal;
        m_password->setEchoMode(echo);
        m_confirm->setEchoMode(echo);
        reveal->setIcon(QIcon(glyphPixmap(hidden ? Glyph::Visibility : Glyph::VisibilityOff, 20,
                                          Theme::icon(), QSize(22, 22))));
        reveal->setAccessibleName(hidden ? QStringLiteral("Show password")
                                         : QStringLiteral("Hide password"));
        reveal->setToolTip(reveal->accessibleName());
    };
    // Only the value is flipped here; the fields follow through the notifier.
    connect(reveal, &QToolButton::clicked, this,
            [this] { hidePassword.set(!hidePassword.value()); });
    connect(hidePassword.notifier(), &ObservableNotifier::changed, this, showReveal);
    m_passwordProblem->setObjectName(QStringLiteral("passwordProblem"));
    fields->addLayout(withProblem(passwordRow, m_passwordProblem));
    // textEdited comes from typing, not from clear or setText, so emptying the field in code
    // leaves the messages alone. The mismatch goes as well, since a changed password may now equal
    // its repetition.
    connect(m_password, &QLineEdit::textEdited, m_passwordProblem, [this] {
        m_passwordProblem->say(QString());
        m_confirmProblem->say(QString());
    });

    // A new repository's password, typed twice: restic cannot tell a typo
    // from the real one later, and nobody can recover it.
    // Straight in the page's layouts, not in a box of their own, so that the
    // warning gets the height its lines need at any width.
    auto* confirmColumn = new QVBoxLayout;
    confirmColumn->setSpacing(4);
    m_confirm->setFixedWidth(300);
    m_confirm->setPlaceholderText(QStringLiteral("Confirm password"));
    m_confirm->setAccessibleName(QStringLiteral("Confirm password"));
    confirmColumn->addWidget(m_confirm);
    m_confirmProblem->setObjectName(QStringLiteral("confirmProblem"));
    m_confirmProblem->setMaximumWidth(700);
    confirmColumn->addWidget(m_confirmProblem);
    m_warning = new WrappingLabel(
        QStringLiteral("Keep this password safe. It cannot be recovered: if it is lost, the "
                       "backups in this repository cannot be restored and are lost with it."),
        this);
    QLabel* warning = m_warning;
    warning->setObjectName(QStringLiteral("passwordWarning"));
    warning->setWordWrap(true);
    warning->setMaximumWidth(700);
    warning->setAccessibleName(warning->text());
    QPalette warningPalette = warning->palette();
    warningPalette.setColor(QPalette::WindowText, Theme::mutedText());
    warning->setPalette(warningPalette);
    confirmColumn->addSpacing(4);
    confirmColumn->addWidget(warning);
    fields->addLayout(confirmColumn);
    connect(m_confirm, &QLineEdit::textEdited, m_confirmProblem,
            [this] { m_confirmProblem->say(QString()); });
    // The notifier reports changes only, so the first state must be applied by hand, after both
    // password fields and the button exist.
    showReveal();

    m_name->setFixedWidth(300);
    m_name->setPlaceholderText(QStringLiteral("Enter Repository Name"));
    m_name->setAccessibleName(QStringLiteral("Repository name"));
    // The glyph is drawn inside the field's left margin: decoration, not a control.
    auto* nameGlyph = new QLabel(m_name);
    nameGlyph->setPixmap(glyphPixmap(Glyph::Label, 18, Theme::icon(), QSize(20, 20)));
    // A click on the glyph goes through to the field and places the cursor there.
    nameGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameGlyph->move(10, (m_name->sizeHint().height() - 20) / 2);
    // Keeps typed text and placeholder from running under the glyph.
    m_name->setTextMargins(26, 0, 0, 0);
    fields->addWidget(m_name);
    m_create->setFixedWidth(150);
    m_create->setAccessibleName(QStringLiteral("Create repository"));
    connect(m_create, &QPushButton::clicked, this, &BackupAddPage::createNewTask);
    // Enter in a field does what the page offers now: open the repository
    // found, else create one.
    auto enter = [this] {
        // Asks whether the offer itself is hidden within this page, whether or not the page is on
        // screen; isVisible would also be false while the page is covered.
        if (m_offer->isVisibleTo(this))
            openExisting();
        else
            createNewTask();
    };
    connect(m_password, &QLineEdit::returnPressed, this, enter);
    connect(m_confirm, &QLineEdit::returnPressed, this, enter);
    connect(m_name, &QLineEdit::returnPressed, this, enter);
    fields->addWidget(m_create);

    auto* offerRow = new QHBoxLayout(m_offer);
    offerRow->setContentsMargins(0, 0, 0, 0);
    offerRow->setSpacing(12);
    auto* offerText = new QLabel(QStringLiteral("This location already holds a restic repository. "
                                                "Open it with its password to use its backups "
                                                "here."),
                                 m_offer);
    offerText->setWordWrap(true);
    offerText->setTextFormat(Qt::PlainText);
    offerRow->addWidget(offerText, 1);
    m_open->setAccessibleName(QStringLiteral("Open repository"));
    // Makes Enter press the button while it has the focus, which offerToOpen gives it.
    m_open->setAutoDefault(true);
    connect(m_open, &QPushButton::clicked, this, &BackupAddPage::openExisting);
    offerRow->addWidget(m_open);
    m_offer->setMaximumWidth(700);
    // A hidden widget takes no room in the layout, so the fields close up until an offer is made.
    m_offer->hide();
    fields->addWidget(m_offer);
    m_problem->setMaximumWidth(700);
    fields->addWidget(m_problem);
    column->addLayout(fields);
    column->addSpacing(15);
}

// Checks location, password and repetition in this order, stopping at the first problem with a
// message beside its field and the focus moved there. Only when all three hold is restic asked.
// The fields are read anew at each call, so Retry works with what they contain then.
void BackupAddPage::createNewTask() {
    // The flag is set for opening too, so neither request can start while the other is under way.
    if (m_creating)
        return;
    const bool fromTree = m_box->treeSelected();
    // The location a creation would use; an emptied local row counts as none
    // (restic would only be asked to make a repository nowhere).
    const QString chosen = fromTree ? remotePath.value() : localPath.value();
    if (chosen.isEmpty()) {
        m_locationProblem->say(QStringLiteral("Please Select a Repository Path"));
        m_box->tree()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Each press answers afresh: only what is still wrong is said.
    m_locationProblem->say(QString());
    m_passwordProblem->say(QString());
    m_confirmProblem->say(QString());
    if (m_password->text().isEmpty()) {
        m_passwordProblem->say(QStringLiteral("Please Enter your Password"));
        m_password->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (m_confirm->text() != m_password->text()) {
        m_confirmProblem->say(
            QStringLiteral("The two passwords differ. Type the same password in both fields."));
        // Selected, so that typing replaces the wrong repetition at once.
        m_confirm->selectAll();
        m_confirm->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A choice of gdrive:backups becomes rclone:gdrive:backups, the form in which restic reaches
    // rclone remotes. This full text is also what gets recorded and compared later.
    const QString location = fromTree ? QStringLiteral("rclone:") + chosen : chosen;
    // The word "local" is what repositoryPicture tests for when it chooses the folder glyph.
    const QString remote = fromTree ? m_box->remoteType() : QStringLiteral("local");
    // Name and password are copied now, so the record gets what the repository was made with, even
    // if the fields change before the answer comes.
    const QString password = m_password->text();
    const QString name = m_name->text();
    startBusy();
    m_repositories->create(
        location, password, this,
        [this, name, password, location, remote](const Result<RepositoryService::Creation>& made) {
            // Cleared before anything else, as the branches below offer actions that return at
            // once while the flag is set.
            m_creating = false;
            // This branch leaves the overlay alone because record hides it itself before writing.
            if (made && made.value() == RepositoryService::Creation::Created) {
                record(name, password, location, remote, false);
                return;
            }
            GlobalOverlay::hide();
            // A success other than Created means that a repository was found at the location;
            // nothing was made.
            if (made) {
                offerToOpen(location, remote);
                return;
            }
            m_bar->say(MessageBar::Kind::Error, QStringLiteral("Creation failed."),
                       QStringLiteral("restic could not make a repository in %1.")
                           .arg(placeWords(location)));
            m_bar->addAction(QStringLiteral("Retry"), [this] { createNewTask(); });
            // Leads back to the kind of location chosen: the tree for a remote, the local button
            // for a folder.
            m_bar->addAction(QStringLiteral("Edit"), [this] {
                m_bar->dismiss();
                (m_box->treeSelected() ? static_cast<QWidget*>(m_box->tree())
                                       : m_box->localButton())
                    ->setFocus(Qt::OtherFocusReason);
            });
            m_bar->setDetails(made.error());
        });
}

// Creating and opening both start alike: the words beside the fields and
// above them go, and the page is busy until restic answers.
void BackupAddPage::startBusy() {
    // Whoever calls this must see to it that the answer clears the flag and hides the overlay in
    // each of its outcomes, or the page stays blocked.
    m_creating = true;
    m_problem->say(QString());
    m_passwordProblem->say(QString());
    m_confirmProblem->say(QString());
    m_bar->dismiss();
    GlobalOverlay::start();
}

void BackupAddPage::offerToOpen(const QString& location, const QString& remote) {
    // Kept apart from the choice in the box: openExisting uses this exact location, prefix
    // included, and takes an empty one to mean that there is no offer.
    m_offerLocation = location;
    m_offerRemote = remote;
    m_problem->say(QString());
    m_offer->show();
    // Opening takes the repository's own password, once.
    showConfirmation(false);
    m_bar->say(MessageBar::Kind::Warning, QStringLiteral("A repository is already there."),
               QStringLiteral("%1 holds a restic repository already.").arg(placeWords(location)));
    // With the focus here, Enter opens the repository if the password is already typed; otherwise
    // openExisting sends the focus to the password field.
    m_open->setFocus(Qt::OtherFocusReason);
}

// Puts the page back to creating. Calling it without an offer is allowed and changes little.
void BackupAddPage::withdrawOffer() {
    // Tested before the offer is hidden: the bar then holds the words about the repository found.
    // Without an offer it may show something else, such as a failed creation, which must stay.
    if (m_offer->isVisibleTo(this))
        m_bar->dismiss();
    m_offerLocation.clear();
    m_offerRemote.clear();
    m_offer->hide();
    showConfirmation(true);
    m_passwordProblem->say(QString());
}

void BackupAddPage::showConfirmation(bool shown) {
    m_confirm->setVisible(shown);
    m_warning->setVisible(shown);
    // A message about a field that is no longer shown would have nothing to point at.
    if (!shown)
        m_confirmProblem->say(QString());
}

// Opens the repository that offerToOpen kept, with the password field alone; the repetition is
// hidden in this state and not compared.
void BackupAddPage::openExisting() {
    if (m_creating || m_offerLocation.isEmpty())
        return;
    if (m_password->text().isEmpty()) {
        m_passwordProblem->say(QStringLiteral("Please Enter your Password"));
        m_password->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QString location = m_offerLocation;
    for (const Repository& r : m_repositories->repositories())
        if (r.path == location) {
            // Two rows for one repository would show the same snapshots twice.
            m_problem->say(
                QStringLiteral("This repository is in the list already, as \"%1\".").arg(r.name));
            return;
        }
    const QString remote = m_offerRemote;
    const QString password = m_password->text();
    const QString name = m_name->text();
    startBusy();
    m_repositories->open(
        location, password, this,
        [this, name, password, location, remote](const RepositoryOpening& r) {
            // Both lines come before the switch, so the page is usable again in all outcomes.
            m_creating = false;
            GlobalOverlay::hide();
            using Outcome = RepositoryOpening::Outcome;
            switch (r.outcome) {
            case Outcome::Opened:
                record(name, password, location, remote, true);
                return;
            case Outcome::WrongPassword:
                m_passwordProblem->say(
                    QStringLiteral("Wrong Password! This password does not open the repository. "
                                   "Nothing was added."));
                // The offer stays open, so a corrected password and Enter are enough to try again.
                m_password->selectAll();
                m_password->setFocus(Qt::OtherFocusReason);
                return;
            case Outcome::NoRepository:
                // Gone since it was found: creating is what is left.
                withdrawOffer();
                [[fallthrough]];
            case Outcome::Failed:
                // This message must follow withdrawOffer in the case above, which dismisses the
                // bar while the offer is visible and would take the words away.
                m_bar->say(MessageBar::Kind::Error, QStringLiteral("Opening failed."),
                           QStringLiteral("restic could not open the repository in %1.")
                               .arg(placeWords(location)));
                // After NoRepository the kept location is empty and openExisting would return at
                // once, so Retry is offered only for a failure.
                if (r.outcome == Outcome::Failed)
                    m_bar->addAction(QStringLiteral("Retry"), [this] { openExisting(); });
                m_bar->setDetails(r.error);
                return;
            }
        });
}

// Last step of creating and of opening. The return value of the service's record says at once
// whether the entry was written; the keychain's answer comes separately through the callback. Only
// a written entry empties the fields and emits recorded.
void BackupAddPage::record(const QString& name, const QString& password, const QString& location,
                           const QString& remote, bool opened) {
    const QString done = opened ? QStringLiteral("opened") : QStringLiteral("created");
    // Before the record is written: a failure to keep it is told above the
    // page, and must not be covered.
    GlobalOverlay::hide();
    // The keychain may answer once this page has made way for the
    // repository's: its message goes to whichever page is in front then.
    PageStack* stack = PageStack::of(this);
    // Set only when there is no stack; the context is then this page itself, so the pointer is not
    // used after the page is gone.
    Page* alone = stack ? nullptr : this;
    QObject* context = stack ? static_cast<QObject*>(stack) : this;
    const Result<Repository> kept = m_repositories->record(
        name, password, location, remote,
        whileAlive(context, [stack, alone, done](const Result<void>& stored) {
            if (stored)
                return;
            Page* front = stack ? qobject_cast<Page*>(stack->current()) : alone;
            MessageBar* bar = front ? front->messageBar() : nullptr;
            // The page in front may have no message bar, or may not be a Page at all; the warning
            // is then dropped.
            if (!bar)
                return;
            bar->say(MessageBar::Kind::Warning, QStringLiteral("Password not kept"),
                     QStringLiteral("The repository was %1, but its password could not be kept "
                                    "in the keychain.")
                         .arg(done));
            bar->setDetails(stored.error());
        }));
    // The fields keep their contents on this way out, so the user can press Create again without
    // typing anything twice.
    if (!kept) {
        // The repository is there either way: once the record can be
        // written, "Create" finds it and offers to open it.
        m_bar->say(MessageBar::Kind::Error, QStringLiteral("Not recorded"),
                   QStringLiteral("The repository was %1, but Kestrune could not record it. "
                                  "Free some disk space, then press Create again and open it.")
                       .arg(done));
        m_bar->setDetails(kept.error());
        return;
    }
    m_bar->say(MessageBar::Kind::Success, opened ? QStringLiteral("Opened successfully.")
                                                 : QStringLiteral("Created successfully."));
    withdrawOffer();
    // The passwords do not stay in the fields once the entry is written.
    m_password->clear();
    m_confirm->clear();
    m_name->clear();
    // Comes last, after the page is back in its first state, because a receiver may take the page
    // off the stack.
    emit recorded(kept.value(), opened);
}

// ---- the entry ----

BackupPage::BackupPage(const Services& services, QWidget* parent)
    : Page(parent), m_services(services), m_stack(new PageStack(this)),
      m_list(new ListPage(m_services.repositories, m_services.tasks)),
      m_add(new QPushButton(QStringLiteral("Add"))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_add->setAccessibleName(QStringLiteral("Add repository"));
    styleButton(m_add, ButtonKind::Primary);
    connect(m_add, &QPushButton::clicked, this, &BackupPage::openAdd);
    connect(m_list, &ListPage::repositoryActivated, this, &BackupPage::openRepository);
    // No repositories: one line saying what "Add" in the header is for.
    m_listView = new LoadView;
    m_listView->setContent(m_list);
    auto showList = [this] {
        if (m_services.repositories->repositories().isEmpty())
            m_listView->showEmpty(QStringLiteral(
                "No repositories yet. Press Add to choose where your backups are kept."));
        else
            m_listView->showContent();
    };
    connect(m_services.repositories->repositories().notifier(), &ObservableNotifier::changed,
            m_listView, showList);
    // The notifier speaks only on changes, so the first choice between list and empty line is made
    // here.
    showList();
    m_stack->setRoot(m_listView, QStringLiteral("Respository"), {m_add});
}

// Pushes a fresh add page each time, so nothing typed in an earlier one comes back.
void BackupPage::openAdd() {
    auto* add = new BackupAddPage(m_services.remotes, m_services.repositories);
    // Once the add page's answer has run its course: the new repository's
    // page takes the add page's place, and says what happened.
    connect(
        add, &BackupAddPage::recorded, this,
        [this, add](const Repository& repository, bool opened) {
            // The keychain may have refused the password before this ran: its
            // warning goes with the repository, not under a success.
            MessageBar* said = add->messages();
            const bool unkept = !said->isHidden() && said->kind() == MessageBar::Kind::Warning;
            // Copied before the pop, after which the add page is not touched again.
            const QString title = said->title(), text = said->text(), details = said->details();
            // The user may have gone elsewhere before the queued call ran; popping without this
            // test would remove the wrong page.
            if (m_stack->current() == add)
                m_stack->pop();
            openRepository(repository);
            // openRepository has just pushed the new page, so the current one is where the message
            // belongs.
            auto* page = qobject_cast<RepoPage*>(m_stack->current());
            if (page && unkept) {
                page->messages()->say(MessageBar::Kind::Warning, title, text);
                page->messages()->setDetails(details);
            } else if (page) {
                page->messages()->say(MessageBar::Kind::Success,
                                      opened ? QStringLiteral("Opened successfully.")
                                             : QStringLiteral("Created successfully."),
                                      opened ? QString()
                                             : QStringLiteral("Back up files into it with "
                                                              "\u201CBackup\u201D."));
            }
        },
        Qt::QueuedConnection);
    m_stack->push(add, QStringLiteral("Please Select a Repository Path"));
}

// Makes the repository's page and answers its four requests by pushing another page on the same
// stack, so that going back leads to the repository again.
void BackupPage::openRepository(const Repository& repository) {
    auto* page = new RepoPage(m_services.repositories, m_services.tasks, repository);
    connect(page, &RepoPage::backupRequested, this, [this](const Repository& r) {
        m_stack->push(new BackupCreatePage(m_services, r), QStringLiteral("Backup"));
    });
    connect(page, &RepoPage::detailsRequested, this, [this](const BackupSnapshot& s) {
        m_stack->push(new BackupDetailsPage(s), s.shortId);
    });
    // The repository is read from the page when the request comes. The parameter is a reference
    // that may be gone by then, whereas the page exists, since it is the one sending the signal.
    connect(page, &RepoPage::browseRequested, this, [this, page](const BackupSnapshot& s) {
        m_stack->push(new SnapshotBrowserPage(m_services.repositories, m_services.tasks,
                                              page->repository(), s),
                      s.shortId + QStringLiteral(" · ") + s.time);
    });
    connect(page, &RepoPage::compareRequested, this,
            [this, page](const BackupSnapshot& from, const BackupSnapshot& to) {
                openComparison(page->repository(), from, to);
            });
    // The page brings its own backup action, which the stack takes along with the title.
    m_stack->push(page, repository.name, {page->backupAction()});
}

void BackupPage::openComparison(const Repository& repository, const BackupSnapshot& from,
                                const BackupSnapshot& to) {
    auto* diff = new SnapshotDiffPage(m_services.repositories, repository, from, to);
    // A path opens in the snapshot that holds it, ready to be restored from there.
    connect(diff, &SnapshotDiffPage::browseRequested, this,
            [this, repository](const BackupSnapshot& s, const QString& path) {
                // The lambda holds its own copy of the repository, as the reference passed to
                // openComparison need not last until a path is chosen.
                auto* browser =
                    new SnapshotBrowserPage(m_services.repositories, m_services.tasks, repository, s);
                browser->revealPath(path);
                m_stack->push(browser, s.shortId + QStringLiteral(" \u00B7 ") + s.time);
            });
    m_stack->push(diff, diff->title());
}
