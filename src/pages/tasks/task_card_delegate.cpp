#include "pages/tasks/task_card_delegate.h"
#include "components/glyphs.h"

#include "components/theme.h"
#include "components/image_utils.h"
#include "utils/format.h"

#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

QFont pixelFont(int px, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Transfer card geometry.
constexpr int kTransferSideMargin = 12, kTransferGap = 3, kTransferPad = 12;
constexpr int kIndicator = 40, kLine1 = 20, kLine2Gap = 18, kLine = 18, kFileLine = 20;
constexpr int kButtonHeight = 32, kExpandWidth = 32;
// Backup and restore card geometry.
constexpr int kListMargin = 16, kResticPad = 16, kRaisedHeight = 36;
} // namespace

QString cardActionWord(CardAction action) {
    switch (action) {
    case CardAction::Cancel:
        return QStringLiteral("Cancel");
    case CardAction::Retry:
        return QStringLiteral("Retry");
    case CardAction::Delete:
        return QStringLiteral("Delete");
    case CardAction::Expand:
        break;
    }
    return QStringLiteral("Files in flight");
}

TaskCardDelegate::TaskCardDelegate(QListView* view)
    : QStyledItemDelegate(view), m_view(view), m_buttonFont(pixelFont(14, QFont::DemiBold)) {}

int TaskCardDelegate::viewWidth() const {
    return std::max(320, m_view->viewport()->width());
}

QList<CardButton> TaskCardDelegate::buttonsAt(const QModelIndex& index) const {
    return buttons(m_view->visualRect(index), index);
}

bool TaskCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    // The second half of a double click would land on the card that slid
    // into a deleted card's place: a press there so soon after an action is
    // not a new click.
    const bool justActed =
        m_sinceAction.isValid() && m_sinceAction.elapsed() < QApplication::doubleClickInterval() &&
        (at - m_actionAt).manhattanLength() < QApplication::startDragDistance() * 2;
    if (event->type() == QEvent::MouseButtonDblClick ||
        (event->type() == QEvent::MouseButtonPress && justActed))
        return true;
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QList<CardButton> list = buttons(option.rect, index);
    int hit = -1;
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).rect.contains(mouse->position().toPoint()))
            hit = i;
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressIndex = index;
        m_pressButton = hit;
        if (hit >= 0)
            m_view->viewport()->update(option.rect);
        return hit >= 0;
    }
    // A button acts when pressed and released on it, as a real button does.
    const bool act = hit >= 0 && hit == m_pressButton && m_pressIndex == index;
    m_pressButton = -1;
    m_view->viewport()->update(option.rect);
    if (act) {
        m_sinceAction.start();
        m_actionAt = at;
        emit triggered(index, list.at(hit).action);
    }
    return act;
}

void TaskCardDelegate::hoverAt(const QPoint& pos) {
    const QModelIndex index = m_view->indexAt(pos);
    int hit = -1;
    if (index.isValid()) {
        const QList<CardButton> list = buttonsAt(index);
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i).rect.contains(pos))
                hit = i;
    }
    if (index == m_hoverIndex && hit == m_hoverButton)
        return;
    if (m_hoverIndex.isValid())
        m_view->viewport()->update(m_view->visualRect(m_hoverIndex));
    m_hoverIndex = index;
    m_hoverButton = hit;
    if (index.isValid())
        m_view->viewport()->update(m_view->visualRect(index));
}

void TaskCardDelegate::paintRing(QPainter* p, const QRectF& box, double percent) {
    const double shown = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    const qreal stroke = 4;
    const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPen track(Theme::progressTrack(), stroke);
    p->setPen(track);
    p->drawEllipse(ring);
    QPen arc(accentColor(), stroke);
    arc.setCapStyle(Qt::FlatCap);
    p->setPen(arc);
    p->drawArc(ring, 90 * 16, -static_cast<int>(shown * 3.6 * 16));
    p->setPen(Theme::strongText());
    p->setFont(pixelFont(10, QFont::Medium));
    p->drawText(box, Qt::AlignCenter, ringText(percent));
    p->restore();
}

