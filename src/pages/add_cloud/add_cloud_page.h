#pragma once

#include "components/page.h"
#include "model/remote_provider.h"
#include "pages/add_cloud/remote_form.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QScrollArea;
class TileGrid;

// Every provider the program can set up, as tiles in three sections; a tile
// opens that provider's add dialog.
class AddCloudPage : public Page {
    Q_OBJECT
public:
    explicit AddCloudPage(std::shared_ptr<RemoteService> remotes, QWidget* parent = nullptr);

    // The tiles of the three sections, in the order they show.
    static const QStringList& cloudKeys();
    static const QStringList& s3Keys();
    static const QStringList& webdavKeys();

    // What a click on the provider's tile does; returns the dialog.
    QDialog* openProvider(const QString& key);
    // The add dialog that is open, or null.
    QDialog* openDialog() const { return m_dialog && m_dialog->isVisible() ? m_dialog : nullptr; }
    RemoteForm* openForm() const { return m_form; }
    QList<TileGrid*> grids() const { return m_grids; }

private:
    QWidget* createGrideView(const QStringList& keys, const ProviderTable& table,
                             const QString& title);
    const ProviderEntry* entryFor(const QString& key) const;

    QScrollArea* m_scroll;
    QList<TileGrid*> m_grids;
    QPointer<QDialog> m_dialog;
    QPointer<RemoteForm> m_form;
    std::shared_ptr<RemoteService> m_remotes;
};
