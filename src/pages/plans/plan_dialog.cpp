/*
 * Builds the form in which one plan is made or edited, saves it, and words the outcome for the
 * page that opened it. The constructor lays out the widgets first and fills them from the draft
 * afterwards; plan() goes the other way and reads the widgets onto a copy of the draft. Both
 * scheduleChanged() and save() work from that copy, so the draft itself stays as it was handed in.
 * Widgets that a kind of plan does not need are never created, and plan() takes a null pointer as
 * "leave this to the draft". The free functions at the end open the dialog without blocking and
 * report through a message bar once saved has been emitted.
 */
#include "pages/plans/plan_dialog.h"

#include "components/buttons.h"
#include "components/error_label.h"
#include "components/message_bar.h"
#include "components/navigation.h"
#include "components/theme.h"
#include "pages/plans/plan_text.h"
#include "pages/tasks/task_list_model.h"
#include "services/plan_service.h"
#include "services/repository_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// The colour is set on the label's own palette copy when it is made. Plain text keeps markup
// characters in the text from being interpreted.
QLabel* quietLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette quiet = label->palette();
    quiet.setColor(QPalette::WindowText, Theme::mutedText());
    label->setPalette(quiet);
    return label;
}

// Searches the list for the uid; an unknown one gives an empty string, which summaryText() hands
// on to planWhat() as it is.
QString repositoryName(RepositoryService& repositories, const QString& uid) {
    for (const Repository& r : repositories.repositories())
        if (r.uid == uid)
            return r.name;
    return {};
}

