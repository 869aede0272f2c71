/*
 * Switches one widget between a loading ring, an empty sentence, a failure with Retry and the
 * page's content, under an optional progress line. Each show method fills in the words it was
 * given and then goes through enter(), which sets the state, refreshes the line, turns the stack,
 * settles the keyboard and emits stateChanged. The line follows from m_state together with the
 * progress and problem texts, so whatever changes one of these calls showLine(). Both Retry
 * buttons emit the same retryRequested; loading again is up to the listener.
 */
#include "components/load_view.h"

#include "components/busy_ring.h"
#include "components/buttons.h"
#include "components/error_label.h"
#include "components/theme.h"
#include "utils/tool_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// A state's page: its widgets in a column, centred between two stretches.
QWidget* centredPage(QWidget* parent, QVBoxLayout** column) {
    auto* page = new QWidget(parent);
    *column = new QVBoxLayout(page);
    (*column)->addStretch();
    // Only the upper stretch is in place: the caller adds its widgets and then a closing stretch,
    // without which they would sit at the bottom.
    return page;
}
} // namespace

LoadView::LoadView(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    m_stream = new QWidget(this);
    auto* streamColumn = new QVBoxLayout(m_stream);
    streamColumn->setContentsMargins(0, 0, 0, 0);
    m_streamRow = new QHBoxLayout;
    m_streamRing = new BusyRing(m_stream, accentColor(), 3);
    m_streamRing->setFixedSize(20, 20);
    m_streamRow->addWidget(m_streamRing);
    m_progress = new QLabel(m_stream);
    // Progress is shown literally; by default a QLabel renders text that looks like markup.
    m_progress->setTextFormat(Qt::PlainText);
    m_progress->setWordWrap(true);
    m_streamRow->addWidget(m_progress, 1);
    streamColumn->addLayout(m_streamRow);
    auto* problemRow = new QHBoxLayout;
    m_streamProblem = new ErrorLabel(m_stream);
    problemRow->addWidget(m_streamProblem, 1);
    m_streamRetry = makeButton(QStringLiteral("Retry"), ButtonKind::Secondary, m_stream);
    m_streamRetry->setAccessibleName(QStringLiteral("Retry"));
    m_streamRetry->hide();
    connect(m_streamRetry, &QPushButton::clicked, this, &LoadView::retryRequested);
    problemRow->addWidget(m_streamRetry);
    streamColumn->addLayout(problemRow);
    m_stream->hide();
    outer->addWidget(m_stream);
    m_pages = new QStackedLayout;
    outer->addLayout(m_pages, 1);

    QVBoxLayout* column = nullptr;
    m_loading = centredPage(this, &column);
    m_ring = new BusyRing(m_loading);
    m_ring->setFixedSize(40, 40);
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    column->addStretch();

    m_empty = centredPage(this, &m_emptyColumn);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    m_emptyColumn->addWidget(m_emptyText);
    m_emptyColumn->addStretch();

    m_failed = centredPage(this, &column);
    column->setContentsMargins(32, 0, 32, 0);
    m_failedHeading = new QLabel(m_failed);
    m_failedHeading->setAlignment(Qt::AlignCenter);
    m_failedHeading->setWordWrap(true);
    // One look for a failed listing on every page that has one.
    QFont headingFont = m_failedHeading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setWeight(QFont::DemiBold);
    m_failedHeading->setFont(headingFont);
    QPalette headingPalette = m_failedHeading->palette();
    headingPalette.setColor(QPalette::WindowText, Theme::strongText());
    m_failedHeading->setPalette(headingPalette);
    m_failedHeading->hide();
    column->addWidget(m_failedHeading);
    column->addSpacing(8);
    m_failedText = new ErrorLabel(m_failed);
    m_failedText->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_failedText);
    column->addSpacing(16);
    m_retry = makeButton(QStringLiteral("Retry"), ButtonKind::Primary, m_failed);
    m_retry->setAccessibleName(QStringLiteral("Retry"));
    m_retry->setAutoDefault(true); // Enter presses it, as Space does
    connect(m_retry, &QPushButton::clicked, this, &LoadView::retryRequested);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    // The tool's own lines, for whoever wants them, never as the message.
    column->addSpacing(8);
    m_detailsToggle = makeButton(QStringLiteral("Details"), ButtonKind::Plain, m_failed);
    m_detailsToggle->setAccessibleName(QStringLiteral("Details"));
    m_detailsToggle->setCheckable(true);
    m_detailsToggle->hide();
    column->addWidget(m_detailsToggle, 0, Qt::AlignHCenter);
    m_details = new QPlainTextEdit(m_failed);
    m_details->setReadOnly(true);
    m_details->setAccessibleName(QStringLiteral("Details"));
    m_details->setMaximumHeight(120);
    m_details->hide();
    column->addWidget(m_details);
    connect(m_detailsToggle, &QPushButton::toggled, m_details, &QWidget::setVisible);
    column->addStretch();

    // A stacked layout makes the first page added its current one, so m_loading goes first to
    // match the initial State::Loading; no stateChanged is emitted for it.
    for (QWidget* page : {m_loading, m_empty, m_failed})
        m_pages->addWidget(page);
}

