#pragma once

#include "cli/progress_render.h"

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

// --json: one object per line on standard output; docs/cli-json.md lists every
// event and its members. Raise the version when a member changes its meaning or goes.
constexpr int kJsonFormatVersion = 1;

// The documented name of a process state ("failed"), or its number for unknown values.
std::string StateName(std::uint8_t state);

// "t": seconds since the start of the command, to a tenth of a millisecond.
double JsonSeconds(double seconds);

nlohmann::json MakeEvent(const std::string& kind);
nlohmann::json StateEvent(std::uint8_t state, double seconds);
nlohmann::json ProgressEvent(const TProgressFigures& figures, double seconds);
nlohmann::json ResultEvent(const std::string& command, int exitCode, const std::string& message);

// One line, never throwing on bytes that are not UTF-8.
std::string JsonLine(const nlohmann::json& event);
void WriteJsonLine(std::ostream& out, const nlohmann::json& event);
