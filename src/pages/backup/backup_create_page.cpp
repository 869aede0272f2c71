/*
 * Lets the user gather files and folders and start a backup of them into one repository, or open a
 * plan dialog filled with the same selection. m_selectedPaths is the one source of truth: the
 * pickers and the remove buttons change that list, its notifier calls refreshList(), and the rows
 * are rebuilt from it. Both actions at the bottom read the same list and first turn an empty one
 * away with a message. Results and errors appear in the message bar at the top.
 */
#include "pages/backup/backup_create_page.h"

#include "pages/plans/plan_dialog.h"
#include "pages/plans/plan_text.h"
#include "services/services.h"

#include "components/alert_utils.h"
#include "components/buttons.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/message_bar.h"
#include "components/pickers.h"
#include "components/theme.h"
#include "model/cloud_backup_task.h"
#include "services/task_service.h"
#include "statekit/guard.h"
#include "utils/format.h"

#include <QAccessible>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {
// Shared by say() and withdraw(), so that the text taken back is exactly the text that was shown.
// Writing it out in two places would let them differ.
const QString kNothingSelected = QStringLiteral("Please select files or folders to back up.");
} // namespace

namespace {

QLabel* sizedLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // paths are never markup
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    return label;
}

// Changes a copy of the label's own palette, so the other colour roles stay as they were.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// The root folder has no last segment: it stands for itself.
QString lastSegment(const QString& path) {
    // fileName() is what follows the last slash: "/home/ann/notes.txt" gives "notes.txt", while
    // "/" gives nothing and is returned whole.
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// Follows the same test as lastSegment(): where that one shows the whole path, this one is empty
// and the row has no second line. "/home/ann/notes.txt" gives "/home/ann".
QString parentFolder(const QString& path) {
    const QFileInfo info(path);
    return info.fileName().isEmpty() ? QString() : info.absolutePath();
}

} // namespace

// Builds the whole page for the case without plans; the constructor that takes Services runs this
// one first and then adds to it. The widgets come before the connections and the closing
// refreshList(), which uses the stack, the row layout, the pickers and the Backup button.
BackupCreatePage::BackupCreatePage(std::shared_ptr<TaskService> tasks, const Repository& repository,
                                   QWidget* parent)
    : Page(parent), m_repository(repository), m_tasks(std::move(tasks)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // What became of the last "Backup": the task made, or what is missing.
    m_bar = new MessageBar(this);
    auto* barHolder = new QVBoxLayout;
    barHolder->setContentsMargins(16, 8, 16, 0);
    barHolder->addWidget(m_bar);
    column->addLayout(barHolder);

    // The white band with the two pickers.
    auto* band = new QFrame(this);
    // The style sheet selects by this name. A bare QFrame rule would also reach the frames and
    // labels inside the band, since a QLabel is a QFrame.
    band->setObjectName(QStringLiteral("pickerBand"));
    band->setStyleSheet(QStringLiteral("QFrame#pickerBand { background: %1; }")
                            .arg(Theme::css(Theme::pageBackground())));
    auto* bandColumn = new QVBoxLayout(band);
    bandColumn->setContentsMargins(16, 8, 16, 8);
    bandColumn->setSpacing(0);
    m_selectFiles =
        buildSelectionButton(QStringLiteral("Select Files"), &BackupCreatePage::pickFiles);
    bandColumn->addWidget(m_selectFiles);
    auto* divider = new QFrame(band);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::separator())));
    bandColumn->addWidget(divider);
    m_selectFolder =
        buildSelectionButton(QStringLiteral("Select Folder"), &BackupCreatePage::pickFolder);
    bandColumn->addWidget(m_selectFolder);
    column->addWidget(band);

    // The selection: a note while empty, else one row per path.
    m_listStack = new QStackedWidget(this);
    auto* empty = new QLabel(QStringLiteral("No items selected."), m_listStack);
    empty->setAlignment(Qt::AlignCenter);
    // The order of the two addWidget() calls counts: refreshList() switches by index, 0 for this
    // note and 1 for the scrolling rows.
    m_listStack->addWidget(empty);
    auto* scroll = new QScrollArea(m_listStack);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the rows take the width of the view; without it the inner widget would keep its own
    // size.
    scroll->setWidgetResizable(true);
    scroll->setAccessibleName(QStringLiteral("Selected files and folders"));
    m_rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(16, 16, 16, 16);
    m_rowsLayout->setSpacing(0);
    scroll->setWidget(m_rows);
    m_listStack->addWidget(scroll);
    column->addWidget(m_listStack, 1);

    // The bar with "Backup", always enabled: an empty list gets the error.
    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("backupBar"));
    bottom->setStyleSheet(QStringLiteral("QFrame#backupBar { background: %1; }")
                              .arg(Theme::css(Theme::actionBarBackground())));
    bottom->setFixedHeight(80);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 16, 16, 16);
    bottomRow->addStretch();
    m_saveAsPlan = makeButton(QStringLiteral("Save as plan\u2026"), ButtonKind::Secondary, bottom);
    m_saveAsPlan->setToolTip(QStringLiteral("Backs up these files and folders on a schedule"));
    m_saveAsPlan->hide(); // offered where the page was given the plan service
    connect(m_saveAsPlan, &QPushButton::clicked, this, [this] { saveAsPlan(); });
    bottomRow->addWidget(m_saveAsPlan);
    m_backup = makeButton(QStringLiteral("Backup"), ButtonKind::Primary, bottom);
    m_backup->setFixedWidth(150);
    connect(m_backup, &QPushButton::clicked, this, &BackupCreatePage::createBackupTask);
    bottomRow->addWidget(m_backup);
    column->addWidget(bottom);

    // Connected before the handler that withdraws the message, so the rows are up to date by the
    // time the bar changes.
    connect(m_selectedPaths.notifier(), &ObservableNotifier::changed, this,
            &BackupCreatePage::refreshList);
    // "Please select files…" goes once something is selected.
    connect(m_selectedPaths.notifier(), &ObservableNotifier::changed, this, [this] {
        if (m_selectedPaths.size() > 0)
            m_bar->withdraw(kNothingSelected);
    });
    // No change has been announced yet, so the empty state and the tab order are set up by hand
    // this once.
    refreshList();
}

