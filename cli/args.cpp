/*
 * Turns the command-line words into checked TCliOptions, or into a TParseOutcome that holds text
 * to print and an exit code. ParseCommandLine declares one CLI11 subcommand per command and
 * parses. It then converts and checks what CLI11 leaves as raw text or cannot express: pack's
 * version, date and base address, and the rules for several ports. The first problem becomes a
 * one-line usage error. JsonRequested and CommandWord scan the raw words without CLI11, so a
 * caller can shape a usage error's report even when parsing fails.
 */
#include "cli/args.h"

#include "firmware/container_format.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>

#ifndef KESTO_VERSION
// Used only when the build defines no version; ToolVersionText shows it, and through it --version
// and each audit line's tool member.
#define KESTO_VERSION "0.0.0"
#endif

namespace {

// Names the program in usage errors, in the help text and in ToolVersionText, so all three match.
constexpr const char* kProgramName = "kestoflash-cli";

// Makes a message fit on one line: trailing CR and LF are dropped first, then any left inside
// become blanks, so "a\nb\n" becomes "a b".
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Exit code 2 is the footer's usage error. ErrText adds the program name and a pointer to --help,
// while UsageError keeps the bare line. Options stays empty, which tells the caller to run
// nothing.
TParseOutcome UsageError(const std::string& what) {
    TParseOutcome outcome;
    outcome.UsageError = OneLine(what);
    outcome.ExitCode = 2;
    outcome.ErrText =
        std::string(kProgramName) + ": " + OneLine(what) + " (see " + kProgramName + " --help)\n";
    return outcome;
}

// Accepts only text that from_chars consumes entirely: "12ab", an out-of-range value and empty
// text all give nullopt.
template <typename T> std::optional<T> ParseNumber(std::string_view text, int base) {
    T value{};
    if (text.empty()) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The first argument that is neither an option nor the value of --log.
std::optional<std::string> FirstWord(const std::vector<std::string>& args) {
    // Index 0 is the program name. The word after --log is skipped because a log file name without
    // a leading dash would otherwise pass for the command.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--log") {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] != '-') {
            return args[i];
        }
    }
    return std::nullopt;
}

// Empty text does not count as all digits, so fields tested with this are never empty.
bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The header holds at most ten bytes of version text; trimming on load would
// silently change a text with blanks or control characters at its ends.
std::optional<std::string> CheckVersionText(const std::string& version) {
    if (version.empty()) {
        return "--version must not be empty";
    }
    // The length is tested before the characters, so an over-long text is reported for its length.
    if (version.size() > ContainerFormat::kVersionSize) {
        return "--version '" + version + "' is longer than " + std::to_string(ContainerFormat::kVersionSize) +
               " bytes";
    }
    for (char c : version) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code > 126) {
            return std::string("--version must be printable ASCII (no control characters, no accents)");
        }
    }
    // Control characters are already refused above, so this only catches a blank at either end:
    // "1.2 " fails, "1 2" passes.
    if (static_cast<unsigned char>(version.front()) <= 32 ||
        static_cast<unsigned char>(version.back()) <= 32) {
        return "--version '" + version + "' must not begin or end with a blank";
    }
    return std::nullopt;
}

