/*
 * Turns what the user wrote for --port into a device path. "auto" looks for USB ports among those
 * discovered and succeeds only when there is exactly one; otherwise it returns an error that lists
 * the candidates. Any other text is looked up among the listed ports, and the text itself is used
 * when no port matches. PortWithIdentity builds the port names used in those messages and in the
 * description of the chosen port.
 */
#include "cli/port_choice.h"

namespace {

bool IsUsb(const TSerialPortInfo& port) {
    return port.Kind == TPortKind::UsbSerial || port.Kind == TPortKind::UsbModem;
}

std::string Listed(const std::vector<const TSerialPortInfo*>& ports) {
    std::string text;
    for (const TSerialPortInfo* port : ports) {
        text += (text.empty() ? "" : ", ") + PortWithIdentity(*port);
    }
    return text;
}

// Example: one USB adapter and two built-in ports picks the adapter; no USB port lists all ports
// (or says none exist); two USB ports names both and chooses neither.
TPortChoice ChooseAutomatically(const std::vector<TSerialPortInfo>& ports) {
    std::vector<const TSerialPortInfo*> usb;
    std::vector<const TSerialPortInfo*> all;
    for (const auto& port : ports) {
        all.push_back(&port);
        if (IsUsb(port)) {
            usb.push_back(&port);
        }
    }
    TPortChoice choice;
    choice.Automatic = true;
    if (usb.size() == 1) {
        choice.Path = usb.front()->Path;
        choice.Described = PortWithIdentity(*usb.front());
    } else if (usb.empty()) {
        choice.Error = "--port auto: no USB serial port is plugged in" +
                       (all.empty() ? std::string(" (and no other serial port was found)")
                                    : "; other ports: " + Listed(all) + "; name one with --port");
    } else {
        choice.Error = "--port auto: " + std::to_string(usb.size()) +
                       " USB serial ports, name one with --port: " + Listed(usb);
    }
    return choice;
}

} // namespace

std::string PortWithIdentity(const TSerialPortInfo& port) {
    const std::string identity = PortIdentityText(port);
    const std::string name = ShortPortName(port.Path);
    // Without identity text, the word for the port's kind fills the parentheses.
    return name + " (" + (identity.empty() ? std::string(PortKindWord(port.Kind)) : identity) + ")";
}

TPortChoice ChoosePort(const std::string& wanted, const std::vector<TSerialPortInfo>& ports,
                       const TPortDiscovery& where) {
    if (wanted == "auto") {
        return ChooseAutomatically(ports);
    }
    TPortChoice choice;
    // On this path Error stays empty and Automatic stays false, whatever was written.
    const auto found = FindPort(ports, wanted, where);
    // A port the discovery does not list (a pty, a node elsewhere) is still tried:
    // opening it says whether it is there.
    choice.Path = found ? ports[*found].Path : wanted;
    return choice;
}

std::vector<std::string> AllUsbPorts(const std::vector<TSerialPortInfo>& ports) {
    std::vector<std::string> paths;
    for (const auto& port : ports) {
        if (IsUsb(port)) {
            paths.push_back(port.Path);
        }
    }
    return paths;
}
