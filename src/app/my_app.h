#pragma once

#include "remote_config.h"

#include <QList>
#include <QWidget>

class QListWidget;

// The root view. For now a plain shell that shows the configured remotes; the
// navigation pane and its pages are built on top of it.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(QWidget* parent = nullptr);
    void setRemotes(const QList<RemoteConfig>& remotes);

private:
    QListWidget* m_remotes;
};
