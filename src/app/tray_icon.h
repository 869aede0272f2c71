#pragma once

#include "services/services.h"
#include "statekit/guard.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// What the tray icon shows and offers, decided from the services alone, so
// that it can be checked where the desktop has no tray.
class TrayModel : public QObject {
    Q_OBJECT
public:
    // Failed wins over Running: a plan that needs the user is not hidden by
    // a transfer that happens to run.
    enum class State { Idle, Running, Failed };

    // One entry of the menu; a separator has no text.
    struct Entry {
        enum class Action { None, Open, RunPlan, PauseHour, PauseUntilResumed, Resume, Quit };
        QString text;
        Action action = Action::None;
        bool enabled = true;
        QString planId;          // RunPlan
        QList<Entry> children;   // a submenu
    };

    explicit TrayModel(const Services& services, QObject* parent = nullptr);

    State state() const;
    QString toolTip() const;
    QList<Entry> menu() const;
    // The menu as text, one line per entry, children indented by two spaces,
    // "(disabled)" after a disabled one; "-" for a separator.
    QStringList menuLines() const;

    // The menu's actions that need no window.
    Result<void> runPlan(const QString& planId);
    Result<void> pauseAll(int64_t untilMs);

    static constexpr int64_t kHourMs = 60 * 60 * 1000;

signals:
    // Something the icon, its tooltip or its menu shows may have changed.
    void changed();

private:
    void watchTasks();
    bool held() const;

    Services m_services;
    LatestRequest m_taskWatch;
};

// The picture for a state, drawn with the glyph kit.
QIcon trayPicture(TrayModel::State state);

// The icon itself: the model's picture, tooltip and menu, and the menu's
// actions ("Open Kestrune" shows and raises window; "Quit" asks first when
// something runs).
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const Services& services, QWidget* window);
    ~TrayIcon() override;
    TrayModel* model() const { return m_model; }

private:
    void refresh();
    void fill(QMenu* menu, const QList<TrayModel::Entry>& entries);
    void trigger(const TrayModel::Entry& entry);
    void showWindow();

    Services m_services;
    QPointer<QWidget> m_window;
    TrayModel* m_model;
    QSystemTrayIcon* m_tray;
    QMenu* m_menu;
};