// The picture, title and chevron are laid out inside a button that has no text of its own, so its
// accessible name has to be set separately. onPress is a method of this page and is connected to
// the click directly.
QPushButton* BackupCreatePage::buildSelectionButton(const QString& title,
                                                    void (BackupCreatePage::*onPress)()) {
    auto* button = new QPushButton(this);
    button->setFlat(true);
    button->setAccessibleName(title);
    // QPushButton works out its size from its own text and icon and takes no account of a layout
    // placed inside it. The height is therefore given here: the glyph's 22, a margin of 10 above
    // and below, and 4 to spare, 46 in all.
    button->setMinimumHeight(22 + 2 * 10 + 4);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);
    row->addWidget(glyphLabel(Glyph::Folder, 22, accentColor(), button));
    row->addSpacing(15);
    auto* text = sizedLabel(title, 18, button);
    // Clicks and hovering over the title belong to the button beneath it.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(text, Theme::primaryText());
    row->addWidget(text);
    row->addStretch();
    row->addWidget(glyphLabel(Glyph::ChevronRight, 18, Theme::primaryText(), button));
    connect(button, &QPushButton::clicked, this, onPress);
    return button;
}

// Adds to the selection and does not replace it. The new list is put together in a copy, with
// empty names left out, and is assigned only if it grew, so a pick that yields nothing causes no
// rebuild.
void BackupCreatePage::pickFiles() {
    pickers()->pickFiles(this, whileAlive(this, std::function<void(const QStringList&)>(
                                                    [this](const QStringList& picked) {
                                                        QStringList paths = selectedPaths();
                                                        for (const QString& path : picked)
                                                            if (!path.isEmpty())
                                                                paths << path;
                                                        // One notice for the whole pick.
                                                        if (paths.size() != selectedPaths().size())
                                                            m_selectedPaths.assign(paths);
                                                    })));
}

// An empty path, or a folder that is in the list already, leaves the selection as it is and causes
// no rebuild.
void BackupCreatePage::pickFolder() {
    pickers()->pickFolder(
        this, whileAlive(this, std::function<void(const QString&)>([this](const QString& path) {
                             if (path.isEmpty() || selectedPaths().contains(path))
                                 return;
                             m_selectedPaths.append(path);
                         })));
}

// An index outside the list is ignored. The rest works on a copy and assigns it once, so that the
// rows are rebuilt a single time.
void BackupCreatePage::removePathAt(qsizetype index) {
    if (index < 0 || index >= selectedPaths().size())
        return;
    // The keyboard stays in the list, on the row that took the removed one's place.
    QWidget* focused = focusWidget();
    // Must be set before assign(), whose notice leads to refreshList(), where the value is used
    // up. It stays at -1 when the focus was outside the rows, so that the rebuild does not pull
    // the keyboard into the list.
    m_focusRowAfterRefresh = focused && m_rows->isAncestorOf(focused) ? index : -1;
    QStringList paths = selectedPaths();
    paths.removeAt(index);
    m_selectedPaths.assign(paths);
}

