#include "components/theme.h"

#include <QPalette>
#include <QWidget>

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

} // namespace
