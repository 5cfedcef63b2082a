/*
 * Writes the simulator's traffic as JSON lines through an ofstream and flushes after every line,
 * so the file is complete up to the last message even if the process dies. Open truncates any old
 * file. When the file was never opened, or failed to open, Message and Event write nothing.
 */
#include "sim/transcript.h"

#include "firmware/text_hex.h"

#include <nlohmann/json.hpp>

bool TSimTranscript::Open(const std::string& path, std::string& error) {
    m_out.open(path, std::ios::out | std::ios::trunc);
    if (!m_out) {
        error = "cannot write the transcript " + path;
        return false;
    }
    return true;
}

// Whole microseconds divided by 100 give tenths of a millisecond, rounded down: 1.2345 ms is 1234
// us and gives 12.
std::int64_t TSimTranscript::Ticks(TClock::time_point at) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(at - m_start).count() / 100;
}

void TSimTranscript::Message(TClock::time_point at, std::string_view dir, std::string_view kind,
                             const ByteString& bytes, std::optional<std::uint8_t> command,
                             std::string_view note) {
    if (!m_out.is_open()) {
        return;
    }
    nlohmann::json line = {{"t", Ticks(at)}, {"dir", dir}, {"kind", kind}};
    if (command) {
        line["cmd"] = *command;
    }
    line["len"] = bytes.size();
    std::string hex = BufToHexDump(AsBytes(bytes), bytes.size());
    if (!hex.empty() && hex.back() == ' ') {
        hex.pop_back();
    }
    line["hex"] = std::move(hex);
    if (!note.empty()) {
        line["note"] = note;
    }
    m_out << line.dump() << '\n' << std::flush;
}

void TSimTranscript::Event(TClock::time_point at, std::string_view note) {
    if (!m_out.is_open()) {
        return;
    }
    const nlohmann::json line = {{"t", Ticks(at)}, {"dir", "event"}, {"note", note}};
    m_out << line.dump() << '\n' << std::flush;
}
