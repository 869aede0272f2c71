#pragma once

#include "components/create_folder_flyout.h"
#include "statekit/observable.h"

#include <memory>

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPointer>

class QPushButton;
class QToolButton;
class RemoteService;
class RemoteTreeModel;
class RemoteTreeView;

// A location as people read it: "photos › Photos 2024" or a local path. The
// rclone form is its tooltip, and "Copy location" in its context menu (the
// menu key too, once the keyboard is on it) puts that form on the clipboard.
class LocationLabel : public QLabel {
    Q_OBJECT
public:
    explicit LocationLabel(QWidget* parent = nullptr);
    // Shows location; "" shows empty instead.
    void setLocation(const QString& location, const QString& empty = QString());
    QString location() const { return m_location; }
    // Puts the rclone form on the clipboard (what "Copy location" does).
    void copyLocation() const;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    QString m_location;
};

// Where something goes or comes from: "Local" with the folder picker, the
// picked folder's row with its delete button, and the tree of every remote,
// whose folders can be made from the tree itself. Used by the migrate page's
// two sides and by the new-repository page.
class LocationBox : public QFrame {
    Q_OBJECT
public:
    // purpose ends the accessible names ("Local folder as the source").
    // clearsOther: a pick on one half clears the other half's path (the later
    // choice wins); otherwise both are kept and treeSelected() alone says
    // which one counts.
    LocationBox(std::shared_ptr<RemoteService> remotes, const QString& purpose,
                Observable<QString>& remotePath, Observable<QString>& localPath, bool clearsOther,
                QWidget* parent = nullptr);

    // Whether the last choice came from the tree.
    bool treeSelected() const { return m_treeSelected; }
    // rclone's type of the remote the last tree choice belongs to.
    QString remoteType() const { return m_remoteType; }

    RemoteTreeView* tree() const { return m_tree; }
    RemoteTreeModel* treeModel() const { return m_model; }
    QPushButton* localButton() const { return m_localButton; }
    QWidget* localRow() const { return m_localRow; }
    QToolButton* localDelete() const { return m_localDelete; }
    // The create-folder flyout opened last, if any.
    CreateFolderFlyout* flyout() const { return m_flyout; }
    void pickFolder();
    // Drops the tree's choice (its remote is gone).
    void forgetTreeChoice();
    // A folder (not a remote's root) picked in the tree is stored with a
    // trailing "/", so that a transfer knows it for a folder even when its
    // name holds a dot.
    void setMarksFolders(bool marks) { m_marksFolders = marks; }

signals:
    void treePicked(const QString& path);
    void localPicked(const QString& path);
    void flyoutOpened(CreateFolderFlyout* flyout);

private:
    void refreshLocalRow();
    void openFlyout(const QString& path, const QRect& item);

    std::shared_ptr<RemoteService> m_remotes;
    Observable<QString>& m_remotePath;
    Observable<QString>& m_localPath;
    bool m_clearsOther;
    bool m_marksFolders = false;
    bool m_treeSelected = false;
    QString m_remoteType;
    QPushButton* m_localButton;
    QWidget* m_localRow;
    QLabel* m_localName;
    QLabel* m_localParent;
    QToolButton* m_localDelete;
    RemoteTreeModel* m_model;
    RemoteTreeView* m_tree;
    QHash<QString, QPointer<CreateFolderFlyout>> m_flyouts;
    QPointer<CreateFolderFlyout> m_flyout;
};