// Several ports (or a station): every port named once, a policy instead of the question (a question
// per device would stall the line), and no traffic log (one log cannot tell the
// ports' traffic apart).
std::optional<std::string> CheckGangOptions(TCliOptions& options) {
    if (options.Ports.empty()) {
        return std::nullopt;
    }
    // Port always takes the first --port, so a single-port run goes on through Port as identify
    // does, and the empty-Port test in ParseCommandLine sees this value.
    options.Port = options.Ports.front();
    if (!options.Gang()) {
        return std::nullopt;
    }
    // With --loop and one port Gang() is true, so "--loop --port auto" is refused here too; all
    // passes only as the sole --port.
    for (const auto& port : options.Ports) {
        if (port.empty() || port == "auto" || (port == "all" && options.Ports.size() > 1)) {
            return "--port '" + port + "' cannot be one of several ports";
        }
        // Counting over the whole list reports a duplicate at its first appearance: ports a, b, a
        // give "--port 'a' is given twice".
        if (std::count(options.Ports.begin(), options.Ports.end(), port) > 1) {
            return "--port '" + port + "' is given twice";
        }
    }
    // Either a policy other than Ask or --yes passes.
    if (options.Policy == TUpdatePolicy::Ask && !options.AssumeYes) {
        return std::string(
            "several ports and --loop need --yes, --if-newer or --if-different: a question per "
            "device would stall the line");
    }
    if (options.Verbose || !options.LogFile.empty()) {
        return std::string("--log and -v take one port and no --loop");
    }
    return std::nullopt;
}

} // namespace

// Skips the word after --log as FirstWord does: in "--log --json" the second word is the log
// file's name, not the flag.
bool JsonRequested(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--log") {
            ++i;
        } else if (args[i] == "--json") {
            return true;
        }
    }
    return false;
}

// Matches any argument after the program name exactly, option values included, and returns the
// first command name found.
std::string CommandWord(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (const char* name : {"ports", "info", "identify", "program", "pack", "report"}) {
            if (args[i] == name) {
                return name;
            }
        }
    }
    return {};
}

std::string ToolVersionText() {
    return std::string(kProgramName) + " " + KESTO_VERSION;
}

// Plain digits are seconds since 1970, up to kLastSecond; anything else must be YYYY-MM-DD
// exactly. A sign is not a digit, so "-1" falls to the date branch and fails on its length.
std::optional<std::int64_t> ParseBuildDate(const std::string& text) {
    using namespace std::chrono;
    constexpr std::int64_t kLastSecond = 253402300799; // 9999-12-31 23:59:59
    if (AllDigits(text)) {
        const auto seconds = ParseNumber<std::int64_t>(text, 10);
        if (!seconds || *seconds > kLastSecond) {
            return std::nullopt;
        }
        return seconds;
    }
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const std::string_view view(text);
    if (!AllDigits(view.substr(0, 4)) || !AllDigits(view.substr(5, 2)) || !AllDigits(view.substr(8, 2))) {
        return std::nullopt;
    }
    const auto y = ParseNumber<int>(view.substr(0, 4), 10);
    const auto m = ParseNumber<unsigned>(view.substr(5, 2), 10);
    const auto d = ParseNumber<unsigned>(view.substr(8, 2), 10);
    // year_month_day accepts any numbers; ok() rejects a day past the month's end, and years
    // before 1970 are refused so the result is never negative.
    const year_month_day date{year{*y}, month{*m}, day{*d}};
    if (!date.ok() || date.year() < year{1970}) {
        return std::nullopt;
    }
    // sys_days counts days from 1970-01-01, so a date d days later gives d × 86400 seconds.
    return sys_days{date}.time_since_epoch().count() * std::int64_t{86400};
}

// Hexadecimal needs a digit after 0x: "0x10000" gives 65536, while "0x" alone goes to the decimal
// parse and fails on the x. Values beyond 32 bits fail in from_chars.
std::optional<std::uint32_t> ParseAddress(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return ParseNumber<std::uint32_t>(std::string_view(text).substr(2), 16);
    }
    return ParseNumber<std::uint32_t>(text, 10);
}

// --port takes any name of a port; without it, the environment's choice.
constexpr const char* kPortHelp =
    "Serial port: a path, a name (ttyUSB0), a /dev/serial/by-id name, or auto (the one USB serial port)";
constexpr const char* kPortVariable = "KESTOFLASH_PORT";
constexpr const char* kGangPortHelp =
    "; given more than once, or all (every USB serial port), the devices are programmed side by side";

TParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
    TCliOptions options;
    std::string buildDate;
    // Kept as text and converted after parsing so a bad address gets this tool's own message; the
    // default matches TPackOptions::BaseAddress.
    std::string baseAddress = "0x10000";

    CLI::App app{"Writes the firmware of a Kesto device through its boot loader over a serial line.",
                 kProgramName};
    app.set_version_flag("--version", ToolVersionText());
    app.require_subcommand(1, 1);
    // Lets top-level options such as --json or -q follow the command word.
    app.fallthrough();
    app.add_flag("--json", options.Json, "One JSON object per line on standard output");
    app.add_option("--log", options.LogFile, "Write the traffic log to FILE")->type_name("FILE");
    app.add_flag("-v,--verbose", options.Verbose, "Traffic log lines on standard error");
    app.add_flag("-q,--quiet", options.Quiet, "Only failures and the final line");
    app.footer(
        "Exit codes: 0 done, 1 the device stopped answering, 2 usage error (also an output file that\n"
        "is an input), 3 image rejected or unreadable (pack: input or output unusable), 4 port cannot be\n"
        "opened (busy, missing, no permission), 5 programming declined or not confirmed, 70 internal\n"
        "error, 129 stopped by SIGHUP, 130 by SIGINT (Ctrl-C), 143 by SIGTERM. A stopped or failed\n"
        "program says whether the device was changed. Output that cannot be written (a closed pipe)\n"
        "is reported at the end and does not stop a run.\n"
        "KESTOFLASH_PORT in the environment is the port when --port is not given.\n"
        "Several ports: 0 only when every device is done or skipped, else the first of the codes above\n"
        "that a device ended with.");

    auto* ports = app.add_subcommand("ports", "List the serial ports: name, kind, identity, by-id name");

    auto* info = app.add_subcommand("info", "Show the firmware image: version, date, records");
    info->add_option("--image", options.ImageFile, "Firmware container file (default: built-in)")
        ->type_name("FILE");
    info->add_flag("--records", options.ListRecords, "List every record");

    auto* identify =
        app.add_subcommand("identify", "Identify the device and compare its program with the image");
    identify->add_option("--port", options.Port, kPortHelp)
        ->required()
        ->envname(kPortVariable)
        ->type_name("PORT");
    identify->add_option("--image", options.ImageFile, "Firmware container file (default: built-in)")
        ->type_name("FILE");
    identify->add_flag("--no-exit-boot", options.NoExitBoot, "Leave the device in its boot loader");

    auto* program = app.add_subcommand("program", "Identify the device, ask, then write the image");
    program->add_option("--port", options.Ports, std::string(kPortHelp) + kGangPortHelp)
        ->allow_extra_args(false) // one port per --port: a stray word stays a usage error
        ->required()
        ->envname(kPortVariable)
        ->type_name("PORT");
    program->add_option("--image", options.ImageFile, "Firmware container file (default: built-in)")
        ->type_name("FILE");
    program->add_flag("-y,--yes", options.AssumeYes,
                      "Answer the question with yes (needed without a terminal)");
    program->add_flag("--no-exit-boot", options.NoExitBoot,
                      "Leave the device in its boot loader after the identification");
    // Read after parsing into options.Policy; excludes makes giving both a parse error.
    bool ifNewer = false;
    bool ifDifferent = false;
    program
        ->add_flag("--if-newer", ifNewer,
                   "Program only a device whose program is older than the image; no question")
        ->excludes(program->add_flag("--if-different", ifDifferent,
                                     "Program only a device whose program is not the image's; no question"));
    auto* loop = program->add_flag("--loop", options.Loop,
                                   "Station mode: after a device, wait for the next one on the same port, "
                                   "until Ctrl-C (twice: at once)");
    // needs makes --same-again without --loop a parse error.
    program->add_flag("--same-again", options.SameAgain, "With --loop: program the same device (MAC) again")
        ->needs(loop);
    program
        ->add_option("--report", options.AuditFile,
                     "Append one JSON line per device and run to FILE (the audit trail)")
        ->type_name("FILE");

    auto* report = app.add_subcommand("report", "Show an audit trail written by program --report");
    report->add_option("file", options.Report.File, "The audit trail")->required()->type_name("FILE");
    report->add_flag("--csv", options.Report.Csv, "Comma-separated values with a header line");

    auto* pack = app.add_subcommand("pack", "Build a firmware container from a raw binary");
    pack->add_option("--in", options.Pack.InFile, "Raw binary")->required()->type_name("FILE.bin");
    pack->add_option("--out", options.Pack.OutFile, "Container to write")->required()->type_name("FILE");
    pack->add_option("--version", options.Pack.Version, "Version text, at most 10 bytes")
        ->required()
        ->type_name("TEXT");
    pack->add_option("--date", buildDate, "Build date")->required()->type_name("YYYY-MM-DD|EPOCH-SECONDS");
    pack->add_option("--base", baseAddress, "Target address of the first byte (default 0x10000)")
        ->type_name("ADDRESS");
    pack->add_option("--record-size", options.Pack.RecordSize, "Data bytes per record (default 256)")
        ->check(CLI::Range(1, static_cast<int>(ContainerFormat::kMaxDataLength)))
        ->type_name("N");

    // The pointers borrow from args, which outlives the parse.
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Success& success) {
        // --help or --version: the text goes to standard output.
        std::ostringstream out;
        std::ostringstream err;
        TParseOutcome outcome;
        // app.exit writes the help or version text to out and returns its exit code; err is
        // dropped.
        outcome.ExitCode = app.exit(success, out, err);
        outcome.OutText = out.str();
        return outcome;
    } catch (const CLI::ParseError& error) {
        // CLI11 takes an unknown command for a stray argument; say what it is.
        const bool anyCommand = ports->parsed() || info->parsed() || identify->parsed() ||
                                program->parsed() || pack->parsed() || report->parsed();
        if (!anyCommand) {
            if (const auto word = FirstWord(args)) {
                return UsageError("unknown command '" + *word +
                                  "' (commands: ports, info, identify, program, pack, report)");
            }
        }
        return UsageError(error.what());
    }

    if (ports->parsed()) {
        options.Command = TCommand::Ports;
    } else if (info->parsed()) {
        options.Command = TCommand::Info;
    } else if (identify->parsed()) {
        options.Command = TCommand::Identify;
    } else if (program->parsed()) {
        options.Command = TCommand::Program;
        if (ifNewer) {
            options.Policy = TUpdatePolicy::IfNewer;
        } else if (ifDifferent) {
            options.Policy = TUpdatePolicy::IfDifferent;
        }
    } else if (report->parsed()) {
        options.Command = TCommand::Report;
    } else {
        options.Command = TCommand::Pack;
        if (const auto problem = CheckVersionText(options.Pack.Version)) {
            return UsageError(*problem);
        }
        const auto time = ParseBuildDate(buildDate);
        if (!time) {
            return UsageError("--date '" + buildDate +
                              "' is neither a date YYYY-MM-DD (1970 or later) nor seconds since 1970");
        }
        options.Pack.BuildTime = *time;
        const auto base = ParseAddress(baseAddress);
        if (!base) {
            return UsageError("--base '" + baseAddress +
                              "' is not an address (decimal, or hexadecimal with 0x)");
        }
        options.Pack.BaseAddress = *base;
    }
    if (options.Command == TCommand::Program) {
        if (const auto problem = CheckGangOptions(options)) {
            return UsageError(*problem);
        }
    }
    // required() only asks for a value to be present; an empty one is refused here.
    if ((options.Command == TCommand::Identify || options.Command == TCommand::Program) &&
        options.Port.empty()) {
        return UsageError("--port must name a serial port");
    }
    TParseOutcome outcome;
    outcome.Options = options;
    return outcome;
}
