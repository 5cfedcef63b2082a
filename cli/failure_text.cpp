#include "cli/failure_text.h"

#include "firmware/text_hex.h"

namespace {

const char* OpenErrorWord(TOpenError error) {
    switch (error) {
    case TOpenError::NotFound:
        return "not found";
    case TOpenError::PermissionDenied:
        return "permission denied";
    case TOpenError::Busy:
        return "busy";
    case TOpenError::NotASerialPort:
        return "not a serial port";
    case TOpenError::None:
    case TOpenError::Other:
        break;
    }
    return "cannot be opened";
}

} // namespace

std::string PortOpenFailureText(const std::string& port, TOpenError error, const std::string& owner) {
    return "cannot open port " + port + " (" + OpenErrorWord(error) + (owner.empty() ? "" : ", " + owner) +
           "): " + DescribeOpenError(error, port);
}

TFailureReport DescribeRunFailure(const TRunFailure& failure, const std::string& step, const std::string& port) {
    switch (failure.Kind) {
    case TRunFailureKind::PortNotOpened:
        return {TExitCode::PortUnusable, PortOpenFailureText(port, failure.OpenError)};
    case TRunFailureKind::NotUnderstood:
        return {TExitCode::DeviceSilent,
                "the device's answers were not understood (" + step + "): line noise, or another device"};
    case TRunFailureKind::RecordRefused:
        return {TExitCode::DeviceSilent, "the device refused record " + std::to_string(failure.Record + 1) +
                                             " (status " + IntToHexEven(failure.Status) + ")"};
    case TRunFailureKind::Echo:
        return {TExitCode::DeviceSilent, "the requests came back unchanged (" + step +
                                             "): a loopback or a wrong cable, no device is answering"};
    case TRunFailureKind::NotVerified:
        return {TExitCode::DeviceSilent, "the device does not report the written program: it reports \"" +
                                             failure.DeviceSays + "\", the image was built \"" +
                                             failure.ImageSays + "\""};
    case TRunFailureKind::LineLost:
        return {TExitCode::DeviceSilent, "the line to the device was lost (" + step + "): cable or adapter pulled"};
    case TRunFailureKind::Broken:
        return {TExitCode::DeviceSilent, "the run stopped: " + failure.Detail};
    case TRunFailureKind::NoAnswer:
    case TRunFailureKind::None:
        break;
    }
    return {TExitCode::DeviceSilent, "the device stopped answering (" + step + ")"};
}
