#pragma once

#include "cli/fd_output.h"
#include "cli/interrupt.h"

#include <deque>
#include <iosfwd>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Where a command writes and reads. Only the thread that runs the command touches
// it; lines from other threads reach it through the command's own loop.
class TConsole {
public:
    virtual ~TConsole() = default;
    virtual std::ostream& Out() = 0;
    virtual std::ostream& Err() = 0;
    virtual bool OutIsTerminal() const = 0;
    virtual bool InIsTerminal() const = 0;
    virtual int TerminalWidth() const = 0;
    // One line typed by the user, without its end; nullopt at the end of input or
    // once interrupt is requested.
    virtual std::optional<std::string> ReadLine(const TInterrupt& interrupt) = 0;
    // The streams whose writes failed, each with its reason ("standard output:
    // Broken pipe"); the command goes on without them and says so at its end.
    virtual std::vector<std::string> OutputProblems() const { return {}; }
};

// The process's standard streams, written straight to descriptors 1 and 2 so that
// a closed pipe or terminal is noted instead of ending the program (SIGPIPE must be
// ignored, as main() does).
class TStdConsole final : public TConsole {
public:
    TStdConsole();
    std::ostream& Out() override;
    std::ostream& Err() override;
    bool OutIsTerminal() const override;
    bool InIsTerminal() const override;
    int TerminalWidth() const override;
    std::optional<std::string> ReadLine(const TInterrupt& interrupt) override;
    std::vector<std::string> OutputProblems() const override;

private:
    TFdOutputBuffer m_outBuffer;
    TFdOutputBuffer m_errBuffer;
    std::ostream m_out;
    std::ostream m_err;
};

// Strings in place of the streams, and scripted answers: for tests and benchmarks.
class TScriptedConsole final : public TConsole {
public:
    std::ostream& Out() override { return m_out; }
    std::ostream& Err() override { return m_err; }
    bool OutIsTerminal() const override { return m_outTerminal; }
    bool InIsTerminal() const override { return m_inTerminal; }
    int TerminalWidth() const override { return 80; }
    std::optional<std::string> ReadLine(const TInterrupt& interrupt) override;

    void SetTerminals(bool outTerminal, bool inTerminal);
    void AddInputLine(std::string line) { m_input.push_back(std::move(line)); }
    std::string OutText() const { return m_out.str(); }
    std::string ErrText() const { return m_err.str(); }

private:
    std::ostringstream m_out;
    std::ostringstream m_err;
    bool m_outTerminal = false;
    bool m_inTerminal = false;
    std::deque<std::string> m_input;
};
