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
// marks, so two roles may share a value today and part later. Every colour a
// page or component shows comes through a role; the values are one table in
// theme.cpp, so that another palette is one more table.
namespace Theme {
enum class Role {
    // Text
    PrimaryText,  // names and titles on a white surface: a card's locations, file lines
    StrongText,   // a card's main lines
    SubtitleText, // a chosen folder's parent path
    MutedText,    // sizes, times, a card's figures, a cancelled task
    HintText,     // a quiet note where a list has nothing to show
    PathText,     // a repository's location under its name
    TimeText,     // a repository's creation time
    Faint,        // chevrons and a local folder's parent path
    ErrorText,    // a failure said in words next to what failed
    OnAccentText, // text and marks on an accent or red face: buttons, badges, chosen days

    // Glyphs
    Icon,            // file-type and field glyphs
    ToolIcon,        // the navigation pane and tool buttons
    BackIcon,        // a page header's Back
    ChipIcon,        // the filter dialog's add and remove
    BarIcon,         // a message bar's close
    PlaceholderIcon, // a remote the catalogue has no picture for
    CardDeleteIcon,  // a remote card's delete under the pointer or the keyboard

    // Outcomes and actions
    Accent,       // the program's one accent colour
    Success,      // a task that finished
    Warning,      // a task that finished with warnings
    Interrupted,  // a task the program's end cut short
    Confirmation, // the mark of a message bar saying something worked
    Danger,       // a failed task, and cancel and delete on a task card
    Deletion,     // a file a transfer will delete
    Retry,        // retry on a task card

    // The button family (a task card paints its buttons in the same colours)
    ButtonFace,          // a secondary button
    ButtonText,          // a secondary or plain button's words
    ButtonBorder,        // a secondary button's and a day button's outline
    ButtonHover,         // a secondary button under the pointer
    ButtonPressed,       // a secondary button held down
    DisabledButtonText,  // a secondary or plain button that cannot be pressed
    PrimaryHover,        // a primary button under the pointer
    PrimaryPressed,      // a primary button held down
    PrimaryDisabled,     // a primary button that cannot be pressed
    DestructiveHover,    // a red button under the pointer
    DestructivePressed,  // a red button held down
    DestructiveDisabled, // a red button that cannot be pressed
    FocusRing,           // where the keyboard is: buttons and task cards

    // Surfaces and lines
    PageBackground,           // a page, a dialog and the bands and boxes on it
    CardBackground,           // a raised card or row on a page
    Separator,                // dividing lines
    PaneBackground,           // the navigation pane
    ListBackground,           // the task list behind its cards
    ActionBarBackground,      // the bar under a page holding its main action
    ProgressTrack,            // the unfilled part of a progress ring
    CardBorder,               // a provider or remote card's outline
    LocationBoxBorder,        // the outline of a location box
    FieldFrame,               // the frame of a read-only field
    ChipBackground,           // a file type chosen in the filter dialog
    RuleChipBackground,       // a filter rule shown on the migration page
    TrayBadgeBackground,      // the ring under the tray icon's badge
    BusyLayer,                // over the window while it waits
    MessageLayer,             // over the window behind a message
    OverlayMessageBackground, // the box of a message over the window
    OverlayMessageText,       // the words and the busy ring over the window

    // Message bars and the held plans' bar
    SuccessBarBackground,
    SuccessBarBorder,
    WarningBarBackground,
    WarningBarBorder,
    ErrorBarBackground,
    ErrorBarBorder,
    HeldBarBackground,
    HeldBarBorder,

    // The section marks of a snapshot's details
    ScheduleMark,
    SummaryMark,
    FilesMark,

