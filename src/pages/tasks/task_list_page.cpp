#include "pages/tasks/task_list_page.h"

#include "components/page_header.h"
#include "components/theme.h"
#include "services/task_service.h"
#include "utils/console.h"
#include "utils/format.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
QString expandEntry(bool open) {
    return open ? QStringLiteral("Hide files in flight") : QStringLiteral("Show files in flight");
}
const QString kCopyEntry = QStringLiteral("Copy error text");

// One card list filling its tab, on the light grey of the task pages.
TaskCardList* makeList(QWidget* page, const QString& name) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new TaskCardList(page);
    list->setAccessibleName(name);
    layout->addWidget(list);
    return list;
}
} // namespace

TaskCardList::TaskCardList(QWidget* parent) : QListView(parent) {
    setFrameShape(QFrame::NoFrame);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Theme::listBackground());
    setPalette(pal);
    setAutoFillBackground(true);
    showFocusOnKeys(this);
}

void TaskCardList::setCardDelegate(TaskCardDelegate* delegate) {
    m_delegate = delegate;
    setItemDelegate(delegate);
    connect(delegate, &TaskCardDelegate::triggered, this, &TaskCardList::request);
}

void TaskCardList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
    // Repaints the changed cards only; skips QListView's relayout of all rows.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void TaskCardList::fitRow(int row) {
    if (!model() || !m_delegate || row < 0 || row >= model()->rowCount())
        return;
    // visualRect asks the delegate for the size afresh; where the rows were
    // laid out shows in the next row's top (or the end of the contents).
    const QModelIndex index = model()->index(row, 0);
    const int top = visualRect(index).top();
    const int laidOut = row + 1 < model()->rowCount()
                            ? visualRect(model()->index(row + 1, 0)).top() - top
                            : contentsSize().height() - (top + verticalOffset());
    if (m_delegate->sizeHint({}, index).height() == laidOut)
        return;
    doItemsLayout();
    viewport()->update();
}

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
    if (actionsFor(index).contains(action))
        emit actionRequested(index, action);
}

void TaskCardList::copyError(const QModelIndex& index) {
    auto* model = qobject_cast<TaskListModelBase*>(this->model());
    if (!model || !index.isValid())
        return;
    const QString error = model->errorAt(index.row());
    QApplication::clipboard()->setText(error.isEmpty() ? model->describe(index.row()) : error);
}

QStringList TaskCardList::menuEntries(const QModelIndex& index) const {
    QStringList entries;
    for (const CardButton& b : m_delegate ? m_delegate->buttonsAt(index) : QList<CardButton>{}) {
        if (b.action == CardAction::Expand)
            entries << expandEntry(b.label == QLatin1String("up"));
        else
            entries << b.label;
    }
    auto* model = qobject_cast<TaskListModelBase*>(this->model());
    if (model && index.isValid() && !model->errorAt(index.row()).isEmpty())
        entries << kCopyEntry;
    return entries;
}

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

void TaskCardList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    if (index.isValid()) {
        if (event->matches(QKeySequence::Copy)) {
            copyError(index);
            return;
        }
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
                request(index, CardAction::Expand);
                return;
            }
            break;
        case Qt::Key_Delete:
            request(index, CardAction::Delete);
            return;
        case Qt::Key_R:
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
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(index).topLeft() + QPoint(40, 40));
    // The list may change while the menu is open.
    const QPersistentModelIndex card(index);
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
    if (m_delegate)
        m_delegate->hoverAt(QPoint(-1, -1));
    QListView::leaveEvent(event);
}

// ---------------------------------------------------------------------------

TransferTaskPage::TransferTaskPage(std::shared_ptr<TaskService> tasks, QWidget* parent)
    : QWidget(parent), m_tasks(std::move(tasks)) {
    m_list = makeList(this, QStringLiteral("Transfer tasks"));
    m_model = new TransferTaskModel(m_tasks->transfers(), this);
    m_list->setModel(m_model);
    m_delegate = new TransferCardDelegate(m_list, m_model, expandedIndex);
    m_list->setCardDelegate(m_delegate);
    connect(m_list, &TaskCardList::actionRequested, this, &TransferTaskPage::act);

    auto relayout = [this](int row) { m_list->fitRow(row); };
    connect(m_model, &TaskListModelBase::statusChanged, this, relayout);
    // An open card grows and shrinks with the files in flight.
    connect(m_model, &TaskListModelBase::statsChanged, this, [this, relayout](int row) {
        if (row == expandedIndex.value())
            relayout(row);
    });
    int shown = -1;
    connect(expandedIndex.notifier(), &ObservableNotifier::changed, this,
            [this, relayout, shown]() mutable {
                relayout(shown);
                shown = expandedIndex.value();
                relayout(shown);
            });
}

