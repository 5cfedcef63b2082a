/*
 * Tests the texts and answer rules of the question asked before programming, and the display
 * helpers for dates, addresses and raw bytes. BuildVersionQuestion turns a comparison verdict and
 * the two version texts into the question. The verdicts are -2 for no program, -1 or 0 for not
 * newer and 1 for newer. AskToProgram shows the question and reads an answer unless --yes settles
 * it. The tests pin down where the prompt goes: standard output normally, standard error when
 * standard output is not a terminal or JSON is on, and, with JSON on, nowhere when no one can
 * answer.
 */
#include "cli/display_text.h"
#include "cli/question.h"
#include "cli_test_support.h"

#include <gtest/gtest.h>

namespace {

const std::string kImage = "1.08  2025-11-20";
const std::string kDevice = "1.07 Oct 18 2011  10:00:00";

TEST(CliQuestion, TextsAreEnglishForEveryVerdict) {
    EXPECT_EQ(BuildVersionQuestion(-2, kImage, kDevice),
              "The device reports no application program.\nProgram the device?");
    const std::string notNewer = "The image (1.08  2025-11-20) is not newer than the device's program "
                                 "(1.07 Oct 18 2011  10:00:00).\nProgram the device?";
    // -1 and 0 get the same sentence, so the question does not say which one applies.
    EXPECT_EQ(BuildVersionQuestion(-1, kImage, kDevice), notNewer);
    EXPECT_EQ(BuildVersionQuestion(0, kImage, kDevice), notNewer);
    EXPECT_EQ(BuildVersionQuestion(1, kImage, kDevice),
              "The image (1.08  2025-11-20) is newer than the device's program "
              "(1.07 Oct 18 2011  10:00:00).\nProgram the device?");
}

TEST(CliQuestion, ADeviceTextHoldingPercentSIsNotFilledInAgain) {
    // The texts are inserted as they are and never used as a format, so a %s in them is printed
    // literally.
    EXPECT_EQ(BuildVersionQuestion(1, "A%s", "B"),
              "The image (A%s) is newer than the device's program (B).\nProgram the device?");
}

TEST(CliQuestion, SidesOfTheComparison) {
    EXPECT_EQ(ImageSideText("1.08", "1763640000"), "1.08  2025-11-20");
    // A date text the loader would not read has no date.
    EXPECT_EQ(ImageSideText("2.0", "x"), "2.0  no date");
    EXPECT_EQ(ImageSideText("2.0", "1318896000"), "2.0  2011-10-18");
    // An empty version still leaves the space before the date.
    EXPECT_EQ(DeviceSideText("", "Oct 18 2011"), " Oct 18 2011");
    EXPECT_EQ(CompareWord(-2), "no program");
    EXPECT_EQ(CompareWord(-1), "not newer");
    EXPECT_EQ(CompareWord(0), "not newer");
    EXPECT_EQ(CompareWord(1), "newer");
    EXPECT_EQ(CompareSentence(-2), "no program (the device reports no application)");
    EXPECT_EQ(CompareSentence(-1), "not newer: the device's program is newer than the image");
    EXPECT_EQ(CompareSentence(0),
              "not newer: the image and the device's program are the same version of the same day");
    EXPECT_EQ(CompareSentence(1),
              "newer: the image is newer than the device's program (a higher version, or the "
              "same version built on a later day)");
}

TEST(CliQuestion, YesIsTOrYInEitherCase) {
    // Leading blanks are skipped, and an answer is yes when it starts with t or y in either case.
    // An empty or blank line is no.
    for (const char* yes : {"t", "T", "y", "Y", "tak", "yes", "  t", "Tak\r"}) {
        EXPECT_TRUE(IsYesAnswer(yes)) << yes;
    }
    for (const char* no : {"", "n", "N", "nie", "no", " ", "x", "1", "\x1b"}) {
        EXPECT_FALSE(IsYesAnswer(no)) << no;
    }
}

struct TAskCase {
    const char* Name;
    bool AssumeYes;
    // Whether standard input is a terminal; standard output is a terminal in every case here.
    bool Terminal;
    std::vector<std::string> Input;
    bool Interrupt;
    TAnswer Expected;
};

TEST(CliQuestion, AnswersByYesByTerminalOrNotAtAll) {
    const std::string question = BuildVersionQuestion(1, kImage, kDevice);
    for (const TAskCase& c : {
             // --yes wins before anything is read, so a queued n is never looked at. Without a
             // terminal, the queued t is never read either.
             TAskCase{"--yes without terminal", true, false, {}, false, TAnswer::Yes},
             TAskCase{"--yes with terminal, not read", true, true, {"n"}, false, TAnswer::Yes},
             TAskCase{"no terminal", false, false, {"t"}, false, TAnswer::NoTerminal},
             TAskCase{"terminal t", false, true, {"t"}, false, TAnswer::Yes},
             TAskCase{"terminal y", false, true, {"y"}, false, TAnswer::Yes},
             TAskCase{"terminal n", false, true, {"n"}, false, TAnswer::No},
             TAskCase{"terminal default", false, true, {""}, false, TAnswer::No},
             TAskCase{"end of input", false, true, {}, false, TAnswer::No},
             TAskCase{"Ctrl-C", false, true, {"t"}, true, TAnswer::Interrupted},
         }) {
        TScriptedConsole console;
        console.SetTerminals(true, c.Terminal);
        for (const auto& line : c.Input) {
            console.AddInputLine(line);
        }
        TInterrupt interrupt;
        if (c.Interrupt) {
            interrupt.Request();
        }
        // The fourth argument turns JSON off, so the question reaches standard output in every
        // case, even when no one can answer.
        EXPECT_EQ(AskToProgram(console, question, c.AssumeYes, false, interrupt), c.Expected) << c.Name;
        EXPECT_NE(console.OutText().find("(1.07 Oct 18 2011  10:00:00).\nProgram the device?"),
                  std::string::npos)
            << c.Name;
        // Whoever can answer is shown the choices; y is the one that programs.
        EXPECT_EQ(console.OutText().find(" [y/N] ") != std::string::npos, c.AssumeYes || c.Terminal)
            << c.Name;
        // The prompt is plain text with no carriage return.
        EXPECT_EQ(console.OutText().find('\r'), std::string::npos) << c.Name;
    }
}

TEST(CliQuestion, WithStdoutRedirectedThePromptGoesWhereTheUserSeesIt) {
    const std::string question = BuildVersionQuestion(1, kImage, kDevice);
    TScriptedConsole console;
    console.SetTerminals(false, true); // stdout a file, stdin the terminal
    console.AddInputLine("y");
    TInterrupt interrupt;
    EXPECT_EQ(AskToProgram(console, question, false, false, interrupt), TAnswer::Yes);
    // Only the prompt moves to standard error, not the answer handling.
    EXPECT_EQ(console.OutText().find("Program the device?"), std::string::npos);
    EXPECT_NE(console.ErrText().find("Program the device? [y/N] "), std::string::npos);
}

TEST(CliQuestion, WithJsonThePromptGoesToStderrAndOnlyWhenAsking) {
    // Verdict -2 uses neither version text, so empty ones are enough here.
    const std::string question = BuildVersionQuestion(-2, "", "");
    {
        TScriptedConsole console;
        console.SetTerminals(false, true);
        console.AddInputLine("t");
        TInterrupt interrupt;
        EXPECT_EQ(AskToProgram(console, question, false, true, interrupt), TAnswer::Yes);
        EXPECT_TRUE(console.OutText().empty());
        EXPECT_NE(
            console.ErrText().find("The device reports no application program.\nProgram the device? [y/N] "),
            std::string::npos);
    }
    // With JSON on and no terminal, nothing is printed: --yes answers yes silently, and without it
    // the answer is NoTerminal.
    for (const bool assumeYes : {true, false}) {
        TScriptedConsole console;
        TInterrupt interrupt;
        EXPECT_EQ(AskToProgram(console, question, assumeYes, true, interrupt),
                  assumeYes ? TAnswer::Yes : TAnswer::NoTerminal);
        EXPECT_TRUE(console.OutText().empty());
        EXPECT_TRUE(console.ErrText().empty());
    }
}

TEST(CliDisplayText, DatesAddressesAndUnprintableBytes) {
    EXPECT_EQ(FormatBuildTime("1763640000"), "2025-11-20 12:00:00 UTC");
    // 86399 is the last second of the first day; 86400 starts the next day.
    EXPECT_EQ(FormatBuildTime("86399"), "1970-01-01 23:59:59 UTC");
    EXPECT_EQ(FormatBuildDate("86400"), "1970-01-02");
    // Read as the loader reads it: blanks around, a leading "+".
    EXPECT_EQ(BuildTimeSeconds(" 12"), 12);
    EXPECT_EQ(BuildTimeSeconds("+86400"), 86400);
    EXPECT_EQ(FormatBuildDate("+86400"), "1970-01-02");
    // A negative count of seconds lands before the epoch.
    EXPECT_EQ(FormatBuildTime("-1"), "1969-12-31 23:59:59 UTC");
    // Trailing characters make the whole text unreadable, which gives "no date".
    EXPECT_EQ(FormatBuildTime("12x"), "no date");
    // Always eight upper-case hex digits, padded with zeros.
    EXPECT_EQ(Hex32(0x4AECB), "0x0004AECB");
    // Control bytes, including ESC and an embedded NUL, become \x and two upper-case hex digits;
    // printable bytes are kept.
    EXPECT_EQ(PrintableText(std::string("A\x1b[2J\0Z", 7)), "A\\x1B[2J\\x00Z");
    // Non-ASCII UTF-8 letters pass through unchanged.
    EXPECT_EQ(PrintableText("Ładowana"), "Ładowana");
}

} // namespace