// What the plan runs, in lines: where, and what (paths or filter rules).
QString summaryText(const Plan& plan, const QString& repository) {
    QStringList lines{planWhat(plan, repository)};
    if (plan.kind == Plan::Kind::Backup) {
        for (const QString& line : firstFiles(plan.paths))
            lines << QStringLiteral("  ") + line;
        // An empty string means there is nothing more to mention, and then no line is added.
        if (const QString more = moreFilesLine(plan.paths); !more.isEmpty())
            lines << QStringLiteral("  ") + more;
    } else if (plan.filters.isEmpty()) {
        lines << QStringLiteral("No filter rules");
    } else {
        // The parentheses are needed because + binds tighter than ?:, so without them the rules
        // would be joined to the plural form alone. The count goes in before the rules are
        // appended, so a % inside a rule is not taken for a marker. Two rules "a" and "b" give "2
        // filter rules: a, b".
        lines << (plan.filters.size() == 1
                      ? QStringLiteral("1 filter rule: ")
                      : QStringLiteral("%1 filter rules: ").arg(plan.filters.size())) +
                     plan.filters.join(QStringLiteral(", "));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The base class is initialised before the members, so the title can still look up draft.id before
// the draft is moved into m_draft. The plan service is kept by reference and must outlive the
// dialog; the repository service is used during construction only.
PlanDialog::PlanDialog(PlanService& plans, RepositoryService& repositories, Plan draft,
                       QWidget* parent)
    : Dialog(parent,
             plans.plan(draft.id).has_value() ? QStringLiteral("Edit Plan")
                                              : QStringLiteral("New Plan"),
             Shape::Form),
      m_plans(plans), m_draft(std::move(draft)) {
    setAccessibleName(windowTitle());
    setMinimumWidth(520);
    setSpacing(12);
    QVBoxLayout* layout = body();

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    // The name, and its problem right under it.
    m_name = new QLineEdit(m_draft.name, this);
    m_name->setAccessibleName(QStringLiteral("Plan name"));
    m_nameProblem = new ErrorLabel(this);
    m_nameProblem->setObjectName(QStringLiteral("nameProblem"));
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(4);
    nameColumn->addWidget(m_name);
    nameColumn->addWidget(m_nameProblem);
    form->addRow(QStringLiteral("Name"), nameColumn);
    // textEdited fires for the user's typing and not for setText(), so the complaint goes away as
    // soon as the name is being changed.
    connect(m_name, &QLineEdit::textEdited, m_nameProblem, [this] { m_nameProblem->say({}); });

    // What it runs: read only; it is changed on the page it was made from.
    const QString repository = repositoryName(repositories, m_draft.repoUid);
    m_summary = new QLabel(summaryText(m_draft, repository), this);
    m_summary->setObjectName(QStringLiteral("planSummary"));
    // Paths and filter rules may hold characters such as < or &; as plain text they are shown
    // literally, and the leading spaces of the indented lines survive.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->setAccessibleName(QStringLiteral("What the plan runs: ") + m_summary->text());
    if (m_draft.kind == Plan::Kind::Transfer)
        m_summary->setToolTip(m_draft.source + QStringLiteral(" \u2192 ") + m_draft.target);
    form->addRow(QStringLiteral("Runs"), m_summary);

    // When: the kind, then the fields that kind uses.
    m_kind = new QComboBox(this);
    // The order must match the values of PlanSchedule::Kind: the index is cast to the enum in
    // plan() and scheduleChanged(), and the enum to the index when the draft is loaded.
    m_kind->addItems(
        {QStringLiteral("Every few hours"), QStringLiteral("Daily"), QStringLiteral("Weekly")});
    m_kind->setAccessibleName(QStringLiteral("How often"));
    form->addRow(QStringLiteral("Schedule"), m_kind);

    // Each group of fields sits in a widget of its own so that scheduleChanged() can show or hide
    // the whole row at once.
    m_hoursRow = new QWidget(this);
    auto* hoursLine = new QHBoxLayout(m_hoursRow);
    hoursLine->setContentsMargins(0, 0, 0, 0);
    m_hours = new QComboBox(m_hoursRow);
    // The number of hours is stored as the item's data. Loading finds the entry by it and plan()
    // reads it back, so the wording can change without touching the schedule.
    for (int h : PlanSchedule::kHourDivisors)
        m_hours->addItem(
            h == 1 ? QStringLiteral("Every hour") : QStringLiteral("Every %1 hours").arg(h), h);
    m_hours->setAccessibleName(QStringLiteral("Every how many hours"));
    m_minute = new QSpinBox(m_hoursRow);
    m_minute->setRange(0, 59);
    m_minute->setPrefix(QStringLiteral("at minute "));
    m_minute->setAccessibleName(QStringLiteral("Minutes past the hour"));
    // The field inside is what a screen reader lands on.
    if (auto* field = m_minute->findChild<QLineEdit*>())
        field->setAccessibleName(m_minute->accessibleName());
    hoursLine->addWidget(m_hours);
    hoursLine->addWidget(m_minute);
    hoursLine->addStretch();
    form->addRow(QString(), m_hoursRow);

    m_timeRow = new QWidget(this);
    auto* timeLine = new QHBoxLayout(m_timeRow);
    timeLine->setContentsMargins(0, 0, 0, 0);
    m_time = new QTimeEdit(m_timeRow);
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setAccessibleName(QStringLiteral("Time of day"));
    if (auto* field = m_time->findChild<QLineEdit*>())
        field->setAccessibleName(m_time->accessibleName());
    auto* at = new QLabel(QStringLiteral("At"), m_timeRow);
    at->setBuddy(m_time);
    timeLine->addWidget(at);
    timeLine->addWidget(m_time);
    timeLine->addStretch();
    form->addRow(QString(), m_timeRow);

    m_daysRow = new QWidget(this);
    auto* daysLine = new QHBoxLayout(m_daysRow);
    daysLine->setContentsMargins(0, 0, 0, 0);
    daysLine->setSpacing(4);
    // The rest of the dialog is in English, so the day names are too, whatever the system locale
    // is.
    const QLocale english(QLocale::English);
    // Index d is also the bit number in PlanSchedule::weekdays. Qt counts days from 1 for Monday,
    // hence d + 1 for the names: d = 0 is Monday, d = 6 is Sunday.
    for (int d = 0; d < 7; ++d) {
        auto* day = new QToolButton(m_daysRow);
        day->setCheckable(true);
        day->setText(english.dayName(d + 1, QLocale::ShortFormat));
        day->setAccessibleName(english.dayName(d + 1));
        day->setToolTip(english.dayName(d + 1));
        // A tool button takes focus by Tab alone by default; this lets a click focus it as well.
        day->setFocusPolicy(Qt::StrongFocus);
        day->setMinimumWidth(44);
        // The style sheet replaces the native look, so the checked state and the focus ring have
        // to be drawn here. %1 is the accent, %2 the border, %3 the face and %4 the text on the
        // accent.
        day->setStyleSheet(
            QStringLiteral(
                "QToolButton { border: 1px solid %2; border-radius: 4px; padding: 4px 6px; "
                "background: %3; }"
                "QToolButton:checked { background: %1; color: %4; border-color: %1; }"
                "QToolButton:focus { border: 2px solid %1; }")
                .arg(Theme::css(accentColor()), Theme::css(Theme::buttonBorder()),
                     Theme::css(Theme::buttonFace()), Theme::css(Theme::onAccentText())));
        m_days[d] = day;
        daysLine->addWidget(day);
        // Connected before the draft is loaded, so checking the days further down already runs
        // scheduleChanged(). Every widget that it and plan() use must therefore exist before that
        // loading starts.
        connect(day, &QToolButton::toggled, this, &PlanDialog::scheduleChanged);
    }
    daysLine->addStretch();
    form->addRow(QString(), m_daysRow);
    m_scheduleProblem = new ErrorLabel(this);
    m_scheduleProblem->setObjectName(QStringLiteral("scheduleProblem"));
    form->addRow(QString(), m_scheduleProblem);

    m_paused = new QCheckBox(QStringLiteral("Pause this plan"), this);
    m_notify = new QCheckBox(QStringLiteral("Notify me when it succeeds too"), this);
    m_notify->setToolTip(QStringLiteral("A failed run is always told"));
    form->addRow(QString(), m_paused);
    form->addRow(QString(), m_notify);

    // For other kinds m_retention stays null, and plan() then stores applyRetention as false.
    if (m_draft.kind == Plan::Kind::Backup) {
        m_retention = new QCheckBox(
            QStringLiteral("Apply the repository's retention rules after each backup"), this);
        const std::optional<RetentionRules> rules = repositories.health(m_draft.repoUid).retention;
        // Without saved rules the box is both disabled and unchecked, even if the draft asked for
        // retention, and plan() then stores false.
        m_retention->setEnabled(rules.has_value());
        m_retention->setChecked(rules.has_value() && m_draft.applyRetention);
        m_rules = quietLabel(
            rules ? rulesLines(*rules).join(QLatin1Char('\n'))
                  : QStringLiteral("This repository has no saved rules yet. Set them with "
                                   "Keep\u2026 on the repository's page."),
            this);
        m_rules->setObjectName(QStringLiteral("retentionRules"));
        m_rules->setContentsMargins(24, 0, 0, 0);
        form->addRow(QString(), m_retention);
        form->addRow(QString(), m_rules);
    }
    if (m_draft.kind == Plan::Kind::Transfer)
        addTransferGuards(form);
    layout->addLayout(form);

    m_next = new QLabel(this);
    m_next->setObjectName(QStringLiteral("nextRun"));
    QFont nextFont = m_next->font();
    nextFont.setWeight(QFont::DemiBold);
    m_next->setFont(nextFont);
    layout->addWidget(m_next);
    layout->addStretch();

    m_saveProblem = new ErrorLabel(this);
    m_saveProblem->setObjectName(QStringLiteral("saveProblem"));
    layout->addWidget(m_saveProblem);
    QPushButton* cancel = addAction(QStringLiteral("Cancel"), ButtonKind::Secondary);
    m_save = addAction(QStringLiteral("Save"), ButtonKind::Primary);
    m_save->setAccessibleName(QStringLiteral("Save plan"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &PlanDialog::save);

    // The draft's schedule into the fields.
    const PlanSchedule& s = m_draft.schedule;
    // Loading comes after all widgets are built, and before the connections below, so that these
    // fields do not each trigger a refresh while half of the draft is still missing.
    m_kind->setCurrentIndex(static_cast<int>(s.kind));
    // An interval that the list does not offer falls back to the entry for 6 hours, and saving
    // then stores what is shown.
    if (const int i = m_hours->findData(s.everyHours); i >= 0)
        m_hours->setCurrentIndex(i);
    else
        m_hours->setCurrentIndex(m_hours->findData(6));
    // minuteOfDay has two meanings: minutes past the hour for the hourly kind, minutes since
    // midnight for the others. In the hourly case 75 would show as minute 15; for the other kinds
    // this field starts at 0.
    m_minute->setValue(s.kind == PlanSchedule::Kind::EveryHours ? s.minuteOfDay % 60 : 0);
    // An hourly plan has no time of day, so the field starts at 02:00 in case the kind is
    // switched. Otherwise 1350 gives 22:30; the % 24 keeps the hour valid, so 1500 gives 01:00.
    m_time->setTime(s.kind == PlanSchedule::Kind::EveryHours
                        ? QTime(2, 0)
                        : QTime(s.minuteOfDay / 60 % 24, s.minuteOfDay % 60));
    // One bit per day from Monday up: a value of 5 is 1 + 4, which checks Monday and Wednesday.
    for (int d = 0; d < 7; ++d)
        m_days[d]->setChecked(s.weekdays & (1 << d));
    m_paused->setChecked(m_draft.paused);
    m_notify->setChecked(m_draft.notifyOnSuccess);

    connect(m_kind, &QComboBox::currentIndexChanged, this, &PlanDialog::scheduleChanged);
    connect(m_hours, &QComboBox::currentIndexChanged, this, &PlanDialog::scheduleChanged);
    connect(m_minute, &QSpinBox::valueChanged, this, &PlanDialog::scheduleChanged);
    connect(m_time, &QTimeEdit::timeChanged, this, &PlanDialog::scheduleChanged);
    connect(m_paused, &QCheckBox::toggled, this, &PlanDialog::scheduleChanged);
    // The explicit call is needed because a field set to the value it already has sends no signal,
    // and the kind and pause box were set before they were connected. It sets the visible rows and
    // the next run text.
    scheduleChanged();
    m_name->setFocus(Qt::OtherFocusReason);
}

// Called for transfer plans only. For a backup the pointers set here stay null, which is how
// plan() knows not to touch those values.
void PlanDialog::addTransferGuards(QFormLayout* form) {
    // Nobody is there to look when the timer runs it: what the run deletes
    // or overwrites can be kept, and a sync stops at a number of deletions.
    m_keepAside =
        new QCheckBox(QStringLiteral("Keep what it deletes or overwrites in the target"), this);
    m_keepAside->setChecked(m_draft.keepsAside());
    form->addRow(QStringLiteral("Guards"), m_keepAside);
    auto* keepRow = new QWidget(this);
    auto* keepLine = new QHBoxLayout(keepRow);
    keepLine->setContentsMargins(24, 0, 0, 0);
    auto* forLabel = new QLabel(QStringLiteral("Remove kept files after"), keepRow);
    m_keepDays = new QSpinBox(keepRow);
    // The special text replaces the lowest value, so 0 days reads "never".
    m_keepDays->setRange(0, 3650);
    m_keepDays->setSuffix(QStringLiteral(" days"));
    m_keepDays->setSpecialValueText(QStringLiteral("never"));
    m_keepDays->setValue(m_draft.keptAsideDays());
    m_keepDays->setAccessibleName(QStringLiteral("Days the kept files are kept"));
    if (auto* field = m_keepDays->findChild<QLineEdit*>())
        field->setAccessibleName(m_keepDays->accessibleName());
    forLabel->setBuddy(m_keepDays);
    keepLine->addWidget(forLabel);
    keepLine->addWidget(m_keepDays);
    keepLine->addStretch();
    form->addRow(QString(), keepRow);
    auto* where = quietLabel(
        QStringLiteral("In the folder %1 at the top of the target, one dated folder per run; the "
                       "transfer itself leaves it alone.")
            .arg(QLatin1String(kKeepAsideFolder)),
        this);
    where->setContentsMargins(24, 0, 0, 0);
    form->addRow(QString(), where);
    connect(m_keepAside, &QCheckBox::toggled, m_keepDays, &QWidget::setEnabled);
    // toggled fires on later changes only, so the starting state is set by hand.
    m_keepDays->setEnabled(m_keepAside->isChecked());

    // The deletion limit is for sync, type 2. For other types m_limitDeletes stays null and plan()
    // carries the draft's maxDelete over unchanged.
    if (m_draft.transferType != 2)
        return;
    auto* limitRow = new QWidget(this);
    auto* limitLine = new QHBoxLayout(limitRow);
    limitLine->setContentsMargins(0, 0, 0, 0);
    m_limitDeletes = new QCheckBox(QStringLiteral("Stop before deleting more than"), limitRow);
    m_maxDelete = new QSpinBox(limitRow);
    m_maxDelete->setRange(0, 1000000);
    m_maxDelete->setSuffix(QStringLiteral(" files"));
    m_maxDelete->setAccessibleName(QStringLiteral("Most files a run may delete"));
    if (auto* field = m_maxDelete->findChild<QLineEdit*>())
        field->setAccessibleName(m_maxDelete->accessibleName());
    // A negative limit means none. Zero is a real limit: the box is checked and the run may delete
    // nothing.
    const int64_t limit = m_draft.deleteLimit();
    m_limitDeletes->setChecked(limit >= 0);
    // The value is capped as a 64-bit number before it is narrowed to int, so 5000000 becomes
    // 1000000 instead of risking an overflow. With no limit set, the disabled field holds the
    // default, ready for when the box is checked.
    m_maxDelete->setValue(
        int(limit >= 0 ? std::min<int64_t>(limit, 1000000) : Plan::kDefaultMaxDelete));
    m_maxDelete->setEnabled(limit >= 0);
    connect(m_limitDeletes, &QCheckBox::toggled, m_maxDelete, &QWidget::setEnabled);
    limitLine->addWidget(m_limitDeletes);
    limitLine->addWidget(m_maxDelete);
    limitLine->addStretch();
    form->addRow(QString(), limitRow);
}

// Starts from the draft so that whatever has no field here, such as the id, the paths and the
// filters, passes through. It changes no state and does not validate, so it can be called while
// the form is incomplete.
Plan PlanDialog::plan() const {
    Plan p = m_draft;
    p.name = m_name->text().trimmed();
    PlanSchedule& s = p.schedule;
    s.kind = static_cast<PlanSchedule::Kind>(m_kind->currentIndex());
    s.everyHours = m_hours->currentData().toInt();
    const QTime t = m_time->time();
    // The reverse of the loading step: 22:30 becomes 22 * 60 + 30 = 1350, while an hourly plan
    // stores just the minute, 0 to 59.
    s.minuteOfDay =
        s.kind == PlanSchedule::Kind::EveryHours ? m_minute->value() : t.hour() * 60 + t.minute();
    // The copy still holds the draft's days and |= can only add bits, so a day that was unchecked
    // would stay set without this reset. Days are read for every kind, even when their row is
    // hidden.
    s.weekdays = 0;
    for (int d = 0; d < 7; ++d)
        if (m_days[d]->isChecked())
            s.weekdays |= 1 << d;
    p.paused = m_paused->isChecked();
    p.notifyOnSuccess = m_notify->isChecked();
    // The null test covers plans that are not backups, the enabled test repositories without
    // rules.
    p.applyRetention = m_retention && m_retention->isEnabled() && m_retention->isChecked();
    if (m_keepAside) {
        p.keepAside = m_keepAside->isChecked();
        // Stored even when the box is off, so the number of days is still there if the guard is
        // turned on again.
        p.keepAsideDays = m_keepDays->value();
    }
    if (m_limitDeletes)
        p.maxDelete = m_limitDeletes->isChecked() ? m_maxDelete->value() : -1;
    return p;
}

// Runs on every change to the schedule or the pause box, and works out the whole state anew
// instead of tracking what changed.
void PlanDialog::scheduleChanged() {
    const auto kind = static_cast<PlanSchedule::Kind>(m_kind->currentIndex());
    m_hoursRow->setVisible(kind == PlanSchedule::Kind::EveryHours);
    m_timeRow->setVisible(kind != PlanSchedule::Kind::EveryHours);
    m_daysRow->setVisible(kind == PlanSchedule::Kind::Weekly);
    const Plan p = plan();
    const QString problem = p.schedule.problem();
    m_scheduleProblem->say(problem);
    QString next;
    // The order matters: an incomplete schedule is reported first, even for a paused plan, since
    // save() would refuse it either way.
    if (!problem.isEmpty()) {
        next = QStringLiteral("Next run: none until the schedule is complete");
    } else if (p.paused) {
        next = QStringLiteral("Next run: none while the plan is paused");
    } else {
        // One reading of the clock serves both calls, so the wording is relative to the same
        // moment the next run was computed from.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime at = nextRunAfter(p.schedule, now);
        next = at.isValid() ? QStringLiteral("Next run: ") + whenText(at, now)
                            : QStringLiteral("Next run: not known");
    }
    m_next->setText(next);
    m_next->setAccessibleName(next);
    // An earlier failure to save no longer describes what is in the form.
    m_saveProblem->say({});
    // Rows and messages may have appeared or gone, so the dialog is fitted to its contents again.
    adjustSize();
}

// Checks the name, then the schedule, and stops at the first problem with the focus on the field
// to correct. The Save button stays enabled throughout, so these checks are what keeps an
// incomplete plan from reaching the service.
void PlanDialog::save() {
    Plan p = plan();
    // plan() trims the name, so one made of spaces counts as empty.
    if (p.name.isEmpty()) {
        m_nameProblem->say(QStringLiteral("Give the plan a name."));
        m_name->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (const QString problem = p.schedule.problem(); !problem.isEmpty()) {
        m_scheduleProblem->say(problem);
        m_kind->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The id is the plan's from now on, so that the caller can name it.
    if (p.id.isEmpty())
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Result<void> done = m_plans.save(p);
    // On failure the dialog stays open with everything that was entered, so the user can try
    // again.
    if (!done.ok()) {
        m_saveProblem->say(QStringLiteral("The plan could not be saved. ") + done.error());
        return;
    }
    // Sent after the service has accepted the plan and before the dialog closes. It carries p, not
    // the draft, because a new plan's id exists only in p.
    emit saved(p);
    accept();
}

// A plan can be stored while the system refuses its timer. That case is tested first, ahead of the
// paused one, so that it is not reported as a plain success.
void sayPlanSaved(MessageBar* bar, const PlanService& plans, const Plan& plan) {
    // Lower case because the description is placed in the middle of a sentence.
    const QString when = plan.schedule.describe().toLower();
    if (const QString refused = plans.timerProblem(plan.id); !refused.isEmpty()) {
        // All three values go in with one arg() call, so a plan name that contains something like
        // %2 is not filled in by mistake.
        bar->say(MessageBar::Kind::Warning, QStringLiteral("Plan saved, but not scheduled"),
                 QStringLiteral("\u201c%1\u201d will not run %2: the system did not take its "
                                "timer. %3")
                     .arg(plan.name, when, refused));
        return;
    }
    if (plan.paused)
        bar->say(MessageBar::Kind::Success, QStringLiteral("Plan saved"),
                 QStringLiteral("\u201c%1\u201d is paused.").arg(plan.name));
    else
        bar->say(MessageBar::Kind::Success, QStringLiteral("Plan saved"),
                 QStringLiteral("\u201c%1\u201d runs %2.").arg(plan.name, when));
}

// open() returns at once with the dialog shown, so the caller learns the result from the signals
// and not from a return value.
PlanDialog* openPlanDialog(QWidget* parent, PlanService& plans, RepositoryService& repositories,
                           Plan draft) {
    auto* dialog = new PlanDialog(plans, repositories, std::move(draft), parent);
    dialog->open();
    return dialog;
}

PlanDialog* openPlanDialogFromPage(QWidget* parent, MessageBar* bar, PlanService& plans,
                                   RepositoryService& repositories, Plan draft) {
    PlanDialog* dialog = openPlanDialog(parent, plans, repositories, std::move(draft));
    // The bar is the context object, so the connection ends if the bar is destroyed first. The
    // plan service is captured by reference and has to live as long as the dialog can still save.
    QObject::connect(dialog, &PlanDialog::saved, bar, [bar, &plans](const Plan& plan) {
        sayPlanSaved(bar, plans, plan);
        // Added after sayPlanSaved() has put up its message, whether that was a success or a
        // warning. The click dismisses the message before it leaves the page, so it is not still
        // there on return.
        bar->addAction(QStringLiteral("Show in Plans"), [bar] {
            bar->dismiss();
            Navigator::instance().go(Destination::Plans);
        });
    });
    return dialog;
}
