#pragma once

#include "model/remote_provider.h"
#include "services/remote_service.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class BusyRing;
class ErrorLabel;
class MessageBar;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// The body of one provider's add dialog, built fresh for every opening so that
// it never holds a value the user cannot see. The provider's kind decides the
// fields; submit() checks them, creates the remote and closes the dialog once
// rclone lists it, or shows why not and stays open.
class RemoteForm : public QWidget {
    Q_OBJECT
public:
    RemoteForm(std::shared_ptr<RemoteService> remotes, const QString& key,
               const ProviderEntry& entry, QWidget* parent = nullptr);

    AuthType kind() const { return m_kind; }
    QString key() const { return m_key; }
    // The Ok of the dialog: does nothing while a submit is under way.
    void submit(QDialog* dialog);
    // The Cancel of the dialog (it has closed already): ends a sign-in still
    // waiting in the browser, this one's or an earlier dialog's.
    void cancel();

    // The request the fields make now, for the kinds that send one at once.
    RemoteRequest request() const;
    // Why the fields cannot be sent as they are, or "".
    QString validate() const;
    bool isBusy() const { return m_busy; }
    bool isWaiting() const { return m_waiting; }
    // Why the last Ok did not go through: the first field's problem, else
    // the failure above the fields with the tool's lines, "" for none.
    QString message() const;
    // The problem shown under field, "" for none.
    QString problemOf(const QLineEdit* field) const;

    // One value per field, in order; the browser-authorisation form has only
    // a name.
    struct Fields {
        QLineEdit* name = nullptr;
        QLineEdit* user = nullptr;
        QLineEdit* password = nullptr;
        QLineEdit* code = nullptr;
        QLineEdit* token = nullptr;
        QLineEdit* host = nullptr;
        QLineEdit* port = nullptr;
        QLineEdit* url = nullptr;
        QLineEdit* endpoint = nullptr;
        QComboBox* endpointChoice = nullptr;
        QLineEdit* region = nullptr;
        QLineEdit* accessKey = nullptr;
        QLineEdit* secretKey = nullptr;
    };
    const Fields& fields() const { return m_fields; }

private:
    void buildOAuth();
    void buildPassword();
    void buildSecret();
    void buildFtp();
    void buildS3();
    void buildWebDav();
    QLineEdit* addField(const QString& caption, const QString& placeholder, const QString& value,
                        bool required, bool secret);
    QList<QLineEdit*> requiredFields() const;

    void submitOAuth(QDialog* dialog);
    void create(QDialog* dialog, const RemoteRequest& request);
    void finish(QDialog* dialog, const QString& error);
    void setBusy(bool busy);
    void setWaiting(bool waiting);
    // A failure of the tool on the form's bar, with Retry and Edit; "" takes it away.
    void showFailure(const QString& text);
    // Says text under field, and gives field the keyboard.
    void showProblem(QLineEdit* field, const QString& text);
    void clearProblems();
    void refit();

    std::shared_ptr<RemoteService> m_remotes;
    QString m_key;
    ProviderEntry m_entry;
    AuthType m_kind;
    Fields m_fields;
    QVBoxLayout* m_layout;
    MessageBar* m_message;
    QHash<const QLineEdit*, ErrorLabel*> m_problems;
    QPointer<QDialog> m_dialog; // the dialog of the last Ok, for Retry
    QWidget* m_busyRow;
    QWidget* m_waitingBox = nullptr;
    QLabel* m_linkLabel = nullptr;
    bool m_busy = false;
    bool m_waiting = false;
};
