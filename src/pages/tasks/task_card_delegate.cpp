/*
 * Draws task cards, reckons their heights and turns clicks on their painted buttons into the
 * triggered signal. The layout is worked out from the model's CardText on each call: sizeHint()
 * reserves what height() adds up, paint() walks down the card in the same steps, and buttons()
 * gives the rectangles that painting, hit testing and buttonsAt() share. height() and paint() must
 * change together, or text is cut off or leaves a gap. hoverAt() and editorEvent() record the
 * button under the mouse by index and position, and paintButtons() looks it up there.
 */
#include "pages/tasks/task_card_delegate.h"
#include "components/glyphs.h"

#include "components/image_utils.h"
#include "components/theme.h"
#include "utils/format.h"

#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Sizes are in pixels, not points, because the line heights below are fixed pixel counts that the
// text has to fit.
QFont pixelFont(int px, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Card geometry, the same for every kind of task.
constexpr int kSide = 12, kGap = 4, kPad = 16, kIndicator = 40, kMark = 28;
// Heights of single lines are fixed, so height() can add them up without measuring text; only a
// wrapped note needs font metrics.
constexpr int kTitle = 22, kLine = 18, kSpace = 4, kFileLine = 20;
constexpr int kButtonHeight = 32, kExpandWidth = 32, kButtonGap = 8;

} // namespace

// The words on the painted buttons, and the fallback for what a screen reader says. The switch has
// no default, so a compiler can warn when an action is added without a word.
QString cardActionWord(CardAction action) {
    switch (action) {
    case CardAction::Cancel:
        return QStringLiteral("Cancel");
    case CardAction::Retry:
        return QStringLiteral("Retry");
    case CardAction::Delete:
        return QStringLiteral("Delete");
    case CardAction::Details:
        return QStringLiteral("Details");
    case CardAction::Expand:
        break;
    }
    // Expand is painted as an arrow without text, so its words serve where it has to be named.
    return QStringLiteral("Files in flight");
}

// The view is passed on as the QObject parent and so owns the delegate. The fonts are made once
// here, and measuring and painting use the same ones, which keeps widths and wrapping in step.
TaskCardDelegate::TaskCardDelegate(QListView* view, TaskListModelBase* model,
                                   const Observable<int>* expanded)
    : QStyledItemDelegate(view), m_view(view), m_model(model), m_expanded(expanded),
      m_title(pixelFont(15, QFont::DemiBold)), m_line(pixelFont(13)), m_small(pixelFont(12)),
      m_heading(pixelFont(13, QFont::DemiBold)), m_buttonFont(pixelFont(13, QFont::Medium)) {}

// The width that heights are reckoned for. It does not go below 320: in a viewport 250 wide, cards
// are still laid out at 320.
int TaskCardDelegate::viewWidth() const {
    return std::max(320, m_view->viewport()->width());
}

// visualRect() is in viewport coordinates, and so are the rectangles returned.
QList<CardButton> TaskCardDelegate::buttonsAt(const QModelIndex& index) const {
    return buttons(m_view->visualRect(index), index);
}

// Returns true when the event was used here. A press remembers its card and button, and the
// release decides whether that was a click. Other mouse buttons and other events are left alone.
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
        // Remembered even when no button was hit (-1), so that a press on the card's text followed
        // by a release on a button does not act.
        m_pressIndex = index;
        m_pressButton = hit;
        if (hit >= 0)
            m_view->viewport()->update(option.rect);
        return hit >= 0;
    }
    // A button acts when pressed and released on it, as a real button does.
    const bool act = hit >= 0 && hit == m_pressButton && m_pressIndex == index;
    // Cleared whether or not the click counts. The button then loses its pressed look, and a
    // release that follows a swallowed press finds no button to match.
    m_pressButton = -1;
    m_view->viewport()->update(option.rect);
    if (act) {
        // The time and place are noted before the signal, since a handler may remove the row at
        // once and a press can follow at the same spot. After the signal the index is not used
        // again, for the same reason.
        m_sinceAction.start();
        m_actionAt = at;
        emit triggered(index, list.at(hit).action);
    }
    return act;
}

