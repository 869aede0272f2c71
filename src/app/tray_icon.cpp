/*
 * Derives a tray icon, its tooltip and its menu from the plan and task services, and carries out
 * what the user picks there. Signals from the services reach TrayModel, which keeps no copy of the
 * plans or tasks but passes the news on as changed(); TrayIcon::refresh() then asks it again for
 * state, tooltip and menu. A picked entry travels the other way, through trigger() to the model
 * and the plan service, or to the window for opening and quitting. The split leaves TrayModel free
 * of any window or tray.
 */
#include "app/tray_icon.h"

#include "app/quit_confirmation.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/theme.h"
#include "pages/plans/plan_text.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

QString quotedName(const Plan& p) {
    return QStringLiteral("\u201c%1\u201d").arg(p.name);
}

TrayModel::Entry entry(const QString& text, TrayModel::Entry::Action action, bool enabled = true,
                       const QString& planId = {}) {
    TrayModel::Entry e;
    e.text = text;
    e.action = action;
    e.enabled = enabled;
    e.planId = planId;
    return e;
}

QString tasksRunning(int n) {
    return n == 1 ? QStringLiteral("1 task running") : QStringLiteral("%1 tasks running").arg(n);
}

} // namespace

TrayModel::TrayModel(const Services& services, QObject* parent)
    : QObject(parent), m_services(services) {
    PlanService* plans = m_services.plans.get();
    connect(plans->plans().notifier(), &ObservableNotifier::changed, this, &TrayModel::changed);
    connect(plans->pausedUntil().notifier(), &ObservableNotifier::changed, this,
            &TrayModel::changed);
    connect(plans, &PlanService::planStarted, this, &TrayModel::changed);
    connect(plans, &PlanService::planEnded, this, &TrayModel::changed);
    TaskService* tasks = m_services.tasks.get();
    // A changed task list goes to watchTasks() rather than straight to changed(): a new task needs
    // its status watched first, and watchTasks() emits changed() itself at its end.
    for (const ObservableNotifier* n :
         {tasks->transfers().notifier(), tasks->backups().notifier(),
          tasks->restores().notifier(), tasks->maintenance().notifier()})
        connect(n, &ObservableNotifier::changed, this, &TrayModel::watchTasks);
    // Tasks already listed need their watch now, as no list change need follow.
    watchTasks();
}

void TrayModel::watchTasks() {
    // Every task's status, watched afresh whenever a list changes; the old
    // watch goes with its context.
    QObject* const context = m_taskWatch.next(this).context();
    // The context as receiver ties each connection to this round. With this as receiver instead,
    // every list change would add another watch to the tasks still listed, and one status change
    // would emit changed() several times.
    auto watch = [this, context](const auto& list) {
        for (const auto& task : list)
            connect(task->rxStatus.notifier(), &ObservableNotifier::changed, context,
                    [this] { emit changed(); });
    };
    watch(m_services.tasks->transfers());
    watch(m_services.tasks->backups());
    watch(m_services.tasks->restores());
    watch(m_services.tasks->maintenance());
    emit changed();
}

bool TrayModel::held() const {
    // -1 stands for a pause without end, any other value for a time in milliseconds since the
    // epoch. A past time, 0 included, counts as not held, so a pause for an hour lapses here
    // without anything being reset.
    const int64_t until = m_services.plans->pausedUntil().value();
    return until == -1 || until > QDateTime::currentMSecsSinceEpoch();
}

TrayModel::State TrayModel::state() const {
    // The first plan that needs attention settles the state. That includes a plan toolTip() words
    // as having missed a run, so Failed does not always mean a failed task.
    for (const Plan& p : m_services.plans->plans())
        if (m_services.plans->needsAttention(p))
            return State::Failed;
    return runningWork(m_services).any() ? State::Running : State::Idle;
}

