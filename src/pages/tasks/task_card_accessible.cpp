/*
 * Gives screen readers a tree of list, cards and buttons for a task card list whose contents are
 * painted and have no widgets of their own. Qt's accessibility layer passes an object to the
 * installed factory; a TaskCardList gets the list interface, which makes a card interface when a
 * row is first asked for, and a card makes its button interfaces the same way. These are
 * registered with Qt and remembered by id. A parent deletes its children before it goes, because
 * they hold a plain pointer to it. Words, states and rectangles are read afresh at each call.
 */
#include "pages/tasks/task_card_accessible.h"

#include "pages/tasks/task_list_page.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleTableInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>

namespace {

class CardListAccessible;

// Null when there is no list or when its model is not a TaskListModelBase.
TaskListModelBase* cardModel(const TaskCardList* list) {
    return list ? qobject_cast<TaskListModelBase*>(list->model()) : nullptr;
}

// The rectangle r of the list's viewport on the screen.
QRect onScreen(const TaskCardList* list, const QRect& r) {
    // Item and button rectangles are in viewport coordinates, so the viewport does the mapping,
    // not the list, whose frame would shift the result. Only the corner moves; the size stays.
    return QRect(list->viewport()->mapToGlobal(r.topLeft()), r.size());
}

// One painted button of a card: pressing it is the click on it.
class CardButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The persistent index keeps the button on its card while rows move. The card pointer is
    // plain: the card deletes its buttons in its destructor, so it outlives them.
    CardButtonAccessible(TaskCardList* list, const QPersistentModelIndex& index, CardAction action,
                         QAccessibleInterface* card)
        : m_list(list), m_index(index), m_action(action), m_card(card) {}

    // Also false once the card no longer offers this action: a Cancel button stops being valid
    // when its task has ended, though its interface lives on until the card's is dropped.
    bool isValid() const override { return m_list && m_index.isValid() && button(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_card->window(); }
    QAccessibleInterface* parent() const override { return m_card; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = !m_list || !m_list->isVisible();
        return s;
    }
    QRect rect() const override {
        const std::optional<CardButton> b = button();
        // button() is empty when the list is gone, so onScreen() is not reached with a null list.
        return b ? onScreen(m_list, b->rect) : QRect();
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid())
            return {};
        // The word the button shows, then which task: every card has the same buttons.
        return QStringLiteral("%1: %2").arg(entry(),
                                            cardModel(m_list)->card(m_index.row()).spokenTitle());
    }
    void setText(QAccessible::Text, const QString&) override {}

    // The cast matters: with two base classes the action part lies at another address than the
    // object itself, and the caller turns the void pointer straight back into the action
    // interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid())
            m_list->triggerMenuEntry(m_index, entry());
    }

    CardAction action() const { return m_action; }

private:
    // Looks the button up by action in the delegate's current layout. A remembered position or
    // rectangle would go wrong when the card is scrolled or its set of buttons changes.
    std::optional<CardButton> button() const {
        if (!m_list || !m_list->cardDelegate())
            return std::nullopt;
        for (const CardButton& b : m_list->cardDelegate()->buttonsAt(m_index))
            if (b.action == m_action)
                return b;
        return std::nullopt;
    }
    // The button in words, as the card's context menu lists it.
    QString entry() const {
        // The action's place in actionsFor() is used as its place in menuEntries(), so the two
        // lists must keep the same order. If the entries are fewer, the plain button word is used
        // instead.
        const int i = m_list->actionsFor(m_index).indexOf(m_action);
        const QStringList entries = m_list->menuEntries(m_index);
        return i >= 0 && i < entries.size() ? entries.at(i) : cardActionWord(m_action);
    }

    QPointer<TaskCardList> m_list;
    QPersistentModelIndex m_index;
    CardAction m_action;
    QAccessibleInterface* m_card;
};

