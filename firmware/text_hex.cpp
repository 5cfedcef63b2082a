/*
 * Converts between raw bytes, upper-case hex text and times, and trims or cleans text for display.
 * Every function that reads a buffer first cuts its count to the buffer's size, through CountUpTo
 * for a last index or std::min for a count, so none reads past its span. The hex writers share
 * kHexDigits through AppendHexByte.
 */
#include "firmware/text_hex.h"

#include <algorithm>

namespace {

// Upper limit for BufToHexDump and BufToStrMax, whatever count the caller asks for.
constexpr std::size_t kMaxDumpBytes = 32768;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Accepts both letter cases; -1 marks a character that is not a hex digit.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Bytes 0 to lastIndex, cut to the buffer.
std::size_t CountUpTo(std::span<const std::uint8_t> buffer, std::int32_t lastIndex) {
    if (lastIndex < 0) {
        return 0;
    }
    // lastIndex 3 gives 4 bytes, or fewer when the buffer is shorter; the cast is reached only
    // when lastIndex is not negative.
    return std::min(static_cast<std::size_t>(lastIndex) + 1, buffer.size());
}

void AppendHexByte(std::string& text, std::uint8_t byte) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0F]);
}

bool IsBlank(char c) {
    // Compared as unsigned, so bytes of 128 and above are never blank.
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

std::int32_t HexTextToInt(std::string_view text) {
    std::int32_t value = 0;
    int digits = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            continue;
        }
        // At most seven digits keep value below 2^28, inside int32; an eighth digit returns 0
        // instead of overflowing. For example, "x1A" gives 26.
        if (++digits > 7) {
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

ByteString HexTextToBytes(std::string_view text, bool withChecksum) {
    ByteString out;
    out.reserve(text.size() / 2 + 1);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 2 <= text.size(); i += 2) {
        // Each pair goes through HexTextToInt, so a pair with one non-hex character yields its
        // other digit, and "zz" yields 0.
        const auto byte = static_cast<std::uint8_t>(HexTextToInt(text.substr(i, 2)));
        out.push_back(static_cast<char>(byte));
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    if (withChecksum) {
        out.push_back(static_cast<char>(sum));
    }
    return out;
}

ByteString BufToStr(std::span<const std::uint8_t> buffer, std::int32_t lastIndex) {
    const std::size_t count = CountUpTo(buffer, lastIndex);
    return ByteString(reinterpret_cast<const char*>(buffer.data()), count);
}

std::string IntToHexEven(std::uint32_t value) {
    std::string digits;
    // The do-while makes 0 still give one digit. Digits are built lowest first: 0x123 gives "321",
    // the padding '0' makes "3210", and reversing gives "0123".
    do {
        digits.push_back(kHexDigits[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (digits.size() % 2 != 0) {
        digits.push_back('0');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string BufToHexDump(std::span<const std::uint8_t> buffer, std::size_t count) {
    count = std::min({count, kMaxDumpBytes, buffer.size()});
    std::string text;
    // Three characters per byte: two digits and a space, which also follows the last byte.
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        AppendHexByte(text, buffer[i]);
        text.push_back(' ');
    }
    return text;
}

void BufToStrMax(std::span<const std::uint8_t> buffer, std::size_t count, ByteString& output) {
    if (count == 0) {
        return;
    }
    count = std::min({count, kMaxDumpBytes, buffer.size()});
    // assign replaces what output held; an empty buffer with a nonzero count leaves output empty.
    output.assign(reinterpret_cast<const char*>(buffer.data()), count);
}

std::string BufToHex(std::span<const std::uint8_t> buffer, std::int32_t lastIndex) {
    const std::size_t count = CountUpTo(buffer, lastIndex);
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        AppendHexByte(text, buffer[i]);
    }
    return text;
}

double UnixTimeToDateTime(std::int64_t seconds) {
    // 25569 is the day count of 1970-01-01 from the 1899-12-30 epoch.
    return static_cast<double>(seconds) / 86400.0 + 25569.0;
}

std::string TrimText(std::string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
    // The reverse search stops at first, so an all-blank text gives an empty result instead of
    // running past the start.
    const auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), IsBlank).base();
    return std::string(first, last);
}

std::string TrimRightText(std::string_view text) {
    const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlank).base();
    return std::string(text.begin(), last);
}

std::string Printable(std::string_view text) {
    std::string out(text);
    // Bytes of 128 and above are kept, so UTF-8 text survives; only codes below 32 and code 127
    // are replaced.
    std::replace_if(
        out.begin(), out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127; },
        '?');
    return out;
}
