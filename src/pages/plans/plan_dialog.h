#pragma once

#include "components/dialog.h"
#include "model/plan.h"

class ErrorLabel;
class MessageBar;
class PlanService;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QToolButton;
class RepositoryService;

// A plan's name, its schedule and its switches over a read-only summary of
// the job it runs. "Save" hands the plan to the plan service; what the
// service refuses stays in the dialog in words.
class PlanDialog : public Dialog {
    Q_OBJECT
public:
    PlanDialog(PlanService& plans, RepositoryService& repositories, Plan draft,
               QWidget* parent = nullptr);

    // The plan as the fields give it now.
    Plan plan() const;
    QLineEdit* nameField() const { return m_name; }
    ErrorLabel* nameProblem() const { return m_nameProblem; }
    QComboBox* kindBox() const { return m_kind; }
    QComboBox* hoursBox() const { return m_hours; }
    QSpinBox* minuteBox() const { return m_minute; }
    QTimeEdit* timeField() const { return m_time; }
    // Monday first.
    QToolButton* dayButton(int day) const { return m_days[day]; }
    QCheckBox* pausedBox() const { return m_paused; }
    QCheckBox* notifyBox() const { return m_notify; }
    // Null for a transfer plan.
    QCheckBox* retentionBox() const { return m_retention; }
    QLabel* rulesText() const { return m_rules; }
    // Transfer plans (null for a backup plan): what a run deletes or
    // overwrites kept aside, and for how many days; a sync's delete limit
    // (null for a copy or move).
    QCheckBox* keepAsideBox() const { return m_keepAside; }
    QSpinBox* keepDaysBox() const { return m_keepDays; }
    QCheckBox* deleteLimitBox() const { return m_limitDeletes; }
    QSpinBox* maxDeleteBox() const { return m_maxDelete; }
    QLabel* summary() const { return m_summary; }
    QLabel* nextRunLine() const { return m_next; }
    ErrorLabel* scheduleProblem() const { return m_scheduleProblem; }
    ErrorLabel* saveProblem() const { return m_saveProblem; }
    QPushButton* saveButton() const { return m_save; }

    // "Save": the plan is checked, then saved; the dialog closes once saved.
    void save();

signals:
    void saved(const Plan& plan);

private:
    void scheduleChanged();
    void addTransferGuards(class QFormLayout* form);

    PlanService& m_plans;
    Plan m_draft;
    QLineEdit* m_name;
    ErrorLabel* m_nameProblem;
    QLabel* m_summary;
    QComboBox* m_kind;
    QComboBox* m_hours;
    QSpinBox* m_minute;
    QTimeEdit* m_time;
    QWidget* m_hoursRow;
    QWidget* m_timeRow;
    QWidget* m_daysRow;
    QToolButton* m_days[7];
    ErrorLabel* m_scheduleProblem;
    QLabel* m_next;
    QCheckBox* m_paused;
    QCheckBox* m_notify;
    QCheckBox* m_retention = nullptr;
    QLabel* m_rules = nullptr;
    QCheckBox* m_keepAside = nullptr;
    QSpinBox* m_keepDays = nullptr;
    QCheckBox* m_limitDeletes = nullptr;
    QSpinBox* m_maxDelete = nullptr;
    ErrorLabel* m_saveProblem;
    QPushButton* m_save;
};

// Opens the dialog window-modal over parent's window and returns it; it
// deletes itself once closed.
PlanDialog* openPlanDialog(QWidget* parent, PlanService& plans, RepositoryService& repositories,
                           Plan draft);
// The same for a plan drafted on a job's page ("Save as plan…"): once it is
// saved, bar says so, with a way to the Plans page.
PlanDialog* openPlanDialogFromPage(QWidget* parent, MessageBar* bar, PlanService& plans,
                                   RepositoryService& repositories, Plan draft);
// Says on bar that plan was saved and when it runs; where the system refused
// its timer, that it is saved but not scheduled, and why.
void sayPlanSaved(MessageBar* bar, const PlanService& plans, const Plan& plan);
