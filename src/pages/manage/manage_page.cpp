#include "pages/manage/manage_page.h"

#include "components/overlay_alert.h"

#include "components/buttons.h"
#include "components/glyph_pixmap.h"
#include "components/glyphs.h"
#include "components/load_view.h"
#include "components/navigation.h"
#include "components/theme.h"
#include "model/remote_provider.h"
#include "services/remote_service.h"
#include "components/alert_utils.h"
#include "components/message_bar.h"
#include "components/image_utils.h"

#include <QAccessibleWidget>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace {

constexpr int kInset = 10;
constexpr int kMaxCardWidth = 220;
constexpr int kMinCardWidth = 160;
constexpr int kSpacing = 15;
constexpr int kAspect = 3; // width : height

// What the card's picture shows, in words: the provider's own name when the
// program knows it ("Google Drive"), else rclone's type ("alias").
QString providerWords(const RemoteConfig& rc) {
    const ProviderEntry* provider = nullptr;
    if (rc.type == QLatin1String("s3"))
        provider = findProvider(s3Providers(), rc.provider);
    else if (rc.type == QLatin1String("webdav"))
        provider = findProvider(webdavProviders(), rc.vendor);
    else
        provider = findProvider(cloudProviders(), rc.type);
    return provider ? provider->name : rc.type;
}

// "Remote photos, Google Drive": what a screen reader says for a card.
QString cardName(const RemoteConfig& rc, const QString& label) {
    const QString kind = providerWords(rc);
    const QString name = QStringLiteral("Remote ") + label;
    return kind.isEmpty() ? name : name + QStringLiteral(", ") + kind;
}

// A name cut with an ellipsis to the width it has now, with the whole name
// in its tooltip when cut. It elides in its own resize: the card's comes
// before the card's layout has placed the label the first time, which cut
// names to the label's first, tiny width.
class NameLabel : public QLabel {
public:
    NameLabel(const QString& name, QWidget* parent) : QLabel(parent), m_full(name) {
        setAccessibleName(name);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(1);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        elide();
    }

private:
    void elide() {
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, width());
        setText(shown);
        setToolTip(shown == m_full ? QString() : m_full);
    }
    QString m_full;
};

// One remote: its picture and display name in a rounded box. The delete
// button shows while the pointer is over the card, and while the keyboard is
// on the card or on the button, so that Tab can reach it.
class RemoteCard : public QWidget {
public:
    RemoteCard(const RemoteConfig& rc, const QString& label, std::function<void()> onActivate,
               std::function<void()> onDelete, QWidget* parent)
        : QWidget(parent), m_onActivate(std::move(onActivate)) {
        setProperty("remote", rc.remote);
        setToolTip(rc.remote);
        setAccessibleName(cardName(rc, label));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kInset, kInset, kInset, kInset);
        row->setSpacing(10);
        // The picture repeats what the card's name says: drawn, never text.
        auto* picture = new QLabel(this);
        picture->setFixedSize(30, 30);
        picture->setAlignment(Qt::AlignCenter);
        QPixmap pixmap = ImageUtils::cloudWithIcon(rc.icon);
        if (pixmap.isNull()) {
            // No picture for this kind of remote (an alias, a local folder):
            // a plain cloud keeps the cards alike.
            pixmap = glyphPixmap(Glyph::Cloud, 26, Theme::placeholderIcon(), picture->size());
        }
        picture->setPixmap(pixmap);
        row->addWidget(picture, 0, Qt::AlignVCenter);
        // The name takes what is left of the row and is cut with an ellipsis.
        m_name = new NameLabel(label, this);
        m_name->setObjectName(QStringLiteral("remoteName"));
        row->addWidget(m_name, 1, Qt::AlignVCenter);

