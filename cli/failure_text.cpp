/*
 * Turns port, run and image-load failures into the console's messages. Port and run failures also
 * carry an exit code and, where something can be done, a one-sentence hint. Helpers in the
 * anonymous namespace supply the reason word, the matching hint and the identify command for a
 * port. DescribeRunFailure reuses PortOpenFailure for a port that would not open, and
 * LoadFailureText builds most rejections on one shared prefix. Each switch falls through to a
 * general text for None, Other or any unlisted value.
 */
#include "cli/failure_text.h"

#include "cli/display_text.h"
#include "firmware/container_format.h"
#include "firmware/text_hex.h"

#include <cstring>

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
    // None and Other share the general word below, as does any value outside the enum.
    case TOpenError::None:
    case TOpenError::Other:
        break;
    }
    return "cannot be opened";
}

std::string OpenErrorHint(TOpenError error) {
    switch (error) {
    case TOpenError::NotFound:
        return "the adapter is unplugged or the name is misspelt; `kestoflash-cli ports` lists the ports";
    case TOpenError::PermissionDenied:
        return "add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in "
               "again";
    case TOpenError::Busy:
        return "another program holds the port; close it and try again";
    case TOpenError::NotASerialPort:
        return "name a serial port; `kestoflash-cli ports` lists them";
    case TOpenError::None:
    case TOpenError::Other:
        break;
    }
    return "check the port and try again; `kestoflash-cli ports` lists the ports";
}

std::string IdentifyCommand(const std::string& port) {
    return "`kestoflash-cli identify --port " + port + "`";
}

// An errno of 0 carries no system reason, so the text falls back to "read error"; otherwise it is
// the C library's text for that code.
std::string SystemReason(int error) {
    return error != 0 ? std::string(std::strerror(error)) : std::string("read error");
}

} // namespace

TFailureReport PortOpenFailure(const std::string& port, TOpenError error, const std::string& owner) {
    // The owner is added only when it is known: port "P", Busy and owner "pid 42" give "cannot
    // open port P (busy, pid 42)", and an empty owner gives "cannot open port P (busy)".
    return {TExitCode::PortUnusable,
            "cannot open port " + port + " (" + OpenErrorWord(error) + (owner.empty() ? "" : ", " + owner) +
                ")",
            OpenErrorHint(error)};
}

TFailureReport DescribeRunFailure(const TRunFailure& failure, const std::string& step,
                                  const std::string& port) {
    switch (failure.Kind) {
    case TRunFailureKind::PortNotOpened:
        // Reuses the port wording, so a port that fails inside the run reads as PortOpenFailure
        // words it elsewhere; no owner is passed here.
        return PortOpenFailure(port, failure.OpenError);
    case TRunFailureKind::NotUnderstood:
        return {TExitCode::DeviceSilent,
                "the device's answers were not understood (" + step + "): line noise, or another device",
                "check the cable for noise and that " + port + " leads to this kind of device; then try " +
                    IdentifyCommand(port)};
    case TRunFailureKind::RecordRefused:
        // failure.Record is shown one-based, so index 0 is reported as record 1, and the status is
        // written by IntToHexEven.
        return {
            TExitCode::DeviceSilent,
            "the device refused record " + std::to_string(failure.Record + 1) + " (status " +
                IntToHexEven(failure.Status) + ")",
            "check with `kestoflash-cli info` that the image is meant for this device, then program again"};
    case TRunFailureKind::Echo:
        return {TExitCode::DeviceSilent,
                "the requests came back unchanged (" + step +
                    "): a loopback or a wrong cable, no device is answering",
                "connect the device with its own cable and check that " + port + " leads to it"};
    case TRunFailureKind::NotVerified:
        // Both texts come from the device or the image, so they pass through PrintableText before
        // they reach the terminal.
        return {TExitCode::DeviceSilent,
                "the device does not report the written program: it reports \"" +
                    PrintableText(failure.DeviceSays) + "\", the image was built \"" +
                    PrintableText(failure.ImageSays) + "\"",
                "program again; if it fails the same way, the image does not suit this device"};
    case TRunFailureKind::LineLost:
        return {
            TExitCode::DeviceSilent,
            "the line to the device was lost (" + step + "): cable or adapter pulled",
            "reconnect the cable, check the port with `kestoflash-cli ports`, then run the command again"};
    case TRunFailureKind::Broken:
        // Broken carries its own detail and gives no hint, so Hint stays empty.
        return {TExitCode::DeviceSilent, "the run stopped: " + failure.Detail};
    // NoAnswer, None and any unlisted kind end in the general stopped-answering text below.
    case TRunFailureKind::NoAnswer:
    case TRunFailureKind::None:
        break;
    }
    return {TExitCode::DeviceSilent, "the device stopped answering (" + step + ")",
            "check that the device is powered, its cable connected, " + port +
                " its port and its application running; then try " + IdentifyCommand(port)};
}

std::string LoadFailureText(const std::string& what, const TLoadFailure& failure, const TFirmInfo& info) {
    const std::string rejected = what + " rejected: ";
    switch (failure.Error) {
    case TLoadError::Unreadable:
        switch (failure.Unreadable) {
        case TUnreadableWhy::Directory:
            return rejected + "it is a directory";
        case TUnreadableWhy::NotRegularFile:
            return rejected + "it is not a regular file";
        case TUnreadableWhy::TooLarge:
            return rejected + "the file is too large for an image";
        // Only a failed open says "cannot open"; ReadFailed and None fall through to "cannot read"
        // below, and both name the system reason.
        case TUnreadableWhy::OpenFailed:
            return "cannot open " + what + ": " + SystemReason(failure.Errno);
        case TUnreadableWhy::ReadFailed:
        case TUnreadableWhy::None:
            break;
        }
        return "cannot read " + what + ": " + SystemReason(failure.Errno);
    case TLoadError::MissingResource:
        return "this program carries no built-in image; name an image file";
    case TLoadError::BadChecksum:
        return rejected + "the header checksum is wrong (not an image, or a damaged one)";
    // The date text is the loader's raw header field, so it is escaped before it is shown.
    case TLoadError::BadDate:
        return rejected + "the build time in the header is not a number: \"" + PrintableText(info.DateText) +
               "\"";
    case TLoadError::BadMarker:
        return rejected + "unsupported format marker \"" + PrintableText(info.Marker) + "\" (expected \"" +
               std::string(ContainerFormat::kValidMarker) + "\")";
    // Unlike the refused record above, this record number is printed as stored, without adding
    // one.
    case TLoadError::RecordTooLong:
        return rejected + "record " + std::to_string(failure.Record) + " is too long (at most " +
               std::to_string(ContainerFormat::kMaxDataLength) + " data bytes)";
    case TLoadError::Truncated:
        return rejected + "the file ends inside record " + std::to_string(failure.Record);
    case TLoadError::OutOfMemory:
        return rejected + "not enough memory to load it";
    case TLoadError::None:
        break;
    }
    // Reached for None or any unlisted error.
    return rejected + "unknown reason";
}