// Moves the hover mark to the button under pos. A point off the cards gives an invalid index and
// -1, which clears the mark.
void TaskCardDelegate::hoverAt(const QPoint& pos) {
    const QModelIndex index = m_view->indexAt(pos);
    int hit = -1;
    if (index.isValid()) {
        const QList<CardButton> list = buttonsAt(index);
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i).rect.contains(pos))
                hit = i;
    }
    // Most mouse moves stay on the same button, or on none, and cause no repaint.
    if (index == m_hoverIndex && hit == m_hoverButton)
        return;
    // The old card is repainted while its index is still known; without this it would keep the
    // hover look.
    if (m_hoverIndex.isValid())
        m_view->viewport()->update(m_view->visualRect(m_hoverIndex));
    m_hoverIndex = index;
    m_hoverButton = hit;
    if (index.isValid())
        m_view->viewport()->update(m_view->visualRect(index));
}

void TaskCardDelegate::paintRing(QPainter* p, const QRectF& box, double percent) {
    // The arc takes a figure that is not finite as 0 and limits others to 0 to 100; the text in
    // the middle gets the value as it came.
    const double shown = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    const qreal stroke = 4;
    // A pen draws half its width to each side of the line, so the ring is drawn 2 pixels inside
    // the box to stay within it.
    const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPen track(Theme::progressTrack(), stroke);
    p->setPen(track);
    p->drawEllipse(ring);
    QPen arc(accentColor(), stroke);
    arc.setCapStyle(Qt::FlatCap);
    p->setPen(arc);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. 90 * 16 starts
    // at the top and the minus sign runs clockwise: 25 percent gives 25 * 3.6 * 16 = 1440, a
    // quarter turn, and 100 gives 5760, the full circle.
    p->drawArc(ring, 90 * 16, -static_cast<int>(shown * 3.6 * 16));
    p->setPen(Theme::strongText());
    p->setFont(pixelFont(10, QFont::Medium));
    p->drawText(box, Qt::AlignCenter, ringText(percent));
    p->restore();
}

// Colours both the mark and the outcome sentence, so the two agree. Running has no outcome yet and
// gets the accent colour.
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
    // Built from UCS-4, as a code point above U+FFFF takes two QChars.
    p->drawText(box, Qt::AlignCenter, QString::fromUcs4(&codePoint, 1));
    p->restore();
}

// Finished keeps the tick set at the start. Running would get it too, which is why paint() draws
// the ring for that state instead.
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
    // Lies 1.5 pixels lower than the card and is painted first, so that only the strip below the
    // card's lower edge shows.
    shadow.addRoundedRect(QRectF(card).translated(0, 1.5), 12, 12);
    p->fillPath(shadow, Theme::shade(28));
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 12, 12);
    p->fillPath(path, Theme::cardBackground());
    if (showsKeyboardFocus(option)) {
        // The buttons' focus ring, so that the keyboard's place looks the same everywhere.
        p->setPen(QPen(Theme::focusRing(), 2));
        p->drawPath(path);
    }
    p->restore();
}

// The index i must mean the same button as in hoverAt() and editorEvent(); it does because all of
// them take the list from buttons().
void TaskCardDelegate::paintButtons(QPainter* p, const QList<CardButton>& list,
                                    const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < list.size(); ++i) {
        const CardButton& b = list.at(i);
        const bool hover = m_hoverIndex == index && m_hoverButton == i;
        const bool down = m_pressIndex == index && m_pressButton == i;
        const ButtonLook look = buttonLook(b.kind);
        // The half pixel puts the 1 pixel border on pixel centres, where antialiasing leaves it
        // sharp instead of spreading it over two.
        const QRectF r = QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath face;
        face.addRoundedRect(r, 4, 4);
        // Pressed wins over hover, as the mouse is over the button in both cases.
        p->fillPath(face, down ? look.pressed : hover ? look.hover : look.face);
        if (look.border.alpha() > 0) {
            p->setPen(QPen(look.border, 1));
            p->drawPath(face);
        }
        if (b.action == CardAction::Expand) {
            paintGlyph(p, b.rect,
                       b.label == QLatin1String("up") ? Glyph::ExpandLess : Glyph::ExpandMore, 24,
                       Theme::mutedText());
            continue;
        }
        p->setFont(m_buttonFont);
        p->setPen(look.text);
        p->drawText(b.rect, Qt::AlignCenter, b.label);
    }
    p->restore();
}

