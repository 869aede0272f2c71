#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include "components/navigation.h"
#include "services/services.h"

class FolderStack;
class QDialog;
class QListWidget;
class QListWidgetItem;
class QHBoxLayout;
class QMenuBar;
class MessageBar;
class QStackedWidget;
class QTimer;
class QToolButton;

// The main page: an app bar, a navigation pane with the six fixed entries, a
// separator and one entry per remote, and the selected entry's page beside it.
class MyHomePage : public QWidget {
    Q_OBJECT
public:
    // Now builds every entry's page at once. OnFirstUse builds only the
    // remote overview, which the window opens on; the others come when
    // their entry is chosen or buildAllPages() is called (start-up calls it
    // once the remote list is in).
    enum class Pages { Now, OnFirstUse };
    explicit MyHomePage(const Services& services, QWidget* parent = nullptr,
                        Pages pages = Pages::Now);
    void buildAllPages();

    static constexpr int kFixedEntries = 6;
    static constexpr int kTaskIndex = 4;
    static constexpr int kPlansIndex = 5;

    // Index among the selectable entries (the separator takes none).
    int selectedIndex() const { return m_selectedIndex; }
    void select(int index);
    // Selects the entry of the remote with this full name.
    bool selectRemote(const QString& remote);
    // Titles of the selectable entries, in pane order.
    QStringList entryTitles() const;
    bool isBadgeShown() const;
    QWidget* currentBody() const;
    QListWidget* pane() const { return m_pane; }
    QMenuBar* menuBar() const { return m_menuBar; }
    // Above every page: what went wrong outside any one page (a task the
    // store could not keep), until it is dismissed.
    MessageBar* messages() const { return m_messages; }

    // Shows a top-level page as choosing its entry does ("Task" also clears
    // the new-task badge). The menu's Go entries and Navigator requests.
    void goTo(Destination destination);
    // Calls refresh() on the page on top of the current entry, if it has one.
    void refreshCurrentPage();
    // Help › Keyboard Shortcuts.
    QDialog* showShortcuts();

    // How the pane shows, chosen by the window's width: open (icons and
    // titles), compact (icons only) or minimal (behind the menu button).
    enum class PaneMode { Open, Compact, Minimal };
    static constexpr int kOpenFrom = 1008;
    static constexpr int kCompactFrom = 640;
    static PaneMode modeForWidth(int width);
    PaneMode paneMode() const { return m_mode; }
    // In the minimal mode: whether the pane is open over the page.
    bool isPaneOverlayOpen() const { return m_overlayOpen; }
    void setPaneOverlayOpen(bool open);
    QToolButton* menuButton() const { return m_menuButton; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFixedItems();
    QWidget* fixedBody(int index);
    void buildMenuBar();
    void applyPaneMode(PaneMode mode);
    void placeOverlay();
    void rebuildRemoteEntries();
    // A click, Enter or the keyboard's arrival on the pane's row.
    void openEntry(int row);
    void showBadge(bool shown);
    int rowOf(int index) const;
    int indexOfRow(int row) const;
    // The row in place of the remotes while they load, or saying why they
    // could not be read; none once there are remotes.
    void addRemoteStatusRow();

    Services m_services;
    QListWidget* m_pane;
    QMenuBar* m_menuBar = nullptr;
    QHBoxLayout* m_row = nullptr;
    QToolButton* m_menuButton = nullptr;
    QWidget* m_scrim = nullptr;
    PaneMode m_mode = PaneMode::Open;
    bool m_overlayOpen = false;
    QStackedWidget* m_bodies;
    MessageBar* m_messages;
    // The page of each fixed entry; null until built.
    QList<QPointer<QWidget>> m_fixedBodies;
    Pages m_pages;
    QHash<QString, QPointer<FolderStack>> m_remoteStacks;
    QStringList m_remoteNames;
    QTimer* m_busyTimer = nullptr; // turns the loading row's arc
    int m_busyAngle = 0;
    int m_selectedIndex = 0;
    bool m_updatingPane = false; // the pane's current row is being set, not chosen
};
