/*
 * Checks the wizard's fixed Polish texts, the code page 1250 decoding of device bytes and the
 * command-line parsing, each against exact expected strings. Most tests walk an array of rows and
 * stream the row's input after a failed expectation, so the failing case is named in the output.
 * CommandLineTest makes real files in a per-process temporary folder in SetUp and deletes the
 * folder in TearDown, because the image switch takes only paths that exist as regular files.
 */
#include "serial/open_error.h"
#include "ui/command_line.h"
#include "ui/message_boxes.h"
#include "ui/windows1250.h"
#include "ui/wizard_texts.h"
#include "ui_test_support.h"

#include <QLocale>
#include <QSet>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace WizardTexts;

// The comparison result picks the text: -2 means the device has no application, -1 and 0 share the
// "not newer" wording, and 1 gives the "newer" wording, which has no space before its exclamation
// mark.
TEST(WizardTexts, VersionQuestionForEachComparison) {
    const QString a = QStringLiteral("1.08  20.11.2025");
    const QString b = QStringLiteral("1.07 Oct 18 2011  10:00:00");
    const QString ask = QStringLiteral("Czy przeprowadzić programowanie ?");
    // Lines end in a bare carriage return, which DisplayText later turns into a newline for the
    // box.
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
    // The comparison value is streamed on failure, so a broken row shows which result it was.
    for (const auto& row : rows) {
        EXPECT_EQ(VersionQuestion(row.R, a, b), row.Expected) << row.R;
    }
}

TEST(WizardTexts, CaptionMessagesAndSides) {
    EXPECT_EQ(WindowCaption("1.08"), QStringLiteral("Program urządzenia KESTO  v.1.08"));
    // Cut to 38 characters: the head is 28, so ten of a long version remain.
    EXPECT_EQ(WindowCaption("ABCDEFGHIJKLMN"), QStringLiteral("Program urządzenia KESTO  v.ABCDEFGHIJ"));
    // The port name is put in as given, padded by four spaces on each side.
    EXPECT_EQ(BadOpenMessage(QStringLiteral("/dev/ttyS0")),
              QStringLiteral("    Błąd otwarcia portu /dev/ttyS0 !    "));
    EXPECT_EQ(NoPortChosen, QStringLiteral("    Nie wybrano portu COM !   "));
    // The device side joins version and date with one space, so two empty parts still give a
    // single space.
    EXPECT_EQ(DeviceSide("1.07", "Oct 18 2011  10:00:00"), QStringLiteral("1.07 Oct 18 2011  10:00:00"));
    EXPECT_EQ(DeviceSide("", ""), QStringLiteral(" "));
    // Device bytes are shown one character each, whatever their value.
    EXPECT_EQ(DeviceText(std::string("a\xE9z", 3)).size(), 3);
}

// Each row's bytes must decode to exactly the expected text. The size check also shows that
// DeviceText keeps one character per byte.
TEST(Windows1250, DeviceTextsKeepTheirPolishLetters) {
    const struct {
        std::string Bytes;
        QString Text;
    } rows[] = {
        {"Kesto boot 2.1", QStringLiteral("Kesto boot 2.1")},
        // The Polish letters, lower and upper case, in alphabetical order.
        {"\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF", QStringLiteral("ąćęłńóśźż")},
        {"\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF", QStringLiteral("ĄĆĘŁŃÓŚŹŻ")},
        {"Pami\xEA\xE6 \x84wolna\x94 \x96 5 \x80", QStringLiteral("Pamięć „wolna” – 5 €")},
        // Neighbours in other Central European languages, and the ends of the range.
        {"\x8A\x8D\x8E\xC8\xD8\xD9\xDB\xFE\xFF", QStringLiteral("ŠŤŽČŘŮŰţ˙")},
        {"\xA0\xA1\xA2\xBD\xB2", QStringLiteral("\u00A0ˇ˘˝˛")},
        // Bytes the code page leaves undefined come through as the same code, so
        // nothing is lost; zero bytes too.
        {std::string("\x81\x83\x88\x90\x98\x00", 6),
         QString(QChar(0x81)) + QChar(0x83) + QChar(0x88) + QChar(0x90) + QChar(0x98) + QChar(0)},
    };
    // Comparing as std::string makes gtest print readable UTF-8 when a row fails.
    for (const auto& row : rows) {
        EXPECT_EQ(DecodeWindows1250(row.Bytes).toStdString(), row.Text.toStdString());
        EXPECT_EQ(DeviceText(row.Bytes).size(), static_cast<qsizetype>(row.Bytes.size()));
    }
    // Every byte gives one character, and no two bytes the same one.
    std::string all;
    // Builds every byte value 0 to 255 once, so the check below covers the whole code page.
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    const QString decoded = DecodeWindows1250(all);
    ASSERT_EQ(decoded.size(), 256);
    // If two bytes decoded to the same character, the set would hold fewer than 256 entries.
    QSet<QChar> distinct(decoded.begin(), decoded.end());
    EXPECT_EQ(distinct.size(), 256);
}

