#pragma once

#include "components/navigation.h"

#include <QFrame>

#include <functional>

class QLabel;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

// The one way a page says what happened: a bar above its content, styled by
// kind. A success leaves by itself once there was time to read it (longer
// for longer words, never while the pointer or the keyboard is on it);
// warnings and errors stay until dismissed or replaced. A screen reader hears
// it as an alert when it appears.
class MessageBar : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Success, Warning, Error };

    explicit MessageBar(QWidget* parent = nullptr);

    // Shows title (bold) and text under it; replaces what was shown before,
    // its actions and details included.
    void say(Kind kind, const QString& title, const QString& text = {});
    // An action after the text, in the plain button style. fn runs on a press;
    // the bar stays unless fn dismisses it.
    QPushButton* addAction(const QString& text, std::function<void()> fn);
    // "Show in Tasks": goes to the task page, on the list that holds the
    // new task, and dismisses the bar.
    QPushButton* addShowInTasks(TaskList list = TaskList::Transfers);
    // A tool's own lines behind "Details", cleaned of time stamps, notices
    // and usage text; nothing is added when nothing is left of them.
    void setDetails(const QString& toolText);
    void dismiss();
    // Dismisses the message titled title, once what it said no longer holds
    // ("Check started" when the check has ended); any other message stays.
    void withdraw(const QString& title);

    Kind kind() const { return m_kind; }
    QString title() const;
    QString text() const;
    // The details as shown, "" when there are none.
    QString details() const;
    // How long a success stays: enough to read title and text.
    static int readingMs(const QString& words);
    // How long at least a success with an action ("Show in Tasks") stays.
    static constexpr int kActionMs = 12000;

signals:
    void dismissed();

protected:
    bool event(QEvent* e) override;

private:
    void restyle();
    void startReading();

    Kind m_kind = Kind::Success;
    QLabel* m_mark;
    QLabel* m_title;
    QLabel* m_text;
    QHBoxLayout* m_actions;
    QPushButton* m_detailsToggle;
    QPlainTextEdit* m_details;
    QToolButton* m_close;
    QTimer* m_timer;
};
