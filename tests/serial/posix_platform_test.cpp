// The Linux platform's pure parts: termios encoding of the line parameters and the
// reasons given for failed opens.

#include "serial/posix_serial_platform.h"
#include "serial/termios_mapping.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// A raw line at 9600 gives every test the same known starting point for c_cflag and speed.
termios RawLine() {
    termios line{};
    MakeRawLine(line);
    cfsetspeed(&line, B9600);
    return line;
}

// Each rate must set both the input and the output speed, and must read back as the same number of
// bits per second.
TEST(TermiosMapping, EveryRateOfTheComponentHasItsConstant) {
    const std::pair<std::uint32_t, speed_t> rates[] = {
        {110, B110},       {300, B300},       {1200, B1200},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {500000, B500000}, {921600, B921600},
    };
    for (const auto& [bps, constant] : rates) {
        SCOPED_TRACE(bps);
        termios line = RawLine();
        ASSERT_TRUE(DcbToTermios({bps, 8, comm::NOPARITY, comm::ONESTOPBIT}, line));
        EXPECT_EQ(cfgetospeed(&line), constant);
        EXPECT_EQ(cfgetispeed(&line), constant);
        EXPECT_EQ(DcbFromTermios(line).BaudRate, bps);
    }
}

// The expected flags cover only the frame bits. Speed and all other bits are checked separately.
struct TFrameCase {
    TDcb dcb;
    tcflag_t flags; // CSIZE | PARENB | PARODD | CMSPAR | CSTOPB part of c_cflag
};

class TermiosFrames : public ::testing::TestWithParam<TFrameCase> {};

TEST_P(TermiosFrames, EncodeAndDecodeTheCharacterFrame) {
    termios line = RawLine();
    // These bits are set beforehand so the test proves that DcbToTermios clears stale parity and
    // stop bits instead of adding to them.
    line.c_cflag |= PARENB | PARODD | CMSPAR | CSTOPB; // leftovers that must go
    // This keeps every c_cflag bit outside the frame and speed fields. CBAUD is excluded because
    // on Linux the speed bits live in c_cflag and the speed may be rewritten.
    const tcflag_t other =
        line.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD);
    ASSERT_TRUE(DcbToTermios(GetParam().dcb, line));
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), GetParam().flags);
    EXPECT_EQ(line.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD),
              other);
    const TDcb back = DcbFromTermios(line);
    EXPECT_EQ(back.ByteSize, GetParam().dcb.ByteSize);
    EXPECT_EQ(back.Parity, GetParam().dcb.Parity);
    EXPECT_EQ(back.StopBits, GetParam().dcb.StopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TermiosFrames,
    ::testing::Values(TFrameCase{{9600, 8, comm::NOPARITY, comm::ONESTOPBIT}, CS8},
                      TFrameCase{{9600, 7, comm::ODDPARITY, comm::ONESTOPBIT}, CS7 | PARENB | PARODD},
                      TFrameCase{{9600, 7, comm::EVENPARITY, comm::ONESTOPBIT}, CS7 | PARENB},
                      TFrameCase{{9600, 8, comm::MARKPARITY, comm::ONESTOPBIT},
                                 CS8 | PARENB | PARODD | CMSPAR},
                      TFrameCase{{9600, 8, comm::SPACEPARITY, comm::ONESTOPBIT}, CS8 | PARENB | CMSPAR},
                      TFrameCase{{9600, 6, comm::NOPARITY, comm::TWOSTOPBITS}, CS6 | CSTOPB},
                      TFrameCase{{9600, 5, comm::NOPARITY, comm::ONE5STOPBITS}, CS5 | CSTOPB},
                      TFrameCase{{9600, 5, comm::EVENPARITY, comm::ONESTOPBIT}, CS5 | PARENB}));

// A refused setting leaves both c_cflag and the speed unchanged, so the checks must come before
// anything is written to the line.
TEST(TermiosMapping, SettingsTheLineCannotTakeLeaveItUnchanged) {
    const TDcb refused[] = {
        {9600, 4, comm::NOPARITY, comm::ONESTOPBIT},   // 4 data bits
        {9600, 9, comm::NOPARITY, comm::ONESTOPBIT},   // 9 data bits
        {12345, 8, comm::NOPARITY, comm::ONESTOPBIT},  // no such rate
        {0, 8, comm::NOPARITY, comm::ONESTOPBIT},      // no rate at all
        {9600, 8, 5, comm::ONESTOPBIT},                // unknown parity
        {9600, 8, comm::NOPARITY, 3},                  // unknown stop code
        {9600, 8, comm::NOPARITY, comm::ONE5STOPBITS}, // 1.5 stop bits need 5 data bits
        {9600, 5, comm::NOPARITY, comm::TWOSTOPBITS},  // 2 stop bits do not go with 5
    };
    for (const TDcb& dcb : refused) {
        SCOPED_TRACE(std::to_string(dcb.BaudRate) + " " + std::to_string(dcb.ByteSize) + " " +
                     std::to_string(dcb.Parity) + " " + std::to_string(dcb.StopBits));
        termios line = RawLine();
        const termios before = line;
        EXPECT_FALSE(DcbToTermios(dcb, line));
        EXPECT_EQ(line.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&line), cfgetospeed(&before));
    }
}

// The test starts from cooked-terminal flags and expects them all gone, with receiving enabled and
// modem lines ignored. VMIN 1 with VTIME 0 makes a read wait for at least one byte, with no timer.
TEST(TermiosMapping, RawLineHasNoTranslationNoFlowControlAndNoModemControl) {
    termios line{};
    line.c_iflag = ICRNL | IXON | IXOFF | ISTRIP;
    line.c_oflag = OPOST | ONLCR;
    line.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    line.c_cflag = CRTSCTS | CS7 | PARENB;
    MakeRawLine(line);
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_cflag & (CRTSCTS | PARENB), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);
}

// Unknown errno values fall to Other, as EMFILE and EINVAL show. EIO is counted as a vanished
// device (NotFound), not as a generic failure.
TEST(PosixOpenErrors, ErrnoBecomesTheReasonForTheUser) {
    const std::pair<int, TOpenError> cases[] = {
        {ENOENT, TOpenError::NotFound},
        {ENODEV, TOpenError::NotFound},
        {ENXIO, TOpenError::NotFound},
        {EIO, TOpenError::NotFound},
        {EACCES, TOpenError::PermissionDenied},
        {EPERM, TOpenError::PermissionDenied},
        {EBUSY, TOpenError::Busy},
        {EWOULDBLOCK, TOpenError::Busy},
        {EISDIR, TOpenError::NotASerialPort},
        {ENOTTY, TOpenError::NotASerialPort},
        {EMFILE, TOpenError::Other},
        {EINVAL, TOpenError::Other},
    };
    for (const auto& [error, reason] : cases) {
        EXPECT_EQ(TPosixSerialPlatform::OpenErrorFromErrno(error), reason) << error;
    }
}

// Signalling twice and waiting twice must not block. The second WaitStop returning shows that a
// wait does not reset the handle.
TEST(PosixStopHandle, StaysSignalledLikeAManualResetEvent) {
    TPosixSerialPlatform platform;
    const TStopHandle stop = platform.CreateStopHandle();
    ASSERT_NE(stop, InvalidStopHandle);
    platform.SignalStop(stop);
    platform.SignalStop(stop);
    platform.WaitStop(stop); // returns at once, and again
    platform.WaitStop(stop);
    platform.CloseStopHandle(stop);
}

} // namespace