        m_delete = new QPushButton(QString::fromUcs4(&Glyph::Delete, 1), this);
        m_delete->setObjectName(QStringLiteral("deleteButton"));
        m_delete->setAccessibleName(QStringLiteral("Delete ") + label);
        m_delete->setToolTip(QStringLiteral("Delete"));
        m_delete->setFont(ImageUtils::iconFont(15));
        m_delete->setFlat(true);
        m_delete->setCursor(Qt::ArrowCursor);
        m_delete->setFixedSize(40, 30);
        // Tab reaches it; a click does not leave the keyboard on it.
        m_delete->setFocusPolicy(Qt::TabFocus);
        // Enter presses it as Space does, also outside a dialog.
        m_delete->setAutoDefault(true);
        m_delete->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; }"
                           "QPushButton:hover { color: %2; }"
                           // Inset, so that the ring stays inside the card's round corner.
                           "QPushButton:focus { color: %2; border: 2px solid %1;"
                           " border-radius: 6px; margin: 3px 7px; }")
                .arg(accentColor().name(), Theme::css(Theme::cardDeleteIcon())));
        m_delete->hide();
        m_delete->installEventFilter(this);
        QObject::connect(m_delete, &QPushButton::clicked, this, std::move(onDelete));
    }

    void setHovered(bool hovered) {
        m_hovered = hovered;
        updateDeleteButton();
    }

    // What a click, Enter, Space and a screen reader's "press" do.
    void activate() {
        if (m_onActivate)
            m_onActivate();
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

    void focusInEvent(QFocusEvent* e) override {
        // Shift+Tab from the next card goes to this card's delete button
        // first, as Tab came from it; from the button itself it stays here.
        const bool fromOutside = !m_focusFromDelete;
        m_focusFromDelete = false;
        QWidget::focusInEvent(e);
        updateDeleteButton();
        update();
        if (e->reason() == Qt::BacktabFocusReason && fromOutside)
            m_delete->setFocus(Qt::BacktabFocusReason);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QWidget::focusOutEvent(e);
        updateDeleteButton();
        update();
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == m_delete && e->type() == QEvent::FocusOut)
            m_focusFromDelete = window()->focusWidget() == this;
        if (watched == m_delete && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
            updateDeleteButton();
        return QWidget::eventFilter(watched, e);
    }

    // Enter and Space open the remote, as a click does.
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier) {
                e->accept();
                if (!e->isAutoRepeat())
                    activate();
                return;
            }
            break;
        default:
            break;
        }
        QWidget::keyPressEvent(e);
    }

    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // Over the top right corner.
        m_delete->move(width() - m_delete->width(), 0);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The keyboard's place: the border in the accent colour, twice as
        // thick; a click alone draws none.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
            p.setPen(QPen(accentColor(), 2));
        else
            p.setPen(QPen(Theme::cardBorder(), 1));
        p.setBrush(Theme::cardBackground());
        const qreal half = p.pen().widthF() / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 20, 20);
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
        if (click)
            activate();
    }

private:
    void updateDeleteButton() {
        // The window's keyboard place, which stays while a dialog has the
        // keyboard: the button is still there when the dialog closes.
        const QWidget* focus = window()->focusWidget();
        const bool focusInside = focus && (focus == this || isAncestorOf(focus));
        const bool shown = m_hovered || focusInside;
        m_delete->setVisible(shown);
        if (shown)
            m_delete->raise();
    }

    std::function<void()> m_onActivate;
    NameLabel* m_name = nullptr;
    QPushButton* m_delete = nullptr;
    bool m_pressed = false;
    bool m_hovered = false;
    bool m_focusFromDelete = false;
};

