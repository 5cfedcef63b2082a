/*
 * Table tests for the console's failure texts: each run failure kind, each port-open error and
 * each image-load error is turned into its message, its hint and, where present, its exit code.
 * DescribeRunFailure takes the failure, the phase the run was in and the port. PortOpenFailure
 * takes the port, the open error and an optional detail. LoadFailureText takes a description of
 * the file, the load failure and the image header info. Each case compares the whole string, so
 * any change in wording shows up here.
 */
#include "cli/failure_text.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// The port name appears inside both messages and hints, so each expected string repeats it.
const std::string kPort = "/dev/ttyUSB0";

// Every way a run can end: its message, the line on what to do and its exit code.
TEST(CliFailureText, EachKindHasItsSentenceHintAndCode) {
    // One row per failure kind: the failure with its fields filled in, then the exit code, message
    // and hint it must produce.
    struct TCase {
        TRunFailure Failure;
        TExitCode Code;
        const char* Message;
        const char* Hint; // "" when the failure has none
    };
    // Record is zero-based: record 3 is reported as "record 4"; status 0x41 is printed in hex
    // without a prefix, as "41".
    TRunFailure refused{TRunFailureKind::RecordRefused};
    refused.Record = 3;
    refused.Status = 0x41;
    TRunFailure notVerified{TRunFailureKind::NotVerified};
    notVerified.DeviceSays = "Jan  1 2000  01:00:00";
    // The control byte is escaped in the message as \x01, so raw bytes from the image never reach
    // the terminal.
    notVerified.ImageSays = "Oct 18\x01";
    TRunFailure portBusy{TRunFailureKind::PortNotOpened};
    portBusy.OpenError = TOpenError::Busy;
    TRunFailure broken{TRunFailureKind::Broken};
    // Broken passes its detail through after "the run stopped: " and has no hint.
    broken.Detail = "the image holds no records";
    // Kinds that report the phase show it in parentheses, here "entering the boot loader";
    // RecordRefused and NotVerified do not.
    const TCase cases[] = {
        {{TRunFailureKind::NoAnswer},
         TExitCode::DeviceSilent,
         "the device stopped answering (entering the boot loader)",
         "check that the device is powered, its cable connected, /dev/ttyUSB0 its port and its application "
         "running; then try `kestoflash-cli identify --port /dev/ttyUSB0`"},
        {{TRunFailureKind::NotUnderstood},
         TExitCode::DeviceSilent,
         "the device's answers were not understood (entering the boot loader): line noise, or another device",
         "check the cable for noise and that /dev/ttyUSB0 leads to this kind of device; then try "
         "`kestoflash-cli identify --port /dev/ttyUSB0`"},
        {refused, TExitCode::DeviceSilent, "the device refused record 4 (status 41)",
         "check with `kestoflash-cli info` that the image is meant for this device, then program again"},
        {{TRunFailureKind::Echo},
         TExitCode::DeviceSilent,
         "the requests came back unchanged (entering the boot loader): a loopback or a wrong cable, no "
         "device "
         "is answering",
         "connect the device with its own cable and check that /dev/ttyUSB0 leads to it"},
        {notVerified, TExitCode::DeviceSilent,
         "the device does not report the written program: it reports \"Jan  1 2000  01:00:00\", the image "
         "was "
         "built \"Oct 18\\x01\"",
         "program again; if it fails the same way, the image does not suit this device"},
        {{TRunFailureKind::LineLost},
         TExitCode::DeviceSilent,
         "the line to the device was lost (entering the boot loader): cable or adapter pulled",
         "reconnect the cable, check the port with `kestoflash-cli ports`, then run the command again"},
        {portBusy, TExitCode::PortUnusable, "cannot open port /dev/ttyUSB0 (busy)",
         "another program holds the port; close it and try again"},
        {broken, TExitCode::DeviceSilent, "the run stopped: the image holds no records", ""},
    };
    for (const TCase& c : cases) {
        // All cases share the same phase and port, so only the failure varies.
        const TFailureReport report = DescribeRunFailure(c.Failure, "entering the boot loader", kPort);
        EXPECT_EQ(report.Code, c.Code) << c.Message;
        EXPECT_EQ(report.Message, c.Message);
        EXPECT_EQ(report.Hint, c.Hint) << c.Message;
    }
}

