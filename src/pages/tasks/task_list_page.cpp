/*
 * Builds a tabbed page of task lists, one tab per kind of task, and carries the user's card
 * actions to the task service. Painted buttons, keys and menu entries meet in
 * TaskCardList::request, which drops what the card no longer offers, opens details itself and
 * signals the rest; the tab then finds the row's record and passes it to act. A tab's constructor
 * has to call showCards before the delegate or m_cards is used. Changes return through the model's
 * signals, which switch between cards and empty text and refit single rows, since the list skips
 * QListView's relayout. The tabs share one service and one message bar.
 */
#include "pages/tasks/task_list_page.h"

#include "components/alert_utils.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/navigation.h"
#include "components/page_header.h"
#include "components/theme.h"
#include "components/transfer_confirmation.h"
#include "components/transfer_preview_view.h"
#include "pages/tasks/task_card_accessible.h"
#include "services/task_service.h"
#include "statekit/guard.h"
#include "utils/console.h"
#include "utils/format.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// menuEntries writes this text and triggerMenuEntry compares against it, so both have to build it
// here or the entry would match no button.
QString expandEntry(bool open) {
    return open ? QStringLiteral("Hide files in flight") : QStringLiteral("Show files in flight");
}
// Compared before the button labels in triggerMenuEntry, so a card button with this same text
// would copy instead of running its action.
const QString kCopyEntry = QStringLiteral("Copy details");

} // namespace

// ---------------------------------------------------------------------------

TaskTab::TaskTab(std::shared_ptr<TaskService> tasks, MessageBar* messages, QWidget* parent)
    : QWidget(parent), m_tasks(std::move(tasks)), m_messages(messages) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = new LoadView(this);
    m_list = new TaskCardList(m_body);
    m_body->setContent(m_list);
    layout->addWidget(m_body);
}

// Called from the kind's constructor body, since the model is created only after the TaskTab part
// is built. Its connections add up, so it is meant to run once per tab.
void TaskTab::showCards(TaskListModelBase* model, const QString& name, const QString& emptyText,
                        const Observable<int>* expanded) {
    m_cards = model;
    m_list->setAccessibleName(name);
    m_list->setModel(model);
    // Only the transfer tab passes expanded; for the other kinds it is null and no card is tracked
    // as open.
    m_delegate = new TaskCardDelegate(m_list, model, expanded);
    m_list->setCardDelegate(m_delegate);
    // Kept by three connections after this function returns, so it captures model and emptyText by
    // value. The state check avoids switching to the content again for each inserted row when the
    // cards are already up.
    auto show = [this, model, emptyText] {
        if (model->rowCount() == 0)
            m_body->showEmpty(emptyText);
        else if (m_body->state() != LoadView::State::Content)
            m_body->showContent();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, show);
    connect(model, &QAbstractItemModel::rowsRemoved, this, show);
    connect(model, &QAbstractItemModel::modelReset, this, show);
    // The signals report later changes only; this call sets the right view for what the model
    // holds already.
    show();
    // act is virtual, so a kind's override runs here. The row is turned into a record at this
    // moment, and a row without a record is ignored.
    connect(m_list, &TaskCardList::actionRequested, this,
            [this](const QModelIndex& index, CardAction action) {
                if (const auto task = m_cards->recordAt(index.row()))
                    act(task, index.row(), action);
            });
    // A card's height changes with its state.
    connect(model, &TaskListModelBase::statusChanged, m_list, &TaskCardList::fitRow);
}

// The row is valid only until the list changes. Delete therefore reads the spoken title as an
// argument, before removeWithUndo takes the task out and the row comes to mean another card.
void TaskTab::act(const std::shared_ptr<TaskRecord>& task, int row, CardAction action) {
    switch (action) {
    case CardAction::Cancel:
        m_tasks->cancel(task);
        break;
    case CardAction::Retry:
        retryTask(task);
        break;
    case CardAction::Delete:
        removeWithUndo(task, m_cards->card(row).spokenTitle());
        break;
    // Expand does nothing for most kinds; TransferTaskPage handles it in its own act and never
    // passes it down.
    case CardAction::Expand:
    case CardAction::Details: // the list opens it
        break;
    }
}

