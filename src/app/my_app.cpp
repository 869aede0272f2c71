#include "my_app.h"

#include "image_utils.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

MyApp::MyApp(QWidget* parent) : QWidget(parent), m_remotes(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* logo = new QLabel(this);
    logo->setPixmap(ImageUtils::imageWithName(QStringLiteral("kestrune-icon.png"), 48, 48));
    auto* title = new QLabel(QStringLiteral("Kestrune"), this);
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 8);
    f.setBold(true);
    title->setFont(f);
    header->addWidget(logo);
    header->addWidget(title);
    header->addStretch();
    layout->addLayout(header);
    layout->addWidget(new QLabel(QStringLiteral("Remotes"), this));
    m_remotes->setIconSize(QSize(30, 30));
    layout->addWidget(m_remotes, 1);
}

void MyApp::setRemotes(const QList<RemoteConfig>& remotes) {
    m_remotes->clear();
    for (const RemoteConfig& rc : remotes) {
        auto* item = new QListWidgetItem(QIcon(ImageUtils::cloudWithIcon(rc.icon)),
                                         rc.showName() + QStringLiteral("  (") + rc.type +
                                             QLatin1Char(')'));
        m_remotes->addItem(item);
    }
}
