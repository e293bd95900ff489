#pragma once

class QWidget;

// Gives the platform controls inside Root (check boxes, radio buttons, drop-down lists, edits,
// buttons, bars) the style's sizes at the program's DPI: the style measures its indicators,
// arrows, frames and bars by the DPI of the screen a control is on, the program by the DPI it read
// at start, and the two must agree wherever the window is shown. Controls with a style of their
// own keep it.
void ApplySettingsStyle(QWidget *root);
