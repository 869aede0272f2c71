#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

// The system's file and folder pickers. Each returns at once and answers
// later: "" (or an empty list) when the user cancelled. Pages reach them
// through pickers(), so that tests can answer in the user's place.
class Pickers {
public:
    virtual ~Pickers() = default;
    virtual void pickFolder(QWidget* parent, std::function<void(const QString&)> done) = 0;
    virtual void pickFiles(QWidget* parent, std::function<void(const QStringList&)> done) = 0;
};

// The desktop's own dialogs, window-modal over parent.
class QtPickers final : public Pickers {
public:
    void pickFolder(QWidget* parent, std::function<void(const QString&)> done) override;
    void pickFiles(QWidget* parent, std::function<void(const QStringList&)> done) override;
};

// The pickers registered with the service locator, else the desktop's.
std::shared_ptr<Pickers> pickers();
