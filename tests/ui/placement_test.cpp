// Where the wizard opens: the design's place when the window fits there, otherwise
// the nearest place inside the screen's free area. The real window on screens of
// several sizes: screen_test.cpp.
#include "ui/window_placement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, KeepsTheWantedPlaceOrMovesTheLeastIntoTheArea) {
    // The wizard's frame at the design's place: 439 x 527 at (705, 183).
    const QRect wizard(705, 183, 439, 527);
    const struct {
        const char* Case;
        QRect Frame;
        QRect Available;
        QPoint Expected;
    } rows[] = {
        {"fits on a large screen", wizard, QRect(0, 0, 1920, 1080), QPoint(705, 183)},
        {"fits exactly", wizard, QRect(0, 0, 1144, 710), QPoint(705, 183)},
        {"1024 x 768 with a panel", wizard, QRect(0, 0, 1024, 740), QPoint(585, 183)},
        {"1280 wide at 125 %: 1024 x 819 logical", wizard, QRect(0, 0, 1024, 819), QPoint(585, 183)},
        {"too low as well", wizard, QRect(0, 0, 1024, 600), QPoint(585, 73)},
        {"panel on the left and at the top", QRect(10, 5, 439, 527), QRect(64, 32, 1216, 992),
         QPoint(64, 32)},
        {"screen to the right of another", wizard, QRect(1920, 0, 1280, 1024), QPoint(1920, 183)},
        {"area smaller than the window: its top left on screen", wizard, QRect(0, 0, 400, 480), QPoint(0, 0)},
        {"no area known", wizard, QRect(), QPoint(705, 183)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FitIntoArea(row.Frame, row.Available), row.Expected) << row.Case;
    }
}

} // namespace
