/*
 * Computes the collapsed and expanded rectangles of the report dialog from anchor bits, offsets
 * and the followed window's edges. Only the expanded rectangle is clamped to the screen.
 */
#include "report/DialogPlacement.h"

#include "ui/Anchors.h"

#include <algorithm>

namespace {

// Not beyond the far edge first, then not below 0: a dialog larger than the screen keeps its
// top left corner visible.
int KeepOnScreen(int value, int size, int screenSize) {
    // Example: value 1900, size 352 and screen 1920 give min(1900, 1568) = 1568. A size of 2000
    // gives -80, which max raises to 0.
    return std::max(0, std::min(value, screenSize - size));
}

} // namespace

DialogPlacement PlaceDialog(int anchors, int anchorX, int anchorY, const DialogArea& area,
                            int collapsedWidth, int collapsedHeight, int expandedWidth,
                            int expandedHeight, int screenWidth, int screenHeight) {
    const bool left = (anchors & AnchorLeft) != 0;
    const bool top = (anchors & AnchorTop) != 0;
    const bool right = (anchors & AnchorRight) != 0;
    const bool bottom = (anchors & AnchorBottom) != 0;

    int x = anchorX;
    if (left)
        x += area.left;
    else if (right)
        x += area.right;
    int y = anchorY;
    if (top)
        y += area.top;
    else if (bottom)
        y += area.bottom;

    DialogPlacement placement;
    placement.collapsed = DialogBounds{x, y, collapsedWidth, collapsedHeight};

    // When only the right edge is anchored, the right edges stay aligned. For example, x 1000 with
    // widths 136 and 352 gives 1000 + 136 - 352 = 784.
    int expandedX = right && !left ? x + collapsedWidth - expandedWidth : x;
    int expandedY = bottom && !top ? y + collapsedHeight - expandedHeight : y;
    expandedX = KeepOnScreen(expandedX, expandedWidth, screenWidth);
    expandedY = KeepOnScreen(expandedY, expandedHeight, screenHeight);
    placement.expanded = DialogBounds{expandedX, expandedY, expandedWidth, expandedHeight};
    return placement;
}
