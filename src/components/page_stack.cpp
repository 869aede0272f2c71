/*
 * Keeps pages in a QStackedWidget, each wrapped in a frame that frameFor() builds from a header
 * row and the page. m_frames and m_pages grow and shrink together, so the last entry of both is
 * the page on top. m_focusBefore has one entry fewer, as the root page gets none. push() notes
 * where the keyboard was before it shows the new page, and pop() gives it back after it shows the
 * old one.
 */
#include "components/page_stack.h"

#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/page.h"
#include "components/page_header.h"
#include "components/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Each frame carries its title and back button as dynamic properties, so title() and backButton()
// read them from the frame on show and need no further lists kept in step.
const char* const kTitleProperty = "pageStackTitle";
const char* const kBackProperty = "pageStackBack";
} // namespace

PageStack::PageStack(QWidget* parent) : QWidget(parent), m_frames(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frames);
    auto back = [this] {
        if (depth() > 1)
            pop();
    };
    for (const QKeySequence& key :
         {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Back)}) {
        auto* shortcut = new QShortcut(key, this);
        // The keys work while the keyboard is somewhere inside this stack, so they leave the rest
        // of the window alone.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, back);
    }
}

QWidget* PageStack::frameFor(QWidget* page, const QString& title, const QList<QWidget*>& actions,
                             bool back) {
    auto* frame = new QWidget(m_frames);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(frame);
    header->setMinimumHeight(52);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(back ? 8 : 16, 6, 20, 6);
    row->setSpacing(8);
    if (back) {
        auto* button = new QToolButton(header);
        button->setIcon(QIcon(glyphPixmap(Glyph::ArrowBack, 22, Theme::backIcon(), QSize(26, 26))));
        button->setIconSize(QSize(26, 26));
        button->setAutoRaise(true);
        button->setAccessibleName(QStringLiteral("Back"));
        button->setToolTip(QStringLiteral("Back (Alt+Left)"));
        connect(button, &QToolButton::clicked, this, &PageStack::pop);
        row->addWidget(button);
        // Stored as a plain QObject pointer, the same type that backButton() must ask the variant
        // for before it casts down to the button.
        frame->setProperty(kBackProperty, QVariant::fromValue(static_cast<QObject*>(button)));
    }
    auto* heading = makePageHeader(title, header);
    row->addWidget(heading, 1);
    for (QWidget* action : actions) {
        // The header becomes the parent, so the actions are deleted along with the frame.
        action->setParent(header);
        row->addWidget(action);
    }
    column->addWidget(header);
    page->setParent(frame);
    column->addWidget(page, 1);
    frame->setProperty(kTitleProperty, title);
    return frame;
}

void PageStack::setRoot(QWidget* page, const QString& title, const QList<QWidget*>& actions) {
    m_focusBefore.clear();
    while (depth() > 0) {
        QWidget* frame = m_frames->widget(m_frames->count() - 1);
        // Leaves the stacked widget at once, since deleteLater() waits for the event loop and the
        // next turn must find the frame below as the last one.
        m_frames->removeWidget(frame);
        frame->deleteLater();
        m_pages.removeLast();
    }
    // The first widget added to an empty QStackedWidget becomes the current one, so no switch is
    // needed here.
    m_frames->addWidget(frameFor(page, title, actions, false));
    m_pages << page;
}

void PageStack::push(QWidget* page, const QString& title, const QList<QWidget*>& actions) {
    // Read before the new frame is shown, as that moves the keyboard. A null entry is added when
    // the focus was outside the stack, so that pop() still finds one entry per pushed page.
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    m_focusBefore << QPointer<QWidget>(focus && isAncestorOf(focus) ? focus : nullptr);
    QWidget* frame = frameFor(page, title, actions, true);
    m_frames->addWidget(frame);
    m_pages << page;
    m_frames->setCurrentWidget(frame);
    if (auto* p = qobject_cast<Page*>(page))
        p->takeKeyboard();
    else
        page->setFocus();
}

void PageStack::pop() {
    if (depth() < 2)
        return;
    QWidget* frame = m_frames->widget(m_frames->count() - 1);
    m_frames->removeWidget(frame);
    m_pages.removeLast();
    frame->hide();
    // Deleted later because pop() can run from the click of a button inside this very frame.
    frame->deleteLater();
    // Must come before the focus is given back: controls on a frame that is not shown are not
    // visible, and the test below would pass them over.
    m_frames->setCurrentIndex(m_frames->count() - 1);
    // The keyboard goes back to what opened the page, else to the page.
    QPointer<QWidget> before = m_focusBefore.isEmpty() ? nullptr : m_focusBefore.takeLast();
    if (QWidget* now = current()) {
        if (before && before->isVisible())
            before->setFocus(Qt::OtherFocusReason);
        else
            now->setFocus();
    }
}

QWidget* PageStack::current() const {
    return m_pages.isEmpty() ? nullptr : m_pages.last();
}

int PageStack::depth() const {
    return static_cast<int>(m_pages.size());
}

QString PageStack::title() const {
    QWidget* frame = m_frames->currentWidget();
    return frame ? frame->property(kTitleProperty).toString() : QString();
}

QToolButton* PageStack::backButton() const {
    QWidget* frame = m_frames->currentWidget();
    return frame ? qobject_cast<QToolButton*>(frame->property(kBackProperty).value<QObject*>())
                 : nullptr;
}

void PageStack::refresh() {
    if (auto* page = qobject_cast<Page*>(current()))
        page->refresh();
}

// Starts at the parent, so a stack asked about itself answers with the stack around it, if there
// is one.
PageStack* PageStack::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* stack = qobject_cast<PageStack*>(w))
            return stack;
    return nullptr;
}