// RunFailureLines gives one line naming the failure. When the run was programming, it adds a
// second line for what the device now holds: Untouched, NoCompleteProgram or Programmed each have
// their own sentence.
TEST(WizardTexts, TimeOutSaysWhatWentWrongAndWhatTheDeviceHolds) {
    const QString port = QStringLiteral("/dev/ttyUSB0");
    const QString noAnswer = QStringLiteral(
        "Urządzenie nie odpowiada. Sprawdź zasilanie urządzenia, przewód RS 232 i wybrany port.");
    const QString unchanged = QStringLiteral("Program w urządzeniu pozostał bez zmian.");
    const QString incomplete =
        QStringLiteral("Urządzenie nie ma teraz kompletnego programu: zaprogramuj je ponownie.");
    // Each failure starts from its kind alone, and only the fields a row's text needs are filled
    // in.
    const auto failure = FailureOf;
    TRunFailure refused = failure(TRunFailureKind::RecordRefused);
    // Record 11 appears as block 12 in the expected text, so the record number is shown one
    // higher. The status is printed as two hex digits.
    refused.Record = 11;
    refused.Status = 0x0A;
    TRunFailure notVerified = failure(TRunFailureKind::NotVerified);
    notVerified.DeviceSays = "Oct 18 2011  10:00:00";
    notVerified.ImageSays = "Nov 20 2025  12:00:00";
    // For a port that could not be opened, the line is whatever DescribeOpenError gives for that
    // error and port.
    TRunFailure busy = failure(TRunFailureKind::PortNotOpened);
    busy.OpenError = TOpenError::Busy;
    TRunFailure broken = failure(TRunFailureKind::Broken);
    broken.Detail = "image without records";

    const struct {
        TRunFailure Failure;
        TDeviceHolds Holds;
        bool Programming;
        QStringList Lines;
    } rows[] = {
        // A run that ended without a reason of its own reads as a silent device.
        {failure(TRunFailureKind::None), TDeviceHolds::Untouched, false, {noAnswer}},
        {failure(TRunFailureKind::NoAnswer), TDeviceHolds::Untouched, false, {noAnswer}},
        {failure(TRunFailureKind::NoAnswer), TDeviceHolds::Untouched, true, {noAnswer, unchanged}},
        {failure(TRunFailureKind::NoAnswer), TDeviceHolds::NoCompleteProgram, true, {noAnswer, incomplete}},
        {busy,
         TDeviceHolds::Untouched,
         false,
         {QString::fromStdString(DescribeOpenError(TOpenError::Busy, "/dev/ttyUSB0"))}},
        {failure(TRunFailureKind::NotUnderstood),
         TDeviceHolds::Untouched,
         false,
         {QStringLiteral("Urządzenie odpowiada, ale odpowiedzi są niezrozumiałe. Sprawdź, czy do portu jest "
                         "podłączone urządzenie KESTO.")}},
        {refused,
         TDeviceHolds::NoCompleteProgram,
         true,
         {QStringLiteral("Urządzenie odrzuciło blok programu nr 12 (kod 0x0A). Sprawdź, czy program jest "
                         "przeznaczony dla tego urządzenia."),
          incomplete}},
        {failure(TRunFailureKind::Echo),
         TDeviceHolds::Untouched,
         false,
         {QStringLiteral("Z portu wracają wysłane dane, a urządzenie nie odpowiada. Sprawdź przewód: to może "
                         "być przewód zwrotny albo niewłaściwy przewód.")}},
        {notVerified,
         TDeviceHolds::NoCompleteProgram,
         true,
         {QStringLiteral("Po zapisie urządzenie podaje datę programu „Oct 18 2011  10:00:00” zamiast „Nov 20 "
                         "2025  12:00:00”. Powtórz programowanie."),
          incomplete}},
        {failure(TRunFailureKind::LineLost),
         TDeviceHolds::Programmed,
         true,
         {QStringLiteral(
              "Połączenie z portem /dev/ttyUSB0 zostało przerwane (odłączony przewód lub adapter). "
              "Podłącz go ponownie."),
          QStringLiteral("Nowy program jest już zapisany w urządzeniu.")}},
        {broken,
         TDeviceHolds::Untouched,
         true,
         {QStringLiteral("Przerwano z powodu błędu programu: image without records."), unchanged}},
    };
    // Identification rows pass false for Programming and expect only the failure line.
    for (const auto& row : rows) {
        const QStringList lines = RunFailureLines(row.Failure, row.Holds, row.Programming, port);
        // Joining each list with '|' compares count and order in one string, and the kind is
        // printed as a number to name the row.
        EXPECT_EQ(lines.join('|').toStdString(), row.Lines.join('|').toStdString())
            << static_cast<int>(row.Failure.Kind);
    }
}

