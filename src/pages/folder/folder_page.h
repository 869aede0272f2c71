#pragma once

#include "components/page.h"
#include "components/page_stack.h"
#include "pages/folder/folder_state.h"
#include "services/remote_service.h"
#include "statekit/guard.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <atomic>
#include <memory>

class QHBoxLayout;
class QTreeView;
class QToolButton;
class LoadView;

// The rows of a folder listing, read straight from the page's own state:
// the name, the size of a file, and when the entry was last modified.
class FolderModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, ColumnCount };
    explicit FolderModel(const FolderStateController& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    const FsEntity& entryAt(int row) const;
    void reload();

private:
    const FolderStateController& m_state;
};

// Paints one cell: in the name column the file-type glyph, the name, and a
// chevron on folders; the size and the time in grey.
class FolderRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Rows painted since start-up; a listing of any size paints only what shows.
    static std::atomic<long> paintedRows;
};

class FolderStack;

// One folder of a remote: a ring while it is listed, then its entries, folders
// first, in natural order; a folder that is empty or could not be listed says
// so. A click on a folder opens its page on the same stack; the path above the
// rows leads back to any folder above. The folder is listed again each time
// the page comes back into view, and on F5 or Ctrl+R; Backspace goes up.
class FolderPage : public Page {
    Q_OBJECT
public:
    FolderPage(std::shared_ptr<RemoteService> remotes, const QString& remoteName,
               const QString& path, FolderStack* stack, QWidget* parent = nullptr);

    QString remoteName() const { return m_remoteName; }
    QString path() const { return m_path; }
    QString title() const override;
    FolderStateController& state() { return m_state; }
    QTreeView* view() const { return m_view; }
    // The message shown instead of rows ("" when rows show).
    QString notice() const;
    // What a click on row does (also the view's clicked handler, and Enter
    // or Space on the row).
    void activate(int row);
    // Gives the keyboard to the rows (or Retry), or to "Back" while they are
    // not listed yet (then to the rows once they are).
    void focusContent();

    // Lists the folder again; the rows shown stay until the new ones come.
    void refresh() override;
    // Goes to the folder above, when there is one on the stack.
    void goUp();

signals:
    void loaded();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void _loadData();
    void showState();
    void buildBreadcrumbs(QHBoxLayout* row);
    // The stack's Back while this page is on top, else null.
    QToolButton* back() const;

    std::shared_ptr<RemoteService> m_remotes;
    QString m_remoteName;
    QString m_path;
    FolderStack* m_stack;
    FolderStateController m_state;
    FolderModel* m_model;
    QTreeView* m_view;
    LoadView* m_load;
    bool m_focusRowsWhenLoaded = false;
    bool m_shownBefore = false;
    LatestRequest m_listing; // a listing started again answers instead of the one before it
};

// The folder pages of one remote on a page stack: its top folder at the
// bottom, each opened folder above it under its path and Back.
class FolderStack : public PageStack {
    Q_OBJECT
public:
    FolderStack(std::shared_ptr<RemoteService> remotes, const QString& remoteName,
                QWidget* parent = nullptr);
    using PageStack::push;
    // Opens page on top; opened from the keyboard, it takes the keyboard.
    void push(FolderPage* page);
    FolderPage* current() const;
    // Takes pages off until the one for path is on top.
    void showPath(const QString& path);
    QString remoteName() const { return m_remoteName; }

private:
    std::shared_ptr<RemoteService> m_remotes;
    QString m_remoteName;
};