// ---------------------------------------------------------------------------

bool TaskCardDelegate::isOpen(const CardText& card, int row) const {
    // The observable holds one row number, so at most one card is open. Without an observable no
    // card opens.
    return card.canExpand && m_expanded && m_expanded->value() == row;
}

// The item's rectangle less the space around the card; two neighbouring cards are 4 + 4 = 8 pixels
// apart.
QRect TaskCardDelegate::cardRect(const QRect& item) const {
    return item.adjusted(kSide, kGap, -kSide, -kGap);
}

// The width paint() gives the lines under the title, so that a sentence
// wraps where its height was reckoned.
int TaskCardDelegate::textWidth() const {
    // Must equal the width in paint(). There it runs from the text's left edge to content.right(),
    // which in a QRect is one less than left plus width, hence the 1. The 14 is the gap after the
    // indicator. For a view of 320: 320 - 1 - 24 - 32 - 40 - 14 = 209.
    return std::max(0, viewWidth() - 1 - 2 * kSide - 2 * kPad - kIndicator - 14);
}

int TaskCardDelegate::noteHeight(const CardText& c) const {
    // While running, the note is one elided line, so a text that changes during the run does not
    // change the card's height.
    if (c.state == CardState::Running)
        return kLine;
    // Up to three lines of the sentence; the rest is elided.
    const QFontMetrics fm(m_line);
    const int lines =
        fm.boundingRect(QRect(0, 0, std::max(1, textWidth()), 10000), Qt::TextWordWrap, c.note)
            .height() /
        std::max(1, fm.lineSpacing());
    // The first line counts as kLine, further ones as the font's spacing. With a spacing of 17,
    // two lines give 18 + 17 = 35, and three or more give 18 + 34 = 52.
    return kLine + (std::clamp(lines, 1, 3) - 1) * fm.lineSpacing();
}

// Adds up the parts in the order paint() draws them. The smallest card has title, run and figures:
// 22 + 4 + 18 + 4 + 18 = 66, and with padding and outer gaps 66 + 32 + 8 = 106.
int TaskCardDelegate::height(const CardText& c, int row) const {
    int h = kTitle + kSpace + kLine; // title, run
    if (!c.where.isEmpty())
        h += kSpace + kLine;
    h += kSpace + kLine; // figures
    h += static_cast<int>(c.facts.size()) * (kSpace + kLine);
    if (!c.note.isEmpty())
        h += kSpace + noteHeight(c);
    if (!c.filesHeading.isEmpty()) {
        h += 10 + kLine;
        h += static_cast<int>(c.files.size()) * kFileLine;
        if (!c.more.isEmpty())
            h += kFileLine;
    }
    if (isOpen(c, row))
        h += 12 + kFileLine * std::max<int>(1, static_cast<int>(c.inFlight.size()));
    return std::max(h, kIndicator) + 2 * kPad + 2 * kGap;
}

QSize TaskCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The view can ask about a row the model no longer has; card() is then not called.
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return {};
    return {viewWidth(), height(m_model->card(index.row()), index.row())};
}

