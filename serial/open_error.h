#pragma once

#include <string>

// Why a port could not be opened. The component keeps the reason of its last failed
// Open so that a front end can tell the user what to do about it.
enum class TOpenError {
    None,
    NotFound,         // no such device: unplugged, or the name is misspelt
    PermissionDenied, // the user is not in the group that owns the port
    Busy,             // another program (or another opening in this one) holds the port
    NotASerialPort,   // the name exists but is not a terminal device
    Other,
};

// The reason for an errno of open() or of taking a port's lock.
TOpenError OpenErrorOfErrno(int error);

// A sentence for the user, naming the port and what to do about it; empty for None.
std::string DescribeOpenError(TOpenError error, const std::string& port);
