/*
 * Checks whether a running device is on a port. It opens the port at 115200 baud with short
 * timeouts and writes the version request frame. It then keeps reading until the answer's mark
 * appears in the bytes received or the wait runs out. Once opened, the port is closed again on
 * every path before returning.
 */
#include "cli/station_probe.h"

#include "protocol/frame.h"
#include "serial/posix_serial_platform.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The answer takes a few milliseconds on the line; a device busy with something
// else gets this long.
constexpr auto kAnswerWait = 400ms;

} // namespace

TPresence ProbeDevice(const std::string& path) {
    TPosixSerialPlatform platform;
    const TOpenResult opened = platform.OpenPort(path);
    if (opened.Handle == InvalidPortHandle) {
        // Only a port that is not found reads as PortMissing; any other failure to open counts as
        // Silent.
        return opened.Error == TOpenError::NotFound ? TPresence::PortMissing : TPresence::Silent;
    }
    TDcb dcb;
    dcb.BaudRate = 115200;
    TCommTimeouts timeouts;
    // A short read timeout keeps each read from waiting long past the overall deadline.
    timeouts.ReadTotalTimeoutConstant = 50;
    timeouts.WriteTotalTimeoutConstant = 200;
    bool answered = false;
    if (platform.SetCommState(opened.Handle, dcb) && platform.SetCommTimeouts(opened.Handle, timeouts)) {
        const ByteString& request = frames::appGetVersion;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
        if (platform.Write(opened.Handle, bytes, request.size()) ==
            static_cast<std::ptrdiff_t>(request.size())) {
            ByteString received;
            const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
            while (!answered && std::chrono::steady_clock::now() < deadline) {
                std::uint8_t buffer[256];
                const std::ptrdiff_t got = platform.Read(opened.Handle, buffer, sizeof buffer);
                // A read error ends the wait; a read that returns zero bytes just loops until the
                // deadline.
                if (got < 0) {
                    break;
                }
                received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
                // The mark is searched for in all bytes so far, so an answer split across reads is
                // still found.
                answered = received.find(frames::appVersionAnswerMark) != ByteString::npos;
            }
        }
    }
    platform.ClosePort(opened.Handle);
    return answered ? TPresence::Answers : TPresence::Silent;
}
