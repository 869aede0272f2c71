#pragma once

#include "components/buttons.h"

#include <QString>

#include <functional>

class QDialog;
class QPushButton;
class QWidget;

// The shared modal dialogs. Each opens over the whole window (window-modal on
// parent's top-level window), at most 368 × 756, and returns at once; the
// dialog deletes itself once closed (its finished() signal marks that).

// "Authorize Access to your " + name, with content as its body. "Cancel"
// closes the dialog, then calls onCancel; "Ok" only calls onOk, which closes
// the dialog (done()) once its work has succeeded.
QDialog* showContentDialog(QWidget* parent, const QString& name, QWidget* content,
                           std::function<void()> onCancel, std::function<void(QDialog*)> onOk);

// "Restore", with content as its body; same buttons and rules.
QDialog* showRestoreDialog(QWidget* parent, QWidget* content, std::function<void()> onCancel,
                           std::function<void(QDialog*)> onOk);

// "Error": "Please select both a source and a target directory." and "OK".
QDialog* showErrorDialog(QWidget* parent);

// The frame the dialogs above share (a Dialog, components/dialog.h), for the
// program's other confirmations: title, optional body (null for none), a row
// of actions; at most 368 × 756, deleted once closed. Not opened yet: add the
// actions, then open().
QDialog* createDialog(QWidget* parent, const QString& title, QWidget* content);
// Appends an action to the row, left to right; a filled one is the dialog's
// Primary action and its default, any other a Secondary one. Escape presses
// the first action.
QPushButton* addDialogAction(QDialog* dialog, const QString& text, bool filled);
// The same with the kind given: a confirmed deletion is Destructive. A
// Primary action is the default. A dialog with a Destructive action opens
// with the keyboard on its first action ("Cancel"), which is then the
// default: Enter alone never destroys.
QPushButton* addDialogAction(QDialog* dialog, const QString& text, ButtonKind kind);
