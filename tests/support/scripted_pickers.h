#pragma once

#include "platform/pickers.h"

#include <QStringList>
#include <QTimer>

// Answers the pickers in the user's place: each request takes the next
// scripted answer ("" / empty = the user cancelled), from the event loop as
// the real dialogs do.
class ScriptedPickers final : public Pickers {
public:
    QStringList folders;
    QList<QStringList> files;
    int asked = 0;

    void pickFolder(QWidget*, std::function<void(const QString&)> done) override {
        ++asked;
        const QString answer = folders.isEmpty() ? QString() : folders.takeFirst();
        QTimer::singleShot(0, [done, answer] { done(answer); });
    }
    void pickFiles(QWidget*, std::function<void(const QStringList&)> done) override {
        ++asked;
        const QStringList answer = files.isEmpty() ? QStringList() : files.takeFirst();
        QTimer::singleShot(0, [done, answer] { done(answer); });
    }
};