// Speaks only when the retry failed, there is a bar and m_retryRefused has a text. The restore and
// maintenance tabs set one; with the text left empty a refusal adds nothing to this bar.
void TaskTab::retryTask(const std::shared_ptr<TaskRecord>& task) {
    const Result<void> again = m_tasks->retry(task);
    if (!again.ok() && m_messages && !m_retryRefused.isEmpty())
        m_messages->say(MessageBar::Kind::Error, m_retryRefused, again.error());
}

// Removes first and offers Undo afterwards, so the message appears only for a delete that took
// place. Without a bar the delete still happens, but there is no Undo.
void TaskTab::removeWithUndo(const std::shared_ptr<TaskRecord>& task, const QString& what) {
    // A delete the store refused leaves the task listed; the window's bar has said why.
    if (!m_tasks->remove(task) || !m_messages)
        return;
    MessageBar* bar = m_messages;
    bar->say(MessageBar::Kind::Success, QStringLiteral("Task deleted"), what);
    // The action holds the service and the record by shared pointer, which keeps the deleted task
    // alive so that putBack has something to restore. It captures the bar rather than this, so it
    // doesn't use the tab.
    bar->addAction(QStringLiteral("Undo"), [bar, tasks = m_tasks, task] {
        const Result<void> back = tasks->putBack(task);
        if (back.ok())
            bar->dismiss();
        else
            bar->say(MessageBar::Kind::Error, QStringLiteral("The task could not be kept"),
                     back.error());
    });
}

// Sets the list up for tall cards of differing heights: scrolling goes by pixels, 24 a step,
// because whole-row steps would jump a card at a time.
TaskCardList::TaskCardList(QWidget* parent) : QListView(parent) {
    installTaskCardAccessibility();
    setFrameShape(QFrame::NoFrame);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, mouse moves arrive only while a button is held, and mouseMoveEvent could
    // not keep the delegate's hover up to date.
    setMouseTracking(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Theme::listBackground());
    setPalette(pal);
    setAutoFillBackground(true);
    showFocusOnKeys(this);
}

// Clicks on painted buttons go to request and not straight to actionRequested, so they pass the
// same check as keys and menu entries.
void TaskCardList::setCardDelegate(TaskCardDelegate* delegate) {
    m_delegate = delegate;
    setItemDelegate(delegate);
    connect(delegate, &TaskCardDelegate::triggered, this, &TaskCardList::request);
}

// A height change goes unnoticed here. Whatever alters a card's height has to lead to fitRow, as
// statusChanged does for all kinds and statsChanged for an open transfer.
void TaskCardList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
    // Repaints the changed cards only; skips QListView's relayout of all rows.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// Compares the height the row was given with the height the delegate wants now, and lays out again
// only if they differ. Rows out of range are accepted and ignored; the transfer tab passes -1 when
// no card is open.
void TaskCardList::fitRow(int row) {
    if (!model() || !m_delegate || row < 0 || row >= model()->rowCount())
        return;
    // visualRect asks the delegate for the size afresh; where the rows were
    // laid out shows in the next row's top (or the end of the contents).
    const QModelIndex index = model()->index(row, 0);
    // visualRect counts from the viewport's top, so the scroll offset cancels out between two
    // rows: tops of 180 and 300 give 120. The last row has no next top, so its own is turned into
    // a contents position: with contents 900 high, offset 400 and top 380, 900 - (380 + 400) is
    // also 120.
    const int top = visualRect(index).top();
    const int laidOut = row + 1 < model()->rowCount()
                            ? visualRect(model()->index(row + 1, 0)).top() - top
                            : contentsSize().height() - (top + verticalOffset());
    if (m_delegate->sizeHint({}, index).height() == laidOut)
        return;
    doItemsLayout();
    // The layout may leave bare space where a taller card was, so the whole viewport is repainted.
    viewport()->update();
}

