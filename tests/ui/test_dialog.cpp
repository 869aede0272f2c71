#include "await.h"
#include "components/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A dialog of shape with a field, "Cancel" and a destructive "Remove"; cancels
// counts the presses of "Cancel".
Dialog* makeDialog(QWidget* window, Dialog::Shape shape, int* cancels) {
    auto* dialog = new Dialog(window, "Remove Photos?", shape);
    auto* field = new QLineEdit;
    field->setAccessibleName("Name");
    dialog->body()->addWidget(field);
    QPushButton* cancel = dialog->addAction("Cancel", ButtonKind::Secondary);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog, cancels] {
        ++*cancels;
        dialog->reject();
    });
    dialog->addAction("Remove", ButtonKind::Destructive);
    return dialog;
}

// As the window manager sends it; sendEvent would unmark it.
void closeFromFrame(QWidget* w) {
    QCloseEvent fromFrame;
    QSpontaneKeyEvent::setSpontaneous(&fromFrame);
    QCoreApplication::instance()->notify(w, &fromFrame);
}

} // namespace

// Cancel, Escape and the window's close button all run what Cancel runs,
// once, and the dialog goes, whatever its shape.
TEST(DialogFrame, EveryWayOutDoesWhatCancelDoes) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    const std::pair<const char*, std::function<void(Dialog*)>> ways[] = {
        {"Cancel", [](Dialog* d) { d->cancelAction()->click(); }},
        {"Escape", [](Dialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close button", [](Dialog* d) { closeFromFrame(d); }},
    };
    for (const Dialog::Shape shape : {Dialog::Shape::Confirmation, Dialog::Shape::Form}) {
        for (const auto& [way, leave] : ways) {
            int cancels = 0;
            QPointer<Dialog> dialog = makeDialog(&window, shape, &cancels);
            dialog->open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            EXPECT_EQ(dialog->parentWidget(), &window);
            EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
            EXPECT_EQ(dialog->cancelAction()->text(), "Cancel");
            leave(dialog);
            EXPECT_EQ(cancels, 1) << way;
            // Closed, it goes.
            EXPECT_TRUE(spinUntil([&] { return dialog.isNull(); }, 5000)) << way;
        }
    }
}

// A confirmation that destroys opens on Cancel, which Enter then presses; a
// form opens on its field, and neither makes the destructive action the
// default.
TEST(DialogFrame, ADestructiveConfirmationStartsOnCancelAFormOnItsField) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::pair<Dialog::Shape, const char*> cases[] = {
        {Dialog::Shape::Confirmation, "Cancel"},
        {Dialog::Shape::Form, "Name"},
    };
    for (const auto& [shape, starts] : cases) {
        int cancels = 0;
        QPointer<Dialog> dialog = makeDialog(&window, shape, &cancels);
        dialog->open();
        dialog->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == dialog; }, 5000));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << starts;
        EXPECT_EQ(focus->accessibleName().isEmpty() ? qobject_cast<QPushButton*>(focus)->text()
                                                    : focus->accessibleName(),
                  starts);
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == "Remove") {
                EXPECT_FALSE(b->isDefault()) << starts;
            }
        }
        if (shape == Dialog::Shape::Confirmation) {
            EXPECT_TRUE(dialog->cancelAction()->isDefault());
            EXPECT_LE(dialog->width(), Dialog::kConfirmationWidth);
        }
        delete dialog;
    }
}
