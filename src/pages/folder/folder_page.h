#pragma once

#include "components/page_stack.h"
#include "services/remote_service.h"
#include "state/folder_state.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <atomic>
#include <memory>

class QListView;
class QToolButton;
class LoadView;

// The rows of a folder listing, read straight from the controller's list.
class FolderModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit FolderModel(const FolderStateController& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const FsEntity& entryAt(int row) const;
    void reload();

private:
    const FolderStateController& m_state;
};

// Paints one row: the file-type glyph, the name, and a chevron on folders.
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
// first; a folder that is empty or could not be listed says so. A click on a
// folder opens its page on the same stack.
class FolderPage : public QWidget {
    Q_OBJECT
public:
    FolderPage(std::shared_ptr<RemoteService> remotes, const QString& remoteName,
               const QString& path, FolderStack* stack, QWidget* parent = nullptr);

    QString remoteName() const { return m_remoteName; }
    QString path() const { return m_path; }
    QString title() const;
    FolderStateController& state() { return m_state; }
    QListView* view() const { return m_view; }
    // The message shown instead of rows ("" when rows show).
    QString notice() const;
    // What a click on row does (also the view's clicked handler, and Enter
    // or Space on the row).
    void activate(int row);
    // Gives the keyboard to the rows (or Retry), or to "Back" while they are
    // not listed yet (then to the rows once they are).
    void focusContent();

signals:
    void loaded();

private:
    void _loadData();
    void refresh();
    // The stack's Back while this page is on top, else null.
    QToolButton* back() const;

    std::shared_ptr<RemoteService> m_remotes;
    QString m_remoteName;
    QString m_path;
    FolderStack* m_stack;
    FolderStateController m_state;
    FolderModel* m_model;
    QListView* m_view;
    LoadView* m_load;
    bool m_focusRowsWhenLoaded = false;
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
    QString remoteName() const { return m_remoteName; }

private:
    std::shared_ptr<RemoteService> m_remotes;
    QString m_remoteName;
};
