#pragma once

// A screen reader's view of a task card list. The cards and their buttons are
// painted, so Qt's own list interface would offer each card as text alone;
// this one offers every card as a list item whose children are its buttons
// ("Retry …", "Delete …", "Show files in flight …"), each of role Button with
// a press action that does what a click on the painted button does.

// Makes the accessibility layer use the interfaces above for every
// TaskCardList; called once per list, installs once.
void installTaskCardAccessibility();
