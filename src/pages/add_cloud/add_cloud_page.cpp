/*
 * Builds a scrolling page of provider tiles and opens an add dialog for the one clicked. The
 * constructor fills three sections through createGrideView, each from a key list, which picks and
 * orders the tiles, and a provider table, which supplies name and picture. A click hands only the
 * key to openProvider, which looks the entry up again across the tables, puts a new RemoteForm in
 * a dialog and keeps guarded pointers to both.
 */
#include "pages/add_cloud/add_cloud_page.h"

#include "components/alert_utils.h"
#include "components/page_header.h"
#include "components/theme.h"
#include "pages/add_cloud/provider_grid.h"
#include "pages/add_cloud/remote_form.h"
#include "statekit/guard.h"
#include "utils/console.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

AddCloudPage::AddCloudPage(std::shared_ptr<RemoteService> remotes, QWidget* parent)
    : Page(parent), m_scroll(new QScrollArea(this)), m_remotes(std::move(remotes)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAccessibleName(QStringLiteral("Providers"));
    // With the horizontal bar off, the content has to follow the viewport's width, or tiles past
    // the edge would be out of reach.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("addCloudContent"));
    content->setAutoFillBackground(true);
    QPalette pal = content->palette();
    pal.setColor(QPalette::Window, Theme::pageBackground());
    content->setPalette(pal);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);
    column->addWidget(createGrideView(cloudKeys(), cloudProviders(), QStringLiteral("Cloud Storage")));
    column->addWidget(createGrideView(s3Keys(), s3Providers(), QStringLiteral("S3 Provider")));
    column->addWidget(
        createGrideView(webdavKeys(), webdavProviders(), QStringLiteral("WebDav Provider")));
    // Takes up the spare height, so that the sections stay together at the top of a tall window.
    column->addStretch();
    m_scroll->setWidget(content);

    // A tile reached with the keyboard is scrolled into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The signal covers the whole application: the cast drops a null or other widget, and the
        // ancestor test drops tiles outside this page.
        if (auto* tile = qobject_cast<ProviderTile*>(now); tile && m_scroll->isAncestorOf(tile))
            m_scroll->ensureWidgetVisible(tile, 0, 15);
    });
}

const QStringList& AddCloudPage::cloudKeys() {
    // Each key must match an entry of cloudProviders() exactly, or it gets no tile.
    static const QStringList keys{"drive",     "dropbox",     "onedrive", "opendrive", "mega",
                                  "jottacloud", "googlephotos", "box",     "pikpak",    "fichier",
                                  "hidrive",   "yandex",      "pcloud",   "protondrive", "linkbox",
                                  "premiumizeme", "putio",    "sugarsync", "seafile",  "ftp",
                                  "sftp",      "smb"};
    return keys;
}

const QStringList& AddCloudPage::s3Keys() {
    // "GCS" has an entry, for the pictures of existing remotes, but no tile.
    static const QStringList keys{"aws",   "b2",    "DigitalOcean", "Wasabi",
                                  "IDrive", "Storj", "Cloudflare",   "Scaleway"};
    return keys;
}

const QStringList& AddCloudPage::webdavKeys() {
    static const QStringList keys{"nextcloud", "fastmail", "owncloud",
                                  "sharepoint", "icedrive", "webdav"};
    return keys;
}

QWidget* AddCloudPage::createGrideView(const QStringList& keys, const ProviderTable& table,
                                       const QString& title) {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* heading = new QLabel(title, section);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setContentsMargins(15, 15, 15, 15);
    stylePageHeader(heading);
    column->addWidget(heading);
    auto* grid = new TileGrid(section);
    grid->setAccessibleName(title);
    for (const QString& key : keys) {
        const ProviderEntry* entry = findProvider(table, key);
        if (!entry)
            continue;
        auto* tile = new ProviderTile(key, entry->name, entry->icon);
        // The key is captured by value, so the click still has it after the loop is over.
        connect(tile, &QAbstractButton::clicked, this, [this, key] { openProvider(key); });
        grid->addTile(tile);
    }
    // Sections are appended as the constructor builds them, so grids() lists cloud, S3, then
    // WebDAV.
    m_grids << grid;
    column->addWidget(grid);
    return section;
}

const ProviderEntry* AddCloudPage::entryFor(const QString& key) const {
    // The first match wins, in this order. A tile does not say which section it came from, so a
    // key present in two tables would open the earlier table's entry.
    for (const ProviderTable* table : {&cloudProviders(), &s3Providers(), &webdavProviders()})
        if (const ProviderEntry* entry = findProvider(*table, key))
            return entry;
    return nullptr;
}

QDialog* AddCloudPage::openProvider(const QString& key) {
    const ProviderEntry* entry = entryFor(key);
    // An unknown key leaves the remembered dialog and form as they were.
    if (!entry)
        return nullptr;
    if (getAuthType(*entry) == AuthType::OAuth)
        consoleLine(QStringLiteral("添加开始类型是 ") + key);
    // A fresh form at every opening: a value typed before and no longer
    // shown must never be sent.
    auto* form = new RemoteForm(m_remotes, key, *entry);
    // The form is the dialog's body: it lives while the dialog's buttons do.
    QDialog* dialog =
        showContentDialog(this, entry->name, form, whileAlive(form, [form] { form->cancel(); }),
                          whileAlive(form, [form](QDialog* d) { form->submit(d); }));
    dialog->setAccessibleName(QStringLiteral("Authorize Access to your ") + entry->name);
    // Both members are QPointers, so they turn null by themselves once the dialog or form is
    // destroyed.
    m_dialog = dialog;
    m_form = form;
    // The first field takes the keyboard, so that typing can start at once.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // A line edit's default StrongFocus contains the TabFocus bit and passes; one that Tab
        // cannot reach is skipped, as are buttons and other widgets.
        if (w->focusPolicy() & Qt::TabFocus && qobject_cast<QLineEdit*>(w)) {
            w->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    return dialog;
}
