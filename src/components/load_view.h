#pragma once

#include <QWidget>

class BusyRing;
class ErrorLabel;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

// The body of a page that lists something, in one of five states: a ring
// while it loads, a sentence when there is nothing, why it failed with a
// Retry, the page's own content, or that content as it streams in, the rows
// read so far shown while more come. A page fills in its words and its
// content; the states, the Retry and where the keyboard goes are the same
// everywhere.
//
// A listing that streams also has its line above the body: how far it got
// ("1,204 items"), with a ring while rows stream in and the page's Stop while
// it runs (loading or streaming), and, once it ended short, why, with a Retry.
//
class LoadView : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Empty, Failed, Content, Streamed };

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
    // The content while more rows come.
    void showStreamed();
    // The listing's line: how far it got; "" takes the line away.
    void setProgress(const QString& progress);
    // Under the line, why the listing ended short ("" for nothing), and, with
    // retry, its Retry (also after a stop, which is no problem).
    void setCutShort(const QString& problem, bool retry = false);
    // A control beside the progress while the listing runs ("Stop"); the view
    // owns it.
    void setStreamingAction(QWidget* action);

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
    QLabel* progressLabel() const { return m_progress; }
    ErrorLabel* streamProblem() const { return m_streamProblem; }
    QPushButton* streamRetryButton() const { return m_streamRetry; }

signals:
    // Retry was pressed (click, Space or Enter).
    void retryRequested();
    void stateChanged(LoadView::State state);

private:
    void enter(State state, QWidget* page);
    void showLine();

    State m_state = State::Loading;
    QWidget* m_stream; // the listing's line over streamed content
    BusyRing* m_streamRing;
    QLabel* m_progress;
    QHBoxLayout* m_streamRow;
    QWidget* m_streamAction = nullptr;
    ErrorLabel* m_streamProblem;
    QPushButton* m_streamRetry;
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
