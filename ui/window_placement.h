#pragma once

#include <QPoint>
#include <QRect>

// Where a window goes on its screen. frame is the whole window, frame included, at
// the place it wants; available is the screen's area without panels and docks.
// The wanted place is kept when the frame fits there; otherwise the window moves
// the shortest way into the area. A frame larger than the area starts at the
// area's top or left edge, so its title bar and its top-left corner stay on screen.
QPoint FitIntoArea(const QRect& frame, const QRect& available);
