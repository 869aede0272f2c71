#include "components/overlay_alert.h"

#include "components/busy_ring.h"
#include "components/theme.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A full-host layer in one colour with its content centred. While shown it
// takes every pointer and key event, so nothing beneath can be used; when it
// goes, focus returns to where it was.
class OverlayEntry : public QWidget {
public:
    // name: what a screen reader says when the entry takes the keyboard.
    OverlayEntry(const QColor& layer, QWidget* content, const QString& name) : m_layer(layer) {
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(name);
        setMouseTracking(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content, 0, Qt::AlignCenter);
    }

    // Takes the keyboard from before, the widget that had it, and gives it
    // back when the entry goes.
    void takeFocus(QWidget* before) {
        if (before != this && !isAncestorOf(before))
            m_focusBefore = before;
        setFocus(Qt::OtherFocusReason);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_layer); }

    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::ShortcutOverride: // no shortcut of a page fires beneath us
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            e->accept();
            return true;
        default:
            return QWidget::event(e);
        }
    }

    // Tab and Backtab stay here instead of walking into the pages.
    bool focusNextPrevChild(bool) override { return true; }

    void hideEvent(QHideEvent* e) override {
        // The window's focus widget, not hasFocus(): the window need not be active.
        if (window()->focusWidget() == this && m_focusBefore && m_focusBefore->isVisible())
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        QWidget::hideEvent(e);
    }

private:
    QColor m_layer;
    QPointer<QWidget> m_focusBefore;
};

QWidget* messageBox(const QString& text) {
    auto* box = new QLabel(text);
    box->setObjectName(QStringLiteral("overlayMessage"));
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(QStringLiteral("QLabel#overlayMessage { color: %1; font-size: 16px;"
                                      " background: %2; border-radius: 8px;"
                                      " padding: 12px 16px; }")
                           .arg(Theme::css(Theme::overlayMessageText()),
                                Theme::css(Theme::overlayMessageBackground())));
    return box;
}

QPointer<QWidget>& currentEntryRef() {
    static QPointer<QWidget> entry;
    return entry;
}

// Creates an entry; it is inserted only when a host is there to hold it.
void present(OverlayEntry* entry) {
    currentEntryRef() = entry;
    if (OverlayHost* host = GlobalOverlay::overlayKey())
        host->insert(entry);
}

void removeCurrent() {
    QPointer<QWidget>& current = currentEntryRef();
    if (QWidget* entry = current) {
        current = nullptr;
        entry->hide();
        // Out of the stack at once, so that nothing can bring it back before
        // it is deleted.
        if (auto* host = qobject_cast<OverlayHost*>(entry->parentWidget()))
            host->layout()->removeWidget(entry);
        entry->deleteLater();
    }
}

} // namespace

OverlayHost::OverlayHost(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content) {
    // Every child fills the host; the last one inserted lies on top.
    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(content);

    // A page that grabs the focus on its own (a field filled in after a
    // load) must not take the keyboard from a shown entry.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        QWidget* entry = GlobalOverlay::currentEntry();
        if (entry && entry->parentWidget() == this && entry->isVisible() && now &&
            m_content->isAncestorOf(now))
            entry->setFocus(Qt::OtherFocusReason);
    });
}

void OverlayHost::insert(QWidget* entry) {
    // Read first: raising the entry in the stack may already move the focus.
    QWidget* focusBefore = window()->focusWidget();
    auto* stack = static_cast<QStackedLayout*>(layout());
    entry->setParent(this);
    stack->addWidget(entry);
    stack->setCurrentWidget(entry);
    entry->show();
    entry->raise();
    if (auto* overlay = dynamic_cast<OverlayEntry*>(entry))
        overlay->takeFocus(focusBefore);
    else
        entry->setFocus(Qt::OtherFocusReason);
}

void OverlayHost::resizeEvent(QResizeEvent* event) {
    // The stacking layout keeps the content and the entry at the host's size.
    QWidget::resizeEvent(event);
}

QPointer<OverlayHost>& GlobalOverlay::overlayKey() {
    static QPointer<OverlayHost> host;
    return host;
}

QWidget* GlobalOverlay::currentEntry() {
    return currentEntryRef();
}

void GlobalOverlay::start() {
    removeCurrent();
    present(new OverlayEntry(Theme::busyLayer(), new BusyRing(nullptr, Theme::overlayMessageText()),
                             QStringLiteral("Working, please wait")));
}

void GlobalOverlay::showMessage(const QString& text) {
    _showOverlay(messageBox(text), text);
}

void GlobalOverlay::hide() {
    removeCurrent();
}

void GlobalOverlay::_showOverlay(QWidget* content, const QString& name) {
    removeCurrent();
    present(new OverlayEntry(Theme::messageLayer(), content, name));
    // Never cancelled: it removes whatever is current a second from now,
    // also a later message or a busy indicator. It goes with its host.
    QObject* context = overlayKey() ? static_cast<QObject*>(overlayKey().data()) : qApp;
    QTimer::singleShot(kMessageMs, context, [] { _removeOverlay(); });
}

void GlobalOverlay::_removeOverlay() {
    removeCurrent();
}
