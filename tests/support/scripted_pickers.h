#pragma once

#include "components/pickers.h"

#include <QStringList>
#include <QTimer>

#include <memory>

// Answers the pickers in the user's place: each request takes the next
// scripted answer ("" / empty = the user cancelled), from the event loop as
// the real dialogs do.
class ScriptedPickers final : public Pickers {
public:
    QStringList folders;
    QList<QStringList> files;
    int asked = 0;
    // Answers handed to the program whose handler has run.
    int answered() const { return *m_answered; }

    void pickFolder(QWidget*, std::function<void(const QString&)> done) override {
        ++asked;
        const QString answer = folders.isEmpty() ? QString() : folders.takeFirst();
        QTimer::singleShot(0, [count = m_answered, done, answer] {
            done(answer);
            ++*count;
        });
    }
    void pickFiles(QWidget*, std::function<void(const QStringList&)> done) override {
        ++asked;
        const QStringList answer = files.isEmpty() ? QStringList() : files.takeFirst();
        QTimer::singleShot(0, [count = m_answered, done, answer] {
            done(answer);
            ++*count;
        });
    }

private:
    // Shared with the answers on their way, which may outlive the pickers.
    std::shared_ptr<int> m_answered = std::make_shared<int>(0);
};