// Places buttons from the right edge leftwards and prepends each, so the list reads from left to
// right and its first entry is the leftmost, which paint() relies on.
QList<CardButton> TaskCardDelegate::buttons(const QRect& item, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return {};
    const CardText c = m_model->card(index.row());
    const QRect content = cardRect(item).adjusted(kPad, kPad, -kPad, -kPad);
    // Centres the buttons on the indicator: (40 - 32) / 2 = 4 pixels below the content's top.
    const int top = content.top() + (kIndicator - kButtonHeight) / 2;
    QList<CardButton> list;
    // One past the last pixel, so that a button placed at right - width ends exactly on the
    // content's edge.
    int right = content.right() + 1;
    if (c.canExpand) {
        const bool open = isOpen(c, index.row());
        list.prepend({CardAction::Expand,
                      QRect(right - kExpandWidth, top, kExpandWidth, kButtonHeight),
                      open ? QStringLiteral("up") : QStringLiteral("down"), ButtonKind::Plain});
        right -= kExpandWidth + kButtonGap;
    }
    const QFontMetrics fm(m_buttonFont);
    auto add = [&](CardAction action, ButtonKind kind) {
        const QString label = cardActionWord(action);
        // At least 72 wide, otherwise the label plus 18 on each side: a label of 30 gives 72, one
        // of 60 gives 96.
        const int w = std::max(72, fm.horizontalAdvance(label) + 36);
        list.prepend({action, QRect(right - w, top, w, kButtonHeight), label, kind});
        right -= w + kButtonGap;
    };
    // Added from the right: a running card has Cancel there, an ended one Delete, then Retry and
    // Details further left if the card has them. Expand, when present, is to the right of them
    // all.
    if (c.state == CardState::Running) {
        add(CardAction::Cancel, ButtonKind::Destructive);
    } else {
        add(CardAction::Delete, ButtonKind::Destructive);
        if (c.canRetry)
            add(CardAction::Retry, ButtonKind::Secondary);
        if (!c.details.isEmpty())
            add(CardAction::Details, ButtonKind::Plain);
    }
    return list;
}

void TaskCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const CardText c = m_model->card(index.row());
    // The callback is optional and hears of each card that is about to be drawn.
    if (onCardPainted)
        onCardPainted(index.row());
    const QRect card = cardRect(option.rect);
    paintCard(p, card, option);
    const QRect content = card.adjusted(kPad, kPad, -kPad, -kPad);
    const QRect indicator(content.left(), content.top(), kIndicator, kIndicator);
    if (c.state == CardState::Running)
        paintRing(p, indicator, c.percent);
    else
        paintMark(p, indicator, c.state, kMark);

    const QList<CardButton> list = buttons(option.rect, index);
    paintButtons(p, list, index);

    p->save();
    const int left = indicator.right() + 1 + 14;
    const int width = std::max(0, content.right() - left);
    // The first two lines stop short of the buttons.
    const int besideButtons =
        std::max(0, (list.isEmpty() ? content.right() : list.first().rect.left() - 12) - left);
    int y = content.top();
    // Draws one line at y and moves y on by its height; gaps are added by the caller. simplified()
    // turns line breaks into spaces, so the text cannot run into the line below.
    auto line = [&](const QString& text, const QFont& font, const QColor& color, int room,
                    int height, Qt::TextElideMode elide = Qt::ElideRight) {
        p->setFont(font);
        p->setPen(color);
        p->drawText(QRect(left, y, room, height), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(text.simplified(), elide, room));
        y += height;
    };

    // The title: its locations share what room the fixed words leave.
    {
        p->setFont(m_title);
        const QFontMetrics fm(m_title);
        // First pass: the width of the fixed words, and the width and number of the locations,
        // which must be known before any location is shortened.
        int fixed = 0, free = 0, parts = 0;
        for (const CardText::Piece& piece : c.title) {
            if (piece.fixed)
                fixed += fm.horizontalAdvance(piece.text);
            else {
                free += fm.horizontalAdvance(piece.text);
                ++parts;
            }
        }
        const int room = std::max(0, besideButtons - fixed);
        int x = left, leftOver = room, remaining = parts;
        for (const CardText::Piece& piece : c.title) {
            QString text = piece.text;
            if (!piece.fixed) {
                // Each location gets its share; a short one leaves the rest to the next.
                const int share = free > room && remaining > 0 ? leftOver / remaining : leftOver;
                text = fm.elidedText(text, Qt::ElideMiddle, std::max(0, share));
                leftOver -= fm.horizontalAdvance(text);
                --remaining;
            }
            p->setPen(piece.fixed ? accentColor() : Theme::primaryText());
            p->drawText(QRect(x, y, std::max(0, left + besideButtons - x), kTitle),
                        Qt::AlignLeft | Qt::AlignVCenter, text);
            x += fm.horizontalAdvance(text);
        }
        y += kTitle;
    }
    y += kSpace;
    line(c.run, m_line, Theme::mutedText(), besideButtons, kLine);
    if (!c.where.isEmpty()) {
        y += kSpace;
        line(c.where, m_line, Theme::strongText(), width, kLine, Qt::ElideMiddle);
    }
    y += kSpace;
    line(c.stats, m_line, Theme::mutedText(), width, kLine);
    for (const QString& fact : c.facts) {
        y += kSpace;
        line(fact, m_line, Theme::mutedText(), width, kLine);
    }
    if (!c.note.isEmpty() && c.state == CardState::Running) {
        y += kSpace;
        line(c.note, m_small, Theme::mutedText(), width, kLine);
    } else if (!c.note.isEmpty()) {
        // The outcome in words, wrapped; a third line that does not fit ends in "…".
        y += kSpace;
        // The same font and height as in height(), so the sentence fills just the room reserved
        // for it.
        const int h = noteHeight(c);
        const QFontMetrics fm(m_line);
        QString text = c.note;
        if (fm.boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, text)
                .height() > h) {
            // Shortened one character at a time and measured with the ellipsis, since that can
            // itself push the last word onto another line. At least one character is kept, which
            // also ends the loop in a very narrow card.
            while (text.size() > 1 &&
                   fm.boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap,
                                   text + QStringLiteral("\u2026"))
                           .height() > h)
                text.chop(1);
            text += QStringLiteral("\u2026");
        }
        p->setFont(m_line);
        p->setPen(stateColor(c.state));
        p->drawText(QRect(left, y, width, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    text);
        y += h;
    }
    if (!c.filesHeading.isEmpty()) {
        y += 10;
        line(c.filesHeading, m_heading, Theme::strongText(), width, kLine);
        for (const QString& file : c.files)
            line(file, m_line, Theme::primaryText(), width, kFileLine, Qt::ElideMiddle);
        if (!c.more.isEmpty())
            line(c.more, m_line, Theme::hintText(), width, kFileLine);
    }

    if (isOpen(c, index.row())) {
        // The files in flight, as the latest statistics list them.
        y += 12;
        p->setPen(Theme::separator());
        // In the middle of the 12 pixel gap that height() reserves. This part uses the card's full
        // content width, not the column beside the indicator.
        p->drawLine(content.left(), y - 6, content.right(), y - 6);
        p->setFont(m_line);
        const QFontMetrics sm(m_line);
        if (c.inFlight.isEmpty()) {
            p->setPen(Theme::hintText());
            p->drawText(QRect(content.left(), y, content.width(), kFileLine),
                        Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("No files in flight."));
        }
        for (const auto& [name, size] : c.inFlight) {
            const int sizeWidth = sm.horizontalAdvance(size);
            p->setPen(Theme::hintText());
            // The extra 1 makes the rectangle end on content.right() itself.
            p->drawText(QRect(content.right() - sizeWidth, y, sizeWidth + 1, kFileLine),
                        Qt::AlignRight | Qt::AlignVCenter, size);
            p->setPen(Theme::strongText());
            // The size is shown whole and the name gives way, with 16 pixels between them: of 500,
            // a size 60 wide leaves 424 for the name.
            const int nameWidth = std::max(0, content.width() - sizeWidth - 16);
            p->drawText(QRect(content.left(), y, nameWidth, kFileLine),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        sm.elidedText(name, Qt::ElideRight, nameWidth));
            y += kFileLine;
        }
    }
    p->restore();
}
