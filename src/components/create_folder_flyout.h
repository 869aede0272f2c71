#pragma once

#include <QFrame>

#include <memory>

class BusyRing;
class ErrorLabel;
class MessageBar;
class QLabel;
class QLineEdit;
class QPushButton;
class RemoteService;

// A small popup over a folder of a remote tree that makes a folder inside it:
// "Directory Name", "Cancel" and "Create" (a ring while rclone works). A click
// outside or Escape closes it, as Cancel does; what was typed stays for the
// next opening of the same flyout.
class CreateFolderFlyout : public QFrame {
    Q_OBJECT
public:
    CreateFolderFlyout(std::shared_ptr<RemoteService> remotes, const QString& parentPath,
                       QWidget* parent);

    QString parentPath() const { return m_parentPath; }
    QLineEdit* field() const { return m_field; }
    // Why the last Create did not go through: the name's problem, else what
    // failed with rclone's lines; "" for none.
    QString message() const;
    // rclone's refusal: what failed where, Retry, and its lines behind Details.
    MessageBar* failure() const { return m_failure; }
    bool isCreating() const { return m_creating; }
    // Opens centred above the item whose rectangle (global) is given.
    void showAbove(const QRect& item);
    // The "Create" button.
    void create();

signals:
    void created(const QString& path);

private:
    void setCreating(bool creating);

    std::shared_ptr<RemoteService> m_remotes;
    QString m_parentPath;
    QLineEdit* m_field;
    ErrorLabel* m_message;
    MessageBar* m_failure;
    QPushButton* m_create;
    BusyRing* m_ring;
    bool m_creating = false;
};
