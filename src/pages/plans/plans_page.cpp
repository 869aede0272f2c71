/*
 * Shows the saved plans as rows with their actions and keeps the rows in step with the plan
 * service. A change of the plan list makes rebuild() replace the rows, while run progress,
 * repository changes and the clock refill the existing ones through fillRow(). Row actions carry
 * the plan's id, and the plan is looked up again when one is used, as it may be gone by then. The
 * mark for a failed or missed run is cleared through markSeen(), reached by choosing the row, by
 * editing, running or opening the plan's details, or by leaving the page after a long enough look.
 * While rebuild() runs, m_rebuilding keeps focus moves from counting as a choice.
 */
#include "pages/plans/plans_page.h"

#include "components/alert_utils.h"
#include "components/buttons.h"
#include "components/error_label.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/navigation.h"
#include "components/page_header.h"
#include "components/theme.h"
#include "pages/plans/plan_dialog.h"
#include "pages/plans/plan_text.h"
#include "services/plan_service.h"
#include "services/repository_service.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

void colour(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

QLabel* lineLabel(QWidget* parent, const QColor& color = {}) {
    auto* label = new QLabel(parent);
    // Plan names, paths and service messages end up in these labels, so text that looks like
    // markup has to show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (color.isValid())
        colour(label, color);
    return label;
}

QString repositoryName(const Services& services, const QString& uid) {
    // An unknown uid gives an empty name, which planWhat() turns into "a repository that is no
    // longer listed". For a transfer plan the result goes unused there.
    for (const Repository& r : services.repositories->repositories())
        if (r.uid == uid)
            return r.name;
    return {};
}

bool lastRunFailed(const Plan& p) {
    // A run whose endedAt is still 0 has no outcome to report yet, so it does not count as failed.
    // Callers rely on true meaning that lastRun is set.
    return p.lastRun && p.lastRun->endedAt != 0 &&
           (p.lastRun->outcome == TaskOutcome::Failed ||
            p.lastRun->outcome == TaskOutcome::Interrupted);
}

} // namespace

// ---- a row ----

PlanRow::PlanRow(const Plan& plan, QWidget* parent) : QFrame(parent), m_id(plan.id) {
    // Builds the empty frame of a row; apart from fixed button labels, its texts, mark and enabled
    // states come from PlansPage::fillRow(). The row takes the keyboard focus itself, so that it
    // can be chosen and worked with keys.
    setObjectName(QStringLiteral("planRow"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 12, 14, 12);
    column->setSpacing(3);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    m_mark = new QLabel(this);
    m_mark->setFixedSize(22, 22);
    m_mark->hide();
    top->addWidget(m_mark);
    m_name = lineLabel(this);
    QFont nameFont = m_name->font();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    top->addWidget(m_name, 1);
    m_run = makeButton(QStringLiteral("Run now"), ButtonKind::Secondary, this);
    m_pause = makeButton(QStringLiteral("Pause"), ButtonKind::Secondary, this);
    m_edit = makeButton(QStringLiteral("Edit\u2026"), ButtonKind::Secondary, this);
    m_delete = makeButton(QStringLiteral("Delete"), ButtonKind::Destructive, this);
    for (QPushButton* b : {m_run, m_pause, m_edit, m_delete})
        top->addWidget(b);
    column->addLayout(top);

    m_what = lineLabel(this, Theme::strongText());
    column->addWidget(m_what);
    m_when = lineLabel(this, Theme::mutedText());
    column->addWidget(m_when);
    auto* lastRow = new QHBoxLayout;
    lastRow->setSpacing(8);
    m_last = lineLabel(this, Theme::mutedText());
    lastRow->addWidget(m_last, 1);
    m_details = makeButton(QStringLiteral("Details"), ButtonKind::Plain, this);
    lastRow->addWidget(m_details);
    column->addLayout(lastRow);
    m_state = lineLabel(this);
    m_state->setObjectName(QStringLiteral("planState"));
    m_state->hide();
    column->addWidget(m_state);

    // Edit and Delete go through signals because the Return and Delete keys ask for the same
    // thing. The page connects the other buttons directly in rebuild().
    connect(m_edit, &QPushButton::clicked, this, &PlanRow::editRequested);
    connect(m_delete, &QPushButton::clicked, this, &PlanRow::deleteRequested);
}

void PlanRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit editRequested();
        return;
    case Qt::Key_Delete:
        // Sent even while the plan runs and its Delete button is disabled; PlansPage::remove()
        // turns that case away.
        emit deleteRequested();
        return;
    case Qt::Key_Down:
    case Qt::Key_Up: {
        // Row to row, as in a list.
        QList<PlanRow*> rows;
        // Children come in the order they were created, which is the sorted order rebuild() made
        // them in. The visibility test drops rows that rebuild() has hidden but that are not
        // destroyed yet.
        for (PlanRow* row :
             parentWidget()->findChildren<PlanRow*>(QString(), Qt::FindDirectChildrenOnly))
            if (row->isVisible())
                rows << row;
        // There is no wrapping: Down on the last of 3 rows gives index 3 and does nothing. The
        // focus moves with a Tab reason so that focusInEvent() takes it as the user's choice.
        const qsizetype i = rows.indexOf(this) + (event->key() == Qt::Key_Down ? 1 : -1);
        if (i >= 0 && i < rows.size())
            rows.at(i)->setFocus(Qt::TabFocusReason);
        return;
    }
    default:
        QFrame::keyPressEvent(event);
    }
}