// Joins up to three parts: plans needing attention, running work, then the pause or the next run.
// With one failed plan, two tasks and no pause it reads: Kestrune: “Photos” failed; 2 tasks
// running; next: “Music” and its time.
QString TrayModel::toolTip() const {
    const PlanService& plans = *m_services.plans;
    QStringList parts;
    QList<Plan> attention;
    for (const Plan& p : plans.plans())
        if (plans.needsAttention(p))
            attention << p;
    if (attention.size() == 1) {
        const Plan& p = attention.first();
        // A single plan is named with its cause. Only an unseen last run that failed or was
        // interrupted reads as failed; whatever else needsAttention() reports reads as a missed
        // run.
        const bool failed = p.lastRun && !p.failureSeen &&
                            (p.lastRun->outcome == TaskOutcome::Failed ||
                             p.lastRun->outcome == TaskOutcome::Interrupted);
        parts << quotedName(p) + (failed ? QStringLiteral(" failed") : QStringLiteral(" missed a run"));
    } else if (attention.size() > 1) {
        parts << QStringLiteral("%1 plans need your attention").arg(attention.size());
    }
    // Plans are counted only when no task is, so the two counts never stand side by side.
    const RunningWork work = runningWork(m_services);
    if (work.tasks() > 0)
        parts << tasksRunning(work.tasks());
    else if (work.plans > 0)
        parts << (work.plans == 1 ? QStringLiteral("1 plan running")
                                  : QStringLiteral("%1 plans running").arg(work.plans));
    // Added only when no plan needs attention and no work runs; a failed plan alone leaves it out.
    if (parts.isEmpty())
        parts << QStringLiteral("Nothing running");
    if (held()) {
        const int64_t until = plans.pausedUntil().value();
        parts << (until == -1 ? QStringLiteral("plans paused until you resume them")
                              : QStringLiteral("plans paused until ") +
                                    whenText(QDateTime::fromMSecsSinceEpoch(until),
                                             QDateTime::currentDateTime()));
    } else {
        // The next plan to run, when one is due.
        const Plan* next = nullptr;
        QDateTime nextAt;
        // Keeps the earliest valid time: after 14:00, a plan due at 09:00 the same day replaces
        // it. Of two plans due at the same moment the first listed stays, and an invalid time
        // means the plan has no run to come.
        for (const Plan& p : plans.plans()) {
            const QDateTime at = plans.nextRun(p);
            if (at.isValid() && (!nextAt.isValid() || at < nextAt)) {
                next = &p;
                nextAt = at;
            }
        }
        if (next)
            parts << QStringLiteral("next: %1 %2")
                         .arg(quotedName(*next), whenText(nextAt, QDateTime::currentDateTime()));
    }
    return QStringLiteral("Kestrune: ") + parts.join(QStringLiteral("; "));
}

QList<TrayModel::Entry> TrayModel::menu() const {
    using A = Entry::Action;
    QList<Entry> entries;
    entries << entry(QStringLiteral("Open Kestrune"), A::Open);
    Entry run = entry(QStringLiteral("Run a plan now"), A::None);
    // A copy, so that sorting by name leaves the service's own order alone; the stable sort keeps
    // plans of equal name in that order.
    QList<Plan> plans(m_services.plans->plans().begin(), m_services.plans->plans().end());
    std::stable_sort(plans.begin(), plans.end(), [](const Plan& a, const Plan& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    // A running plan stays listed but disabled. The entry carries the id, since two plans may
    // share a name.
    for (const Plan& p : plans)
        run.children << entry(p.name, A::RunPlan, !m_services.plans->isRunning(p.id), p.id);
    run.enabled = !plans.isEmpty();
    entries << run;
    if (held()) {
        entries << entry(QStringLiteral("Resume plans"), A::Resume);
    } else {
        Entry pause = entry(QStringLiteral("Pause all plans"), A::None, !plans.isEmpty());
        pause.children << entry(QStringLiteral("For an hour"), A::PauseHour)
                       << entry(QStringLiteral("Until I resume them"), A::PauseUntilResumed);
        entries << pause;
    }
    // The default Entry has no text, which fill() and menuLines() both take for a separator.
    entries << Entry{} << entry(QStringLiteral("Quit"), A::Quit);
    return entries;
}

QStringList TrayModel::menuLines() const {
    QStringList lines;
    // A std::function, captured by reference, because the lambda calls itself for each submenu.
    // Each level adds two spaces, and an entry without children ends the recursion.
    const std::function<void(const QList<Entry>&, const QString&)> add =
        [&](const QList<Entry>& entries, const QString& indent) {
            for (const Entry& e : entries) {
                lines << indent + (e.text.isEmpty() ? QStringLiteral("-") : e.text) +
                             (e.enabled ? QString() : QStringLiteral(" (disabled)"));
                add(e.children, indent + QStringLiteral("  "));
            }
        };
    add(menu(), {});
    return lines;
}

Result<void> TrayModel::runPlan(const QString& planId) {
    return m_services.plans->runNow(planId);
}

// Takes the values held() reads: -1 pauses until resumed, a future time pauses until then, and 0
// ends the pause.
Result<void> TrayModel::pauseAll(int64_t untilMs) {
    return m_services.plans->pauseAll(untilMs);
}

QIcon trayPicture(TrayModel::State state) {
    QIcon icon;
    // Several sizes in one icon, so that the tray can pick a near one instead of scaling a single
    // picture.
    for (int size : {16, 22, 32, 64}) {
        const QColor base = state == TrayModel::State::Idle ? Theme::toolIcon() : accentColor();
        QPixmap picture = glyphPixmap(Glyph::Backup, size, base, QSize(size, size));
        if (state != TrayModel::State::Idle) {
            // A badge in the lower right: a play mark while running, an
            // exclamation mark in red when a plan needs the user.
            QPainter p(&picture);
            p.setRenderHint(QPainter::Antialiasing);
            // At size 16 d is 8.8, so the badge's square runs from 7.2 to 16 both ways, flush with
            // the lower right corner.
            const qreal d = size * 0.55;
            const QRectF badge(size - d, size - d, d, d);
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::trayBadgeBackground());
            // One pixel larger on each side than the mark's square, which sets the mark off from
            // the glyph beneath.
            p.drawEllipse(badge.adjusted(-1, -1, 1, 1));
            const bool failed = state == TrayModel::State::Failed;
            p.drawPixmap(badge.toRect(),
                         glyphPixmap(failed ? Glyph::Error : Glyph::PlayArrow, int(d),
                                     failed ? Theme::danger() : Theme::success(),
                                     badge.size().toSize()));
        }
        icon.addPixmap(picture);
    }
    return icon;
}

// ---- the icon ----

TrayIcon::TrayIcon(const Services& services, QWidget* window)
    : QObject(window), m_services(services), m_window(window),
      m_model(new TrayModel(services, this)), m_tray(new QSystemTrayIcon(this)),
      m_menu(new QMenu) {
    m_tray->setContextMenu(m_menu);
    // A pause for an hour ends by the clock: the entries are made afresh as
    // the menu opens.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_menu->clear();
        fill(m_menu, m_model->menu());
    });
    connect(m_model, &TrayModel::changed, this, &TrayIcon::refresh);
    // Other reasons, such as Context, are left out: the context menu set above answers that one.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    // The model's first changed() came from its constructor, before the connection above existed,
    // so the icon gets its first picture, tooltip and menu here.
    refresh();
    m_tray->show();
}

