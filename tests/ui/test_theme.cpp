#include "components/theme.h"

#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QPalette>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Every role has a colour in the table, and a style sheet built with css()
// shows that very colour, see-through ones included: a page that builds its
// sheet from a role looks as one that paints with it.
TEST(ThemeRoles, EveryRoleHasAColourThatAStyleSheetShowsUnchanged) {
    for (int i = 0; i < static_cast<int>(Theme::Role::Count); ++i) {
        SCOPED_TRACE(i);
        const auto role = static_cast<Theme::Role>(i);
        const QColor colour = Theme::color(role);
        ASSERT_TRUE(colour.isValid());
        QWidget w;
        w.setStyleSheet(QStringLiteral("QWidget { color: %1; }").arg(Theme::css(role)));
        w.ensurePolished();
        EXPECT_EQ(w.palette().color(QPalette::WindowText).rgba(), colour.rgba())
            << Theme::css(role).toStdString();
    }
}

// The washes and shadows keep their alpha in a style sheet, too.
TEST(ThemeRoles, ShadeKeepsItsAlphaInAStyleSheet) {
    for (int alpha : {10, 20, 40, 221}) {
        QWidget w;
        w.setStyleSheet(
            QStringLiteral("QWidget { color: %1; }").arg(Theme::css(Theme::shade(alpha))));
        w.ensurePolished();
        EXPECT_EQ(w.palette().color(QPalette::WindowText).alpha(), alpha);
    }
}

// Remembers whether the last painting of the current row drew the focus ring.
class FocusProbe : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (option.state & QStyle::State_HasFocus)
            ringShown = showsKeyboardFocus(option);
        QStyledItemDelegate::paint(p, option, index);
    }
    mutable std::optional<bool> ringShown;
};

// Every list and tree shows where the keyboard is: after a click on a row no
// ring, after an arrow key the ring on the row the keyboard moved to, with no
// per-view set-up.
TEST(KeyboardFocus, EveryListAndTreeShowsItsCurrentRowOnceTheArrowsMoveIt) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    const struct {
        const char* view;
        std::function<QAbstractItemView*()> make;
    } views[] = {
        {"tree", [] { return new QTreeView; }},
        {"list", [] { return new QListView; }},
        {"table", [] { return new QTableView; }},
        {"list widget", [] { return new QListWidget; }},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QAbstractItemView* view = v.make();
        layout->addWidget(view);
        QStandardItemModel model;
        if (auto* widget = qobject_cast<QListWidget*>(view)) {
            widget->addItems({"one", "two", "three"});
        } else {
            for (const char* text : {"one", "two", "three"})
                model.appendRow(new QStandardItem(QString::fromLatin1(text)));
            view->setModel(&model);
        }
        auto* probe = new FocusProbe(view);
        view->setItemDelegate(probe);
        window.resize(300, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QModelIndex first = view->model()->index(0, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(first).center());
        ASSERT_TRUE(view->hasFocus());
        probe->ringShown.reset();
        view->viewport()->repaint();
        EXPECT_EQ(probe->ringShown, std::optional<bool>(false)) << "a click shows no ring";
        probe->ringShown.reset();
        QTest::keyClick(view, Qt::Key_Down);
        EXPECT_EQ(view->currentIndex().row(), 1);
        view->viewport()->repaint();
        EXPECT_EQ(probe->ringShown, std::optional<bool>(true)) << "the arrow moved the keyboard";
    }
}

} // namespace