void PlanRow::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    update();
    // Chosen by the user (a click, Tab, the arrows); not the focus coming
    // back to the row after the list was redrawn or the window shown again.
    const Qt::FocusReason why = event->reason();
    if (why == Qt::MouseFocusReason || why == Qt::TabFocusReason || why == Qt::BacktabFocusReason)
        emit selected();
}

void PlanRow::mousePressEvent(QMouseEvent* event) {
    // A row that already has the focus gets no new focus event from this, so selected() is also
    // emitted below. A click that does move the focus can therefore emit it twice.
    setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
    emit selected();
}

void PlanRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres a one-pixel pen on whole pixels, so the border stays crisp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(hasFocus() ? accentColor() : Theme::cardBorder(), hasFocus() ? 2 : 1));
    p.setBrush(Theme::cardBackground());
    p.drawRoundedRect(box, 6, 6);
    if (m_attention) {
        // The colour is the third sign, after the mark and the words.
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::danger());
        p.drawRoundedRect(QRectF(3, 8, 4, height() - 16), 2, 2);
    }
}

// ---- the page ----

PlansPage::PlansPage(const Services& services, QWidget* parent)
    : Page(parent), m_services(services) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = makePageHeader(QStringLiteral("Plans"), this);
    title->setContentsMargins(16, 14, 16, 10);
    layout->addWidget(title);
    m_bar = new MessageBar(this);
    auto* barHolder = new QVBoxLayout;
    barHolder->setContentsMargins(16, 0, 16, 0);
    barHolder->addWidget(m_bar);
    layout->addLayout(barHolder);

    // Plans the system's timer starts wait for this window to close when
    // they cannot reach it; said here for as long as it holds.
    m_handOver = new ErrorLabel(this);
    m_handOver->setObjectName(QStringLiteral("handOverProblem"));
    barHolder->addWidget(m_handOver);
    auto showHandOver = [this] {
        const QString problem = m_services.plans->handOverProblem().value();
        m_handOver->say(problem.isEmpty()
                            ? QString()
                            : QStringLiteral("Plans started by the system's timer cannot reach "
                                             "this window, so they wait until it is closed. %1")
                                  .arg(problem));
    };
    connect(m_services.plans->handOverProblem().notifier(), &ObservableNotifier::changed, this,
            showHandOver);
    // The notifier tells of changes only, so a problem that already exists when the page is made
    // has to be shown by hand.
    showHandOver();

    // While every plan is held: until when, and Resume.
    m_held = new QFrame(this);
    m_held->setObjectName(QStringLiteral("heldBar"));
    m_held->setStyleSheet(
        QStringLiteral("QFrame#heldBar { background: %1; border: 1px solid "
                       "%2; border-radius: 6px; }")
            .arg(Theme::css(Theme::heldBarBackground()), Theme::css(Theme::heldBarBorder())));
    auto* heldRow = new QHBoxLayout(m_held);
    heldRow->setContentsMargins(12, 8, 12, 8);
    heldRow->addWidget(glyphLabel(Glyph::Pause, 18, Theme::warning(), m_held));
    m_heldText = new QLabel(m_held);
    m_heldText->setWordWrap(true);
    heldRow->addWidget(m_heldText, 1);
    m_resume = makeButton(QStringLiteral("Resume"), ButtonKind::Secondary, m_held);
    m_resume->setAccessibleName(QStringLiteral("Resume plans"));
    heldRow->addWidget(m_resume);
    auto* heldHolder = new QVBoxLayout;
    heldHolder->setContentsMargins(16, 8, 16, 0);
    heldHolder->addWidget(m_held);
    layout->addLayout(heldHolder);
    connect(m_resume, &QPushButton::clicked, this, [this] {
        // 0 means no hold, as updateHeld() reads it. Only a refusal is reported here; on success
        // the change of pausedUntil updates the bar and the rows.
        if (const Result<void> r = m_services.plans->pauseAll(0); !r.ok())
            m_bar->say(MessageBar::Kind::Error, QStringLiteral("The plans could not be resumed"),
                       r.error());
    });

    m_body = new LoadView(this);
    auto* scroll = new QScrollArea(m_body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(QStringLiteral("Plans"));
    scroll->setFocusPolicy(Qt::NoFocus);
    m_list = new QWidget(scroll);
    m_list->setAccessibleName(QStringLiteral("Plan list"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(16, 12, 16, 16);
    m_listLayout->setSpacing(10);
    // The stretch has to stay the last item, as rebuild() inserts each row at count() - 1, just
    // before it. It keeps a short list at the top.
    m_listLayout->addStretch();
    scroll->setWidget(m_list);
    m_body->setContent(scroll);
    layout->addWidget(m_body, 1);

    const PlanService& plans = *m_services.plans;
    // Only a changed plan list replaces the row widgets. The connections below refill them in
    // place, which leaves the focus and the scroll position alone.
    connect(plans.plans().notifier(), &ObservableNotifier::changed, this, &PlansPage::rebuild);
    connect(plans.pausedUntil().notifier(), &ObservableNotifier::changed, this, [this] {
        updateHeld();
        refresh();
    });
    connect(m_services.repositories->repositories().notifier(), &ObservableNotifier::changed, this,
            &PlansPage::refresh);
    // The start-up sync answers after the window shows.
    connect(m_services.plans.get(), &PlanService::timerProblemsChanged, this, &PlansPage::refresh);
    // Refills just the one row a run belongs to, so frequent progress does not redraw the whole
    // list. Either lookup may find nothing, for example when the plan was deleted meanwhile.
    auto followRun = [this](const QString& planId) {
        const std::optional<Plan> p = m_services.plans->plan(planId);
        if (PlanRow* row = rowOf(planId); row && p)
            fillRow(row, *p);
    };
    connect(m_services.plans.get(), &PlanService::planStarted, this, followRun);
    connect(m_services.plans.get(), &PlanService::planProgress, this,
            [followRun](const QString& planId, const QString&) { followRun(planId); });
    connect(m_services.plans.get(), &PlanService::planEnded, this,
            [followRun](const QString& planId, const PlanRun&) { followRun(planId); });
    // Ages and next runs move on with the clock; only while the page shows.
    m_tick.setInterval(30 * 1000);
    connect(&m_tick, &QTimer::timeout, this, &PlansPage::refresh);
    rebuild();
    updateHeld();
}

PlanRow* PlansPage::rowOf(const QString& planId) const {
    for (PlanRow* row : m_rows)
        if (row->planId() == planId)
            return row;
    return nullptr;
}

void PlansPage::rebuild() {
    // The keyboard stays on the plan (and the action) it was on.
    QString focusedPlan;
    // Remembered as a plan id and a position among the row's parts, because the widgets themselves
    // are about to be replaced. -1 stands for no known part and leads back to the row itself.
    int focusedPart = -1;
    if (QWidget* f = QApplication::focusWidget(); f && m_list->isAncestorOf(f)) {
        for (PlanRow* row : m_rows) {
            if (row == f || row->isAncestorOf(f)) {
                focusedPlan = row->planId();
                // The list near the end of this method has to keep the same order, or the focus
                // would return to another action, such as Delete instead of Edit.
                const QList<QWidget*> parts{row,         row->m_run,    row->m_pause,
                                            row->m_edit, row->m_delete, row->m_details};
                focusedPart = static_cast<int>(parts.indexOf(f));
            }
        }
    }
    // Hiding a row with the keyboard on it hands the keyboard on to the next
    // one; that is no choice of the user's.
    m_rebuilding = true;
    for (PlanRow* row : m_rows) {
        // Hidden at once, as deleteLater() only destroys the row after control is back in the
        // event loop. That delay matters when a row's own button or key led here: its handler is
        // still running.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();

    // Sorted in a copy, so the service's own list keeps its order. Plans with equal names stay in
    // the service's order and do not swap places between rebuilds.
    QList<Plan> plans(m_services.plans->plans().begin(), m_services.plans->plans().end());
    // By name, as a person looks for one.
    std::stable_sort(plans.begin(), plans.end(), [](const Plan& a, const Plan& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    QWidget* previous = nullptr;
    for (const Plan& plan : plans) {
        auto* row = new PlanRow(plan, m_list);
        m_listLayout->insertWidget(m_listLayout->count() - 1, row);
        // The handlers outlive this loop and the local list, so they capture the id by value and
        // not a reference to the plan.
        const QString id = plan.id;
        connect(row, &PlanRow::editRequested, this, [this, id] { edit(id); });
        connect(row, &PlanRow::deleteRequested, this, [this, id] { remove(id); });
        connect(row, &PlanRow::selected, this, [this, id] {
            if (m_rebuilding)
                return;
            // After the focus change has settled, as marking redraws the
            // rows; and only the run that was on the row when it was chosen.
            const std::optional<Plan> shown = m_services.plans->plan(id);
            // If the row showed a run that ended at 1000 and another ends at 2000 before the timer
            // fires, the two values differ and the newer result stays unseen. 0 stands for no run
            // at all, in both places.
            const int64_t ended = shown && shown->lastRun ? shown->lastRun->endedAt : 0;
            QTimer::singleShot(0, this, [this, id, ended] {
                const std::optional<Plan> now = m_services.plans->plan(id);
                if (now && (now->lastRun ? now->lastRun->endedAt : 0) == ended)
                    markSeen(id);
            });
        });
        connect(row->m_run, &QPushButton::clicked, this, [this, id] { runNow(id); });
        connect(row->m_pause, &QPushButton::clicked, this, [this, id] { togglePause(id); });
        connect(row->m_details, &QPushButton::clicked, this, [this, id] { openDetails(id); });
        fillRow(row, plan);
        // Tab goes row by row, each row's actions after it.
        if (previous)
            setTabOrder(previous, row);
        setTabOrder(row, row->m_run);
        setTabOrder(row->m_run, row->m_pause);
        setTabOrder(row->m_pause, row->m_edit);
        setTabOrder(row->m_edit, row->m_delete);
        setTabOrder(row->m_delete, row->m_details);
        previous = row->m_details;
        // A child added to a parent that is already on screen is not shown at once, and the row
        // has to be visible before the focus goes back to it below.
        row->show();
        m_rows << row;
    }
    if (m_rows.isEmpty())
        m_body->showEmpty(
            QStringLiteral("A plan runs a backup or a transfer on a schedule, also while Kestrune "
                           "is closed. Make one with \u201cSave as plan\u2026\u201d on the Migrate "
                           "page, or on a repository's Backup page."));
    else if (m_body->state() != LoadView::State::Content)
        m_body->showContent();

    // No row is found when the focus was elsewhere or the plan is gone, and the focus is then left
    // alone. A part that can't take it, such as "Run now" during a run or a hidden Details button,
    // gives way to the row.
    if (PlanRow* row = rowOf(focusedPlan)) {
        const QList<QWidget*> parts{row,         row->m_run,    row->m_pause,
                                    row->m_edit, row->m_delete, row->m_details};
        QWidget* target = focusedPart >= 0 ? parts.at(focusedPart) : row;
        (target->isVisibleTo(row) && target->isEnabled() ? target : row)
            ->setFocus(Qt::OtherFocusReason);
    }
    m_rebuilding = false;
}

void PlansPage::fillRow(PlanRow* row, const Plan& plan) {
    // Rows are refilled many times over, so each text, colour, visibility and enabled state that
    // depends on the plan is set on every call, also when it goes back to nothing.
    const PlanService& service = *m_services.plans;
    const QDateTime now = QDateTime::currentDateTime();
    const QString repository = repositoryName(m_services, plan.repoUid);
    const bool running = service.isRunning(plan.id);

    row->m_name->setText(plan.name);
    row->m_what->setText(planWhat(plan, repository));
    if (plan.kind == Plan::Kind::Transfer)
        row->m_what->setToolTip(plan.source + QStringLiteral(" \u2192 ") + plan.target);
    else
        row->m_what->setToolTip(plan.paths.join(QLatin1Char('\n')));
    // A timer the system refused runs nothing: no next run to promise.
    const bool unscheduled = !plan.paused && !service.timerProblem(plan.id).isEmpty();
    const QString when = plan.schedule.describe() + QStringLiteral(" \u00b7 ") +
                         (unscheduled ? QStringLiteral("Not scheduled")
                                      : nextRunText(plan, service.nextRun(plan),
                                                    service.pausedUntil().value(), now));
    row->m_when->setText(when);
    const QString last = lastRunText(plan, now.toMSecsSinceEpoch());
    row->m_last->setText(last);
    const QString message = plan.lastRun ? plan.lastRun->message : QString();
    row->m_last->setToolTip(message);
    // The button appears only when the last run left a message; without one, the line beside it
    // already tells the outcome.
    row->m_details->setVisible(!message.isEmpty());
    row->m_details->setAccessibleName(QStringLiteral("Details of the last run of ") + plan.name);

    // What calls for attention, in words; the running state; the timer.
    QStringList state;
    QColor stateColour = Theme::mutedText();
    char32_t mark = 0;
    const bool attention = service.needsAttention(plan);
    // A run in progress outranks an older failure: the row shows what is happening now, and the
    // failure returns afterwards if the service still reports it.
    if (running) {
        const QString doing = service.stateText(plan.id);
        state << (doing.isEmpty() ? QStringLiteral("Running\u2026") : doing);
        stateColour = accentColor();
        mark = Glyph::PlayArrow;
    } else if (attention) {
        // Attention has two causes. An unseen failed run is named by its outcome, and anything
        // else is worded as a missed run. lastRunFailed() comes first because it also guarantees
        // that lastRun may be read.
        state << (lastRunFailed(plan) && !plan.failureSeen
                      ? unseenRunText(plan.lastRun->outcome)
                      : QStringLiteral("A scheduled run was missed."));
        stateColour = Theme::danger();
        mark = Glyph::Error;
    }
    // The timer's sentence is added to whatever else is said, but it sets the mark and colour only
    // if nothing above did. A failed run with a refused timer thus keeps the error mark and shows
    // both sentences.
    if (const QString timer = service.timerProblem(plan.id); !timer.isEmpty()) {
        state << QStringLiteral("The system's timer for this plan is not set: ") + timer;
        if (!mark) {
            stateColour = Theme::warning();
            mark = Glyph::Warning;
        }
    }
    // Drives the coloured bar in paintEvent(). It is off during a run, so the bar never
    // contradicts the running mark.
    row->m_attention = attention && !running;
    row->m_state->setText(state.join(QLatin1Char(' ')));
    row->m_state->setVisible(!state.isEmpty());
    colour(row->m_state, stateColour);
    if (mark)
        row->m_mark->setPixmap(glyphPixmap(mark, 18, stateColour, QSize(22, 22)));
    row->m_mark->setVisible(mark != 0);

    // A running plan can be neither started again nor deleted, while Pause and Edit stay
    // available.
    row->m_run->setEnabled(!running);
    // Every row has the same button labels, so the spoken names add the plan's name to tell them
    // apart.
    row->m_run->setAccessibleName(QStringLiteral("Run now ") + plan.name);
    row->m_pause->setText(plan.paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    row->m_pause->setAccessibleName(
        (plan.paused ? QStringLiteral("Resume ") : QStringLiteral("Pause ")) + plan.name);
    row->m_edit->setAccessibleName(QStringLiteral("Edit ") + plan.name);
    row->m_delete->setAccessibleName(QStringLiteral("Delete ") + plan.name);
    row->m_delete->setEnabled(!running);

    // One sentence for a screen reader, the row's name.
    QStringList spoken{plan.name, row->m_what->text(), when, last};
    if (!state.isEmpty())
        spoken << row->m_state->text();
    row->setAccessibleName(spoken.join(QStringLiteral(". ")));
    // The attention bar is painted by hand, so a change of m_attention needs a repaint asked for
    // here.
    row->update();
}

void PlansPage::refresh() {
    for (PlanRow* row : m_rows)
        if (const std::optional<Plan> p = m_services.plans->plan(row->planId()))
            fillRow(row, *p);
    // A timed hold can run out without any change signal, so the clock's refresh also has to take
    // the bar away.
    updateHeld();
}

void PlansPage::updateHeld() {
    const int64_t until = m_services.plans->pausedUntil().value();
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // -1 holds without an end, and a time still ahead holds until then. 0 or a time gone by counts
    // as no hold, so the bar goes away by itself at the next refresh after the time is reached.
    const bool held = until == -1 || until > now;
    m_held->setVisible(held);
    if (!held)
        return;
    const QString text = until == -1 ? QStringLiteral("Every plan is paused until you resume them.")
                                     : QStringLiteral("Every plan is paused until %1.")
                                           .arg(whenText(QDateTime::fromMSecsSinceEpoch(until),
                                                         QDateTime::currentDateTime()));
    m_heldText->setText(text);
    m_held->setAccessibleName(text);
}

PlanDialog* PlansPage::edit(const QString& planId) {
    const std::optional<Plan> p = m_services.plans->plan(planId);
    if (!p)
        return nullptr;
    // Opening the editor counts as having seen the last run, even if the dialog is then cancelled.
    // The dialog works on its own copy of the plan.
    markSeen(planId);
    PlanDialog* dialog = openPlanDialog(this, *m_services.plans, *m_services.repositories, *p);
    connect(dialog, &PlanDialog::saved, this,
            [this](const Plan& saved) { sayPlanSaved(m_bar, *m_services.plans, saved); });
    // Null when the plan is gone. The dialog deletes itself on closing, so a caller must not hold
    // on to the pointer after that.
    return dialog;
}

void PlansPage::remove(const QString& planId) {
    const std::optional<Plan> p = m_services.plans->plan(planId);
    // The running check is needed although the button is disabled then, as the Delete key on the
    // row also leads here.
    if (!p || m_services.plans->isRunning(planId))
        return;
    if (const Result<void> r = m_services.plans->remove(planId); !r.ok()) {
        m_bar->say(MessageBar::Kind::Error, QStringLiteral("The plan could not be deleted"),
                   r.error());
        return;
    }
    m_bar->say(MessageBar::Kind::Success, QStringLiteral("Plan deleted"), p->name);
    MessageBar* bar = m_bar;
    // The whole plan was copied before the removal, so Undo saves it back with its id, schedule
    // and last run. The handler holds its own copies of the plan and the service pointer and does
    // not use the page.
    bar->addAction(QStringLiteral("Undo"), [bar, plans = m_services.plans, plan = *p] {
        if (const Result<void> back = plans->save(plan); back.ok())
            bar->dismiss();
        else
            bar->say(MessageBar::Kind::Error, QStringLiteral("The plan could not be kept"),
                     back.error());
    });
    // rebuild() can't return the focus to a plan that is gone, so it goes to the first row to keep
    // keyboard users in the list. The reason given is not one focusInEvent() takes as a choice, so
    // that row's mark stays.
    if (!m_rows.isEmpty())
        m_rows.first()->setFocus(Qt::OtherFocusReason);
}

void PlansPage::runNow(const QString& planId) {
    const std::optional<Plan> p = m_services.plans->plan(planId);
    if (!p)
        return;
    // Done before the start, so that the mark is cleared for the earlier run the user has seen and
    // not for the new one. It stays cleared even if the start is refused.
    markSeen(planId);
    if (const Result<void> r = m_services.plans->runNow(planId); !r.ok()) {
        m_bar->say(MessageBar::Kind::Error,
                   QStringLiteral("\u201c%1\u201d could not start").arg(p->name), r.error());
        return;
    }
    m_bar->say(
        MessageBar::Kind::Success, QStringLiteral("Plan started"),
        QStringLiteral("\u201c%1\u201d runs now; its task shows on the task page.").arg(p->name));
    m_bar->addShowInTasks(p->kind == Plan::Kind::Backup ? TaskList::Backups : TaskList::Transfers);
}

void PlansPage::togglePause(const QString& planId) {
    const std::optional<Plan> p = m_services.plans->plan(planId);
    if (!p)
        return;
    // Turns round the state the service holds now, not the one the button's label shows. p keeps
    // the state from before the call, so a failure while it was paused is worded as a failed
    // resume.
    if (const Result<void> r = m_services.plans->setPaused(planId, !p->paused); !r.ok())
        m_bar->say(MessageBar::Kind::Error,
                   p->paused ? QStringLiteral("The plan could not be resumed")
                             : QStringLiteral("The plan could not be paused"),
                   r.error());
}

QDialog* PlansPage::openDetails(const QString& planId) {
    const std::optional<Plan> p = m_services.plans->plan(planId);
    if (!p || !p->lastRun)
        return nullptr;
    markSeen(planId);
    // Refers into the local copy p, so it stays valid even though markSeen() above may change the
    // plan in the service.
    const PlanRun& run = *p->lastRun;
    auto* body = new QLabel;
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QStringList lines;
    lines << lastRunText(*p, QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('.');
    // A start time of 0 is unknown, and the line is left out so that it does not show the epoch as
    // a date.
    if (run.startedAt)
        lines << QStringLiteral("Started %1%2.")
                     .arg(QDateTime::fromMSecsSinceEpoch(run.startedAt)
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                          run.scheduled ? QStringLiteral(" by its schedule")
                                        : QStringLiteral(" by hand"));
    if (!run.message.isEmpty())
        lines << QString() << run.message;
    body->setText(lines.join(QLatin1Char('\n')));
    body->setAccessibleName(body->text());
    QDialog* dialog = createDialog(this, p->name, body);
    QPushButton* close = addDialogAction(dialog, QStringLiteral("Close"), true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // open() returns at once and does not wait for the dialog to close, so the caller gets it
    // while it is still showing.
    dialog->open();
    return dialog;
}

void PlansPage::markSeen(const QString& planId) {
    const std::optional<Plan> p = m_services.plans->plan(planId);
    // Asks first, so that choosing an ordinary row does not reach the service and cause a needless
    // redraw.
    if (p && m_services.plans->needsAttention(*p))
        m_services.plans->markSeen(planId);
}

void PlansPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts measuring the look that hideEvent() judges. The texts are refreshed before the timer
    // starts, as they have stood still while the page was hidden and the first tick is 30 seconds
    // away.
    m_shown.start();
    refresh();
    m_tick.start();
}

void PlansPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_tick.stop();
    // Left after a look long enough to read the rows: what they marked was seen.
    if (!event->spontaneous() && m_shown.isValid() && m_shown.elapsed() >= kSeenAfterMs) {
        // The ids are collected first because marking can rebuild the list and replace m_rows in
        // the middle of the loop.
        QStringList seen;
        for (PlanRow* row : m_rows)
            if (row->showsAttention())
                seen << row->planId();
        for (const QString& id : seen)
            markSeen(id);
    }
    // Ends the measurement after every hide, so a second hide without a show between them marks
    // nothing.
    m_shown.invalidate();
}
