#pragma once

#include "components/page.h"
#include "model/plan.h"
#include "services/services.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class LoadView;
class ErrorLabel;
class MessageBar;
class PlanDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One plan on the Plans page: name, what it runs, when, how its last run
// went, and its actions. The row takes the keyboard: Enter edits, Delete
// deletes, Tab goes on to its actions.
class PlanRow : public QFrame {
    Q_OBJECT
public:
    PlanRow(const Plan& plan, QWidget* parent);
    const QString& planId() const { return m_id; }

    QLabel* nameLabel() const { return m_name; }
    QLabel* whatLine() const { return m_what; }
    QLabel* whenLine() const { return m_when; }
    QLabel* lastLine() const { return m_last; }
    // Attention, the running state or a timer problem, in words; hidden when none.
    QLabel* stateLine() const { return m_state; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* pauseButton() const { return m_pause; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* detailsButton() const { return m_details; }
    bool showsAttention() const { return m_attention; }

signals:
    void editRequested();
    void deleteRequested();
    void selected();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class PlansPage;
    QString m_id;
    bool m_attention = false;
    QLabel* m_mark;
    QLabel* m_name;
    QLabel* m_what;
    QLabel* m_when;
    QLabel* m_last;
    QLabel* m_state;
    QPushButton* m_run;
    QPushButton* m_pause;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QPushButton* m_details;
};

// "Plans": every plan with its schedule, next and last run, and its actions;
// a bar while every plan is held; a sentence on how plans are made while
// there are none.
//
// A failed or missed run is marked on its row until the user has seen it:
// the row was selected (clicked, or reached with the keyboard), its Details
// were opened, or the page showed it for kSeenAfterMs and was then left.
class PlansPage : public Page {
    Q_OBJECT
public:
    MessageBar* messageBar() const override { return m_bar; }
    explicit PlansPage(const Services& services, QWidget* parent = nullptr);

    static constexpr int kSeenAfterMs = 2000;

    MessageBar* messages() const { return m_bar; }
    LoadView* body() const { return m_body; }
    QWidget* heldBar() const { return m_held; }
    QLabel* heldText() const { return m_heldText; }
    ErrorLabel* handOverProblem() const { return m_handOver; }
    QPushButton* resumeButton() const { return m_resume; }
    QList<PlanRow*> rows() const { return m_rows; }
    PlanRow* rowOf(const QString& planId) const;

    PlanDialog* edit(const QString& planId);
    // Deletes the plan; the bar offers Undo, which saves it again.
    void remove(const QString& planId);
    void runNow(const QString& planId);
    void togglePause(const QString& planId);
    QDialog* openDetails(const QString& planId);
    // Re-reads every row (ages, next runs); the window's Refresh.
    void refresh() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void fillRow(PlanRow* row, const Plan& plan);
    void updateHeld();
    void markSeen(const QString& planId);

    Services m_services;
    MessageBar* m_bar;
    ErrorLabel* m_handOver;
    QWidget* m_held;
    QLabel* m_heldText;
    QPushButton* m_resume;
    LoadView* m_body;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QList<PlanRow*> m_rows;
    bool m_rebuilding = false;
    QTimer m_tick;
    // How long the page has shown, for "seen" on leaving.
    QElapsedTimer m_shown;
};
