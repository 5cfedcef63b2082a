#pragma once

#include "serial/serial_platform.h"

#include <cstdint>
#include <termios.h>

// Translation between the device control block and a termios record. Pure, so the
// encoding of every rate, parity, stop and data bit setting is tested without a port.

// The Bnnn constant of a bit rate, or 0 when termios has none.
speed_t SpeedConstant(std::uint32_t bitsPerSecond);
// The bit rate of a Bnnn constant, or 0 for one outside the table.
std::uint32_t SpeedValue(speed_t speed);

// Raw bytes in both directions, no modem control, no flow control: the line as the
// device protocol needs it. On a non-blocking port an empty queue reads as EAGAIN
// and end of data (hang-up) as 0.
void MakeRawLine(termios& line);

// Writes the four line parameters into line and leaves every other flag alone.
// False, with line unchanged, for settings the line cannot take: a rate outside the
// table, fewer than 5 or more than 8 data bits (4 is not available here), an unknown
// parity or stop code, 1.5 stop bits with other than 5 data bits, 2 stop bits with 5.
bool DcbToTermios(const TDcb& dcb, termios& line);
TDcb DcbFromTermios(const termios& line);