    Count
};

QColor color(Role role);
// A colour as a style sheet writes it: #rrggbb, or rgba with its alpha
// where it lets the surface show through.
QString css(const QColor& color);
inline QString css(Role role) {
    return css(color(role));
}
// Black at the given alpha: hover and pressed washes, shadows and the scrim.
QColor shade(int alpha);

// Text
inline QColor primaryText() {
    return color(Role::PrimaryText);
}
inline QColor strongText() {
    return color(Role::StrongText);
}
inline QColor subtitleText() {
    return color(Role::SubtitleText);
}
inline QColor mutedText() {
    return color(Role::MutedText);
}
inline QColor hintText() {
    return color(Role::HintText);
}
inline QColor pathText() {
    return color(Role::PathText);
}
inline QColor timeText() {
    return color(Role::TimeText);
}
inline QColor faint() {
    return color(Role::Faint);
}
inline QColor errorText() {
    return color(Role::ErrorText);
}
inline QColor onAccentText() {
    return color(Role::OnAccentText);
}

// Glyphs
inline QColor icon() {
    return color(Role::Icon);
}
inline QColor toolIcon() {
    return color(Role::ToolIcon);
}
inline QColor backIcon() {
    return color(Role::BackIcon);
}
inline QColor chipIcon() {
    return color(Role::ChipIcon);
}
inline QColor barIcon() {
    return color(Role::BarIcon);
}
inline QColor placeholderIcon() {
    return color(Role::PlaceholderIcon);
}
inline QColor cardDeleteIcon() {
    return color(Role::CardDeleteIcon);
}

// Outcomes and actions
inline QColor success() {
    return color(Role::Success);
}
inline QColor warning() {
    return color(Role::Warning);
}
inline QColor interrupted() {
    return color(Role::Interrupted);
}
inline QColor confirmation() {
    return color(Role::Confirmation);
}
inline QColor danger() {
    return color(Role::Danger);
}
inline QColor deletion() {
    return color(Role::Deletion);
}
inline QColor retry() {
    return color(Role::Retry);
}

// The button family
inline QColor buttonFace() {
    return color(Role::ButtonFace);
}
inline QColor buttonText() {
    return color(Role::ButtonText);
}
inline QColor buttonBorder() {
    return color(Role::ButtonBorder);
}
inline QColor buttonHover() {
    return color(Role::ButtonHover);
}
inline QColor buttonPressed() {
    return color(Role::ButtonPressed);
}
inline QColor disabledButtonText() {
    return color(Role::DisabledButtonText);
}
inline QColor primaryHover() {
    return color(Role::PrimaryHover);
}
inline QColor primaryPressed() {
    return color(Role::PrimaryPressed);
}
inline QColor primaryDisabled() {
    return color(Role::PrimaryDisabled);
}
inline QColor destructiveHover() {
    return color(Role::DestructiveHover);
}
inline QColor destructivePressed() {
    return color(Role::DestructivePressed);
}
inline QColor destructiveDisabled() {
    return color(Role::DestructiveDisabled);
}
inline QColor focusRing() {
    return color(Role::FocusRing);
}

// Surfaces and lines
inline QColor pageBackground() {
    return color(Role::PageBackground);
}
inline QColor cardBackground() {
    return color(Role::CardBackground);
}
inline QColor separator() {
    return color(Role::Separator);
}
inline QColor paneBackground() {
    return color(Role::PaneBackground);
}
inline QColor listBackground() {
    return color(Role::ListBackground);
}
inline QColor actionBarBackground() {
    return color(Role::ActionBarBackground);
}
inline QColor progressTrack() {
    return color(Role::ProgressTrack);
}
inline QColor cardBorder() {
    return color(Role::CardBorder);
}
inline QColor locationBoxBorder() {
    return color(Role::LocationBoxBorder);
}
inline QColor fieldFrame() {
    return color(Role::FieldFrame);
}
inline QColor chipBackground() {
    return color(Role::ChipBackground);
}
inline QColor ruleChipBackground() {
    return color(Role::RuleChipBackground);
}
inline QColor trayBadgeBackground() {
    return color(Role::TrayBadgeBackground);
}
inline QColor busyLayer() {
    return color(Role::BusyLayer);
}
inline QColor messageLayer() {
    return color(Role::MessageLayer);
}
inline QColor overlayMessageBackground() {
    return color(Role::OverlayMessageBackground);
}
inline QColor overlayMessageText() {
    return color(Role::OverlayMessageText);
}

// Message bars and the held plans' bar
inline QColor successBarBackground() {
    return color(Role::SuccessBarBackground);
}
inline QColor successBarBorder() {
    return color(Role::SuccessBarBorder);
}
inline QColor warningBarBackground() {
    return color(Role::WarningBarBackground);
}
inline QColor warningBarBorder() {
    return color(Role::WarningBarBorder);
}
inline QColor errorBarBackground() {
    return color(Role::ErrorBarBackground);
}
inline QColor errorBarBorder() {
    return color(Role::ErrorBarBorder);
}
inline QColor heldBarBackground() {
    return color(Role::HeldBarBackground);
}
inline QColor heldBarBorder() {
    return color(Role::HeldBarBorder);
}

// The section marks of a snapshot's details
inline QColor scheduleMark() {
    return color(Role::ScheduleMark);
}
inline QColor summaryMark() {
    return color(Role::SummaryMark);
}
inline QColor filesMark() {
    return color(Role::FilesMark);
}
} // namespace Theme

// A light theme: white page background, the accent for highlights.
void applyLightTheme(QApplication& app);

// Whether a row of an item view draws the keyboard's focus ring: it is the
// view's current row, the view has the keyboard, and the keyboard has been
// used in the window (Tab, keys in any list or tree once applyLightTheme
// ran, or keys in a widget passed to showFocusOnKeys); a
// click alone already shows where it went.
bool showsKeyboardFocus(const QStyleOptionViewItem& option);
// Keys pressed in w count as keyboard use for the focus ring: moving through
// a list with the arrow keys shows where the keyboard is, as Tab does.
void showFocusOnKeys(QWidget* w);