// One card: a list item named by the words a screen reader speaks for it,
// holding its buttons.
class CardAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CardAccessible(TaskCardList* list, const QPersistentModelIndex& index,
                   QAccessibleInterface* listInterface)
        : m_list(list), m_index(index), m_listInterface(listInterface) {}
    // The buttons go first, as they point back to this card.
    ~CardAccessible() override { dropButtons(); }

    bool isValid() const override { return m_list && m_index.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_listInterface->window(); }
    QAccessibleInterface* parent() const override { return m_listInterface; }
    int childCount() const override {
        return isValid() ? int(m_list->actionsFor(m_index).size()) : 0;
    }
    // Children are numbered as in actionsFor() but kept by action. If the action at place 0
    // changes from Cancel to Delete, the reader gets a different interface there and not the old
    // Cancel button under a new meaning.
    QAccessibleInterface* child(int i) const override {
        if (!isValid())
            return nullptr;
        const QList<CardAction> actions = m_list->actionsFor(m_index);
        if (i < 0 || i >= actions.size())
            return nullptr;
        const int key = static_cast<int>(actions.at(i));
        auto found = m_buttons.constFind(key);
        if (found != m_buttons.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto* button = new CardButtonAccessible(m_list, m_index, actions.at(i),
                                                const_cast<CardAccessible*>(this));
        // Registering hands the interface to Qt's accessibility cache, so it has to be freed with
        // deleteAccessibleInterface() and not with delete.
        m_buttons.insert(key, QAccessible::registerAccessibleInterface(button));
        return button;
    }
    // The parent check is what allows the static_cast: the interfaces made with this card as
    // parent are all CardButtonAccessible. An action the card has dropped gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || child->parent() != this)
            return -1;
        return int(m_list->actionsFor(m_index).indexOf(
            static_cast<const CardButtonAccessible*>(child)->action()));
    }
    // Takes screen coordinates, as rect() returns them. A point on the card beside its buttons
    // gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.focusable = true;
        s.selectable = true;
        // Keyboard focus belongs to the list widget; a card counts as focused when the list has it
        // and the card is the current item.
        s.focused = m_list->hasFocus() && m_list->currentIndex() == m_index;
        s.selected = isSelected();
        s.invisible = !m_list->isVisible();
        return s;
    }
    QRect rect() const override {
        return isValid() ? onScreen(m_list, m_list->visualRect(m_index)) : QRect();
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            const QVariant spoken = m_index.data(Qt::AccessibleTextRole);
            // The variant is tested, not its text, so a model that answers the accessible role
            // with an empty string is still taken at its word; the display text stands in only
            // when there is no answer.
            return spoken.isValid() ? spoken.toString() : m_index.data(Qt::DisplayRole).toString();
        }
        if (t == QAccessible::Description)
            return m_index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }
    bool isSelected() const override {
        return isValid() && m_list->selectionModel() &&
               m_list->selectionModel()->isSelected(m_index);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    // -1 once the row is gone, which the list's indexOfChild() then passes on.
    int rowIndex() const override { return m_index.row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return m_listInterface; }

private:
    // Deletes by id through Qt's cache, which owns the interfaces, then forgets the ids so that
    // none is used twice.
    void dropButtons() {
        for (QAccessible::Id id : std::as_const(m_buttons))
            QAccessible::deleteAccessibleInterface(id);
        m_buttons.clear();
    }

    QPointer<TaskCardList> m_list;
    QPersistentModelIndex m_index;
    QAccessibleInterface* m_listInterface;
    // Mutable because child() is const and yet fills it on demand.
    mutable QHash<int, QAccessible::Id> m_buttons; // by CardAction
};

