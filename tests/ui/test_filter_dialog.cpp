#include "a11y.h"
#include "app_world.h"
#include "await.h"
#include "pages/migrate/filter_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

struct Confirmed {
    int calls = 0;
    QString mode;
    QStringList rules;
};

// A dialog over a plain window, driven through its controls by name.
struct Opened {
    QWidget window;
    std::shared_ptr<Confirmed> confirmed = std::make_shared<Confirmed>();
    QPointer<FilterDialog> dialog;

    Opened() {
        window.resize(900, 600);
        window.show();
        auto got = confirmed;
        dialog = showFilterDialog(&window, [got](const QString& mode, const QStringList& rules) {
            ++got->calls;
            got->mode = mode;
            got->rules = rules;
        });
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    QLineEdit* field() { return a11y::findByName<QLineEdit>(dialog, "File Type"); }
    void type(const QString& text) {
        field()->clear();
        QTest::keyClicks(field(), text);
    }
    void add() { a11y::findByName<QToolButton>(dialog, "Add file type")->click(); }
    void mode(const QString& m) {
        // A combo box is announced by its value ("Include"), after its label.
        auto* box = dialog->findChild<QComboBox*>();
        ASSERT_TRUE(box);
        box->setCurrentIndex(box->findText(m));
    }
    void press(const QString& text) {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                b->click();
    }
};

} // namespace

TEST(FilterDialog, BuildsRulesFromWhatIsTyped) {
    struct Step {
        const char* mode;
        const char* typed;
        QStringList rules; // after the add
        const char* fieldAfter;
    };
    const Step steps[] = {
        {"Include", "  .jpg  ", {"+ *.jpg"}, ""},                 // trimmed, field emptied
        {"Include", "   ", {"+ *.jpg"}, "   "},                   // blank adds nothing
        {"Include", ".jpg", {"+ *.jpg"}, ".jpg"},                 // no duplicate; field kept
        {"Exclude", ".jpg", {"+ *.jpg", "- *.jpg"}, ""},          // the other sign is another rule
        {"Exclude", "tmp", {"+ *.jpg", "- *.jpg", "- *tmp"}, ""}, // no dot added
        {"Include", ".png", {"+ *.jpg", "- *.jpg", "- *tmp", "+ *.png"}, ""}, // earlier signs kept
    };
    Opened o;
    ASSERT_TRUE(o.dialog);
    EXPECT_EQ(o.dialog->filterMode(), "Include");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        o.mode(s.mode);
        o.type(s.typed);
        o.add();
        EXPECT_EQ(o.dialog->fileTypes(), s.rules);
        EXPECT_EQ(o.field()->text(), s.fieldAfter);
    }
    // Enter in the field neither adds nor confirms.
    o.type(".gif");
    QTest::keyClick(o.field(), Qt::Key_Return);
    EXPECT_EQ(o.dialog->fileTypes().size(), 4);
    EXPECT_EQ(o.confirmed->calls, 0);
    ASSERT_TRUE(o.dialog->isVisible());

    // A chip's own button removes just that rule; the order stays.
    a11y::findByName<QToolButton>(o.dialog, "Remove rule - *.jpg")->click();
    EXPECT_EQ(o.dialog->fileTypes(), (QStringList{"+ *.jpg", "- *tmp", "+ *.png"}));
    QTest::qWait(50);
    EXPECT_EQ(a11y::unnamedControls(o.dialog), QStringList{});
    saveScreenshot(o.dialog, "filter_dialog_chips");

    // The ".gif" still in the field goes with the others.
    o.press("确定");
    EXPECT_EQ(o.confirmed->calls, 1);
    EXPECT_EQ(o.confirmed->mode, "Include");
    EXPECT_EQ(o.confirmed->rules, (QStringList{"+ *.jpg", "- *tmp", "+ *.png", "+ *.gif"}));
    EXPECT_TRUE(spinUntil([&] { return o.dialog.isNull(); }, 5000)) << "the dialog stays";
}

// A rule typed but never added with the plus button is not lost on "确定":
// dropped, an include typed that way would restrict nothing.
TEST(FilterDialog, ConfirmTakesWhatIsStillInTheField) {
    struct Case {
        const char* name;
        QStringList added; // with the plus button first
        const char* mode;
        const char* typed; // left in the field
        QStringList rules; // handed over
    };
    const Case cases[] = {
        {"only typed", {}, "Include", " .jpg ", {"+ *.jpg"}},
        {"typed after others", {".png"}, "Exclude", "tmp", {"+ *.png", "- *tmp"}},
        {"typed again", {".jpg"}, "Include", ".jpg", {"+ *.jpg"}},
        {"blank", {".jpg"}, "Include", "   ", {"+ *.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o;
        for (const QString& t : c.added) {
            o.type(t);
            o.add();
        }
        o.mode(c.mode);
        o.type(c.typed);
        o.press("确定");
        EXPECT_EQ(o.confirmed->calls, 1);
        EXPECT_EQ(o.confirmed->rules, c.rules);
    }
}

TEST(FilterDialog, CancelKeepsTheOldRulesAndAnEmptyConfirmClearsThem) {
    {
        Opened o;
        o.type(".jpg");
        o.add();
        o.press("取消");
        EXPECT_EQ(o.confirmed->calls, 0);
        EXPECT_TRUE(spinUntil([&] { return o.dialog.isNull(); }, 5000));
    }
    {
        Opened o;
        QTest::keyClick(o.dialog, Qt::Key_Escape);
        EXPECT_EQ(o.confirmed->calls, 0);
        EXPECT_TRUE(spinUntil([&] { return o.dialog.isNull(); }, 5000));
    }
    {
        // A new opening starts empty, and confirming hands the empty list over.
        Opened o;
        EXPECT_TRUE(o.dialog->fileTypes().isEmpty());
        o.press("确定");
        EXPECT_EQ(o.confirmed->calls, 1);
        EXPECT_TRUE(o.confirmed->rules.isEmpty());
    }
}

// Over a wide window the dialog keeps the width its content needs; rules
// that do not fit in one row wrap into the next, inside the dialog.
TEST(FilterDialog, KeepsItsOwnWidthOverAWideWindow) {
    Opened o;
    o.window.resize(1400, 900);
    for (const char* typed : {".jpg", ".jpeg", ".png", ".heic", ".webp", ".raw", ".tiff"}) {
        o.type(typed);
        o.add();
    }
    ASSERT_EQ(o.dialog->fileTypes().size(), 7);
    EXPECT_LE(o.dialog->width(), 480);
    QTest::qWait(20);
    for (QWidget* chip : o.dialog->findChildren<QWidget*>("FilterChip")) {
        const QRect inDialog(chip->mapTo(o.dialog.data(), QPoint(0, 0)), chip->size());
        EXPECT_TRUE(o.dialog->rect().contains(inDialog)) << chip->x() << "," << chip->y();
    }
    saveScreenshot(o.dialog, "filter_dialog_rules");
}