// Each open error has its own reason in parentheses and its own hint, and all of them give
// PortUnusable.
TEST(CliFailureText, PortsThatWillNotOpenSayWhyAndWhatToDo) {
    const struct {
        TOpenError Error;
        const char* Message;
        const char* Hint;
    } cases[] = {
        {TOpenError::NotFound, "cannot open port /dev/ttyUSB0 (not found)",
         "the adapter is unplugged or the name is misspelt; `kestoflash-cli ports` lists the ports"},
        {TOpenError::PermissionDenied, "cannot open port /dev/ttyUSB0 (permission denied)",
         "add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again"},
        {TOpenError::NotASerialPort, "cannot open port /dev/ttyUSB0 (not a serial port)",
         "name a serial port; `kestoflash-cli ports` lists them"},
        {TOpenError::Other, "cannot open port /dev/ttyUSB0 (cannot be opened)",
         "check the port and try again; `kestoflash-cli ports` lists the ports"},
    };
    for (const auto& c : cases) {
        const TFailureReport report = PortOpenFailure(kPort, c.Error);
        EXPECT_EQ(report.Code, TExitCode::PortUnusable);
        EXPECT_EQ(report.Message, c.Message);
        EXPECT_EQ(report.Hint, c.Hint);
    }
    // A detail, when given, follows the reason inside the same parentheses after a comma.
    EXPECT_EQ(PortOpenFailure(kPort, TOpenError::Busy, "held by process 7 (minicom)").Message,
              "cannot open port /dev/ttyUSB0 (busy, held by process 7 (minicom))");
}

// Load errors are worded with the caller's description of the file; the header's date text and
// marker are quoted when they are the fault.
TEST(CliFailureText, RefusedImagesInTheConsolesWords) {
    TFirmInfo info;
    info.DateText = "+86400";
    info.Marker = "12";
    const std::string what = "image 'a.kfc'";
    // Builds a failure with only the fields a case needs; the rest keep their defaults.
    const auto failure = [](TLoadError error, TUnreadableWhy why = TUnreadableWhy::None, int errnoValue = 0,
                            std::size_t record = 0) {
        TLoadFailure f;
        f.Error = error;
        f.Unreadable = why;
        f.Errno = errnoValue;
        f.Record = record;
        return f;
    };
    const struct {
        TLoadFailure Failure;
        const char* Text;
    } cases[] = {
        {failure(TLoadError::Unreadable, TUnreadableWhy::OpenFailed, EACCES),
         "cannot open image 'a.kfc': Permission denied"},
        {failure(TLoadError::Unreadable, TUnreadableWhy::ReadFailed, EIO),
         "cannot read image 'a.kfc': Input/output error"},
        {failure(TLoadError::Unreadable, TUnreadableWhy::NotRegularFile),
         "image 'a.kfc' rejected: it is not a regular file"},
        {failure(TLoadError::Unreadable, TUnreadableWhy::TooLarge),
         "image 'a.kfc' rejected: the file is too large for an image"},
        {failure(TLoadError::BadChecksum),
         "image 'a.kfc' rejected: the header checksum is wrong (not an image, or a damaged one)"},
        {failure(TLoadError::BadDate),
         "image 'a.kfc' rejected: the build time in the header is not a number: "
         "\"+86400\""},
        {failure(TLoadError::BadMarker),
         "image 'a.kfc' rejected: unsupported format marker \"12\" (expected \"13\")"},
        {failure(TLoadError::RecordTooLong, TUnreadableWhy::None, 0, 5),
         "image 'a.kfc' rejected: record 5 is too long (at most 1021 data bytes)"},
        {failure(TLoadError::Truncated, TUnreadableWhy::None, 0, 8),
         "image 'a.kfc' rejected: the file ends inside record 8"},
        {failure(TLoadError::MissingResource), "this program carries no built-in image; name an image file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadFailureText(what, c.Failure, info), c.Text);
    }
}

} // namespace
