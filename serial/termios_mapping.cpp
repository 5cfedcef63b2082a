/*
 * Converts between the device control block and termios flags, using one bit-rate table for both
 * directions so a rate that encodes also decodes. DcbToTermios checks every field before changing
 * anything and clears only the size, parity and stop bits, so the flags MakeRawLine sets stay;
 * DcbFromTermios reads those bits back.
 */
#include "serial/termios_mapping.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<std::uint32_t, speed_t>, 24> SpeedTable{{
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
}};

} // namespace

// Linear search of the 24 entries; an unlisted rate such as 14400 returns 0, which DcbToTermios
// treats as a refusal.
speed_t SpeedConstant(std::uint32_t bitsPerSecond) {
    for (const auto& [value, constant] : SpeedTable) {
        if (value == bitsPerSecond) {
            return constant;
        }
    }
    return 0;
}

// Inverse lookup; a speed outside the table reads back as BaudRate 0 in DcbFromTermios.
std::uint32_t SpeedValue(speed_t speed) {
    for (const auto& [value, constant] : SpeedTable) {
        if (constant == speed) {
            return value;
        }
    }
    return 0;
}

void MakeRawLine(termios& line) {
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    // Clears hardware and software flow control that cfmakeraw may leave set, so transfer is never
    // paused by a modem line or an XON/XOFF byte.
    line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN 0 a read of an empty queue returns 0 even on a non-blocking port,
    // which looks like a hang-up; with VMIN 1 it says EAGAIN.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
}

bool DcbToTermios(const TDcb& dcb, termios& line) {
    const speed_t speed = SpeedConstant(dcb.BaudRate);
    if (speed == 0) {
        return false;
    }
    tcflag_t size = 0;
    switch (dcb.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    tcflag_t parity = 0;
    switch (dcb.Parity) {
    case comm::NOPARITY:
        break;
    case comm::ODDPARITY:
        parity = PARENB | PARODD;
        break;
    case comm::EVENPARITY:
        parity = PARENB;
        break;
    case comm::MARKPARITY:
        // Mark and space parity use CMSPAR; PARODD selects mark (parity bit always 1), its absence
        // space.
        parity = PARENB | CMSPAR | PARODD;
        break;
    case comm::SPACEPARITY:
        parity = PARENB | CMSPAR;
        break;
    default:
        return false;
    }
    // CSTOPB means 1.5 stop bits with 5 data bits and 2 with more.
    tcflag_t stop = 0;
    switch (dcb.StopBits) {
    case comm::ONESTOPBIT:
        break;
    case comm::ONE5STOPBITS:
        // Example: ByteSize 5 with ONE5STOPBITS sets CSTOPB; ByteSize 8 with it is refused, as
        // termios has no 1.5 stop bits there.
        if (dcb.ByteSize != 5) {
            return false;
        }
        stop = CSTOPB;
        break;
    case comm::TWOSTOPBITS:
        if (dcb.ByteSize == 5) {
            return false;
        }
        stop = CSTOPB;
        break;
    default:
        return false;
    }
    // Works on a copy and assigns it only after both speeds are accepted, so every false return
    // leaves line untouched.
    termios next = line;
    next.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    next.c_cflag |= size | parity | stop;
    if (cfsetispeed(&next, speed) != 0 || cfsetospeed(&next, speed) != 0) {
        return false;
    }
    line = next;
    return true;
}

TDcb DcbFromTermios(const termios& line) {
    TDcb dcb;
    dcb.BaudRate = SpeedValue(cfgetospeed(&line));
    // CS8 and any other size pattern both read as 8 data bits.
    switch (line.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if ((line.c_cflag & PARENB) == 0) {
        dcb.Parity = comm::NOPARITY;
    } else if ((line.c_cflag & CMSPAR) != 0) {
        dcb.Parity = (line.c_cflag & PARODD) != 0 ? comm::MARKPARITY : comm::SPACEPARITY;
    } else {
        dcb.Parity = (line.c_cflag & PARODD) != 0 ? comm::ODDPARITY : comm::EVENPARITY;
    }
    if ((line.c_cflag & CSTOPB) == 0) {
        dcb.StopBits = comm::ONESTOPBIT;
    } else {
        // Reverses the CSTOPB rule: with 5 data bits it means 1.5 stop bits, otherwise 2.
        dcb.StopBits = dcb.ByteSize == 5 ? comm::ONE5STOPBITS : comm::TWOSTOPBITS;
    }
    return dcb;
}
