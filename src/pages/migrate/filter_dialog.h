#pragma once

#include "components/dialog.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QComboBox;
class QLineEdit;
class QWidget;

// Builds the filter rules of the next transfer task: each rule is "+ *" (the
// mode "Include") or "- *" ("Exclude") followed by what the user typed,
// normally a file-name ending such as .jpg. Opens empty, in "Include".
class FilterDialog : public Dialog {
    Q_OBJECT
public:
    using OnConfirm = std::function<void(const QString& mode, const QStringList& rules)>;

    explicit FilterDialog(OnConfirm onConfirm, QWidget* parent = nullptr);

    static constexpr int kWidth = 440;
    // Fixes the dialog to kWidth and the height its content needs there.
    void fitHeight();

    QString filterMode() const { return m_filterMode; }
    QStringList fileTypes() const { return m_fileTypes; }

    // The rule for typed in mode, or "" when typed is blank.
    static QString ruleFor(const QString& mode, const QString& typed);

    // Adds a rule from the field: trimmed, not blank, not already there.
    void _addFileType();
    void _removeFileType(const QString& rule);
    // Hands the rules (an empty list too) to the callback and closes.
    void _confirmSelection();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildChips();

    OnConfirm m_onConfirm;
    QString m_filterMode = QStringLiteral("Include");
    QStringList m_fileTypes;
    QComboBox* m_mode = nullptr;
    QLineEdit* m_fileTypeField = nullptr;
    QWidget* m_chips = nullptr;
};

// Opens a new FilterDialog over context's window (modal) and returns at once.
FilterDialog* showFilterDialog(QWidget* context, FilterDialog::OnConfirm onConfirm);