// Throws all the rows away and builds them anew from the selection, so no row can outlive a change
// with a stale index. The work falls into four steps: clear, build, chain the tab order, restore
// the focus. The last two need the new remove buttons, which is why these are collected on the
// way.
void BackupCreatePage::refreshList() {
    // Old rows go later: the removed row's button is still in its click.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now; otherwise it would
            // stay visible among the new ones until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting it does not delete the widget, and
        // the stretch at the end has no widget at all but must go too.
        delete item;
    }
    const QStringList& paths = selectedPaths();
    m_listStack->setCurrentIndex(paths.isEmpty() ? 0 : 1);

    QList<QToolButton*> deletes;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths.at(i);
        auto* row = new QWidget(m_rows);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 6, 0, 6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = sizedLabel(lastSegment(path), 16, row);
        setTextColor(name, Theme::primaryText());
        texts->addWidget(name);
        auto* parentPath = sizedLabel(parentFolder(path), 12, row);
        setTextColor(parentPath, Theme::subtitleText());
        // A path without a parent to show, such as "/", would otherwise leave a blank line under
        // the name.
        parentPath->setVisible(!parentPath->text().isEmpty());
        texts->addWidget(parentPath);
        rowLayout->addLayout(texts, 1);

        auto* remove = new QToolButton(row);
        remove->setIcon(
            QIcon(glyphPixmap(Glyph::Delete, 16, Theme::subtitleText(), QSize(18, 18))));
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::StrongFocus);
        remove->setAccessibleName(QStringLiteral("Remove ") + lastSegment(path));
        // The full path, because two selected files may share a last segment and their buttons
        // would then sound the same.
        remove->setAccessibleDescription(path);
        remove->setToolTip(QStringLiteral("Remove ") + path);
        // The index is captured by value and stays right for as long as the row lives, since each
        // change of the list replaces every row.
        connect(remove, &QToolButton::clicked, this, [this, i] { removePathAt(i); });
        rowLayout->addWidget(remove);
        deletes << remove;
        m_rowsLayout->addWidget(row);
    }
    // Takes up the spare height below, so that a few rows stay together at the top.
    m_rowsLayout->addStretch();

    // Tab runs pickers, rows, "Backup", whatever order the rows were made in.
    QWidget* previous = m_selectFolder;
    // Each call puts one button after the one before it. With two rows the chain is Select Folder,
    // first remove, second remove, Backup; with none, Backup follows Select Folder directly.
    for (QToolButton* remove : deletes) {
        setTabOrder(previous, remove);
        previous = remove;
    }
    setTabOrder(previous, m_backup);

    // The index now belongs to the row that moved up. If the last of three rows was removed, 2 is
    // past the end and min(2, 1) picks the new last one. With no rows left the keyboard goes to
    // Select Files.
    if (m_focusRowAfterRefresh >= 0) {
        if (deletes.isEmpty())
            m_selectFiles->setFocus(Qt::TabFocusReason);
        else
            deletes.at(qMin(m_focusRowAfterRefresh, deletes.size() - 1))
                ->setFocus(Qt::TabFocusReason);
        // Used once: without the reset, the next pick would pull the keyboard into the list.
        m_focusRowAfterRefresh = -1;
    }
}

void BackupCreatePage::showSuccess(bool shown) {
    if (!shown) {
        m_bar->dismiss();
        return;
    }
    m_bar->say(MessageBar::Kind::Success, QStringLiteral("Backup Created"),
               QStringLiteral("Your backup task has been successfully created."));
    m_bar->addShowInTasks(TaskList::Backups);
}

// Moves the keyboard to the first picker, where the user can put the problem right.
void BackupCreatePage::showNothingSelected() {
    m_bar->say(MessageBar::Kind::Error, kNothingSelected);
    m_selectFiles->setFocus(Qt::OtherFocusReason);
}

// The plan and repository services are what saveAsPlan() needs, so its button is shown only once
// both have been set.
BackupCreatePage::BackupCreatePage(const Services& services, const Repository& repository,
                                   QWidget* parent)
    : BackupCreatePage(services.tasks, repository, parent) {
    m_plans = services.plans;
    m_repositories = services.repositories;
    m_saveAsPlan->show();
}

// Returns null when nothing is selected or when the page was made without the plan services;
// otherwise it returns what the opening helper gives. The selection itself is not changed, so the
// user can still start a backup at once.
PlanDialog* BackupCreatePage::saveAsPlan() {
    if (selectedPaths().isEmpty()) {
        showNothingSelected();
        return nullptr;
    }
    if (!m_plans || !m_repositories)
        return nullptr;
    Plan draft;
    draft.kind = Plan::Kind::Backup;
    draft.repoUid = m_repository.uid;
    draft.paths = selectedPaths();
    draft.schedule.kind = PlanSchedule::Kind::Daily;
    // Comes last because the proposal is made from the draft, whose kind, repository, paths and
    // schedule have to be filled in by then.
    draft.name = proposedPlanName(draft, m_repository.name);
    return openPlanDialogFromPage(this, m_bar, *m_plans, *m_repositories, draft);
}

// Starts the task with the paths as they are at this moment, under a fresh random id. The success
// message says that the task was made, not that the backup is done, and it appears only if
// startBackup() did not refuse. The selection is kept afterwards.
void BackupCreatePage::createBackupTask() {
    if (selectedPaths().isEmpty()) {
        showNothingSelected();
        return;
    }
    auto backup = std::make_shared<CloudBackup>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                timeNow(), selectedPaths(), QString(), m_repository,
                                                ResticProgress{}, 0);
    if (!m_tasks->startBackup(backup))
        return; // the controller has told the user why
    showSuccess(true);
}
