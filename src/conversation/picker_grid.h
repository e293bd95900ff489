#pragma once

#include <cstdint>

class QWidget;
class TVeltoViewer;

// What the picker's two grids share: a list of rows of square cells that only scrolls, never
// takes the focus or shows a selection, and centres its rows on its whole width.

// The grid is made a child of Container, which owns it; rows are RowHeight high unless set.
TVeltoViewer *NewPickerGrid(QWidget *container, int32_t rowHeight);
void ApplyPickerGridSkin(TVeltoViewer &grid);
// Empties the grid and drops every event its owner set, before the owner goes.
void UnhookPickerGrid(TVeltoViewer &grid);
// Where a row's first cell starts: centred on the whole width, the bar's strip included.
int32_t PickerRowLeft(const TVeltoViewer &grid, int32_t cellSize, int32_t columns);
