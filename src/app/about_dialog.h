#pragma once

#include <QString>

class QDialog;
class QWidget;

// Help › About Kestrune: the program's version and the versions of the
// rclone and restic it runs, asked of the tools themselves ("Checking…"
// until they answer; a tool that cannot say is named with its problem).
// The dialog deletes itself when closed.
QDialog* showAboutDialog(QWidget* parent, const QString& rclonePath, const QString& resticPath);
// The same for the tools this program runs (KestruneCore's).
QDialog* showAboutDialog(QWidget* parent);
