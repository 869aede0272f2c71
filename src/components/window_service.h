#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

// The window's title, size limits and first frame. Requests may arrive before
// the window exists; they are kept and applied when it is attached.
class WindowService {
public:
    static constexpr int kUnlimited = -1;

    virtual ~WindowService() = default;
    virtual void setTitle(const QString& title) = 0;
    virtual void setMinimumSize(QSize size) = 0;
    // -1 for a dimension means unlimited.
    virtual void setMaximumSize(QSize size) = 0;
    virtual void setFrame(QRect frame) = 0;
};

class QtWindowService final : public WindowService {
public:
    void setTitle(const QString& title) override;
    void setMinimumSize(QSize size) override;
    void setMaximumSize(QSize size) override;
    void setFrame(QRect frame) override;

    void attach(QWidget* window);

    QString title() const { return m_title; }
    QSize minimumSize() const { return m_min; }
    QSize maximumSize() const { return m_max; }
    QRect frame() const { return m_frame; }

private:
    void apply();

    QPointer<QWidget> m_window;
    QString m_title;
    QSize m_min;
    QSize m_max{kUnlimited, kUnlimited};
    QRect m_frame;
};
