#include "cli/report.h"

#include "cli/json_events.h"

#include <ostream>

TReporter::TReporter(TConsole& console, bool json, std::string command)
    : m_console(console), m_json(json), m_command(std::move(command)),
      m_start(std::chrono::steady_clock::now()) {}

double TReporter::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void TReporter::Line(const std::string& text) {
    if (!m_json) {
        m_console.Out() << text << '\n' << std::flush;
    }
}

void TReporter::Event(const nlohmann::json& event) {
    if (m_json) {
        WriteJsonLine(m_console.Out(), event);
    }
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
        m_console.Err() << "kestoflash-cli: " << message << '\n' << std::flush;
    } else if (!message.empty()) {
        Line(message);
    }
    for (const std::string& problem : lost) {
        m_console.Err() << "kestoflash-cli: output lost: " << problem << '\n' << std::flush;
    }
    auto result = ResultEvent(m_command, value, message);
    result.update(m_resultFields);
    if (!lost.empty()) {
        result["output_errors"] = lost;
    }
    Event(result);
    return value;
}
