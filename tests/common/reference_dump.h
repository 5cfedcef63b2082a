#pragma once

#include <string>

// The traffic log's dump of received bytes, written out independently of the
// program's own formatter so that the tests and the fuzzer check it rather than
// repeat it: two upper-case hex digits and a blank per byte.
inline std::string ReferenceDump(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
        text += ' ';
    }
    return text;
}
