#pragma once

#include "components/dialog.h"

class ErrorLabel;
class QLineEdit;
class TargetBox;

// "Restore": the repository's password and the folder to restore into, each
// with its problem right under it. "Cancel" closes it; "Ok" says submitted(),
// and whoever opened it checks what was given and closes it once the restore
// has started. Made anew for every opening: nothing typed or picked before
// carries over.
class RestoreDialog : public Dialog {
    Q_OBJECT
public:
    explicit RestoreDialog(QWidget* parent);

    QString password() const;
    // The chosen folder, "" while none is.
    QString target() const;
    // "Wrong Password!" under the password, which is ready to be typed again.
    void sayWrongPassword();
    // Why the folder cannot take the files, under it; the rest stays as typed.
    void sayTargetProblem(const QString& problem);

signals:
    void submitted();

private:
    void chooseTarget();

    QLineEdit* m_password;
    ErrorLabel* m_wrongPassword;
    TargetBox* m_target;
    ErrorLabel* m_targetProblem;
};
