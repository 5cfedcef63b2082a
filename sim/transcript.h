#pragma once

#include "core/byte_string.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

// One JSON object per line for every message received and every answer sent:
//   {"t":12345,"dir":"rx","kind":"frame","cmd":9,"len":268,"hex":"EE EE 01 08 ...","note":"..."}
// t: time since the device started, in units of 0.1 ms. dir: "rx", "tx" or "event".
// Written by the device's own thread only.
class TSimTranscript {
public:
    using TClock = std::chrono::steady_clock;

    explicit TSimTranscript(TClock::time_point start) : m_start(start) {}

    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_out.is_open(); }

    void Message(TClock::time_point at, std::string_view dir, std::string_view kind, const ByteString& bytes,
                 std::optional<std::uint8_t> command, std::string_view note);
    void Event(TClock::time_point at, std::string_view note);

private:
    std::int64_t Ticks(TClock::time_point at) const;

    TClock::time_point m_start;
    std::ofstream m_out;
};