QColor TaskCardDelegate::stateColor(CardState state) {
    switch (state) {
    case CardState::Finished:
        return Theme::success();
    case CardState::FinishedWithWarnings:
        return Theme::warning();
    case CardState::Failed:
        return Theme::danger();
    case CardState::Cancelled:
        return Theme::mutedText();
    case CardState::Interrupted:
        return Theme::interrupted();
    case CardState::Running:
        break;
    }
    return accentColor();
}

void TaskCardDelegate::paintGlyph(QPainter* p, const QRect& box, char32_t codePoint, int size,
                                  const QColor& color) {
    p->save();
    p->setFont(ImageUtils::iconFont(size));
    p->setPen(color);
    p->drawText(box, Qt::AlignCenter, QString::fromUcs4(&codePoint, 1));
    p->restore();
}

void TaskCardDelegate::paintMark(QPainter* p, const QRect& box, CardState state, int glyphSize) {
    char32_t glyph = Glyph::CheckCircle;
    if (state == CardState::FinishedWithWarnings)
        glyph = Glyph::ErrorOutline;
    else if (state == CardState::Failed)
        glyph = Glyph::Error;
    else if (state == CardState::Cancelled)
        glyph = Glyph::Cancel;
    else if (state == CardState::Interrupted)
        glyph = Glyph::Warning;
    paintGlyph(p, box, glyph, glyphSize, stateColor(state));
}

void TaskCardDelegate::paintCard(QPainter* p, const QRect& card,
                                 const QStyleOptionViewItem& option) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A soft shadow under a white card, the raised look.
    QPainterPath shadow;
    shadow.addRoundedRect(QRectF(card).translated(0, 1.5), 12, 12);
    p->fillPath(shadow, Theme::shade(28));
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 12, 12);
    p->fillPath(path, Qt::white);
    if (showsKeyboardFocus(option)) {
        p->setPen(QPen(accentColor(), 2));
        p->drawPath(path);
    }
    p->restore();
}

void TaskCardDelegate::paintButtons(QPainter* p, const QList<CardButton>& list,
                                    const QModelIndex& index, bool raised) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < list.size(); ++i) {
        const CardButton& b = list.at(i);
        const bool hover = m_hoverIndex == index && m_hoverButton == i;
        const bool down = m_pressIndex == index && m_pressButton == i;
        QRectF r(b.rect);
        if (raised) {
            QPainterPath shadow;
            shadow.addRoundedRect(r.translated(0, down ? 0.5 : 1.5), 18, 18);
            p->fillPath(shadow, Theme::shade(40));
            QPainterPath face;
            face.addRoundedRect(r, 18, 18);
            p->fillPath(face, Qt::white);
        }
        if (hover || down) {
            QColor wash = b.color;
            wash.setAlpha(down ? 46 : 22);
            QPainterPath path;
            path.addRoundedRect(r, raised ? 18 : 6, raised ? 18 : 6);
            p->fillPath(path, wash);
        }
        if (b.action == CardAction::Expand) {
            paintGlyph(p, b.rect,
                       b.label == QLatin1String("up") ? Glyph::ExpandLess : Glyph::ExpandMore, 24,
                       b.color);
            continue;
        }
        p->setFont(m_buttonFont);
        p->setPen(b.color);
        p->drawText(b.rect, Qt::AlignCenter, b.label);
    }
    p->restore();
}

// ---------------------------------------------------------------------------

TransferCardDelegate::TransferCardDelegate(QListView* view, TransferTaskModel* model,
                                           const Observable<int>& expanded)
    : TaskCardDelegate(view), m_model(model), m_expanded(expanded),
      m_title(pixelFont(14, QFont::Bold)), m_stats(pixelFont(13)), m_small(pixelFont(12)) {}

int TransferCardDelegate::firstRowHeight(const CloudTask& t) const {
    const CardState state = cardState(t.rxStatus.value(), t.outcome());
    // A third line: the time while it runs, the outcome when it did not finish.
    const bool third = state != CardState::Finished;
    return std::max(kIndicator, kLine1 + kLine2Gap + kLine + (third ? 4 + kLine : 0));
}