// A card is a button to a screen reader: its name, and "press" opens it.
class RemoteCardAccessible : public QAccessibleWidget {
public:
    explicit RemoteCardAccessible(RemoteCard* card)
        : QAccessibleWidget(card, QAccessible::Button) {}
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            static_cast<RemoteCard*>(widget())->activate();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* remoteCardAccessible(const QString&, QObject* object) {
    if (auto* card = dynamic_cast<RemoteCard*>(object))
        return new RemoteCardAccessible(card);
    return nullptr;
}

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

namespace {
// rclone kept the remote: the page says so, with Retry, instead of leaving
// the card there silently. Held by the bar, never by the page.
void removeRemote(std::shared_ptr<RemoteService> service, const QString& name,
                  QPointer<MessageBar> bar) {
    service->remove(name, [service, name, bar](const Result<void>& removed) {
        if (removed || !bar)
            return;
        bar->say(MessageBar::Kind::Error, QStringLiteral("Not deleted"),
                 QStringLiteral("The remote \u201C%1\u201D could not be deleted; it is still "
                                "there.")
                     .arg(name));
        bar->addAction(QStringLiteral("Retry"),
                       [service, name, bar] { removeRemote(service, name, bar); });
        bar->setDetails(removed.error());
    });
}
} // namespace

ManagePage::ManagePage(std::shared_ptr<RemoteService> remotes, QWidget* parent)
    : Page(parent), m_remotes(std::move(remotes)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(remoteCardAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::pageBackground());
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kInset, kInset, kInset, kInset);
    m_bar = new MessageBar(this);
    outer->addWidget(m_bar);
    // No remotes: what to do first, with the way to it.
    m_load = new LoadView(this);
    m_addFirst = makeButton(QStringLiteral("Add Cloud Remote"), ButtonKind::Primary);
    m_addFirst->setAccessibleName(QStringLiteral("Add cloud remote"));
    connect(m_addFirst, &QPushButton::clicked, this,
            [] { Navigator::instance().go(Destination::AddCloud); });
    m_load->setEmptyAction(m_addFirst);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(QStringLiteral("Remotes"));
    // The cards take the keyboard, and the area scrolls to the one that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_grid = new GridBody([this] { relayout(); });
    m_grid->setAutoFillBackground(true);
    m_grid->setPalette(pal);
    m_layout = new QGridLayout(m_grid);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kSpacing);
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(m_grid);
    m_load->setContent(scroll);
    outer->addWidget(m_load);

    if (m_remotes) {
        connect(m_remotes->remotes().notifier(), &ObservableNotifier::changed, this,
                &ManagePage::rebuild);
        connect(m_remotes->loading().notifier(), &ObservableNotifier::changed, this,
                &ManagePage::rebuild);
        connect(m_remotes->listError().notifier(), &ObservableNotifier::changed, this,
                &ManagePage::rebuild);
        m_load->setFailedHeading(QStringLiteral("Your remotes cannot be shown."));
        connect(m_load, &LoadView::retryRequested, this, [this] { m_remotes->reload(); });
    }
    rebuild();
}

void ManagePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ManagePage::rebuild() {
    // The keyboard stays on the same remote's card, or on the card that took
    // the place of one that went, instead of jumping out of the page.
    const QWidget* focus = window()->focusWidget();
    int focusedIndex = -1;
    QString focusedRemote;
    for (int i = 0; i < m_cards.size(); ++i) {
        if (focus && (m_cards[i] == focus || m_cards[i]->isAncestorOf(focus))) {
            focusedIndex = i;
            focusedRemote = m_cards[i]->property("remote").toString();
        }
    }

    for (QWidget* card : std::as_const(m_cards)) {
        m_layout->removeWidget(card);
        // Out of the page at once; deleted later in case the change arrived
        // from inside one of its own handlers.
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    m_cards.clear();
    if (m_remotes && m_remotes->remotes().isEmpty() && m_remotes->loading().value()) {
        relayout();
        m_load->showLoading();
        return;
    }
    if (m_remotes && m_remotes->remotes().isEmpty() && !m_remotes->listError().value().isEmpty()) {
        relayout();
        m_load->showFailed(m_remotes->listError().value());
        return;
    }
    if (!m_remotes || m_remotes->remotes().isEmpty()) {
        relayout();
        m_load->showEmpty(QStringLiteral("No remotes yet. Add a cloud account or a server to "
                                         "browse its files, migrate them and keep backups "
                                         "there."));
        return;
    }
    m_load->showContent();

    // The callbacks hold the service and the name, never the page: the
    // confirmation can outlive it.
    const QList<RemoteConfig> remotes = m_remotes->remotes().items();
    const QStringList labels = remoteLabels(remotes);
    for (int i = 0; i < remotes.size(); ++i) {
        const RemoteConfig rc = remotes.at(i);
        auto activate = [this, name = rc.remote] { emit remoteActivated(name); };
        auto remove = [this, service = m_remotes, name = rc.remote] {
            // Their saved passwords go with the remote: the user is told
            // which, while Cancel is still there.
            QStringList repositories;
            for (const Repository& repo : service->repositoriesOn(name))
                repositories << repo.name;
            showDeleteConfirmation(
                this, [service, name, bar = QPointer<MessageBar>(m_bar)] {
                    removeRemote(service, name, bar);
                },
                repositories);
        };
        m_cards << new RemoteCard(rc, labels.value(i, rc.remote), activate, remove, m_grid);
    }
    m_columns = 0; // lay every card out again
    relayout();

    if (focusedIndex >= 0 && !m_cards.isEmpty()) {
        QWidget* next = m_cards[qMin(focusedIndex, static_cast<int>(m_cards.size()) - 1)];
        for (QWidget* card : std::as_const(m_cards))
            if (card->property("remote").toString() == focusedRemote)
                next = card;
        next->setFocus(Qt::OtherFocusReason);
    }
}

void ManagePage::relayout() {
    // As many columns as fit at most 220 wide; the cards share the width.
    const int width = m_grid->width();
    // ...but never so narrow that a name is cut to a few letters: fewer
    // columns then, and the cards wrap into more rows.
    const int columns = qMax(
        1, qMin((width + kSpacing + kMaxCardWidth + kSpacing - 1) / (kMaxCardWidth + kSpacing),
                (width + kSpacing) / (kMinCardWidth + kSpacing)));
    if (columns != m_columns) {
        m_columns = columns;
        for (int i = 0; i < m_cards.size(); ++i) {
            m_layout->removeWidget(m_cards[i]);
            m_layout->addWidget(m_cards[i], i / columns, i % columns);
        }
    }
    const int cardWidth =
        qBound(1, (width - kSpacing * (columns - 1)) / columns, kMaxCardWidth);
    for (QWidget* card : std::as_const(m_cards)) {
        card->setFixedSize(cardWidth, qMax(1, cardWidth / kAspect));
        card->show();
    }
}

QDialog* showDeleteConfirmation(QWidget* parent, std::function<void()> onDelete,
                                const QStringList& repositories) {
    QLabel* body = nullptr;
    if (!repositories.isEmpty()) {
        QStringList quoted;
        for (const QString& name : repositories)
            quoted << QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
        body = new QLabel(
            (repositories.size() == 1
                 ? QStringLiteral("Kestrune also forgets the backup repository %1 on this remote, "
                                  "with its saved password.")
                 : QStringLiteral("Kestrune also forgets the backup repositories %1 on this "
                                  "remote, with their saved passwords."))
                .arg(quoted.join(QStringLiteral(", "))) +
            QStringLiteral(" The backups themselves stay on the remote; to restore from them "
                           "later you need the password again."));
        body->setWordWrap(true);
        body->setTextFormat(Qt::PlainText);
        body->setAccessibleName(body->text());
    }
    QDialog* dialog = createDialog(parent, QStringLiteral("Delete provider permanently?"), body);
    QObject::connect(addDialogAction(dialog, QStringLiteral("Cancel"), false),
                     &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(addDialogAction(dialog, QStringLiteral("Delete"), ButtonKind::Destructive),
                     &QPushButton::clicked, dialog, [dialog, onDelete = std::move(onDelete)] {
                         dialog->accept();
                         if (onDelete)
                             onDelete();
                     });
    dialog->open();
    return dialog;
}
