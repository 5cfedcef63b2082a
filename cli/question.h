#pragma once

#include "cli/console.h"
#include "cli/interrupt.h"

#include <string>
#include <string_view>

// CompareWithDevice's verdict: −2 no application in the device, −1 or 0 the image
// is not newer, 1 the image is newer.
// "newer", "not newer" or "no program", for the console and its JSON.
std::string CompareWord(int compareResult);
// The verdict in plain words, for the console's Comparison line.
std::string CompareSentence(int compareResult);

// The image side of the question: Version, two blanks, the build date (the
// decimal seconds of dateText, 0 when not a number) as YYYY-MM-DD.
std::string ImageSideText(const std::string& version, const std::string& dateText);
// The device side: its version, one blank, its program text.
std::string DeviceSideText(const std::string& devVersion, const std::string& deviceProgramText);

// The question before programming: the comparison, a new line, "Program the device?".
std::string BuildVersionQuestion(int compareResult, const std::string& imageSide,
                                 const std::string& deviceSide);

// y (or t, the wizard's "tak") as the first non-blank character, either case.
bool IsYesAnswer(std::string_view line);

enum class TAnswer { Yes, No, NoTerminal, Interrupted };

// Shows the question and gets the answer: --yes answers it; otherwise only a user
// at a terminal can (the default, an empty line and the end of input all say no).
// promptOnErr keeps standard output clean for JSON; there the question is shown
// only when the terminal is asked. When standard output is not a terminal the
// prompt goes to standard error, where the user sees it.
TAnswer AskToProgram(TConsole& console, const std::string& question, bool assumeYes, bool promptOnErr,
                     const TInterrupt& interrupt);
