/*
 * Creates and dresses the scrolling lists behind the picker. A grid is made, coloured from the
 * skin, and unhooked before its owner goes, since its handlers may refer to that owner.
 */
#include "conversation/picker_grid.h"

#include "controls/own_scroll_bar.h"
#include "controls/skin.h"
#include "controls/velto_viewer.h"

TVeltoViewer *NewPickerGrid(QWidget *container, int32_t rowHeight)
{
    auto *grid = new TVeltoViewer(container, true);
    grid->SetBorder(false);
    grid->setFocusPolicy(Qt::NoFocus);
    grid->SetScrollBars(TScrollBarsKind::Vertical, true);
    grid->Options =
        toHideFocusRect | toAlwaysHideSelection | toStaticBackground | toDisableDrawSelection;
    grid->NoFocusRect = true;
    grid->NoScrollOnClickFocus = true;
    grid->SetDefaultNodeHeight(rowHeight);
    return grid;
}

void ApplyPickerGridSkin(TVeltoViewer &grid)
{
    // Without a skin the grid keeps its present colours.
    if (!MirnSkin)
        return;
    grid.Color = MirnSkin->ViewerBackground;
    if (TOwnScrollWnd *bars = grid.OwnScrollWnd())
        bars->Look.TrackColor = bars->Look.TrackHotColor = MirnSkin->ViewerBackground;
    grid.Invalidate();
}

void UnhookPickerGrid(TVeltoViewer &grid)
{
    grid.Clear();
    grid.OnDrawNode = nullptr;
    grid.OnScroll = nullptr;
    grid.OnMouseMove = nullptr;
    grid.OnMouseLeave = nullptr;
    grid.OnMouseDown = nullptr;
}

int32_t PickerRowLeft(const TVeltoViewer &grid, int32_t cellSize, int32_t columns)
{
    // A grid 300 wide with 7 cells of 40 gives 150 - 140 = 10; a row wider than the grid gives a
    // negative start.
    return grid.width() / 2 - cellSize * columns / 2;
}
