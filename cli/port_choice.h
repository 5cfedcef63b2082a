#pragma once

#include "serial/port_identity.h"

#include <string>
#include <vector>

// The port a device command uses, from what the user wrote after --port (or in
// KESTOFLASH_PORT): a listed port under any of its names becomes its device path;
// "auto" the one USB serial port present; anything else is opened as written.
struct TPortChoice {
    std::string Path;  // empty when Error says why there is none
    std::string Error; // for the user, with the candidates when "auto" cannot choose
    bool Automatic = false;
    std::string Described; // the chosen port with its identity, when "auto" chose it
};

TPortChoice ChoosePort(const std::string& wanted, const std::vector<TSerialPortInfo>& ports,
                       const TPortDiscovery& where = {});

// --port all: the device paths of every USB serial port, in the listed order.
std::vector<std::string> AllUsbPorts(const std::vector<TSerialPortInfo>& ports);

// "ttyUSB0 (FTDI FT232R USB UART (A50285BI))", "ttyS0 (built-in)": a port as a
// sentence names it.
std::string PortWithIdentity(const TSerialPortInfo& port);
