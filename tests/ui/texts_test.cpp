#include "ui/command_line.h"
#include "ui/message_boxes.h"
#include "ui/wizard_texts.h"

#include <QLocale>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace WizardTexts;

TEST(WizardTexts, VersionQuestionForEachComparison) {
    const QString a = QStringLiteral("1.08  20.11.2025");
    const QString b = QStringLiteral("1.07 Oct 18 2011  10:00:00");
    const QString ask = QStringLiteral("Czy przeprowadzić programowanie ?");
    const QString notNewer =
        QStringLiteral("Ładowana wersja programu (1.08  20.11.2025) nie jest nowszą wersją "
                       "programu dla tego urządzenia (1.07 Oct 18 2011  10:00:00) !\r") +
        ask;
    const struct {
        int R;
        QString Expected;
    } rows[] = {
        {-2, QStringLiteral("Brak programu aplikacji\r") + ask},
        {-1, notNewer},
        {0, notNewer},
        {1, QStringLiteral("Ładowana wersja programu (1.08  20.11.2025) jest nowszą wersją programu dla tego "
                           "urządzenia (1.07 Oct 18 2011  10:00:00)!\r") +
                ask},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VersionQuestion(row.R, a, b), row.Expected) << row.R;
    }
}

TEST(WizardTexts, CaptionMessagesAndSides) {
    EXPECT_EQ(WindowCaption("1.08"), QStringLiteral("Program urządzenia KESTO  v.1.08"));
    // Cut to 38 characters: the head is 28, so ten of a long version remain.
    EXPECT_EQ(WindowCaption("ABCDEFGHIJKLMN"), QStringLiteral("Program urządzenia KESTO  v.ABCDEFGHIJ"));
    EXPECT_EQ(BadOpenMessage(QStringLiteral("/dev/ttyS0")),
              QStringLiteral("    Błąd otwarcia portu /dev/ttyS0 !    "));
    EXPECT_EQ(NoPortChosen, QStringLiteral("    Nie wybrano portu COM !   "));
    EXPECT_EQ(DeviceSide("1.07", "Oct 18 2011  10:00:00"), QStringLiteral("1.07 Oct 18 2011  10:00:00"));
    EXPECT_EQ(DeviceSide("", ""), QStringLiteral(" "));
    // Device bytes are shown one character each, whatever their value.
    EXPECT_EQ(DeviceText(std::string("a\xE9z", 3)).size(), 3);
}

TEST(WizardTexts, BuildDateOfTheImage) {
    EXPECT_EQ(BuildDate("1763640000"), QDate(2025, 11, 20));
    EXPECT_EQ(BuildDate("0"), QDate(1970, 1, 1));
    EXPECT_EQ(BuildDate("not a number"), QDate(1970, 1, 1));
    EXPECT_EQ(BuildDate("-86400"), QDate(1969, 12, 31));
    EXPECT_EQ(BuildDateText("1763640000"), QLocale().toString(QDate(2025, 11, 20), QLocale::ShortFormat));
    TFirmInfo info;
    info.Version = "1.08";
    info.DateText = "1763640000";
    EXPECT_EQ(ImageSide(info), QStringLiteral("1.08  ") + BuildDateText("1763640000"));
}

TEST(WizardTexts, AboutLinesForFileAndBuiltInImages) {
    TFirmInfo info;
    info.Version = "1.08";
    info.DateText = "1763640000";
    const QString date = BuildDateText(info.DateText);

    info.Source = TFirmInfo::kSourceEmbedded;
    EXPECT_EQ(AboutLines(info), (QStringList{QStringLiteral("Firmware v.1.08  ") + date + " (Memory)",
                                             QStringLiteral("Loader   v.1.01 18.10.2011 PL")}));

    info.Source = TFirmInfo::kSourceFile;
    info.FileName = "/tmp/some image.bin";
    EXPECT_EQ(AboutLines(info), (QStringList{QStringLiteral("Firmware v.1.08  ") + date + " (File)",
                                             QStringLiteral("/tmp/some image.bin"),
                                             QStringLiteral("Loader   v.1.01 18.10.2011 PL")}));

    info.DateText = "x";
    EXPECT_TRUE(
        AboutLines(info).front().contains(QLocale().toString(QDate(1970, 1, 1), QLocale::ShortFormat)));
}

TEST(MessageBoxes, CrBreaksTheShownLine) {
    EXPECT_EQ(DisplayText(QStringLiteral("a\rb\r\nc")), QStringLiteral("a\nb\nc"));
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("kesto_cmdline_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        for (const char* name : {"a.bin", "b.bin", "with blank.bin"}) {
            std::ofstream(m_dir / name) << "x";
        }
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    QString Path(const char* name) const { return QString::fromStdString((m_dir / name).string()); }
    std::string Std(const char* name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

TEST_F(CommandLineTest, ImageSwitchAndPort) {
    const QString exe = QStringLiteral("kestoflash");
    const struct {
        QStringList Args;
        std::string Firmware;
        bool SendExitBoot;
        std::string PortArg;
        std::string PortChoice;
    } rows[] = {
        {{exe}, "", true, "", ""},
        {{exe, "P=" + Path("a.bin")}, Std("a.bin"), true, "", ""},
        {{exe, "p=" + Path("a.bin")}, Std("a.bin"), true, "", ""},
        {{exe, "P=" + Path("missing.bin")}, "", true, "", ""},
        {{exe, "P="}, "", true, "", ""},
        {{exe, QStringLiteral("P=") + QString::fromStdString(m_dir.string())},
         "",
         true,
         "",
         ""}, // a folder is no image
        {{exe, "P=" + Path("a.bin"), "P=" + Path("b.bin")}, Std("b.bin"), true, "", ""},
        {{exe, "P=" + Path("b.bin"), "P=" + Path("missing.bin")}, Std("b.bin"), true, "", ""},
        {{exe, "P=" + Path("with blank.bin")}, Std("with blank.bin"), true, "", ""},
        {{exe, "NO_EXIT_BOOT"}, "", false, "", ""},
        {{exe, "NO_EXIT_BOOT", "P=" + Path("a.bin")}, Std("a.bin"), false, "", ""},
        {{exe, "P=" + Path("a.bin"), "NO_EXIT_BOOT"}, Std("a.bin"), true, "", ""},
        {{exe, "no_exit_boot"}, "", true, "", ""},
        {{exe, "C=5"}, "", true, "COM5", "5"},
        {{exe, "c=12"}, "", true, "COM12", "12"},
        {{exe, "C=0"}, "", true, "", "0"},
        {{exe, "C=/dev/pts/7"}, "", true, "", "/dev/pts/7"},
        {{exe, "X=1", "P"}, "", true, "", ""},
    };
    for (const auto& row : rows) {
        const TStartupOptions options = ParseCommandLine(row.Args);
        const std::string where = row.Args.join(' ').toStdString();
        EXPECT_EQ(options.FirmwarePath, row.Firmware) << where;
        EXPECT_EQ(options.SendExitBoot, row.SendExitBoot) << where;
        EXPECT_EQ(options.PortArg, row.PortArg) << where;
        EXPECT_EQ(options.PortChoice, row.PortChoice) << where;
    }
}

} // namespace
