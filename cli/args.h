#pragma once

#include "cli/update_policy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCommand { Ports, Info, Identify, Program, Pack, Report };

// pack's values, already checked and converted.
struct TPackOptions {
    std::string InFile;
    std::string OutFile;
    std::string Version;
    std::int64_t BuildTime = 0; // seconds since 1970-01-01 00:00:00 UTC
    std::uint32_t BaseAddress = 0x10000;
    int RecordSize = 256;
};

// report's values.
struct TReportOptions {
    std::string File;
    bool Csv = false;
};

struct TCliOptions {
    TCommand Command = TCommand::Ports;
    std::string Port;
    std::vector<std::string> Ports; // program: every --port given (Port is the first)
    std::string ImageFile;          // empty: the built-in image
    bool ListRecords = false;
    bool AssumeYes = false;
    bool NoExitBoot = false;
    bool Json = false;
    bool Verbose = false;
    bool Quiet = false; // only failures and the final line
    std::string LogFile;
    TPackOptions Pack;
    TUpdatePolicy Policy = TUpdatePolicy::Ask;
    std::string AuditFile; // --report: the audit trail to append to; empty: none
    TReportOptions Report;
    bool Loop = false;       // --loop: station mode, one device after the other on each port
    bool SameAgain = false;  // --same-again: a station may program the same device twice in a row
    std::string PreviousMac; // a station's last device on this port, left alone unless SameAgain

    // program on several ports at once (--port given more than once, or all), or as a station.
    bool Gang() const { return Loop || Ports.size() > 1 || (Ports.size() == 1 && Ports.front() == "all"); }
};

// What the command line asks for: options to run, or text to print and an exit
// code (help, version, a usage error as one line for stderr).
struct TParseOutcome {
    std::optional<TCliOptions> Options;
    int ExitCode = 0;
    std::string OutText;
    std::string ErrText;
    std::string UsageError; // the usage error alone, for a JSON result line
};

// The command named on the command line ("program"), even when the rest of it is
// wrong; empty when none is named.
std::string CommandWord(const std::vector<std::string>& args);

// args[0] is the program's name.
TParseOutcome ParseCommandLine(const std::vector<std::string>& args);

// Whether --json is among the arguments (for a usage error's result line).
bool JsonRequested(const std::vector<std::string>& args);

// Date for pack: YYYY-MM-DD (midnight UTC) or decimal seconds since 1970.
std::optional<std::int64_t> ParseBuildDate(const std::string& text);
// Address for pack: decimal, or hexadecimal with 0x.
std::optional<std::uint32_t> ParseAddress(const std::string& text);

// "kestoflash-cli" and the tool's version.
std::string ToolVersionText();
