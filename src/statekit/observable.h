#pragma once

#include <QList>
#include <QObject>

#include <utility>

// Notifier half of an observable: views connect to changed() with themselves
// as context, so Qt drops the connection when the view goes away.
class ObservableNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

// A value that tells its observers when it is replaced by a different one.
template <typename T> class Observable {
public:
    Observable() : m_notifier(new ObservableNotifier) {}
    explicit Observable(T value) : m_value(std::move(value)), m_notifier(new ObservableNotifier) {}
    ~Observable() { delete m_notifier; }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const { return m_value; }
    const T& operator()() const { return m_value; }

    void set(T value) {
        if constexpr (requires(const T& a, const T& b) { a == b; }) {
            if (m_value == value)
                return;
        }
        m_value = std::move(value);
        emit m_notifier->changed();
    }

    // Replaces the value and notifies even when it compares equal.
    void replace(T value) {
        m_value = std::move(value);
        emit m_notifier->changed();
    }

    ObservableNotifier* notifier() const { return m_notifier; }

private:
    T m_value{};
    ObservableNotifier* m_notifier;
};

// A list that notifies once per whole-list assignment, append or removal.
template <typename T> class ObservableList {
public:
    ObservableList() : m_notifier(new ObservableNotifier) {}
    ~ObservableList() { delete m_notifier; }
    ObservableList(const ObservableList&) = delete;
    ObservableList& operator=(const ObservableList&) = delete;

    const QList<T>& items() const { return m_items; }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const T& at(qsizetype i) const { return m_items.at(i); }
    auto begin() const { return m_items.cbegin(); }
    auto end() const { return m_items.cend(); }

    void assign(QList<T> items) {
        m_items = std::move(items);
        emit m_notifier->changed();
    }
    void append(T item) {
        m_items.append(std::move(item));
        emit m_notifier->changed();
    }
    template <typename Pred> qsizetype removeWhere(Pred pred) {
        const qsizetype removed = m_items.removeIf(pred);
        if (removed > 0)
            emit m_notifier->changed();
        return removed;
    }

    ObservableNotifier* notifier() const { return m_notifier; }

private:
    QList<T> m_items;
    ObservableNotifier* m_notifier;
};
