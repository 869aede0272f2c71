#pragma once

#include "components/buttons.h"
#include "pages/tasks/task_list_model.h"

#include <QElapsedTimer>
#include <QFont>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>

class QListView;

// What a card's buttons do.
enum class CardAction { Cancel, Retry, Delete, Expand, Details };
QString cardActionWord(CardAction action);

struct CardButton {
    CardAction action;
    QRect rect; // in the viewport's coordinates
    QString label;
    ButtonKind kind; // the look of the button family it is painted in
};

// Paints task cards, one look for transfers, backups and restores. Cards are
// drawn, not built from widgets, so a thousand of them cost one view; a
// change to one task repaints one card. Buttons are painted too, in the
// colours and shape of the button family: a click on one emits triggered(),
// and the page offers the same actions from the keyboard and the context menu.
//
// A card: the ring or the outcome mark; the title (what and where); the kind
// of run with its start and duration; where it goes (backups, restores); the
// figures and the lines under them (a transfer's filter rules); how it ended
// in a sentence (up to three lines, with "Details" for the tool's words), or
// a running transfer's time; a backup's or restore's first files; opened, a
// running transfer's files in flight.
class TaskCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // expanded: the list position whose files in flight are open (transfers).
    TaskCardDelegate(QListView* view, TaskListModelBase* model,
                     const Observable<int>* expanded = nullptr);

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The buttons the card at index shows, placed in its item rectangle.
    QList<CardButton> buttons(const QRect& item, const QModelIndex& index) const;
    // Its buttons where the view shows it now.
    QList<CardButton> buttonsAt(const QModelIndex& index) const;

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The mouse moved over the viewport: lights the button under it.
    void hoverAt(const QPoint& pos);

    // Draws the determinate ring: stroke 4, the integer percentage centred.
    static void paintRing(QPainter* p, const QRectF& box, double percent);
    // Draws an ended task's mark: check, error, cancelled or interrupted.
    static void paintMark(QPainter* p, const QRect& box, CardState state, int glyphSize);
    static QColor stateColor(CardState state);

    // Called each time a card is drawn.
    std::function<void(int row)> onCardPainted;

signals:
    void triggered(const QModelIndex& index, CardAction action);

private:
    bool isOpen(const CardText& card, int row) const;
    int height(const CardText& card, int row) const;
    // The outcome sentence's height, wrapped to the card's text width.
    int noteHeight(const CardText& card) const;
    int textWidth() const;
    QRect cardRect(const QRect& item) const;
    void paintCard(QPainter* p, const QRect& card, const QStyleOptionViewItem& option) const;
    void paintButtons(QPainter* p, const QList<CardButton>& list, const QModelIndex& index) const;
    static void paintGlyph(QPainter* p, const QRect& box, char32_t codePoint, int size,
                           const QColor& color);
    int viewWidth() const;

    QListView* m_view;
    TaskListModelBase* m_model;
    const Observable<int>* m_expanded;
    QFont m_title, m_line, m_small, m_heading, m_buttonFont;

    QPersistentModelIndex m_hoverIndex;
    int m_hoverButton = -1;
    QPersistentModelIndex m_pressIndex;
    int m_pressButton = -1;
    QElapsedTimer m_sinceAction;
    QPoint m_actionAt;
};
