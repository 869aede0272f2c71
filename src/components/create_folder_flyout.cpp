/*
 * Asks for a name in a popup and has the remote service make that folder under m_parentPath.
 * create() checks the name, turns the busy state on and calls makeFolder(); its callback turns the
 * state off, then either closes the popup and emits created(), or shows the failure with a Retry
 * that runs create() again. m_creating covers the time between, so one popup has one request out
 * at a time.
 */
#include "components/create_folder_flyout.h"

#include "components/busy_ring.h"
#include "components/buttons.h"
#include "components/error_label.h"
#include "components/message_bar.h"
#include "components/remote_tree.h"
#include "components/theme.h"
#include "services/remote_service.h"
#include "utils/console.h"
#include "utils/path_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

CreateFolderFlyout::CreateFolderFlyout(std::shared_ptr<RemoteService> remotes,
                                       const QString& parentPath, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_remotes(std::move(remotes)), m_parentPath(parentPath),
      m_field(new QLineEdit(this)), m_message(new ErrorLabel(this)),
      m_failure(new MessageBar(this)),
      m_create(makeButton(QStringLiteral("Create"), ButtonKind::Primary, this)),
      m_ring(new BusyRing(this, Theme::onAccentText(), 4.5)) {
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(QStringLiteral("New folder in ") + parentPath);
    setFixedWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    auto* label = new QLabel(QStringLiteral("Directory Name"), this);
    label->setBuddy(m_field);
    m_field->setPlaceholderText(QStringLiteral("Enter directory name"));
    m_field->setAccessibleName(QStringLiteral("Directory Name"));
    m_field->setFixedWidth(200);
    column->addWidget(label);
    column->addWidget(m_field);

    // The name's problem under the name; a refusal of rclone's below.
    column->addWidget(m_message);
    column->addWidget(m_failure);
    connect(m_failure, &MessageBar::dismissed, this, [this] { adjustSize(); });

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = makeButton(QStringLiteral("Cancel"), ButtonKind::Secondary, this);
    // Outside a QDialog autoDefault starts off, and Enter would then not press the focused button.
    cancel->setAutoDefault(true);
    row->addWidget(cancel);
    m_create->setAutoDefault(true);
    // Keeps the button from shrinking when setCreating() empties its text.
    m_create->setMinimumWidth(90);
    row->addWidget(m_create);
    column->addLayout(row);
    // The ring sits on the button while rclone works.
    m_ring->setFixedSize(20, 20);
    // The ring is in no layout; setCreating() places it by hand.
    m_ring->hide();

    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_create, &QPushButton::clicked, this, &CreateFolderFlyout::create);
    connect(m_field, &QLineEdit::returnPressed, this, &CreateFolderFlyout::create);
}

QString CreateFolderFlyout::message() const {
    // The name's problem comes first; otherwise the failure's text, with any details on a line of
    // their own.
    if (const QString said = m_message->shown(); !said.isEmpty())
        return said;
    const QString details = m_failure->details();
    return m_failure->text() + (details.isEmpty() ? QString() : QLatin1Char('\n') + details);
}

void CreateFolderFlyout::setCreating(bool creating) {
    m_creating = creating;
    m_create->setText(creating ? QString() : QStringLiteral("Create"));
    m_create->setAccessibleName(creating ? QStringLiteral("Creating") : QStringLiteral("Create"));
    m_ring->setVisible(creating);
    if (creating) {
        // Half of the ring's 20 pixels taken off both ways centres it. Button and ring share the
        // flyout as parent, so their coordinates agree.
        m_ring->move(m_create->geometry().center() - QPoint(10, 10));
        m_ring->raise();
    }
}

void CreateFolderFlyout::showAbove(const QRect& item) {
    // The size must be settled first, as the position is worked out from width() and height().
    adjustSize();
    QPoint at(item.center().x() - width() / 2, item.top() - height() - 4);
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        if (at.y() < area.top())
            at.setY(item.bottom() + 4); // no room above: below the item
        // Keeps the popup within the screen's sides. On a screen narrower than the popup the right
        // limit would fall below the left one, which std::clamp does not allow, so std::max raises
        // it to the left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(at);
    show();
    m_field->setFocus(Qt::PopupFocusReason);
}

void CreateFolderFlyout::create() {
    // The field and the button stay enabled during a request, so Enter or a click can still arrive
    // here.
    if (m_creating)
        return;
    const QString name = m_field->text();
    // An empty name would make the folder's own path again.
    if (name.trimmed().isEmpty()) {
        m_message->say(QStringLiteral("Enter a name for the new folder."));
        adjustSize();
        m_field->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_message->say(QString());
    adjustSize();
    m_failure->dismiss();
    const QString path = joinLocation(m_parentPath, name);
    setCreating(true);
    // path and name are captured, so the outcome is reported for the folder asked for even if the
    // field was edited meanwhile.
    m_remotes->makeFolder(path, this, [this, path, name](const Result<void>& made) {
        setCreating(false);
        if (!made) {
            m_failure->say(MessageBar::Kind::Error, QStringLiteral("The folder was not made."),
                           QStringLiteral("\u201C%1\u201D could not be made in %2.")
                               .arg(name.trimmed(), displayLocation(m_parentPath)));
            // Retry reads the field again, so a corrected name is used.
            m_failure->addAction(QStringLiteral("Retry"), [this] { create(); });
            m_failure->setDetails(made.error());
            adjustSize();
            return;
        }
        consoleLine(QStringLiteral("创建完毕 : ") + path);
        m_field->clear();
        close();
        // Emitted after close(), so receivers find the popup already closed.
        emit created(path);
    });
}
