#pragma once

#include "firmware/firmware.h"
#include "sim/device_logic.h"
#include "sim/sim_options.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class TSimPty;
class TSimTranscript;

// One simulated Kesto device on the far side of a pseudo-terminal, served by a thread
// of its own: point the tool at PortPath(). Every accessor may be called from any
// thread while the device runs.
class TSimDevice {
public:
    explicit TSimDevice(TSimOptions options);
    ~TSimDevice();
    TSimDevice(const TSimDevice&) = delete;
    TSimDevice& operator=(const TSimDevice&) = delete;

    // Loads the expected image, opens the pty and the transcript and starts serving.
    // False, with LastError(), when any of that fails. Call once.
    bool Start();
    // Stops serving and closes the line; idempotent.
    void Stop();

    std::string PortPath() const;
    std::string LastError() const;
    // The hang-up fault has closed the line; the device serves no more.
    bool HungUp() const;

    TSimMode Mode() const;
    TSimStats Stats() const;
    // Good boot-loader frames with this command byte received so far.
    std::uint32_t CommandCount(std::uint8_t code) const;
    // Waits until the condition holds on the counters (checked after every handled
    // message) or the time is up; returns whether it holds.
    bool WaitUntil(const std::function<bool(const TSimStats&)>& condition,
                   std::chrono::milliseconds timeout) const;

    // The application region, from FlashBase() on.
    std::vector<std::uint8_t> FlashDump() const;
    std::uint32_t FlashBase() const { return m_options.FlashBase; }
    // The region holds exactly the image's records (and erased bytes elsewhere).
    bool FlashHolds(const TFirmWare& image) const;
    // The same for the image the device was told to expect.
    bool FlashHoldsExpectedImage() const;
    std::array<std::uint8_t, 6> Mac() const;
    TSimProgram CurrentProgram() const;

    // Puts another device on the same line, as when one device is unplugged and the
    // next one plugged in: nothing is answered for gap, then a fresh device answers
    // (program, flash and counters as the options say) whose MAC and serial number
    // are identityStep further on than the one before. Any thread.
    void SwapDevice(std::chrono::milliseconds gap, std::uint32_t identityStep = 1);

private:
    TSimStats StatsLocked() const;
    void Run();
    bool Process(const TSimMessage& message);
    bool Send(const ByteString& answer, std::string_view note,
              std::chrono::steady_clock::time_point notBefore);
    bool WritePaced(const ByteString& bytes, std::chrono::steady_clock::time_point start);
    // The loopback fault: the bytes go straight back, unpaced.
    bool Echo(std::span<const std::uint8_t> bytes);
    std::chrono::nanoseconds LineTime(std::size_t bytes) const;
    void Note(std::chrono::steady_clock::time_point at, const char* dir, const char* kind,
              const ByteString& bytes, std::optional<std::uint8_t> command, std::string_view note);
    void WriteNotes();

    // A transcript line kept until the answer is on its way: formatting and writing
    // it must not delay the answer.
    struct TNote {
        std::chrono::steady_clock::time_point At;
        const char* Dir;
        const char* Kind;
        ByteString Bytes;
        std::optional<std::uint8_t> Command;
        std::string Text;
    };

    const TSimOptions m_options;
    std::chrono::steady_clock::time_point m_started;
    std::string m_portPath;                       // set by Start before the thread runs, then fixed
    std::unique_ptr<TSimPty> m_pty;               // the device thread's, after Start
    std::unique_ptr<TSimTranscript> m_transcript; // the device thread's, after Start

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::optional<TSimDeviceLogic> m_logic;              // under m_mutex
    std::optional<TSimExpectedImage> m_expected;         // kept for swaps, fixed after Start
    std::chrono::steady_clock::time_point m_silentUntil; // under m_mutex: a swap's gap
    std::uint64_t m_identityOffset = 0;                  // under m_mutex: swaps so far, in steps
    std::string m_lastError;                             // under m_mutex
    bool m_hungUp = false;                               // under m_mutex

    // The device thread's own line state: when the last byte received so far is in,
    // and when the line to the tool is free again, both on the line's own clock.
    std::chrono::steady_clock::time_point m_rxLineFree;
    std::chrono::steady_clock::time_point m_txLineFree;
    std::vector<TNote> m_notes;

    std::thread m_thread;
};
