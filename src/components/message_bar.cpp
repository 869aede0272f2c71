/*
 * Shows one message at a time in a bar with optional action buttons and a fold-out text. say()
 * resets the bar to a bare message, so actions and details have to be added after it, not before.
 * A single timer runs for successes only and ends in dismiss(), the same way out that the close
 * button and withdraw() use. The hidden state doubles as "no message": title() and text() read as
 * empty while the bar is hidden.
 */
#include "components/message_bar.h"

#include "components/buttons.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/navigation.h"
#include "components/theme.h"
#include "utils/tool_text.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// What differs between kinds: restyle() takes the colours and the glyph from it, say() takes the
// role.
struct Look {
    QColor background;
    QColor border;
    char32_t glyph;
    QColor mark;
    const char* role; // what a screen reader says before the title
};

Look lookOf(MessageBar::Kind kind) {
    switch (kind) {
    case MessageBar::Kind::Success:
        return {Theme::successBarBackground(), Theme::successBarBorder(), Glyph::CheckCircle,
                Theme::confirmation(), "Done"};
    case MessageBar::Kind::Warning:
        return {Theme::warningBarBackground(), Theme::warningBarBorder(), Glyph::Warning,
                Theme::warning(), "Warning"};
    case MessageBar::Kind::Error:
        return {Theme::errorBarBackground(), Theme::errorBarBorder(), Glyph::Error, Theme::danger(),
                "Error"};
    }
    // Reached only by a value outside the three kinds; role is then null, which fromLatin1() turns
    // into an empty string. Having no default case lets a compiler warn about a kind added without
    // a look.
    return {};
}
} // namespace

MessageBar::MessageBar(QWidget* parent)
    : QFrame(parent), m_mark(new QLabel(this)), m_title(new QLabel(this)), m_text(new QLabel(this)),
      m_actions(new QHBoxLayout),
      m_detailsToggle(makeButton(QStringLiteral("Details"), ButtonKind::Plain, this)),
      m_details(new QPlainTextEdit(this)), m_close(new QToolButton(this)),
      m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("messageBar"));
    setAccessibleName(QStringLiteral("Message"));
    // Maximum keeps the bar from growing taller than its content asks for when the page has height
    // to spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 6, 8);
    row->setSpacing(10);
    row->addWidget(m_mark, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setWordWrap(true);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_title);
    column->addWidget(m_text);
    m_details->setReadOnly(true);
    m_details->setAccessibleName(QStringLiteral("Details"));
    m_details->setMaximumHeight(120);
    m_details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_details->hide();
    column->addWidget(m_details);
    m_actions->setSpacing(4);
    // The toggle and the stretch are the two permanent items at the end of this row. say() and
    // addAction() both count on exactly these two, so another fixed item would mean changing both.
    m_actions->addWidget(m_detailsToggle);
    m_actions->addStretch(1);
    column->addLayout(m_actions);
    row->addLayout(column, 1);

    m_close->setAccessibleName(QStringLiteral("Dismiss"));
    m_close->setToolTip(QStringLiteral("Dismiss"));
    m_close->setAutoRaise(true);
    m_close->setIcon(QIcon(glyphPixmap(Glyph::Close, 16, Theme::barIcon(), QSize(20, 20))));
    m_close->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QToolButton::clicked, this, &MessageBar::dismiss);

    m_detailsToggle->setAccessibleName(QStringLiteral("Show details"));
    connect(m_detailsToggle, &QPushButton::clicked, this, [this] {
        // isHidden() tells whether the box itself was hidden, even when the bar or its page is out
        // of sight; isVisible() would mix the two up.
        const bool open = m_details->isHidden();
        m_details->setVisible(open);
        m_detailsToggle->setText(open ? QStringLiteral("Hide details") : QStringLiteral("Details"));
        m_detailsToggle->setAccessibleName(open ? QStringLiteral("Hide details")
                                                : QStringLiteral("Show details"));
    });

    // Each start gives one timeout. While the bar is in use the handler starts it again, so the
    // check repeats every two seconds until the bar is left.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Not while someone is reading it with the pointer or the keyboard.
        if (underMouse() || isAncestorOf(QApplication::focusWidget()))
            m_timer->start(2000);
        else
            dismiss();
    });
    hide();
}

