#pragma once

#include "model/fs_entity.h"
#include "model/remote_config.h"
#include "services/remote_service.h"
#include "statekit/guard.h"

#include <QAbstractItemModel>
#include <QTimer>
#include <QTreeView>

#include <map>
#include <memory>
#include <vector>

// Every remote as a lazily listed tree: one root per remote ("photos:"), its
// folders and files below, listed with lsdPath each time a folder is opened.
// Items are paths in rclone's notation: photos:, photos:2020, photos:2020/a.jpg.
class RemoteTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        IsDirRole,
        LoadingRole,
        IsRootRole,
        RemoteTypeRole, // the remote's rclone type ("s3", "sftp", ...)
        RemoteSubTypeRole, // its S3 provider or WebDAV vendor, "" otherwise
        PlaceholderRole, // a row that only says why a folder shows nothing
    };

    explicit RemoteTreeModel(std::shared_ptr<RemoteService> remotes, QObject* parent = nullptr);
    ~RemoteTreeModel() override;

    // The remotes to show, in order. Roots of remotes that stay keep their
    // rows (and what was listed below them); gone ones leave, new ones come.
    void setRemotes(const QList<RemoteConfig>& remotes);
    // Lists the folder again and replaces its children.
    void list(const QModelIndex& folder);
    bool isLoading() const { return !m_listings.empty(); }
    // The index of an item by its path, among what has been listed; invalid when not there.
    QModelIndex indexOfPath(const QString& path) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void listingFinished(const QModelIndex& folder, const QString& error);

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    void renumberRoots();
    void replaceChildren(Node* node, const QList<FsEntity>& entries, const QString& error);

    std::shared_ptr<RemoteService> m_remotes;
    std::vector<std::unique_ptr<Node>> m_roots;
    // The listing of each folder whose answer is still to come, by path: a
    // later listing of the same folder answers instead of the one before it.
    std::map<QString, LatestRequest> m_listings;
};

// The tree's view: names with their pictures, a small ring beside a folder
// while it lists, and a "folder" button on the folder row under the pointer
// that asks for a new folder there (also from the context menu and with
// Ctrl+Shift+N, for the keyboard). Opening a folder lists it, every time.
class RemoteTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit RemoteTreeView(RemoteTreeModel* model, QWidget* parent = nullptr);
    RemoteTreeModel* treeModel() const { return m_model; }
    // The path of the selected item, "" when none.
    QString selectedPath() const;
    // The rectangle of the row's "folder" button, in viewport coordinates.
    QRect folderButtonRect(const QModelIndex& index) const;
    QModelIndex hoveredIndex() const { return m_hovered; }
    // Lists again the open folder the keyboard is in (F5 and Ctrl+R do it
    // too); opening a folder again also lists it again.
    Q_INVOKABLE void refresh();

signals:
    void pathSelected(const QString& path);
    void createFolderRequested(const QModelIndex& folder);

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void setHovered(const QModelIndex& index);

    RemoteTreeModel* m_model;
    QPersistentModelIndex m_hovered;
    QTimer m_spin; // turns the rings while something lists
    int m_angle = 0;
    friend class RemoteTreeDelegate;
};