// The list: one list item per card, and the table a screen reader asks for
// rows (one column).
class CardListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit CardListAccessible(TaskCardList* list) : QAccessibleWidget(list, QAccessible::List) {}
    // The cards go first, as they hold a plain pointer to this interface.
    ~CardListAccessible() override { dropCards(); }

    // The constructor takes nothing but a TaskCardList, so the widget has this type.
    TaskCardList* list() const { return static_cast<TaskCardList*>(widget()); }
    QAbstractItemModel* model() const { return list()->model(); }

    // Adds the table and leaves other requests to QAccessibleWidget.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Child number and row number are the same here: with one column, child 3 is the cell in row
    // 3.
    int childCount() const override { return rowCount(); }
    QAccessibleInterface* child(int i) const override { return cellAt(i, 0); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || child->parent() != this)
            return -1;
        return static_cast<const CardAccessible*>(child)->rowIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // indexAt() expects viewport coordinates, while the reader asks in screen coordinates.
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(at);
        return index.isValid() ? cellAt(index.row(), 0) : nullptr;
    }

    // The table
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (!model() || column != 0 || row < 0 || row >= model()->rowCount(list()->rootIndex()))
            return nullptr;
        const QPersistentModelIndex index(model()->index(row, 0, list()->rootIndex()));
        auto found = m_cards.constFind(index);
        // The id is resolved again, since an interface may have left Qt's cache; in that case a
        // new card is made and its id replaces the old one.
        if (found != m_cards.constEnd())
            if (QAccessibleInterface* card = QAccessible::accessibleInterface(*found))
                return card;
        auto* card = new CardAccessible(list(), index, const_cast<CardListAccessible*>(this));
        m_cards.insert(index, QAccessible::registerAccessibleInterface(card));
        return card;
    }
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int columnCount() const override { return 1; }
    int rowCount() const override { return model() ? model()->rowCount(list()->rootIndex()) : 0; }
    int selectedCellCount() const override { return selectedRowCount(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (int row : selectedRows())
            cells << cellAt(row, 0);
        return cells;
    }
    QList<int> selectedColumns() const override { return {}; }
    // One entry per selected index, which selectedCells() and the counts build on. Without a
    // selection model it is empty.
    QList<int> selectedRows() const override {
        QList<int> rows;
        if (QItemSelectionModel* s = list()->selectionModel())
            for (const QModelIndex& index : s->selectedIndexes())
                rows << index.row();
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    bool selectRow(int row) override {
        if (!model() || row < 0 || row >= rowCount())
            return false;
        // Moves the current item and not just the selection, so the keyboard goes on from the card
        // the reader chose.
        list()->setCurrentIndex(model()->index(row, 0, list()->rootIndex()));
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override {
        if (QItemSelectionModel* s = list()->selectionModel(); s && model())
            s->select(model()->index(row, 0, list()->rootIndex()), QItemSelectionModel::Deselect);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // A card follows its row and reads its words and buttons afresh each
    // time, so a changed card keeps its interface; one whose row went is
    // dropped, and a reset drops them all.
    void modelChange(QAccessibleTableModelChangeEvent* event) override {
        switch (event->modelChangeType()) {
        case QAccessibleTableModelChangeEvent::DataChanged:
            return;
        case QAccessibleTableModelChangeEvent::ModelReset:
            dropCards();
            return;
        default:
            // After an insertion the existing keys are still valid and nothing is dropped; cards
            // for new rows are made when asked for.
            dropGone();
        }
    }

private:
    void dropCards() {
        for (QAccessible::Id id : std::as_const(m_cards))
            QAccessible::deleteAccessibleInterface(id);
        m_cards.clear();
    }
    // A persistent index turns invalid when its row is removed, which marks the card to drop.
    // erase() returns the next entry, so the iterator is advanced by hand only for cards that
    // stay.
    void dropGone() {
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            if (it.key().isValid()) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(*it);
            it = m_cards.erase(it);
        }
    }

    mutable QHash<QPersistentModelIndex, QAccessible::Id> m_cards;
};

// Called by Qt for objects of other kinds too; null leaves those to the other factories and to Qt
// itself.
QAccessibleInterface* cardListAccessible(const QString&, QObject* object) {
    if (auto* list = qobject_cast<TaskCardList*>(object))
        return new CardListAccessible(list);
    return nullptr;
}

} // namespace

void installTaskCardAccessibility() {
    // A function's static is initialised on the first call alone, so the lambda runs once and
    // later calls pass over it.
    static const bool installed = [] {
        QAccessible::installFactory(cardListAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
