#pragma once

// A rectangle by its corner and size, in screen pixels.
struct DialogBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The rectangle the report dialog keeps its distance to (the main window), by its edges.
struct DialogArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where the collapsed and the expanded dialog go for an area: `anchorX` and `anchorY` from
// the anchored edges (AnchorEdge bits; left wins over right and top over bottom, and an axis
// without an edge counts from the screen's corner). The expanded dialog grows away from the
// anchored right or bottom edge, and stays on a screen of `screenWidth` x `screenHeight`.
struct DialogPlacement {
    DialogBounds collapsed;
    DialogBounds expanded;
};

DialogPlacement PlaceDialog(int anchors, int anchorX, int anchorY, const DialogArea& area,
                            int collapsedWidth, int collapsedHeight, int expandedWidth,
                            int expandedHeight, int screenWidth, int screenHeight);
