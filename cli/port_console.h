#pragma once

#include "cli/console.h"

#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

// The text one stream of a port's run writes, cut into lines for the gang's own
// thread to show. A carriage return starts the line again (a bar redrawn in place):
// the text since then is the line in progress.
class TLineCapture final : public std::streambuf {
public:
    // The lines completed since the last call.
    std::vector<std::string> TakeLines();
    // The line being written (a bar), without its carriage return.
    std::string Partial() const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    void Put(char c);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_partial;
};

// The console of one port's run in a gang: what it writes is captured, nobody types.
class TPortConsole final : public TConsole {
public:
    TPortConsole(bool outIsTerminal, int width);

    std::ostream& Out() override { return m_out; }
    std::ostream& Err() override { return m_err; }
    bool OutIsTerminal() const override { return m_outIsTerminal; }
    bool InIsTerminal() const override { return false; }
    int TerminalWidth() const override { return m_width; }
    std::optional<std::string> ReadLine(const TInterrupt&) override { return std::nullopt; }

    TLineCapture& OutLines() { return m_outLines; }
    TLineCapture& ErrLines() { return m_errLines; }

private:
    bool m_outIsTerminal;
    int m_width;
    TLineCapture m_outLines;
    TLineCapture m_errLines;
    std::ostream m_out{&m_outLines};
    std::ostream m_err{&m_errLines};
};
