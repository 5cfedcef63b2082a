// The wizard on screens of other sizes and pixel densities. The offscreen platform
// reads its screens from a file given with the platform name; this program writes
// that file from KESTO_TEST_SCREEN ("<width>x<height>@<dpi>", 1024x768@96 unless
// set) before the application starts, so ctest runs it once per screen.
#include "protocol/process_state.h"
#include "ui/application.h"
#include "ui/widgets.h"
#include "ui/wizard_window.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct TScreenSetup {
    int Width = 1024;
    int Height = 768;
    int Dpi = 96;
};

TScreenSetup ScreenFromEnvironment() {
    TScreenSetup wanted;
    const QString text = qEnvironmentVariable("KESTO_TEST_SCREEN");
    const auto match = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)@(\\d+)$")).match(text);
    if (match.hasMatch()) {
        wanted.Width = match.captured(1).toInt();
        wanted.Height = match.captured(2).toInt();
        wanted.Dpi = match.captured(3).toInt();
    }
    return wanted;
}

std::string WriteScreenConfig(const TScreenSetup& wanted) {
    const auto path =
        std::filesystem::temp_directory_path() / ("kesto_screen_" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " << wanted.Width
                        << ", \"height\": " << wanted.Height << ", \"logicalDpi\": " << wanted.Dpi
                        << ", \"logicalBaseDpi\": 96, \"dpr\": 1.0}]}";
    return path.string();
}

TEST(WizardOnThisScreen, OpensWhollyOnScreenWithItsLayout) {
    const TScreenSetup wanted = ScreenFromEnvironment();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // A larger font DPI scales the whole window: the screen is smaller in the
    // window's own pixels.
    const double scale = wanted.Dpi / 96.0;
    EXPECT_NEAR(screen->geometry().width(), wanted.Width / scale, 1.0);
    EXPECT_NEAR(screen->devicePixelRatio(), scale, 0.01);

    TFastClock clock;
    TKestoApp app(clock);
    app.SetPortLister([](std::vector<std::string>& list) { list = {"/dev/ttyS0"}; });
    ASSERT_TRUE(app.Start({"kestoflash"}));
    TForm1& form = app.Form1();
    // Places and sizes only: nothing is painted. (Scaled, Qt fills shapes on threads
    // of its own, which ThreadSanitizer cannot follow in a Qt built without it.)
    form.setUpdatesEnabled(false);
    form.show();
    ASSERT_TRUE(SpinUntil([&] { return form.LastState() == psConnectCable; }));

    const QRect available = screen->availableGeometry();
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(available.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " on "
        << available.width() << "x" << available.height();
    // Where there is room the window keeps the design's place.
    if (available.contains(QRect(QPoint(705, 183), frame.size()))) {
        EXPECT_EQ(frame.topLeft(), QPoint(705, 183));
    } else {
        EXPECT_EQ(frame.right(), available.right());
    }
    // "Dalej" and the port box are on the screen, at their places in the window.
    for (const QWidget* widget :
         {static_cast<QWidget*>(form.BitDalej()), static_cast<QWidget*>(form.ComboBox1())}) {
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        EXPECT_TRUE(available.contains(global)) << widget->objectName().toStdString();
    }
    EXPECT_EQ(form.size(), QSize(431, 500));
    EXPECT_EQ(form.BitDalej()->geometry(), QRect(355, 2, 75, 25));
    EXPECT_EQ(form.ComboBox1()->geometry(), QRect(343, 1, 70, 21));
    EXPECT_EQ(form.Memo1()->geometry(), QRect(208, 179, 214, 62));
    EXPECT_EQ(form.Panel(6)->geometry(), QRect(0, 150, 431, 25));
}

} // namespace

int main(int argc, char** argv) {
    const std::string config = WriteScreenConfig(ScreenFromEnvironment());
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::filesystem::remove(config);
    return result;
}
