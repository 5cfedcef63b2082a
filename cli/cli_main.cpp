/*
 * Top of the console program: parses the arguments, hands the options to the function for the
 * chosen command, and turns any escaping exception into one line on standard error with exit code
 * 70. When parsing yields no options, its prepared output and error texts are printed; if the exit
 * code is not zero and JSON was asked for, one result event is still written.
 */
#include "cli/commands.h"
#include "cli/device_state_text.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "cli/report.h"

#include <exception>
#include <ostream>

// Gives the reporter its command label; the final "?" is reached only by a value outside the
// enumeration.
std::string CommandName(TCommand command) {
    switch (command) {
    case TCommand::Ports:
        return "ports";
    case TCommand::Info:
        return "info";
    case TCommand::Identify:
        return "identify";
    case TCommand::Program:
        return "program";
    case TCommand::Pack:
        return "pack";
    case TCommand::Report:
        return "report";
    }
    return "?";
}

int RunCli(const std::vector<std::string>& args, TConsole& console, TInterrupt& interrupt) {
    try {
        const TParseOutcome parsed = ParseCommandLine(args);
        if (!parsed.Options) {
            console.Out() << parsed.OutText << std::flush;
            console.Err() << parsed.ErrText << std::flush;
            // A zero exit code writes no JSON event; the command word comes from the raw args
            // because no options exist here.
            if (parsed.ExitCode != 0 && JsonRequested(args)) {
                const std::string command = CommandWord(args);
                TReporter(console, true, command)
                    .Event(ResultEvent(command, parsed.ExitCode, parsed.UsageError));
            }
            return parsed.ExitCode;
        }
        const TCliOptions& options = *parsed.Options;
        switch (options.Command) {
        case TCommand::Ports:
            return RunPortsCommand(options, console);
        case TCommand::Info:
            return RunInfoCommand(options, console);
        case TCommand::Pack:
            return RunPackCommand(options, console, interrupt);
        case TCommand::Report:
            return RunReportCommand(options, console);
        case TCommand::Identify:
        case TCommand::Program:
            return RunDeviceCommand(options, console, interrupt);
        }
    } catch (const std::exception& e) {
        // Nothing should get here; if it does, it is still one line, not a trace.
        console.Err() << "kestoflash-cli: internal error: " << e.what() << '\n' << std::flush;
    } catch (...) {
        console.Err() << "kestoflash-cli: internal error\n" << std::flush;
    }
    // Reached after a caught exception, or when the command value matches none of the cases above.
    return 70; // EX_SOFTWARE
}