// Read from the delegate's buttons at each call, so the answer follows the card's present state.
// Without a delegate or a valid index it is empty, and request then refuses everything.
QList<CardAction> TaskCardList::actionsFor(const QModelIndex& index) const {
    QList<CardAction> actions;
    if (!m_delegate || !index.isValid())
        return actions;
    for (const CardButton& b : m_delegate->buttonsAt(index))
        actions << b.action;
    return actions;
}

void TaskCardList::request(const QModelIndex& index, CardAction action) {
    // Only what the card offers right now: a task that ended a moment ago
    // has no Cancel any more, a running one no Delete.
    if (!actionsFor(index).contains(action))
        return;
    if (action == CardAction::Details)
        openDetails(index);
    else
        emit actionRequested(index, action);
}

// Takes the card's text once, so the open dialog keeps showing that run even if the task changes
// meanwhile. Returns null for a card without details.
QDialog* TaskCardList::openDetails(const QModelIndex& index) {
    auto* model = qobject_cast<TaskListModelBase*>(this->model());
    if (!model || !index.isValid())
        return nullptr;
    const CardText card = model->card(index.row());
    if (card.details.isEmpty())
        return nullptr;
    // Keeps one details dialog at a time. The member is a QPointer, so it reads null once an
    // earlier dialog has been destroyed.
    if (m_detailsDialog)
        m_detailsDialog->close();

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* sentence = new QLabel(card.note, body);
    sentence->setWordWrap(true);
    layout->addWidget(sentence);
    // The tool's lines as they are, to be read, selected and copied.
    auto* lines = new QPlainTextEdit(body);
    lines->setReadOnly(true);
    // Has to follow setReadOnly, which replaces the interaction flags and on some platforms leaves
    // selection to the mouse alone.
    lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lines->setTabChangesFocus(true);
    lines->setPlainText(card.details);
    lines->setAccessibleName(QStringLiteral("What the tool said"));
    lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(lines, 1);

    QDialog* dialog = createDialog(this, QStringLiteral("Details"), body);
    QPushButton* close = addDialogAction(dialog, QStringLiteral("Close"), true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    QPushButton* copy = addDialogAction(dialog, QStringLiteral("Copy"), false);
    copy->setAccessibleName(QStringLiteral("Copy what the tool said"));
    // The handler owns a copy of the text, so Copy gives what the dialog was opened with.
    connect(copy, &QPushButton::clicked, dialog,
            [text = card.details] { QApplication::clipboard()->setText(text); });
    m_detailsDialog = dialog;
    // open returns at once, unlike exec, so the caller gets the dialog while it is still showing.
    // Focus is set afterwards to put the keyboard in the text rather than on a button.
    dialog->open();
    lines->setFocus();
    return dialog;
}

// Falls back to the model's description when the card has no details, so Ctrl+C works on such
// cards too, although their menu has no copy entry.
void TaskCardList::copyError(const QModelIndex& index) {
    auto* model = qobject_cast<TaskListModelBase*>(this->model());
    if (!model || !index.isValid())
        return;
    const QString details = model->card(index.row()).details;
    QApplication::clipboard()->setText(details.isEmpty() ? model->describe(index.row()) : details);
}

// Follows the order of the card's buttons, with the copy entry last. The Expand button's label is
// not words for a menu: "up" means the files are open and becomes "Hide files in flight"; any
// other label becomes the "Show" text.
QStringList TaskCardList::menuEntries(const QModelIndex& index) const {
    QStringList entries;
    for (const CardButton& b : m_delegate ? m_delegate->buttonsAt(index) : QList<CardButton>{}) {
        if (b.action == CardAction::Expand)
            entries << expandEntry(b.label == QLatin1String("up"));
        else
            entries << b.label;
    }
    auto* model = qobject_cast<TaskListModelBase*>(this->model());
    if (model && index.isValid() && !model->card(index.row()).details.isEmpty())
        entries << kCopyEntry;
    return entries;
}

// Finds the action by comparing the text with the buttons as they are now. If the card changed
// while the menu was open, say from "Hide" to "Show", nothing matches and nothing happens.
void TaskCardList::triggerMenuEntry(const QModelIndex& index, const QString& entry) {
    if (entry == kCopyEntry) {
        copyError(index);
        return;
    }
    for (const CardButton& b : m_delegate ? m_delegate->buttonsAt(index) : QList<CardButton>{}) {
        const QString name =
            b.action == CardAction::Expand ? expandEntry(b.label == QLatin1String("up")) : b.label;
        if (name == entry) {
            request(index, b.action);
            return;
        }
    }
}

// A key handled here is used up even when request refuses its action. The rest, and every key
// while there is no current card, goes to QListView.
void TaskCardList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    if (index.isValid()) {
        // Has to come before the base class, which would answer Copy with the item's display text.
        if (event->matches(QKeySequence::Copy)) {
            copyError(index);
            return;
        }
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Enter on the number pad carries KeypadModifier, so it is accepted along with a plain
            // press; other combinations are left to the base class.
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
                // A running transfer opens its files in flight, a failed run its details.
                request(index, actionsFor(index).contains(CardAction::Details)
                                   ? CardAction::Details
                                   : CardAction::Expand);
                return;
            }
            break;
        case Qt::Key_Delete:
            request(index, CardAction::Delete);
            return;
        case Qt::Key_R:
            // A plain R is left to QListView, whose type-to-search uses letters; the same goes for
            // the period below.
            if (event->modifiers() == Qt::ControlModifier) {
                request(index, CardAction::Retry);
                return;
            }
            break;
        case Qt::Key_Period: // Ctrl+. (Command-period on the Mac) stops a run
            if (event->modifiers() == Qt::ControlModifier) {
                request(index, CardAction::Cancel);
                return;
            }
            break;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

// A right click means the card under the pointer, the menu key the current card. Empty space has
// no valid index and gets no menu.
void TaskCardList::contextMenuEvent(QContextMenuEvent* event) {
    QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Task actions"));
    for (const QString& entry : menuEntries(index))
        menu.addAction(entry)->setData(entry); // the text may gain an accelerator mark
    // A menu opened from the keyboard has no pointer to go by, so it appears 40 pixels into the
    // card: one whose corner is at (0, 120) gets it at (40, 160) in the viewport.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(index).topLeft() + QPoint(40, 40));
    // The list may change while the menu is open.
    const QPersistentModelIndex card(index);
    // exec runs its own event loop, so rows can move or vanish before it returns. The persistent
    // index follows its row and turns invalid if that is removed; chosen is null when the menu was
    // dismissed.
    QAction* chosen = menu.exec(at);
    if (chosen && card.isValid())
        triggerMenuEntry(card, chosen->data().toString());
}

void TaskCardList::mouseMoveEvent(QMouseEvent* event) {
    if (m_delegate)
        m_delegate->hoverAt(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void TaskCardList::leaveEvent(QEvent* event) {
    // A point outside the viewport lies on no card, so the last hovered button doesn't stay lit
    // after the pointer has left.
    if (m_delegate)
        m_delegate->hoverAt(QPoint(-1, -1));
    QListView::leaveEvent(event);
}

// ---------------------------------------------------------------------------

TransferTaskPage::TransferTaskPage(std::shared_ptr<TaskService> tasks, MessageBar* messages,
                                   QWidget* parent)
    : TaskKindTab(std::move(tasks), messages, parent, &TaskService::transfers) {
    // The address of expandedIndex goes to the delegate, which reads the open position from it;
    // the handlers below only correct row heights.
    showCards(m_model, QStringLiteral("Transfer tasks"),
              QStringLiteral("Transfers you start on the Migrate page appear here."),
              &expandedIndex);
    auto relayout = [this](int row) { m_list->fitRow(row); };
    // An open card grows and shrinks with the files in flight.
    connect(m_model, &TaskListModelBase::statsChanged, this, [this, relayout](int row) {
        if (row == expandedIndex.value())
            relayout(row);
    });
    // The handler keeps its own copy of shown, which is why it is mutable: it remembers the
    // position open before the change. Going from 2 to 5 refits row 2, stores 5 and refits row 5;
    // closing then refits row 5, and the -1 is ignored by fitRow.
    int shown = -1;
    connect(expandedIndex.notifier(), &ObservableNotifier::changed, this,
            [this, relayout, shown]() mutable {
                relayout(shown);
                shown = expandedIndex.value();
                relayout(shown);
            });
}

// Expand toggles: with row 3 open, 3 closes it and gives -1, while 5 moves the open place to 5.
// One value holds the position, so no two cards are open together.
void TransferTaskPage::act(const std::shared_ptr<TaskRecord>& task, int row, CardAction action) {
    if (action == CardAction::Expand)
        expandedIndex.set(expandedIndex.value() == row ? -1 : row);
    else
        TaskTab::act(task, row, action);
}

// The cast is unchecked; it relies on this tab's model listing the service's transfers, whose
// records are CloudTask. The base act reaches retry through this override.
void TransferTaskPage::retryTask(const std::shared_ptr<TaskRecord>& task) {
    retry(std::static_pointer_cast<CloudTask>(task));
}

QDialog* TransferTaskPage::retry(const std::shared_ptr<CloudTask>& task) {
    // A copy deletes nothing and starts at once, as on the Migrate page; a
    // move or sync asks the same question as its first run did.
    if (task->type == 0) {
        // The qualified name matters: a plain retryTask would call the override above, which calls
        // retry again without end.
        TaskTab::retryTask(task);
        return nullptr;
    }
    // The question can stay open for long, so its callbacks hold the task weakly and look it up
    // again when they run.
    std::weak_ptr<CloudTask> weak = task;
    auto again = [this, weak] {
        // Only a task that is still listed, and not running already.
        const auto t = weak.lock();
        // A live pointer is not proof enough: after a delete, the Undo action still holds the
        // record, so lock succeeds for a task that is no longer in the list.
        if (t && m_tasks->isListed(t))
            TaskTab::retryTask(t);
    };
    // The preview gets the same continuation as the question, so starting from either place goes
    // through the isListed check.
    auto preview = [this, weak, again] {
        if (const auto t = weak.lock())
            showTransferPreview(this, m_tasks, *t, whileAlive(this, std::function<void()>(again)));
    };
    return confirmTransfer(this, m_tasks, *task, whileAlive(this, std::function<void()>(preview)),
                           whileAlive(this, std::function<void()>(again)));
}

// ---------------------------------------------------------------------------

BackupTaskListPage::BackupTaskListPage(std::shared_ptr<TaskService> tasks, MessageBar* messages,
                                       QWidget* parent)
    : TaskKindTab(std::move(tasks), messages, parent, &TaskService::backups) {
    showCards(m_model, QStringLiteral("Backup tasks"),
              QStringLiteral("Backups you start from a repository's page appear here."));
    // Marks the cards already present, so each prints its progress at its first painting. A reset
    // or an insertion marks all of them again, not just the new rows.
    markAll();
    connect(m_model, &QAbstractItemModel::modelReset, this, &BackupTaskListPage::markAll);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &BackupTaskListPage::markAll);
    auto changed = [this](int row) {
        if (const auto b = m_model->taskAt(row))
            m_changed.insert(b.get());
    };
    connect(m_model, &TaskListModelBase::statsChanged, this, changed);
    connect(m_model, &TaskListModelBase::statusChanged, this, changed);
    // Set after showCards, which creates m_delegate. remove is true only for a marked task, so
    // repaints from scrolling or hovering print nothing; several changes between two paintings
    // give one print with the latest values.
    m_delegate->onCardPainted = [this](int row) {
        const auto b = m_model->taskAt(row);
        if (!b || !m_changed.remove(b.get()))
            return;
        const ResticProgress& p = b->rxStats.value();
        consoleLine(QStringLiteral("object ") + realText(p.bytesDone));
        consoleLine(QStringLiteral("percentDone ") + realText(p.percentDone));
    };
}

// Starts from an empty set, so tasks that have left the list drop out. The stored pointers serve
// only as keys and are not dereferenced.
void BackupTaskListPage::markAll() {
    m_changed.clear();
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_changed.insert(m_model->taskAt(row).get());
}

// ---------------------------------------------------------------------------

RestoreTaskListPage::RestoreTaskListPage(std::shared_ptr<TaskService> tasks, MessageBar* messages,
                                         QWidget* parent)
    : TaskKindTab(std::move(tasks), messages, parent, &TaskService::restores) {
    m_retryRefused = QStringLiteral("The restore could not be started again");
    showCards(m_model, QStringLiteral("Restore tasks"),
              QStringLiteral("Restores you start from a snapshot appear here."));
}

// ---------------------------------------------------------------------------

MaintenanceTaskListPage::MaintenanceTaskListPage(std::shared_ptr<TaskService> tasks,
                                                 MessageBar* messages, QWidget* parent)
    : TaskKindTab(std::move(tasks), messages, parent, &TaskService::maintenance) {
    showCards(m_model, QStringLiteral("Maintenance tasks"),
              QStringLiteral("Clean-ups and checks you start from a repository's page "
                             "appear here."));
    // Read only when a retry fails, so it may be set after showCards.
    m_retryRefused = QStringLiteral("The task could not be started again");
}

// ---------------------------------------------------------------------------

TaskListPage::TaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent) : Page(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = makePageHeader(QStringLiteral("Task list"), this);
    title->setContentsMargins(16, 14, 16, 10);
    layout->addWidget(title);
    // Created before the tabs because their constructors take it.
    m_messages = new MessageBar(this);
    layout->addWidget(m_messages);

    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_tabs->setAccessibleName(QStringLiteral("Task kinds"));
    m_transfers = new TransferTaskPage(tasks, m_messages, m_tabs);
    m_backups = new BackupTaskListPage(tasks, m_messages, m_tabs);
    m_restores = new RestoreTaskListPage(tasks, m_messages, m_tabs);
    m_maintenance = new MaintenanceTaskListPage(tasks, m_messages, m_tabs);
    // The order is a contract: takeTaskList's number is used directly as a tab index, and
    // showEvent counts on 0 being the transfers.
    m_tabs->addTab(m_transfers, QStringLiteral("Transfer Task"));
    m_tabs->addTab(m_backups, QStringLiteral("Backup Task"));
    m_tabs->addTab(m_restores, QStringLiteral("Restore Task"));
    m_tabs->addTab(m_maintenance, QStringLiteral("Maintenance Task"));
    layout->addWidget(m_tabs, 1);
    // "Show in Tasks" while the page is already up turns to the asked list.
    connect(&Navigator::instance(), &Navigator::requested, this, [this](Destination d) {
        // A hidden page returns before takeTaskList, leaving the asked list for showEvent to pick
        // up.
        if (d != Destination::Tasks || !isVisible())
            return;
        const int asked = Navigator::instance().takeTaskList();
        // A negative number means no list was asked for, and the tab in front stays.
        if (asked >= 0)
            m_tabs->setCurrentIndex(asked);
    });
}

void TaskListPage::showEvent(QShowEvent* event) {
    // Opening the page starts on the transfers, or on the list a "Show in
    // Tasks" asked for; a window coming back from the dock keeps its tab.
    if (!event->spontaneous()) {
        // An asked 2 opens the restore tab, -1 falls back to 0. Unlike the handler for a visible
        // page, this resets the tab when nothing was asked.
        const int asked = Navigator::instance().takeTaskList();
        m_tabs->setCurrentIndex(asked >= 0 ? asked : 0);
    }
    Page::showEvent(event);
}