// The icon is also a child of this object; deleting it by hand takes it off the child list, so
// ~QObject does not delete it again.
TrayIcon::~TrayIcon() {
    // The icon before its menu: the menu has no parent to take it along.
    delete m_tray;
    delete m_menu;
}

void TrayIcon::refresh() {
    const TrayModel::State state = m_model->state();
    m_tray->setIcon(trayPicture(state));
    m_tray->setToolTip(m_model->toolTip());
    // Not while the menu is open: it would close under the pointer.
    if (!m_menu->isVisible()) {
        // An update skipped while the menu is open is not lost: aboutToShow fills the menu afresh
        // at the next opening.
        m_menu->clear();
        fill(m_menu, m_model->menu());
    }
}

void TrayIcon::fill(QMenu* menu, const QList<TrayModel::Entry>& entries) {
    for (const TrayModel::Entry& e : entries) {
        if (e.text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // Action None makes a submenu even without children, so with no plans "Run a plan now"
        // still appears as a disabled submenu.
        if (!e.children.isEmpty() || e.action == TrayModel::Entry::Action::None) {
            QMenu* sub = menu->addMenu(e.text);
            sub->setEnabled(e.enabled);
            fill(sub, e.children);
            continue;
        }
        QAction* action = menu->addAction(e.text);
        action->setEnabled(e.enabled);
        // The entry is captured by value: the list it comes from is a temporary, gone long before
        // the user clicks.
        connect(action, &QAction::triggered, this, [this, e] { trigger(e); });
    }
}

void TrayIcon::trigger(const TrayModel::Entry& e) {
    using A = TrayModel::Entry::Action;
    switch (e.action) {
    case A::Open:
        showWindow();
        break;
    case A::RunPlan:
        // An enabled entry can still be refused, as the menu shows how things stood when it was
        // filled. The error goes to a tray message because the window may be hidden.
        if (const Result<void> r = m_model->runPlan(e.planId); !r.ok())
            m_tray->showMessage(QStringLiteral("The plan could not start"), r.error(),
                                QSystemTrayIcon::Warning);
        break;
    case A::PauseHour:
        m_model->pauseAll(QDateTime::currentMSecsSinceEpoch() + TrayModel::kHourMs);
        break;
    case A::PauseUntilResumed:
        m_model->pauseAll(-1);
        break;
    case A::Resume:
        m_model->pauseAll(0);
        break;
    case A::Quit:
        // The question, when there is one, over the window it concerns.
        if (runningWork(m_services).any())
            showWindow();
        askToQuit(m_window, m_services);
        break;
    case A::None:
        break;
    }
}

void TrayIcon::showWindow() {
    // The QPointer turns null once the window is destroyed.
    if (!m_window)
        return;
    // show() alone would leave a minimized window minimized.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
