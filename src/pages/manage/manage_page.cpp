#include "pages/manage/manage_page.h"

#include "components/overlay_alert.h"

#include "tools/alert_utils.h"
#include "state/global_state.h"
#include "tools/image_utils.h"
#include "statekit/service_locator.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace {

constexpr int kInset = 10;
constexpr int kMaxCardWidth = 220;
constexpr int kSpacing = 15;
constexpr int kAspect = 3; // width : height
constexpr QRgb kCardBorder = 0xFFC2D2C3;
constexpr char32_t kDeleteGlyph = 0xE872; // Material "delete"
constexpr char32_t kCloudGlyph = 0xE2BD;  // Material "cloud"

// One remote: its picture and display name in a rounded box. The delete
// button shows only while the pointer is over the card.
class RemoteCard : public QWidget {
public:
    RemoteCard(const RemoteConfig& rc, std::function<void()> onActivate,
               std::function<void()> onDelete, QWidget* parent)
        : QWidget(parent), m_onActivate(std::move(onActivate)) {
        setProperty("remote", rc.remote);
        setToolTip(rc.remote);
        setCursor(Qt::PointingHandCursor);

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kInset, kInset, kInset, kInset);
        row->setSpacing(10);
        auto* picture = new QLabel(this);
        picture->setFixedSize(30, 30);
        const QPixmap pixmap = ImageUtils::cloudWithIcon(rc.icon);
        if (!pixmap.isNull()) {
            picture->setPixmap(pixmap);
        } else {
            // No picture for this kind of remote (an alias, a local folder):
            // a plain cloud keeps the cards alike.
            picture->setFont(ImageUtils::iconFont(26));
            picture->setText(QString::fromUcs4(&kCloudGlyph, 1));
            picture->setAlignment(Qt::AlignCenter);
            picture->setStyleSheet(QStringLiteral("color: #8A8A8A;"));
        }
        row->addWidget(picture, 0, Qt::AlignVCenter);
        m_name = new QLabel(this);
        m_name->setObjectName(QStringLiteral("remoteName"));
        // The name takes what is left of the row and is cut with an ellipsis.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_fullName = rc.showName();
        m_name->setText(m_fullName);
        row->addWidget(m_name, 1, Qt::AlignVCenter);

        m_delete = new QPushButton(QString::fromUcs4(&kDeleteGlyph, 1), this);
        m_delete->setObjectName(QStringLiteral("deleteButton"));
        m_delete->setToolTip(QStringLiteral("Delete"));
        m_delete->setFont(ImageUtils::iconFont(15));
        m_delete->setFlat(true);
        m_delete->setCursor(Qt::ArrowCursor);
        m_delete->setFixedSize(40, 30);
        m_delete->setFocusPolicy(Qt::NoFocus);
        m_delete->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; }"
                           "QPushButton:hover { color: #C42B1C; }"));
        m_delete->hide();
        QObject::connect(m_delete, &QPushButton::clicked, this, std::move(onDelete));
    }

    void setHovered(bool hovered) {
        m_delete->setVisible(hovered);
        if (hovered)
            m_delete->raise();
    }

protected:
    void enterEvent(QEnterEvent* e) override {
        setHovered(true);
        QWidget::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        setHovered(false);
        QWidget::leaveEvent(e);
    }

    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // Over the top right corner.
        m_delete->move(width() - m_delete->width(), 0);
        m_name->setText(
            m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, m_name->width()));
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kCardBorder), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }

    void mousePressEvent(QMouseEvent* e) override {
        m_pressed = e->button() == Qt::LeftButton;
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const bool click =
            m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
        m_pressed = false;
        e->accept();
        if (click && m_onActivate)
            m_onActivate();
    }

private:
    std::function<void()> m_onActivate;
    QLabel* m_name = nullptr;
    QString m_fullName;
    QPushButton* m_delete = nullptr;
    bool m_pressed = false;
};

// The scrolled body; tells the page when its width changes so that the
// columns can follow.
class GridBody : public QWidget {
public:
    explicit GridBody(std::function<void()> onResize) : m_onResize(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

} // namespace

ManagePage::ManagePage(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kInset, kInset, kInset, kInset);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new GridBody([this] { relayout(); });
    m_grid->setAutoFillBackground(true);
    m_grid->setPalette(pal);
    m_layout = new QGridLayout(m_grid);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kSpacing);
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(m_grid);
    outer->addWidget(scroll);

    // Without a controller (nothing registered yet) the page stays empty.
    if (ServiceLocator::has<GlobalStateController>()) {
        m_controller = ::find<GlobalStateController>();
        connect(m_controller->remotes.notifier(), &ObservableNotifier::changed, this,
                &ManagePage::rebuild);
    }
    rebuild();
}

void ManagePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ManagePage::rebuild() {
    for (QWidget* card : std::as_const(m_cards)) {
        m_layout->removeWidget(card);
        // Out of the page at once; deleted later in case the change arrived
        // from inside one of its own handlers.
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    m_cards.clear();
    if (!m_controller) {
        relayout();
        return;
    }

    // The callbacks hold the controller and the name, never the page: the
    // confirmation can outlive it.
    for (int i = 0; i < m_controller->remotes.size(); ++i) {
        const RemoteConfig rc = m_controller->getRemote(i);
        auto activate = [this, name = rc.remote] { emit remoteActivated(name); };
        auto remove = [this, controller = m_controller, name = rc.remote] {
            showDeleteConfirmation(this, [controller, name] {
                controller->deleteRemote(name, [](const QString& error) {
                    // rclone kept the remote: say so instead of leaving the card there silently.
                    if (!error.isEmpty())
                        GlobalOverlay::showMessage(error);
                });
            });
        };
        m_cards << new RemoteCard(rc, activate, remove, m_grid);
    }
    m_columns = 0; // lay every card out again
    relayout();
}

void ManagePage::relayout() {
    // As many columns as fit at most 220 wide; the cards share the width.
    const int width = m_grid->width();
    const int columns =
        qMax(1, (width + kSpacing + kMaxCardWidth + kSpacing - 1) / (kMaxCardWidth + kSpacing));
    if (columns != m_columns) {
        m_columns = columns;
        for (int i = 0; i < m_cards.size(); ++i) {
            m_layout->removeWidget(m_cards[i]);
            m_layout->addWidget(m_cards[i], i / columns, i % columns);
        }
    }
    const int cardWidth = qMax(1, (width - kSpacing * (columns - 1)) / columns);
    for (QWidget* card : std::as_const(m_cards)) {
        card->setFixedSize(cardWidth, qMax(1, cardWidth / kAspect));
        card->show();
    }
}

QDialog* showDeleteConfirmation(QWidget* parent, std::function<void()> onDelete) {
    QDialog* dialog = createDialog(parent, QStringLiteral("Delete provider permanently?"), nullptr);
    QObject::connect(addDialogAction(dialog, QStringLiteral("Cancel"), false),
                     &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(addDialogAction(dialog, QStringLiteral("Delete"), true), &QPushButton::clicked,
                     dialog, [dialog, onDelete = std::move(onDelete)] {
                         dialog->accept();
                         if (onDelete)
                             onDelete();
                     });
    dialog->open();
    return dialog;
}
