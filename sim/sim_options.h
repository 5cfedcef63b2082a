#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Everything that shapes one simulated device: what it reports, how its line behaves
// and the faults it shows on purpose. The defaults give a quick, healthy device (no
// line pacing, no delays), which is what tests want.
struct TSimOptions {
    // What the device reports before it has been programmed.
    std::uint8_t AppVersion = 7;                       // the application answers "1.0<n>"
    std::string ProgramDate = "Oct 18 2011  10:00:00"; // blank-padded or cut to 21 characters
    std::string LoaderText = "Kesto boot 2.1";         // blank-padded or cut to 21 characters
    std::array<std::uint8_t, 6> Mac = {0x00, 0x1A, 0x4B, 0x45, 0x53, 0x54};
    std::uint32_t SerialNumber = 0x00012345;

    // The container the device expects to be programmed with; empty: the embedded one.
    // Programming exactly its data makes the device report its version and date.
    std::string ImagePath;

    // The application region of the flash; the boot loader below it is out of reach.
    std::uint32_t FlashBase = 0x10000;
    std::uint32_t FlashSize = 0x70000;

    // Line and timing.
    std::uint32_t BaudRate = 0;      // 0: no pacing; else 10 bits per byte at this rate, both ways
    std::uint32_t AnswerDelayMs = 0; // between a request and its answer
    std::uint32_t EraseTimeMs = 0;   // added to the answer delay of an erase
    std::uint32_t ChunkSize = 0;     // 0: every answer in one write; else pieces of this many bytes
    std::uint32_t ChunkGapMs = 2;    // pause between two pieces
    std::uint32_t StrayBytes = 0;    // line noise written before every answer

    // Faults.
    bool MuteApplication = false;                    // the application never answers the version request
    bool MuteBootLoader = false;                     // the boot loader ignores every frame
    bool StartInBootLoader = false;                  // power up in the boot loader instead of the application
    std::optional<std::uint32_t> NakRecord;          // status 1 for the record of this index ...
    std::uint32_t NakTimes = 1;                      // ... this many times (0: every time)
    std::optional<std::uint8_t> CorruptAnswerTo;     // the first answer to this command: wrong checksum
    std::optional<std::uint32_t> StopAfterRecords;   // silent for good once this many records are stored
    std::optional<std::uint32_t> HangUpAfterRecords; // close the line once this many records are stored
    // Record frames are counted as they arrive since the erase, re-sends included,
    // from 0: the K-th frame's acknowledgement comes LateAckMs later than the others,
    // or the K-th frame is lost on the line (not stored, not answered).
    std::optional<std::uint32_t> LateAckFrame;
    std::uint32_t LateAckMs = 1500;
    std::optional<std::uint32_t> LostRecordFrame;
    bool Loopback = false; // no device at all: every byte comes straight back (a loopback plug)

    std::string TranscriptPath;              // JSON lines of the traffic; empty: none
    std::optional<std::uint32_t> RandomSeed; // makes the scrambler seeds of MAC and serial reproducible
};

// The options of the device k further on in a line of identical devices: k added to
// the MAC (as one 48-bit number) and to the serial number, so each is told apart.
inline TSimOptions AdvanceIdentity(TSimOptions options, std::uint64_t k) {
    std::uint64_t mac = 0;
    for (const std::uint8_t byte : options.Mac) {
        mac = mac << 8 | byte;
    }
    mac += k;
    for (std::size_t i = options.Mac.size(); i-- > 0; mac >>= 8) {
        options.Mac[i] = static_cast<std::uint8_t>(mac & 0xFF);
    }
    options.SerialNumber += static_cast<std::uint32_t>(k);
    return options;
}
