#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// Holds the window's content and, above it, at most one overlay entry that
// fills the whole host (a busy indicator or a short message).
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget* content, QWidget* parent = nullptr);
    // Shows entry above everything, filling the host, taking all input.
    void insert(QWidget* entry);
    QWidget* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
};

// A busy indicator and one-second messages above every page. At most one
// entry shows at a time; a message's timer removes whatever entry is current
// when it fires, one second later.
class GlobalOverlay {
public:
    static QPointer<OverlayHost>& overlayKey();
    static void start();
    static void showMessage(const QString& text);
    static void hide();
    // The entry shown now, or null.
    static QWidget* currentEntry();

    static constexpr int kMessageMs = 1000;

private:
    // name: what a screen reader says for the entry (the message itself).
    static void _showOverlay(QWidget* content, const QString& name);
    static void _removeOverlay();
};