void LoadView::setContent(QWidget* content) {
    // Content can be replaced in any state, but the new widget comes to the front only if the old
    // one was showing. It must be a different widget, since the old one is scheduled for deletion.
    const bool showing = m_state == State::Content || m_state == State::Streamed;
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    m_pages->addWidget(content);
    if (showing)
        m_pages->setCurrentWidget(content);
}

void LoadView::setEmptyAction(QWidget* action) {
    delete m_emptyAction;
    m_emptyAction = action;
    action->setParent(m_empty);
    // As built, the column holds a stretch at 0, the sentence at 1 and the closing stretch at 2.
    // The gap goes in at 2 and the action at 3, which keeps the closing stretch last and the group
    // centred.
    m_emptyColumn->insertSpacing(2, 16);
    m_emptyColumn->insertWidget(3, action, 0, Qt::AlignHCenter);
}

void LoadView::setStreamingAction(QWidget* action) {
    delete m_streamAction;
    m_streamAction = action;
    action->setParent(m_stream);
    m_streamRow->addWidget(action);
}

void LoadView::setFailedHeading(const QString& heading) {
    m_failedHeading->setText(heading);
    m_failedHeading->setVisible(!heading.isEmpty());
}

void LoadView::showLoading() {
    enter(State::Loading, m_loading);
}

void LoadView::showEmpty(const QString& text) {
    m_emptyText->setText(text);
    enter(State::Empty, m_empty);
}

void LoadView::showFailed(const QString& why, const QString& toolLines) {
    m_failedText->say(why);
    const QString lines = cleanToolLines(toolLines).trimmed();
    m_details->setPlainText(lines);
    // Unchecking also hides m_details through the toggled connection, so a new failure starts
    // folded even if the last one was left open.
    m_detailsToggle->setChecked(false);
    m_detailsToggle->setVisible(!lines.isEmpty());
    enter(State::Failed, m_failed);
}

// Does nothing until setContent() was called: the state stays as it was and stateChanged is not
// emitted.
void LoadView::showContent() {
    if (m_content)
        enter(State::Content, m_content);
}

void LoadView::showStreamed() {
    if (m_content)
        enter(State::Streamed, m_content);
}

void LoadView::setProgress(const QString& progress) {
    m_progress->setText(progress);
    m_progress->setAccessibleName(progress);
    showLine();
}

// Call this after the state has left Loading or Streamed, for instance after showContent(): while
// the listing runs, showLine() wipes the problem and the Retry again at once.
void LoadView::setCutShort(const QString& problem, bool retry) {
    m_streamProblem->say(problem);
    m_streamRetry->setVisible(retry);
    showLine();
}

void LoadView::showLine() {
    const bool running = m_state == State::Loading || m_state == State::Streamed;
    // Loading has its own large ring in the body, so the small one turns only while rows stream
    // in.
    m_streamRing->setVisible(m_state == State::Streamed);
    if (m_streamAction)
        m_streamAction->setVisible(running);
    // A new run clears how the previous one ended, so pages need not reset the problem before they
    // retry.
    if (running) {
        m_streamProblem->say(QString());
        m_streamRetry->hide();
    }
    // shown() goes by the label's own hidden flag, so a problem opens the line even while m_stream
    // is still hidden. The Retry alone does not: after a stop, "1,204 items" with an empty problem
    // keeps the line and its Retry in view.
    m_stream->setVisible(!m_progress->text().isEmpty() || !m_streamProblem->shown().isEmpty());
}

QString LoadView::text() const {
    switch (m_state) {
    case State::Empty:
        return m_emptyText->text();
    case State::Failed:
        return m_failedHeading->text().isEmpty()
                   ? m_failedText->text()
                   : m_failedHeading->text() + QStringLiteral("\n\n") + m_failedText->text();
    case State::Loading:
    case State::Content:
    case State::Streamed:
        break;
    }
    return QString();
}

QString LoadView::details() const {
    // isHidden() reads the button's own flag, so the answer holds even when the window is not on
    // screen.
    return m_detailsToggle->isHidden() ? QString() : m_details->toPlainText();
}

bool LoadView::focusState() {
    QWidget* target = nullptr;
    if (m_state == State::Content || m_state == State::Streamed)
        target = m_content;
    else if (m_state == State::Failed)
        target = m_retry;
    else if (m_state == State::Empty)
        target = m_emptyAction;
    if (!target)
        return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

void LoadView::enter(State state, QWidget* page) {
    // Read before anything is hidden, since hiding the focused control moves the focus. The view
    // itself counts too: Retry leads to Loading, which offers no target, so the view holds the
    // keyboard and passes it to the content once that is shown.
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    const bool keyboardHere = focus && (focus == this || isAncestorOf(focus));
    m_state = state;
    showLine();
    m_pages->setCurrentWidget(page);
    // The control that had the keyboard may be hidden now; hold it in the
    // view rather than let it fall to whatever comes next in the window.
    if (keyboardHere && !focusState())
        setFocus(Qt::OtherFocusReason);
    // Emitted last, so that listeners find the new state, page and focus in place; entering the
    // same state again emits it again.
    emit stateChanged(state);
}
