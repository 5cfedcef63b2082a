#include "ui/window_placement.h"

#include <algorithm>

namespace {

// The start of a span of `length` placed at `wanted`, moved into [first, first + room).
int FitSpan(int wanted, int length, int first, int room) {
    if (length >= room) {
        return first;
    }
    return std::clamp(wanted, first, first + room - length);
}

} // namespace

QPoint FitIntoArea(const QRect& frame, const QRect& available) {
    if (!available.isValid()) {
        return frame.topLeft();
    }
    return {FitSpan(frame.x(), frame.width(), available.x(), available.width()),
            FitSpan(frame.y(), frame.height(), available.y(), available.height())};
}
