#pragma once

#include <QStringList>
#include <string>

// What the command line asks for. Argument 0 (the program) is not looked at and
// unknown arguments are ignored.
struct TStartupOptions {
    // The last "P=" argument that names an existing file; empty: the built-in image.
    std::string FirmwarePath;
    // False only when argument 1 is exactly "NO_EXIT_BOOT".
    bool SendExitBoot = true;
    // "C=" followed by a decimal number above 0 gives "COM" and the number as typed.
    std::string PortArg;
    // The last "C=" value as given: a port name or a device path to preselect.
    std::string PortChoice;
};

TStartupOptions ParseCommandLine(const QStringList& arguments);

// The arguments exactly as the program was given them. Read before the
// QApplication is made: it takes its own options ("-reverse", "-style ...") out of
// argv, which would move "NO_EXIT_BOOT" from the second place to the first.
QStringList ProgramArguments(int argc, const char* const* argv);
