#pragma once

#include "core/byte_string.h"
#include "sim/device_image.h"
#include "sim/flash_model.h"
#include "sim/request_parser.h"
#include "sim/sim_options.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

enum class TSimMode { Application, BootLoader };

// What arrived and what the device did with it. Messages are counted as they arrive,
// whatever the device then does with them (ignored in the wrong mode, muted, ...).
struct TSimStats {
    std::array<std::uint32_t, 256> Commands{}; // good boot-loader frames, by command byte
    std::uint32_t VersionRequests = 0;         // FF FF 02 03 03
    std::uint32_t Resets = 0;                  // FF FF 00 02 05 05
    std::uint32_t BadChecksums = 0;
    std::uint32_t NoiseBytes = 0;
    std::uint32_t Erases = 0;          // erases carried out
    std::uint32_t RecordsStored = 0;   // records written into the flash, over all erases
    std::uint32_t RecordsRepeated = 0; // re-sent records acknowledged again
    std::uint32_t RecordsRefused = 0;  // status 1 (bad record or the NAK fault)
    std::uint32_t RecordFramesLost = 0; // dropped by the lost-record fault
    std::uint32_t BytesEchoed = 0;      // sent straight back by the loopback fault
    std::uint32_t AnswersSent = 0;     // answers written (or lost on a closed port)
    std::uint32_t MessagesHandled = 0; // messages whose answers have gone out
    bool LineHungUp = false;           // the hang-up fault has closed the line
};

// The device's answer to one message.
struct TSimReaction {
    std::vector<ByteString> Answers;
    std::uint32_t DelayMs = 0; // before the answers go out
    bool HangUp = false;       // close the line instead of answering
    std::string Note;          // what the device did, for the transcript
};

// The simulated device without its line: the running application, the boot loader
// and the flash. One thread drives it; it does no I/O and never waits.
class TSimDeviceLogic {
public:
    TSimDeviceLogic(const TSimOptions& options, std::optional<TSimExpectedImage> expected);

    TSimReaction Handle(const TSimMessage& message);
    void CountHandled(std::size_t answers);
    void CountEchoed(std::size_t bytes) { m_stats.BytesEchoed += static_cast<std::uint32_t>(bytes); }

    TSimMode Mode() const { return m_mode; }
    const TSimStats& Stats() const { return m_stats; }
    const TFlashModel& Flash() const { return m_flash; }
    const std::array<std::uint8_t, 6>& Mac() const { return m_mac; }
    // The program the application and the boot loader report now.
    TSimProgram CurrentProgram() const;
    bool HoldsExpectedImage() const;

private:
    TSimReaction HandleApplication(const TSimMessage& message);
    TSimReaction HandleBootFrame(const ByteString& frame);
    TSimReaction HandleRecord(const ByteString& frame);
    TSimReaction HandleRecordFrame(const ByteString& frame);
    TSimReaction HandleSetMac(const ByteString& frame);
    TSimReaction Answer(ByteString answer, std::string note);
    std::uint16_t FreshSeed();

    TSimOptions m_options;
    std::optional<TSimExpectedImage> m_expected;
    TSimProgram m_factoryProgram;
    TFlashModel m_flash;
    std::array<std::uint8_t, 6> m_mac;
    std::mt19937 m_random;
    TSimMode m_mode;
    TSimStats m_stats;
    bool m_silent = false;
    std::uint32_t m_naksGiven = 0;
    bool m_corruptionDone = false;
    std::uint32_t m_recordFramesSinceErase = 0;
};
