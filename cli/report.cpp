/*
 * Collects what a command says and ends the command. Plain lines go to standard output unless JSON
 * mode or quiet is on, and events go out as JSON lines stamped with the time. Finish writes the
 * failure and lost-output lines, merges the added fields into the result event and returns the
 * exit value. Result fields and output problems are only read by Finish, so they must be added
 * before it is called.
 */
#include "cli/report.h"

#include "cli/device_state_text.h"
#include "cli/json_events.h"

#include <ostream>

TReporter::TReporter(TConsole& console, bool json, std::string command)
    : m_console(console), m_json(json), m_command(std::move(command)),
      m_start(std::chrono::steady_clock::now()) {
    // Commands that never open a port leave every device as it was.
    m_resultFields["device_state"] = DeviceStateWord(TDeviceHolds::Untouched);
}

double TReporter::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void TReporter::Line(const std::string& text) {
    if (!m_json && !m_quiet) {
        m_console.Out() << text << '\n' << std::flush;
    }
}

void TReporter::Event(const nlohmann::json& event) {
    if (!m_json) {
        return;
    }
    nlohmann::json stamped = event;
    if (!stamped.contains("t")) {
        // An event that already carries its own "t" keeps it.
        stamped["t"] = JsonSeconds(Seconds());
    }
    if (!m_eventWritten) {
        stamped["format"] = kJsonFormatVersion;
        m_eventWritten = true;
    }
    WriteJsonLine(m_console.Out(), stamped);
}

void TReporter::AddResultField(const std::string& key, const nlohmann::json& value) {
    m_resultFields[key] = value;
}

void TReporter::AddOutputProblem(const std::string& problem) {
    if (!problem.empty()) {
        m_outputProblems.push_back(problem);
    }
}

int TReporter::Finish(TExitCode code, const std::string& message) {
    const int value = ExitValue(code);
    std::vector<std::string> lost = m_outputProblems;
    for (std::string& problem : m_console.OutputProblems()) {
        lost.push_back(std::move(problem));
    }
    if (code != TExitCode::Done) {
        // The failure line goes to stderr whatever JSON mode or quiet say.
        m_console.Err() << "kestoflash-cli: " << message << '\n';
        if (!m_hint.empty()) {
            m_console.Err() << "kestoflash-cli: what to do: " << m_hint << '\n';
        }
        m_console.Err() << std::flush;
    } else if (!message.empty() && !m_json) {
        // The final line, said even when quiet.
        m_console.Out() << message << '\n' << std::flush;
    }
    for (const std::string& problem : lost) {
        m_console.Err() << "kestoflash-cli: output lost: " << problem << '\n' << std::flush;
    }
    auto result = ResultEvent(m_command, value, message);
    // Update overwrites same-named members of the result event with the added fields; device_state
    // holds whatever was last added, or "untouched" from the constructor.
    result.update(m_resultFields);
    if (code != TExitCode::Done && !m_hint.empty()) {
        result["hint"] = m_hint;
    }
    if (!lost.empty()) {
        result["output_errors"] = lost;
    }
    Event(result);
    return value;
}
