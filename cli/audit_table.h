#pragma once

#include "cli/report.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// A member of an audit line as text: strings as they are, numbers as JSON writes
// them, nothing for a missing member.
std::string AuditFieldText(const nlohmann::json& line, const std::string& name);

// Audit lines as a table for people (time, port, MAC, serial, program before ->
// after, result, seconds) and a count of the results; nothing in JSON mode.
void PrintAuditTable(TReporter& reporter, const std::vector<nlohmann::json>& lines);