QSize TransferCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto t = m_model->taskAt(index.row());
    if (!t)
        return {};
    int h = kTransferGap * 2 + kTransferPad * 2 + firstRowHeight(*t);
    if (m_expanded.value() == index.row())
        h += 12 + kFileLine * std::max<qsizetype>(1, t->rxStats.value().transferring.size());
    return {viewWidth(), h};
}

QList<CardButton> TransferCardDelegate::buttons(const QRect& item, const QModelIndex& index) const {
    const auto t = m_model->taskAt(index.row());
    if (!t)
        return {};
    const QRect content =
        item.adjusted(kTransferSideMargin + kTransferPad, kTransferGap + kTransferPad,
                      -kTransferSideMargin - kTransferPad, 0);
    const int top = content.top() + (kIndicator - kButtonHeight) / 2;
    QList<CardButton> list;
    int right = content.right() + 1;
    const bool open = m_expanded.value() == index.row();
    list.prepend({CardAction::Expand, QRect(right - kExpandWidth, top, kExpandWidth, kButtonHeight),
                  open ? QStringLiteral("up") : QStringLiteral("down"), Theme::mutedText()});
    right -= kExpandWidth + 8;
    const QFontMetrics fm(m_buttonFont);
    auto add = [&](CardAction action, const QColor& color) {
        const QString label = cardActionWord(action);
        const int w = fm.horizontalAdvance(label) + 24;
        list.prepend({action, QRect(right - w, top, w, kButtonHeight), label, color});
        right -= w + 8;
    };
    if (isRunning(t->rxStatus.value())) {
        add(CardAction::Cancel, Theme::danger());
    } else {
        add(CardAction::Delete, Theme::danger());
        add(CardAction::Retry, Theme::retry());
    }
    return list;
}

void TransferCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto t = m_model->taskAt(index.row());
    if (!t)
        return;
    const QRect item = option.rect;
    const QRect card =
        item.adjusted(kTransferSideMargin, kTransferGap, -kTransferSideMargin, -kTransferGap);
    paintCard(p, card, option);
    const QRect content = card.adjusted(kTransferPad, kTransferPad, -kTransferPad, -kTransferPad);
    const Stats& stats = t->rxStats.value();
    const bool running = isRunning(t->rxStatus.value());
    const CardState state = cardState(t->rxStatus.value(), t->outcome());

    const QRect indicator(content.left(), content.top(), kIndicator, kIndicator);
    if (running)
        paintRing(p, indicator, transferPercent(stats));
    else
        paintMark(p, indicator, state, 28);

    const QList<CardButton> list = buttons(item, index);
    paintButtons(p, list, index, false);
    const int textLeft = indicator.right() + 13;
    const int textRight = (list.isEmpty() ? content.right() : list.first().rect.left()) - 12;
    const int width = std::max(0, textRight - textLeft);

    // "FROM src TO dest": the paths share what room the fixed words leave.
    p->save();
    p->setFont(m_title);
    const QFontMetrics fm(m_title);
    const QString from = QStringLiteral("FROM "), to = QStringLiteral(" TO ");
    const int fixed = fm.horizontalAdvance(from) + fm.horizontalAdvance(to);
    QString src = t->src, dest = t->dest;
    const int room = width - fixed;
    if (fm.horizontalAdvance(src) + fm.horizontalAdvance(dest) > room) {
        const int half = std::max(0, room / 2);
        const int srcRoom = std::max(half, room - fm.horizontalAdvance(dest));
        src = fm.elidedText(src, Qt::ElideMiddle, srcRoom);
        dest = fm.elidedText(dest, Qt::ElideMiddle, std::max(0, room - fm.horizontalAdvance(src)));
    }
    int x = textLeft;
    const QRect line1(textLeft, content.top(), width, kLine1);
    auto piece = [&](const QString& text, const QColor& color) {
        p->setPen(color);
        p->drawText(QRect(x, line1.top(), textRight - x, kLine1), Qt::AlignLeft | Qt::AlignVCenter,
                    text);
        x += fm.horizontalAdvance(text);
    };
    piece(from, accentColor());
    piece(src, Qt::black);
    piece(to, accentColor());
    piece(dest, Qt::black);

    p->setFont(m_stats);
    const QFontMetrics sm(m_stats);
    const QRect line2(textLeft, line1.bottom() + 1 + kLine2Gap, width, kLine);
    p->setPen(Theme::mutedText());
    p->drawText(line2, Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(transferStatsLine(stats, running), Qt::ElideRight, width));
    if (state != CardState::Finished) {
        const QRect line3(textLeft, line2.bottom() + 1 + 4, width, kLine);
        QString text;
        if (running) {
            p->setFont(m_small);
            p->setPen(Theme::mutedText());
            text = transferTimeLine(stats);
        } else {
            p->setPen(stateColor(state));
            text = outcomeLine(state, t->lastError);
        }
        p->drawText(line3, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(text.simplified(), Qt::ElideRight, width));
    }

    if (m_expanded.value() == index.row()) {
        // The files in flight, as the latest statistics list them.
        int y = content.top() + firstRowHeight(*t) + 12;
        p->setPen(Theme::separator());
        p->drawLine(content.left(), y - 6, content.right(), y - 6);
        p->setFont(m_stats);
        if (stats.transferring.isEmpty()) {
            p->setPen(Theme::hintText());
            p->drawText(QRect(content.left(), y, content.width(), kFileLine),
                        Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("No files in flight."));
        }
        for (const Transferring& f : stats.transferring) {
            const QString size = formatBytes(f.size);
            const int sizeWidth = sm.horizontalAdvance(size);
            p->setPen(Theme::hintText());
            p->drawText(QRect(content.right() - sizeWidth, y, sizeWidth + 1, kFileLine),
                        Qt::AlignRight | Qt::AlignVCenter, size);
            p->setPen(Theme::strongText());
            const int nameWidth = std::max(0, content.width() - sizeWidth - 16);
            p->drawText(QRect(content.left(), y, nameWidth, kFileLine),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        sm.elidedText(f.name, Qt::ElideRight, nameWidth));
            y += kFileLine;
        }
    }
    p->restore();
}

// ---------------------------------------------------------------------------

ResticCardDelegate::ResticCardDelegate(QListView* view, BackupTaskModel* backups)
    : TaskCardDelegate(view), m_backups(backups), m_id(pixelFont(18, QFont::Bold)),
      m_line(pixelFont(13)), m_heading(pixelFont(16, QFont::DemiBold)), m_file(pixelFont(14)) {}

ResticCardDelegate::ResticCardDelegate(QListView* view, RestoreTaskModel* restores)
    : TaskCardDelegate(view), m_restores(restores), m_id(pixelFont(18, QFont::Bold)),
      m_line(pixelFont(13)), m_heading(pixelFont(16, QFont::DemiBold)), m_file(pixelFont(14)) {}

ResticCardDelegate::Card ResticCardDelegate::cardAt(const QModelIndex& index) const {
    Card c;
    auto fill = [&c](const auto& t) {
        c.state = cardState(t.rxStatus.value(), t.outcome());
        c.files = firstFiles(t.files);
        c.more = moreFilesLine(t.files);
        c.error = outcomeLine(c.state, t.lastError);
    };
    if (m_backups) {
        const auto b = m_backups->taskAt(index.row());
        if (!b)
            return c;
        fill(*b);
        c.id = b->backupId;
        c.second = QStringLiteral("Repo: ") + repositoryText(b->repo);
        c.stats = backupStatsLine(b->rxStats.value(), b->createTime);
        c.percent = backupPercent(b->rxStats.value());
    } else if (m_restores) {
        const auto r = m_restores->taskAt(index.row());
        if (!r)
            return c;
        fill(*r);
        c.id = r->restoreId;
        c.second = QStringLiteral("Target Path: ") + r->path;
        c.stats = restoreStatsLine(r->rxStats.value(), r->createTime);
        c.percent = restorePercent(r->rxStats.value());
    }
    return c;
}

