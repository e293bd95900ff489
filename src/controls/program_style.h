#pragma once

// Makes the style of every window of the program the desktop's own style with the program's
// rules: whatever the style draws and measures (menus and their items, drop-down lists and the
// lists they open, push buttons, the pictures of message boxes) is its 96-DPI look scaled to
// the program's DPI, a closed drop-down list ends a text too long for it with an ellipsis, and a
// password box shows U+25CF for every character; every message box is laid out at the program's
// DPI (controls/message_box.h). Call once, after the application object exists
// and before any window does.
void InstallProgramStyle();
