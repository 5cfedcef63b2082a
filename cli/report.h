#pragma once

#include "cli/console.h"
#include "cli/exit_codes.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// How a command speaks: plain lines for people, or JSON lines (--json), and one
// clear line on stderr for every failure. The last JSON line is always "result".
class TReporter {
public:
    TReporter(TConsole& console, bool json, std::string command);

    // --quiet: only failures and the final line; the JSON lines are not affected.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    bool Quiet() const { return m_quiet; }

    bool Json() const { return m_json; }
    TConsole& Console() { return m_console; }
    // Seconds since the command started: the "t" of JSON events.
    double Seconds() const;

    // A line for people; nothing in JSON mode or when quiet.
    void Line(const std::string& text);
    // Every event gets its "t"; the first one also carries the format's version.
    void Event(const nlohmann::json& event);

    // A member the result line carries besides its own ("device_state").
    void AddResultField(const std::string& key, const nlohmann::json& value);

    // Output that was lost on its way (the log file's failed write); the console's
    // own streams are asked at the end.
    void AddOutputProblem(const std::string& problem);

    // What the user can do about the failure the command ends with: a line of its
    // own after the failure line, and "hint" in the result.
    void SetHint(const std::string& hint) { m_hint = hint; }

    // Ends the command: the failure line on stderr (when the code is not Done), one
    // line for every output that was lost ("output_errors" in JSON), the result line
    // in JSON mode; returns the exit code, which lost output does not change.
    int Finish(TExitCode code, const std::string& message);

private:
    TConsole& m_console;
    bool m_json;
    bool m_quiet = false;
    bool m_eventWritten = false;
    std::string m_hint;
    std::string m_command;
    std::chrono::steady_clock::time_point m_start;
    nlohmann::json m_resultFields = nlohmann::json::object();
    std::vector<std::string> m_outputProblems;
};
