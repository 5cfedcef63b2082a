#pragma once

#include "cli/progress_render.h"

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

// --json: one object per line on standard output, each with an "event" member:
//   state     {"state": 9, "name": "psGetAppVersion", "t": 0.012}
//   progress  {"records": 120, "total": 943, "bytes": ..., "total_bytes": ..., "percent": 12, "t": ...}
//   device    {"when", "mac", "serial", "bootloader", "app_version", "program"}; no
//             "app_version" when "when" is "programmed" (the boot loader has none to give)
//   compare   {"result": 1, "verdict": "newer", "image": ..., "device": ..., "question": ...}
//   info, record, port, pack: what the command shows
//   result    {"command", "ok", "exit_code", "message"}; always the last line. identify
//             and program add "device_state": "untouched", "no_complete_program" or
//             "programmed"; any command adds "output_errors" (["standard output: Broken
//             pipe", ...]) when some of its output could not be written
// "t" counts seconds from the start of the command. Device texts are byte strings:
// bytes that are not UTF-8 come out as U+FFFD.

// The name of a process state ("psTimeout"), or its number for unknown values.
std::string StateName(std::uint8_t state);

nlohmann::json MakeEvent(const std::string& kind);
nlohmann::json StateEvent(std::uint8_t state, double seconds);
nlohmann::json ProgressEvent(const TProgressFigures& figures, double seconds);
nlohmann::json ResultEvent(const std::string& command, int exitCode, const std::string& message);

// One line, never throwing on bytes that are not UTF-8.
std::string JsonLine(const nlohmann::json& event);
void WriteJsonLine(std::ostream& out, const nlohmann::json& event);
