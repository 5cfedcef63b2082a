/*
 * Runs the command on the standard console; the signal route object lives until the command
 * returns.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    TStdConsole console;
    TInterrupt interrupt;
    TSignalRoute route(interrupt);
    return RunCli(args, console, interrupt);
}
