#pragma once

#include <QWidget>

class BusyRing;
class ErrorLabel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

// The body of a page that lists something, in one of four states: a ring
// while it loads, a sentence when there is nothing, why it failed with a
// Retry, or the page's own content. A page fills in its words and its
// content; the states, the Retry and where the keyboard goes are the same
// everywhere.
//
// Keyboard: when the state changes while the keyboard is inside the view, it
// goes to what the new state offers (the content, Retry, the empty state's
// action), so that it never falls out of the page with a hidden control.
class LoadView : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Empty, Failed, Content };

    explicit LoadView(QWidget* parent = nullptr);

    // The widget shown once something was loaded; the view owns it.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // A control under the empty state's sentence ("Backup Now"); the view owns it.
    void setEmptyAction(QWidget* action);
    // A fixed sentence above the failure's own words ("The snapshots could
    // not be listed."); none by default.
    void setFailedHeading(const QString& heading);

    void showLoading();
    void showEmpty(const QString& text);
    // why says in words what failed and where; toolLines, a tool's own
    // output, go behind "Details" once cleaned of stamps and notices.
    void showFailed(const QString& why, const QString& toolLines = {});
    void showContent();

    State state() const { return m_state; }
    // The words shown for an empty or failed state: the sentence, or the
    // heading and the failure's words; "" while loading or showing content.
    QString text() const;
    // The failure's tool lines as shown behind "Details", "" when none.
    QString details() const;
    // Gives the keyboard to what the current state offers; false when it
    // offers nothing to press or read (loading, an empty state without action).
    bool focusState();

    // For a page that styles the words to its own look.
    BusyRing* ring() const { return m_ring; }
    QLabel* emptyLabel() const { return m_emptyText; }
    QLabel* failedHeading() const { return m_failedHeading; }
    ErrorLabel* failedText() const { return m_failedText; }
    QPushButton* retryButton() const { return m_retry; }

signals:
    // Retry was pressed (click, Space or Enter).
    void retryRequested();
    void stateChanged(LoadView::State state);

private:
    void enter(State state, QWidget* page);

    State m_state = State::Loading;
    QStackedLayout* m_pages;
    QWidget* m_loading;
    QWidget* m_empty;
    QWidget* m_failed;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_emptyColumn;
    BusyRing* m_ring;
    QLabel* m_emptyText;
    QWidget* m_emptyAction = nullptr;
    QLabel* m_failedHeading;
    ErrorLabel* m_failedText;
    QPushButton* m_retry;
    QPushButton* m_detailsToggle;
    QPlainTextEdit* m_details;
};
