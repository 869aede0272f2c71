#pragma once

#include <QColor>
#include <QMap>
#include <QString>

class QApplication;
class QStyleOptionViewItem;
class QWidget;

// The program's one accent colour.
inline constexpr QRgb kAccentRgba = 0xFFEE9C2B;
QColor accentColor();

// The colours the screens paint with, by role. A colour is named for what it
// marks, so two roles may share a value today and part later.
namespace Theme {
// Text
QColor strongText();   // a card's main lines
QColor subtitleText(); // a chosen folder's parent path
QColor mutedText();    // sizes, times, a card's figures, a cancelled task
QColor hintText();     // a quiet note where a list has nothing to show
QColor pathText();     // a repository's location under its name
QColor timeText();     // a repository's creation time
QColor faint();        // chevrons and a local folder's parent path
QColor errorText();    // a failure said in words next to what failed

// Glyphs
QColor icon();            // file-type and field glyphs
QColor toolIcon();        // the navigation pane and tool buttons
QColor backIcon();        // a page header's Back
QColor chipIcon();        // the filter dialog's add and remove
QColor barIcon();         // a message bar's close
QColor placeholderIcon(); // a remote the catalogue has no picture for

// Outcomes and actions
QColor success();      // a task that finished
QColor warning();      // a task that finished with warnings
QColor interrupted();  // a task the program's end cut short
QColor confirmation(); // the mark of a message bar saying something worked
QColor danger();       // a failed task, and cancel and delete on a task card
QColor deletion();     // a file a transfer will delete
QColor retry();        // retry on a task card

// Surfaces and lines
QColor separator();
QColor paneBackground(); // the navigation pane
QColor listBackground(); // the task list behind its cards
QColor progressTrack();  // the unfilled part of a progress ring
QColor cardBorder();     // a provider or remote card's outline
QColor fieldFrame();     // the frame of a read-only field
QColor busyLayer();      // over the window while it waits
QColor messageLayer();   // over the window behind a message
// Black at the given alpha: hover and pressed washes, shadows and the scrim.
QColor shade(int alpha);

// The section marks of a snapshot's details
QColor scheduleMark();
QColor summaryMark();
QColor filesMark();
} // namespace Theme

// A light theme: white page background, the accent for highlights.
void applyLightTheme(QApplication& app);

// Whether a row of an item view draws the keyboard's focus ring: it is the
// view's current row, the view has the keyboard, and the keyboard has been
// used in the window (Tab, or keys in a view passed to showFocusOnKeys); a
// click alone already shows where it went.
bool showsKeyboardFocus(const QStyleOptionViewItem& option);
// Keys pressed in w count as keyboard use for the focus ring: moving through
// a list with the arrow keys shows where the keyboard is, as Tab does.
void showFocusOnKeys(QWidget* w);
