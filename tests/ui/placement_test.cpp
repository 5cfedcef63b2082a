// Where the wizard opens: the design's place when the window fits there, otherwise
// the nearest place inside the screen's free area.
#include "ui/application.h"
#include "ui/window_placement.h"
#include "ui/wizard_window.h"
#include "ui_test_support.h"

#include <QGuiApplication>
#include <QScreen>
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
        {"area smaller than the window: its top left on screen", wizard, QRect(0, 0, 400, 480),
         QPoint(0, 0)},
        {"no area known", wizard, QRect(), QPoint(705, 183)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FitIntoArea(row.Frame, row.Available), row.Expected) << row.Case;
    }
}

// The real window on the screen the tests run on (the offscreen screen; the
// small- and high-DPI-screen runs of ui_screen_tests use others).
TEST(WindowPlacement, WizardOpensInsideTheFreeAreaOfItsScreen) {
    TFastClock clock;
    TKestoApp app(clock);
    app.SetPortLister([](std::vector<std::string>& list) { list.clear(); });
    ASSERT_TRUE(app.Start({"kestoflash"}));
    TForm1& form = app.Form1();
    form.show();
    ASSERT_TRUE(SpinUntil([&] { return form.LastState() != 0; }));
    const QRect available = form.screen()->availableGeometry();
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                           << frame.height() << " in " << available.width() << "x"
                                           << available.height();
    if (available.contains(QRect(QPoint(705, 183), frame.size()))) {
        EXPECT_EQ(frame.topLeft(), QPoint(705, 183));
    }
    EXPECT_EQ(form.size(), QSize(431, 500));
}

} // namespace
