#pragma once

#include "components/page.h"

#include <QWidget>

#include <functional>
#include <memory>

class QDialog;
class LoadView;
class QGridLayout;
class QPushButton;
class RemoteService;

// The remote list: one card per remote with its picture and display name.
// Hovering a card shows its delete button; deleting asks first.
class ManagePage : public Page {
    Q_OBJECT
public:
    MessageBar* messageBar() const override { return m_bar; }
    // Without a service the page stays empty.
    explicit ManagePage(std::shared_ptr<RemoteService> remotes, QWidget* parent = nullptr);

    LoadView* loadView() const { return m_load; }
    // The empty page's way to the add-cloud page.
    QPushButton* addFirstButton() const { return m_addFirst; }

signals:
    // A click on a card (outside its delete button), or Enter or Space on
    // it: open that remote.
    void remoteActivated(const QString& remote);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();

    std::shared_ptr<RemoteService> m_remotes;
    LoadView* m_load = nullptr;
    QPushButton* m_addFirst = nullptr;
    class MessageBar* m_bar = nullptr; // a deletion rclone refused
    QWidget* m_grid = nullptr;
    QGridLayout* m_layout = nullptr;
    QList<QWidget*> m_cards;
    int m_columns = 0;
};

// "Delete provider permanently?" with "Cancel" and "Delete"; "Delete" closes
// the dialog, then calls onDelete. repositories names the backup
// repositories on the remote, whose saved passwords go with it; the dialog
// says so when there are any.
QDialog* showDeleteConfirmation(QWidget* parent, std::function<void()> onDelete,
                                const QStringList& repositories = {});