void MessageBar::say(Kind kind, const QString& title, const QString& text) {
    // Set first, because restyle(), startReading() and addAction() go by the stored kind.
    m_kind = kind;
    // Ends the countdown of the message before. A warning that follows a success starts no timer
    // of its own and would otherwise be dismissed by the old one.
    m_timer->stop();
    // A new message brings its own actions and details.
    // The actions stand first, before "Details" and the stretch.
    while (m_actions->count() > 2) {
        // With two actions the count is 4, so two passes leave the permanent pair. takeAt() gives
        // up ownership of the item, hence the delete below; the button is only deleted later,
        // because say() may be running from that button's own click.
        QLayoutItem* item = m_actions->takeAt(0);
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    m_details->clear();
    m_details->hide();
    m_detailsToggle->hide();
    m_detailsToggle->setText(QStringLiteral("Details"));
    m_detailsToggle->setAccessibleName(QStringLiteral("Show details"));

    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
    restyle();
    const Look look = lookOf(kind);
    setAccessibleName(QString::fromLatin1(look.role) + QStringLiteral(": ") + title);
    setAccessibleDescription(text);
    show();
    // Sent once the name, description and visibility are in place, since a screen reader takes the
    // words to speak from them.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    startReading();
}

// Inserts at count minus 2: with one action present the count is 3, so the new button goes to
// index 1, right after it. For a success with 5000 ms left the timer is raised to 12000; a longer
// remaining time is kept.
QPushButton* MessageBar::addAction(const QString& text, std::function<void()> fn) {
    auto* button = makeButton(text, ButtonKind::Plain, this);
    // Before the stretch and "Details".
    m_actions->insertWidget(m_actions->count() - 2, button);
    // At once, not on the layout's next turn: the message is read with it.
    button->show();
    // A success that offers something to do stays long enough to find the
    // action and reach it, not only to read the words.
    if (m_kind == Kind::Success && m_timer->isActive())
        m_timer->start(qMax(m_timer->remainingTime(), kActionMs));
    connect(button, &QPushButton::clicked, this, [fn = std::move(fn)] {
        // An empty function is allowed and gives a button that does nothing.
        if (fn)
            fn();
    });
    return button;
}

QPushButton* MessageBar::addShowInTasks(TaskList list) {
    return addAction(QStringLiteral("Show in Tasks"), [this, list] {
        // Dismissed first, so the bar is already gone when the window is asked to change pages.
        dismiss();
        Navigator::instance().showTasks(list);
    });
}

// Fills the text without unfolding it; whether any cleaned text is left decides only if the toggle
// shows.
void MessageBar::setDetails(const QString& toolText) {
    const QString clean = cleanToolLines(toolText);
    m_details->setPlainText(clean);
    m_detailsToggle->setVisible(!clean.isEmpty());
}

void MessageBar::dismiss() {
    m_timer->stop();
    // Keeps dismissed() to one emission per shown message, however often this is called. A bar on
    // a page out of sight doesn't count as hidden here and is still dismissed.
    if (isHidden())
        return;
    hide();
    emit dismissed();
}

// The title must match exactly, so a newer message that has replaced the expected one survives.
void MessageBar::withdraw(const QString& title) {
    if (this->title() == title)
        dismiss();
}

QString MessageBar::title() const {
    return isHidden() ? QString() : m_title->text();
}
QString MessageBar::text() const {
    return isHidden() ? QString() : m_text->text();
}
// Goes by the toggle rather than the text box, so the text is returned while folded in as well.
QString MessageBar::details() const {
    return m_detailsToggle->isHidden() ? QString() : m_details->toPlainText();
}

int MessageBar::readingMs(const QString& words) {
    // About 200 words a minute, never less than five seconds.
    const int count = words.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    // 300 ms a word plus 2 seconds: 10 words or fewer give 5000, 20 words give 8000, and from 60
    // words on it stays at 20000.
    return qBound(5000, 2000 + count * 300, 20000);
}

bool MessageBar::event(QEvent* e) {
    // Gives a moment's grace after the pointer leaves: 200 ms left becomes 1500, while 4000 is
    // untouched. The isActive() test keeps warnings and errors, which have no running timer, from
    // getting one.
    if (e->type() == QEvent::Leave && m_timer->isActive() && m_timer->remainingTime() < 1500)
        m_timer->start(1500);
    return QFrame::event(e);
}

void MessageBar::restyle() {
    const Look look = lookOf(m_kind);
    setStyleSheet(QStringLiteral("QFrame#messageBar { background: %1; border: 1px solid %2; "
                                 "border-radius: 6px; }")
                      .arg(Theme::css(look.background), Theme::css(look.border)));
    m_mark->setPixmap(glyphPixmap(look.glyph, 20, look.mark, QSize(24, 24)));
}

void MessageBar::startReading() {
    // The space between title and text keeps the last word of one and the first of the other from
    // counting as a single word.
    if (m_kind == Kind::Success)
        m_timer->start(readingMs(m_title->text() + QLatin1Char(' ') + m_text->text()));
}
