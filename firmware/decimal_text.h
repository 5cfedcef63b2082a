#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

// A whole decimal number with an optional sign and nothing else; nullopt otherwise
// (empty text, stray characters, out of range).
inline std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}