void TransferTaskPage::act(const QModelIndex& index, CardAction action) {
    const auto task = m_model->taskAt(index.row());
    if (!task)
        return;
    switch (action) {
    case CardAction::Cancel:
        m_tasks->cancel(task);
        break;
    case CardAction::Retry:
        m_tasks->retry(task);
        break;
    case CardAction::Delete:
        m_tasks->remove(task);
        break;
    case CardAction::Expand:
        expandedIndex.set(expandedIndex.value() == index.row() ? -1 : index.row());
        break;
    }
}

// ---------------------------------------------------------------------------

BackupTaskListPage::BackupTaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent)
    : QWidget(parent), m_tasks(std::move(tasks)) {
    m_list = makeList(this, QStringLiteral("Backup tasks"));
    m_model = new BackupTaskModel(m_tasks->backups(), this);
    m_list->setModel(m_model);
    m_delegate = new ResticCardDelegate(m_list, m_model);
    m_list->setCardDelegate(m_delegate);
    connect(m_list, &TaskCardList::actionRequested, this, &BackupTaskListPage::act);

    markAll();
    connect(m_model, &QAbstractItemModel::modelReset, this, &BackupTaskListPage::markAll);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &BackupTaskListPage::markAll);
    auto changed = [this](int row) {
        if (const auto b = m_model->taskAt(row))
            m_changed.insert(b.get());
    };
    connect(m_model, &TaskListModelBase::statsChanged, this, changed);
    connect(m_model, &TaskListModelBase::statusChanged, this, [this, changed](int row) {
        changed(row);
        m_list->fitRow(row);
    });
    m_delegate->onCardPainted = [this](int row) {
        const auto b = m_model->taskAt(row);
        if (!b || !m_changed.remove(b.get()))
            return;
        const ResticProgress& p = b->rxStats.value();
        consoleLine(QStringLiteral("object ") + realText(p.bytesDone));
        consoleLine(QStringLiteral("percentDone ") + realText(p.percentDone));
    };
}

void BackupTaskListPage::markAll() {
    m_changed.clear();
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_changed.insert(m_model->taskAt(row).get());
}

void BackupTaskListPage::act(const QModelIndex& index, CardAction action) {
    const auto backup = m_model->taskAt(index.row());
    if (!backup)
        return;
    switch (action) {
    case CardAction::Cancel:
        m_tasks->cancel(backup);
        break;
    case CardAction::Retry:
        m_tasks->retry(backup);
        break;
    case CardAction::Delete:
        m_tasks->remove(backup);
        break;
    case CardAction::Expand:
        break;
    }
}

// ---------------------------------------------------------------------------

RestoreTaskListPage::RestoreTaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent)
    : QWidget(parent), m_tasks(std::move(tasks)) {
    m_list = makeList(this, QStringLiteral("Restore tasks"));
    m_model = new RestoreTaskModel(m_tasks->restores(), this);
    m_list->setModel(m_model);
    m_delegate = new ResticCardDelegate(m_list, m_model);
    m_list->setCardDelegate(m_delegate);
    connect(m_list, &TaskCardList::actionRequested, this, &RestoreTaskListPage::act);
    connect(m_model, &TaskListModelBase::statusChanged, m_list, &TaskCardList::fitRow);
}

void RestoreTaskListPage::act(const QModelIndex& index, CardAction action) {
    const auto restore = m_model->taskAt(index.row());
    if (!restore)
        return;
    switch (action) {
    case CardAction::Cancel:
        m_tasks->cancel(restore);
        break;
    case CardAction::Delete:
        m_tasks->remove(restore);
        break;
    case CardAction::Retry:
    case CardAction::Expand:
        break;
    }
}

// ---------------------------------------------------------------------------

TaskListPage::TaskListPage(std::shared_ptr<TaskService> tasks, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = makePageHeader(QStringLiteral("Task list"), this);
    title->setContentsMargins(16, 14, 16, 10);
    layout->addWidget(title);

    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_tabs->setAccessibleName(QStringLiteral("Task kinds"));
    m_transfers = new TransferTaskPage(tasks, m_tabs);
    m_backups = new BackupTaskListPage(tasks, m_tabs);
    m_restores = new RestoreTaskListPage(tasks, m_tabs);
    m_tabs->addTab(m_transfers, QStringLiteral("Transfer Task"));
    m_tabs->addTab(m_backups, QStringLiteral("Backup Task"));
    m_tabs->addTab(m_restores, QStringLiteral("Restore Task"));
    layout->addWidget(m_tabs, 1);
}

void TaskListPage::showEvent(QShowEvent* event) {
    // Opening the page starts on the transfers; a window coming back from
    // the dock keeps the tab it had.
    if (!event->spontaneous())
        m_tabs->setCurrentIndex(0);
    QWidget::showEvent(event);
}
