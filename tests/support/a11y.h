#pragma once

// What a screen reader finds on a screen: every control's accessible name,
// read through the same interface AT-SPI and VoiceOver read. Tests find
// controls by these names, and check that none is missing one.

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace a11y {

// A code point of the Unicode private-use area, where icon fonts keep their
// glyphs: a screen reader can only spell such a character out.
inline bool isIconGlyph(QChar c) {
    return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF;
}

inline bool hasIconGlyph(const QString& text) {
    for (QChar c : text)
        if (isIconGlyph(c))
            return true;
    return false;
}

// The name a screen reader announces for w.
inline QString nameOf(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The name of row of view's model (column 0), read from the cell a screen
// reader is handed: the model's AccessibleTextRole, else its DisplayRole.
inline QString rowName(QAbstractItemView* view, int row) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface* table = iface ? iface->tableInterface() : nullptr;
    QAccessibleInterface* cell = table ? table->cellAt(row, 0) : nullptr;
    return cell ? cell->text(QAccessible::Name) : QString();
}

// A name that says nothing: none, blank, or icon-font glyphs.
inline bool saysNothing(const QString& name) {
    return name.trimmed().isEmpty() || hasIconGlyph(name);
}

// Something a person can operate or must hear about: buttons, fields,
// lists, anything the keyboard can land on, and labels whose text is a glyph
// (they would be read out as one).
inline bool isControl(QWidget* w) {
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
        qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w))
        return true;
    if (w->focusPolicy() != Qt::NoFocus)
        return true;
    if (auto* label = qobject_cast<QLabel*>(w))
        return hasIconGlyph(label->text());
    return false;
}

inline QString describe(QWidget* w) {
    QString what = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        what += QLatin1Char('#') + w->objectName();
    return what + QStringLiteral(" named \"") + nameOf(w) + QLatin1Char('"');
}

// Every visible control in root (root included) whose name says nothing,
// and every row of a visible item view whose name says nothing, described
// for a failure message. Empty when a screen reader can name everything.
inline QStringList unnamedControls(QWidget* root) {
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    QStringList found;
    for (QWidget* w : widgets) {
        if (!w->isVisible() || !isControl(w))
            continue;
        if (saysNothing(nameOf(w)))
            found << describe(w);
        auto* view = qobject_cast<QAbstractItemView*>(w);
        // A header's sections are named by the model's header data, not rows.
        if (!view || !view->model() || qobject_cast<QHeaderView*>(view))
            continue;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QString name = rowName(view, row);
            if (saysNothing(name))
                found << describe(w) + QStringLiteral(", row %1 named \"%2\"").arg(row).arg(name);
        }
    }
    return found;
}

// The words a control shows, as a person reads them: no mnemonic mark, no
// trailing ellipsis, in lower case (speech input matches without case).
inline QString readableLabel(QString text) {
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    text = text.simplified();
    while (text.endsWith(QChar(0x2026)) || text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.toLower();
}

// Every visible button in root (root included) whose accessible name does not
// contain the words it shows, described for a failure message: a person who
// says what they see ("click Open repository") must reach it.
inline QStringList namesWithoutTheirLabel(QWidget* root) {
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    QStringList found;
    for (QWidget* w : widgets) {
        if (!w->isVisible())
            continue;
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!button)
            continue;
        const QString shown = readableLabel(button->text());
        if (shown.isEmpty() || hasIconGlyph(shown))
            continue;
        if (!readableLabel(nameOf(w)).contains(shown))
            found << describe(w) + QStringLiteral(" shows \"") + shown + QLatin1Char('"');
    }
    return found;
}

// The visible widget of type T in root (root included) with this accessible
// name, or null.
template <typename T = QWidget> T* findByName(QWidget* root, const QString& name) {
    QList<T*> candidates = root->findChildren<T*>();
    if (auto* self = qobject_cast<T*>(root))
        candidates.prepend(self);
    for (T* w : candidates)
        if (w->isVisible() && nameOf(w) == name)
            return w;
    return nullptr;
}

// The row of view's model with this accessible name (column 0), or an
// invalid index.
inline QModelIndex findRow(QAbstractItemView* view, const QString& name) {
    const QAbstractItemModel* model = view->model();
    for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row)
        if (rowName(view, row) == name)
            return model->index(row, 0, view->rootIndex());
    return {};
}

// The names of the model rows, in order, as a screen reader lists them.
inline QStringList rowNames(QAbstractItemView* view) {
    QStringList names;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row)
        names << rowName(view, row);
    return names;
}

// A right click as the window system delivers it: a context menu event of
// reason Mouse at pos (in w's coordinates). The entries of the menu it opens,
// empty when none opens; the entry whose text is choose is picked.
inline QStringList rightClickMenu(QWidget* w, const QPoint& pos, const QString& choose = {}) {
    QStringList entries;
    // The menu runs its own loop: it is read from inside that loop. No menu
    // opened: the reading is dropped with the guard.
    QObject guard;
    QTimer::singleShot(0, &guard, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            QString text = a->text();
            text.remove(QLatin1Char('&'));
            entries << text;
            if (text == choose)
                chosen = a;
        }
        if (chosen) {
            // Chosen with the keyboard, so that the menu answers with the entry.
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &event);
    return entries;
}

} // namespace a11y
