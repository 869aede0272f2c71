#pragma once

#include "pages/tasks/task_list_model.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>

class QListView;

// What a card's buttons do.
enum class CardAction { Cancel, Retry, Delete, Expand };
QString cardActionWord(CardAction action);

struct CardButton {
    CardAction action;
    QRect rect; // in the viewport's coordinates
    QString label;
    QColor color;
};

// Paints task cards. Cards are drawn, not built from widgets, so a thousand
// of them cost one view; a change to one task repaints one card. Buttons are
// painted too: a click on one emits triggered(), and the page offers the same
// actions from the keyboard and the context menu.
class TaskCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TaskCardDelegate(QListView* view);

    // The buttons the card at index shows, placed in its item rectangle.
    virtual QList<CardButton> buttons(const QRect& item, const QModelIndex& index) const = 0;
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

signals:
    void triggered(const QModelIndex& index, CardAction action);

protected:
    void paintCard(QPainter* p, const QRect& card, const QStyleOptionViewItem& option) const;
    void paintButtons(QPainter* p, const QList<CardButton>& list, const QModelIndex& index,
                      bool raised) const;
    static void paintGlyph(QPainter* p, const QRect& box, char32_t codePoint, int size,
                           const QColor& color);
    int viewWidth() const;

    QListView* m_view;
    QFont m_buttonFont;

private:
    QPersistentModelIndex m_hoverIndex;
    int m_hoverButton = -1;
    QPersistentModelIndex m_pressIndex;
    int m_pressButton = -1;
    QElapsedTimer m_sinceAction;
    QPoint m_actionAt;
};

// A transfer card: ring or mark, "FROM … TO …", the statistics, and while
// it runs the elapsed and remaining time; opened, the files in flight.
class TransferCardDelegate final : public TaskCardDelegate {
    Q_OBJECT
public:
    TransferCardDelegate(QListView* view, TransferTaskModel* model,
                         const Observable<int>& expanded);
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QList<CardButton> buttons(const QRect& item, const QModelIndex& index) const override;

private:
    int firstRowHeight(const CloudTask& t) const;
    TransferTaskModel* m_model;
    const Observable<int>& m_expanded;
    QFont m_title, m_stats, m_small;
};

// A backup or restore card: ring or mark, the id, the repository or target,
// the statistics, and the first five files; buttons once it has ended (and
// Cancel while it runs).
class ResticCardDelegate final : public TaskCardDelegate {
    Q_OBJECT
public:
    ResticCardDelegate(QListView* view, BackupTaskModel* backups);
    ResticCardDelegate(QListView* view, RestoreTaskModel* restores);
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QList<CardButton> buttons(const QRect& item, const QModelIndex& index) const override;

    // Called each time a card is drawn.
    std::function<void(int row)> onCardPainted;

private:
    // What a card shows, from either kind of record.
    struct Card {
        QString id, second, stats, error;
        QStringList files;
        QString more;
        CardState state = CardState::Running;
        double percent = 0.0;
    };
    Card cardAt(const QModelIndex& index) const;
    int height(const Card& card, int row) const;
    QRect cardRect(const QRect& item, int row) const;

    BackupTaskModel* m_backups = nullptr;
    RestoreTaskModel* m_restores = nullptr;
    QFont m_id, m_line, m_heading, m_file;
};