int ResticCardDelegate::height(const Card& c, int row) const {
    int h = 24 + 8 + kLine + 8 + kLine; // id, repository or target, statistics
    if (!c.error.isEmpty())
        h += 8 + kLine;
    h += 16 + 22; // "Backup Files:"
    if (!c.files.isEmpty())
        h += 8 + static_cast<int>(c.files.size()) * 20 + static_cast<int>(c.files.size() - 1) * 4;
    if (!c.more.isEmpty())
        h += 4 + 20;
    h += 16 + kRaisedHeight; // every card has a row of buttons: Cancel while it runs
    h = std::max(h, kIndicator);
    return h + 2 * kResticPad + kListMargin + (row == 0 ? kListMargin : 0);
}

QRect ResticCardDelegate::cardRect(const QRect& item, int row) const {
    return item.adjusted(kListMargin, row == 0 ? kListMargin : 0, -kListMargin, -kListMargin);
}

QSize ResticCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {viewWidth(), height(cardAt(index), index.row())};
}

QList<CardButton> ResticCardDelegate::buttons(const QRect& item, const QModelIndex& index) const {
    const Card c = cardAt(index);
    const QRect card = cardRect(item, index.row());
    const int top = card.bottom() + 1 - kResticPad - kRaisedHeight;
    int x = card.left() + kResticPad + kIndicator + 20 + 20;
    const QFontMetrics fm(m_buttonFont);
    QList<CardButton> list;
    auto add = [&](CardAction action, const QColor& color) {
        const QString label = cardActionWord(action);
        const int w = std::max(88, fm.horizontalAdvance(label) + 40);
        list.append({action, QRect(x, top, w, kRaisedHeight), label, color});
        x += w + 20;
    };
    if (c.state == CardState::Running) {
        add(CardAction::Cancel, Theme::danger());
    } else {
        if (m_backups)
            add(CardAction::Retry, Theme::retry());
        add(CardAction::Delete, Theme::danger());
    }
    return list;
}

void ResticCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const Card c = cardAt(index);
    if (c.id.isNull())
        return;
    if (onCardPainted)
        onCardPainted(index.row());
    const QRect card = cardRect(option.rect, index.row());
    paintCard(p, card, option);
    const QRect content = card.adjusted(kResticPad, kResticPad, -kResticPad, -kResticPad);
    const QRect indicator(content.left(), content.top(), kIndicator, kIndicator);
    if (c.state == CardState::Running)
        paintRing(p, indicator, c.percent);
    else
        paintMark(p, indicator, c.state, 28);

    p->save();
    const int left = indicator.right() + 1 + 20;
    const int width = std::max(0, content.right() - left);
    int y = content.top();
    auto line = [&](const QString& text, const QFont& font, const QColor& color, int height) {
        p->setFont(font);
        p->setPen(color);
        p->drawText(QRect(left, y, width, height), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(text, Qt::ElideMiddle, width));
        y += height;
    };
    line(c.id, m_id, Qt::black, 24);
    y += 8;
    line(c.second, m_line, Theme::strongText(), kLine);
    y += 8;
    line(c.stats, m_line, Theme::mutedText(), kLine);
    if (!c.error.isEmpty()) {
        y += 8;
        line(c.error.simplified(), m_line, stateColor(c.state), kLine);
    }
    y += 16;
    line(m_backups ? QStringLiteral("Backup Files:") : QStringLiteral("Restore Files:"), m_heading,
         Qt::black, 22);
    if (!c.files.isEmpty())
        y += 8;
    for (int i = 0; i < c.files.size(); ++i) {
        if (i > 0)
            y += 4;
        line(c.files.at(i), m_file, Qt::black, 20);
    }
    if (!c.more.isEmpty()) {
        y += 4;
        line(c.more, m_file, Theme::hintText(), 20);
    }
    p->restore();
    paintButtons(p, buttons(option.rect, index), index, true);
}
