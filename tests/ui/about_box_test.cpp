/*
 * Starts the application with a firmware image given as "P=" on the command line, then opens the
 * about box from the wizard's button. The box must show three lines: version and build date marked
 * as coming from a file, the file's path, and the loader line. Showing it again must rebuild those
 * lines, not add to them, and the box keeps its grey, bold look.
 */
#include "ui/about_box.h"
#include "ui/application.h"
#include "ui/wizard_texts.h"
#include "ui/wizard_window.h"
#include "ui_test_support.h"

#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(AboutBox, ImageFromAFileShowsItsPath) {
    // The process id in the name keeps parallel runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("kesto_about_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string image = WriteTestImage(dir.string(), "2.34", 1318932000, 3);
    TFastClock clock;
    {
        TKestoApp app(clock);
        // An empty port list, so the result does not depend on the machine's serial ports.
        app.SetPortLister([](std::vector<std::string>& list) { list.clear(); });
        ASSERT_TRUE(app.Start({"kestoflash", QString::fromStdString("P=" + image)}));
        app.Form1().show();
        EXPECT_EQ(app.Form1().windowTitle(), QStringLiteral("Program urządzenia KESTO  v.2.34"));
        app.Form1().SpeedButton1Click();
        const QStringList lines = app.FAbout().Lines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], QStringLiteral("Firmware v.2.34  ") + WizardTexts::BuildDateText("1318932000") +
                                QStringLiteral(" (File)"));
        EXPECT_EQ(lines[1], QString::fromStdString(image));
        EXPECT_EQ(lines[2], QStringLiteral("Loader   v.1.01 18.10.2011 PL"));
        // Shown again, the lines are built anew, not added twice.
        app.FAbout().hide();
        app.Form1().SpeedButton1Click();
        EXPECT_EQ(app.FAbout().Lines(), lines);
        EXPECT_EQ(app.FAbout().ListBox1()->palette().color(QPalette::Base), QColor(192, 192, 192));
        EXPECT_TRUE(app.FAbout().ListBox1()->font().bold());
    }
    // Runs after the application's scope has ended, so the application is gone before its image
    // file is removed.
    std::filesystem::remove_all(dir);
}

} // namespace
