/*
 * Builds the byte strings the simulated device sends back. Frame wraps boot-loader answers as
 * prefix, two-byte length, command and payload, and BuildFrame completes them; Status, Text and
 * Scrambled only choose the payload. The application's version answer uses its own mark and has no
 * length field.
 */
#include "sim/answers.h"

#include "firmware/scrambler.h"
#include "protocol/frame.h"

namespace SimAnswer {

// Cuts first, then pads: a 3-character text gets 18 blanks, and a 25-character text keeps its
// first 21.
std::string FitText(std::string_view text) {
    std::string fitted(text.substr(0, TextSize));
    fitted.resize(TextSize, ' ');
    return fitted;
}

ByteString Frame(std::uint8_t command, const ByteString& payload) {
    // L counts the command, the payload and the checksum.
    const std::size_t length = payload.size() + 2;
    // L goes high byte first, so a one-byte status payload gives L = 3, sent as 00 03.
    ByteString text = frames::FramePrefix;
    text.push_back(static_cast<char>((length >> 8) & 0xFF));
    text.push_back(static_cast<char>(length & 0xFF));
    text.push_back(static_cast<char>(command));
    text += payload;
    return BuildFrame(text);
}

ByteString Status(std::uint8_t command, std::uint8_t status) {
    return Frame(command, BytesOf({status}));
}

ByteString Text(std::uint8_t command, std::string_view text) {
    return Frame(command, FitText(text));
}

ByteString Scrambled(std::uint8_t command, std::span<const std::uint8_t> plain, std::uint16_t seed) {
    ByteString scrambled;
    ScrambleStr(ByteString(plain.begin(), plain.end()), 1, scrambled, seed);
    ByteString payload =
        BytesOf({static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed & 0xFF)});
    return Frame(command, payload + scrambled);
}

ByteString Version(std::uint8_t version, std::string_view dateText) {
    ByteString answer = frames::appVersionAnswerMark;
    answer += "KESTO ";
    answer.push_back(1);
    answer.push_back(static_cast<char>(version));
    answer += FitText(dateText);
    return BuildFrame(answer);
}

} // namespace SimAnswer