// BuildDate reads the image's date text as Unix seconds.
TEST(WizardTexts, BuildDateOfTheImage) {
    EXPECT_EQ(BuildDate("1763640000"), QDate(2025, 11, 20));
    EXPECT_EQ(BuildDate("0"), QDate(1970, 1, 1));
    // Text that is not a number gives the same day as "0", the epoch day.
    EXPECT_EQ(BuildDate("not a number"), QDate(1970, 1, 1));
    // A negative count works: -86400 seconds is one day before the epoch.
    EXPECT_EQ(BuildDate("-86400"), QDate(1969, 12, 31));
    // The shown date follows the default locale's short format, so the expectation is built from
    // QLocale and not from a fixed string.
    EXPECT_EQ(BuildDateText("1763640000"), QLocale().toString(QDate(2025, 11, 20), QLocale::ShortFormat));
    TFirmInfo info;
    info.Version = "1.08";
    info.DateText = "1763640000";
    // The image side is the version, two spaces, then the formatted build date.
    EXPECT_EQ(ImageSide(info), QStringLiteral("1.08  ") + BuildDateText("1763640000"));
}

TEST(WizardTexts, AboutLinesForFileAndBuiltInImages) {
    TFirmInfo info;
    info.Version = "1.08";
    info.DateText = "1763640000";
    const QString date = BuildDateText(info.DateText);

    // A built-in image gives two lines, with "(Memory)" after the date.
    info.Source = TFirmInfo::kSourceEmbedded;
    EXPECT_EQ(AboutLines(info), (QStringList{QStringLiteral("Firmware v.1.08  ") + date + " (Memory)",
                                             QStringLiteral("Loader   v.1.01 18.10.2011 PL")}));

    // A file image puts "(File)" after the date and adds the file name, blanks included, as a line
    // between firmware and loader.
    info.Source = TFirmInfo::kSourceFile;
    info.FileName = "/tmp/some image.bin";
    EXPECT_EQ(AboutLines(info), (QStringList{QStringLiteral("Firmware v.1.08  ") + date + " (File)",
                                             QStringLiteral("/tmp/some image.bin"),
                                             QStringLiteral("Loader   v.1.01 18.10.2011 PL")}));

    // An unreadable date still gives a first line, with the epoch day in it.
    info.DateText = "x";
    EXPECT_TRUE(
        AboutLines(info).front().contains(QLocale().toString(QDate(1970, 1, 1), QLocale::ShortFormat)));
}

// A lone carriage return and a CR-LF pair each become one newline.
TEST(MessageBoxes, CrBreaksTheShownLine) {
    EXPECT_EQ(DisplayText(QStringLiteral("a\rb\r\nc")), QStringLiteral("a\nb\nc"));
}

// Gives each test a folder of three one-byte files, one with a blank in its name. Path and Std
// spell the same path as QString and as std::string for input and expected value.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test programs running at the same time out of each
        // other's folders.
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

// ProgramArguments leaves Qt's own options in the list. NO_EXIT_BOOT is honoured only as the first
// argument after the program name.
TEST(ProgramArguments, QtOptionsStayWhereTheUserPutThem) {
    // What QApplication would take out of argv for itself stays here: the switch is
    // the second argument, so it does not count.
    const char* const withQtOption[] = {"kestoflash", "-reverse", "NO_EXIT_BOOT"};
    const QStringList arguments = ProgramArguments(3, withQtOption);
    EXPECT_EQ(arguments, (QStringList{"kestoflash", "-reverse", "NO_EXIT_BOOT"}));
    EXPECT_TRUE(ParseCommandLine(arguments).SendExitBoot);

    // With the switch first, the Qt style option that follows does not undo it.
    const char* const switchFirst[] = {"kestoflash", "NO_EXIT_BOOT", "-style", "fusion"};
    EXPECT_FALSE(ParseCommandLine(ProgramArguments(4, switchFirst)).SendExitBoot);

    // File names come as the system spells them (UTF-8).
    const char* const polishName[] = {"kestoflash", "P=/tmp/wsad \xC5\xBC\xC3\xB3\xC5\x82ty.bin"};
    EXPECT_EQ(ProgramArguments(2, polishName).at(1), QStringLiteral("P=/tmp/wsad żółty.bin"));
}

// Rows show the rules: the P= prefix ignores case, a later existing image replaces an earlier one,
// a missing file or a folder is skipped, NO_EXIT_BOOT counts only first and only in capitals, and
// C= with a positive number gives a COM port argument while keeping the raw choice.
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
        // The arguments joined with spaces name the failing row in every expectation below.
        const std::string where = row.Args.join(' ').toStdString();
        EXPECT_EQ(options.FirmwarePath, row.Firmware) << where;
        EXPECT_EQ(options.SendExitBoot, row.SendExitBoot) << where;
        EXPECT_EQ(options.PortArg, row.PortArg) << where;
        EXPECT_EQ(options.PortChoice, row.PortChoice) << where;
    }
}

} // namespace
