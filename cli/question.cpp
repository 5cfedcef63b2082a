/*
 * Turns the result of comparing the image with the device's program into words and a yes/no
 * question, and asks that question. AskToProgram chooses the stream for the prompt. It answers the
 * question itself under --yes or when there is no terminal; otherwise it reads one line from the
 * console and judges it.
 */
#include "cli/question.h"

#include "cli/display_text.h"

#include <ostream>

namespace {

constexpr const char* kAskToProgram = "Program the device?";

// Replaces the first two "%s" in order, each search starting after the text just inserted.
// Example: "a %s b %s" with first "%s" and second "X" gives "a %s b X". Further "%s" stay as they
// are.
std::string FillIn(std::string pattern, const std::string& first, const std::string& second) {
    // A value that itself holds "%s" must not be filled in again.
    std::size_t from = 0;
    for (const std::string* value : {&first, &second}) {
        const auto at = pattern.find("%s", from);
        if (at == std::string::npos) {
            break;
        }
        pattern.replace(at, 2, *value);
        from = at + value->size();
    }
    return pattern;
}

} // namespace

std::string CompareWord(int compareResult) {
    if (compareResult == -2) {
        return "no program";
    }
    // Any positive value is "newer"; every other value except -2, including other negative codes,
    // is "not newer".
    return compareResult > 0 ? "newer" : "not newer";
}

std::string CompareSentence(int compareResult) {
    if (compareResult == -2) {
        return "no program (the device reports no application)";
    }
    if (compareResult > 0) {
        return "newer: the image is newer than the device's program (a higher version, or the same "
               "version built on a later day)";
    }
    return compareResult < 0 ? "not newer: the device's program is newer than the image"
                             : "not newer: the image and the device's program are the same version of the "
                               "same day";
}

std::string ImageSideText(const std::string& version, const std::string& dateText) {
    return version + "  " + FormatBuildDate(dateText);
}

std::string DeviceSideText(const std::string& devVersion, const std::string& deviceProgramText) {
    return devVersion + " " + deviceProgramText;
}

std::string BuildVersionQuestion(int compareResult, const std::string& imageSide,
                                 const std::string& deviceSide) {
    if (compareResult == -2) {
        return std::string("The device reports no application program.\n") + kAskToProgram;
    }
    const char* pattern = compareResult > 0 ? "The image (%s) is newer than the device's program (%s).\n"
                                            : "The image (%s) is not newer than the device's program (%s).\n";
    return FillIn(pattern, imageSide, deviceSide) + kAskToProgram;
}

bool IsYesAnswer(std::string_view line) {
    for (char c : line) {
        // Bytes of value 32 or less (spaces and control characters) are skipped; a byte above 127
        // is not skipped, so a line starting with one is a no.
        if (static_cast<unsigned char>(c) <= 32) {
            continue;
        }
        return c == 'y' || c == 'Y' || c == 't' || c == 'T';
    }
    return false;
}

TAnswer AskToProgram(TConsole& console, const std::string& question, bool assumeYes, bool promptOnErr,
                     const TInterrupt& interrupt) {
    // A question is asked only without --yes and with a terminal on standard input.
    const bool asking = !assumeYes && console.InIsTerminal();
    // In JSON mode the question travels in the events; the prompt appears (on
    // stderr) only when someone has to answer it.
    if (promptOnErr && !asking) {
        // JSON mode with nobody to ask prints nothing: the answer is Yes under --yes, otherwise
        // NoTerminal.
        return assumeYes ? TAnswer::Yes : TAnswer::NoTerminal;
    }
    // Standard output sent to a file must not swallow the question while the user
    // waits at the terminal; a question answered without anyone stays in the output.
    std::ostream& prompt =
        promptOnErr || (asking && !console.OutIsTerminal()) ? console.Err() : console.Out();
    prompt << question;
    if (assumeYes) {
        prompt << " [y/N] y (--yes)\n" << std::flush;
        return TAnswer::Yes;
    }
    if (!asking) {
        prompt << "\n" << std::flush;
        return TAnswer::NoTerminal;
    }
    prompt << " [y/N] " << std::flush;
    const auto line = console.ReadLine(interrupt);
    // The interrupt is checked before the line itself, so an interrupt that also ended the read
    // counts as Interrupted rather than No; the newline closes the prompt line that no typed Enter
    // ended.
    if (interrupt.Requested()) {
        prompt << "\n" << std::flush;
        return TAnswer::Interrupted;
    }
    if (!line) {
        prompt << "\n" << std::flush;
        return TAnswer::No;
    }
    return IsYesAnswer(*line) ? TAnswer::Yes : TAnswer::No;
}
