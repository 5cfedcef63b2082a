#pragma once

#include "core/byte_string.h"
#include "firmware/firmware.h"
#include "protocol/run_mode.h"

#include <cstdint>
#include <optional>

class TDeviceTexts;
class TLogHub;
class TProgress;
class TRunOutcome;
class TRxBuf;
class TStanProcesu;

// What one step of the command set works on: the program-wide objects of the run
// and the worker's own fields. The worker owns one of these for the length of a run
// and hands it to the step of the current state once per poll; only the worker
// thread touches the fields below the references.
struct TStepContext {
    TStanProcesu& State;
    TRxBuf& RxBuf;
    TLogHub& Log;
    TDeviceTexts& Texts;
    TProgress& Progress;
    TFirmWare& FirmWare; // receives the device's program date and version
    const TRecordList& Records;
    TRunOutcome& Outcome; // why the run failed, and whether the device was erased

    TRunMode Mode = rmIdentify;
    std::int32_t EntryToggle = 0; // 0: appReset next, 1: cmdEnterBoot next
    std::int32_t RecordIndex = 0; // the record being written
    bool Done = false;            // the run ends after this poll
    bool SendExitBoot = true;     // an identification run ends with cmdExitBoot

    // What the current stay in a state has seen, for the account of a failure: a stay
    // is one state, and in state 19 one record.
    struct TStayNotes {
        std::uint8_t State = 0xFF;
        std::int32_t Record = -1;
        bool Unusable = false;             // frames came that the step could not use
        std::optional<std::uint8_t> Refusal; // status of the last refusal of the record
    } Notes{};

    // The record being written: how often it went out and was refused, first and
    // last time it went out.
    std::int32_t RecordSends = 0;
    std::int32_t RecordRefusals = 0;
    std::uint32_t FirstSendTick = 0;
    std::uint32_t LastSendTick = 0;
    // After an acknowledgement of a record that went out more than once, the device
    // may still acknowledge its other copies (those not refused): that many
    // acknowledgements, until SettleUntilTick, are taken as theirs before the next
    // record goes out.
    std::int32_t LateAcksExpected = 0;
    std::uint32_t SettleUntilTick = 0;
};

// Re-send interval and time limit of a waiting step, in milliseconds.
struct TStepTiming {
    std::uint32_t Interval;
    std::uint32_t Limit;
};

namespace StepTiming {
inline constexpr TStepTiming AppVersion{100, 3000};
inline constexpr TStepTiming EnterBoot{100, 10000};
inline constexpr TStepTiming Identification{1000, 5000}; // serial, MAC, loader text, program info
inline constexpr TStepTiming ClearFlash{60000, 200000};
inline constexpr TStepTiming WriteRecord{1000, 10000}; // the limit counts per record
inline constexpr TStepTiming ExitBoot{2000, 10000};
} // namespace StepTiming

// The application's answer to appGetVersion, counted from its mark FF FF 16 03: at
// least this long, with the version byte at this offset.
inline constexpr std::size_t AppVersionAnswerMinLength = 34;
inline constexpr std::size_t AppVersionByteOffset = 11;

// How long the write step waits at most for late acknowledgements of a record's
// earlier copies: the time between its first and last copy, at most one re-send
// interval, and this margin (a poll and some line time).
inline constexpr std::uint32_t LateAckMarginMs = 100;

// One step per waiting state. Each empties `out` first and fills it with one
// complete request only when the request is due; the loop sends it. A step that
// finds its answer writes the device texts first and moves the state on last.
//
// A step looks at the frames of the receive buffer in order: a well-formed frame it
// cannot use (another command, a refusal, an answer too short for its data) is
// removed from the front and the next one is looked at, in the same poll. A frame
// with a wrong checksum still empties the buffer. An answer that must carry data
// and is byte for byte the request is an echo (a loopback, not a device): the run
// fails at once. A step that runs out of time writes why into the run's outcome.
void StepGetAppVersion(TStepContext& ctx, ByteString& out);    // state 9
void StepEnterBoot(TStepContext& ctx, ByteString& out);        // state 8
void StepGetSerial(TStepContext& ctx, ByteString& out);        // state 16
void StepSetMac(TStepContext& ctx, ByteString& out);           // state 15
void StepGetMac(TStepContext& ctx, ByteString& out);           // state 14
void StepGetLoaderVersion(TStepContext& ctx, ByteString& out); // state 6
// States 7 and 20; nextState is where a programming run goes on (an identification
// run always goes on to psIdentified). After the writing (nextState 21) the device
// must report the image's build date; otherwise the run fails as not verified.
void StepGetProgramInfo(TStepContext& ctx, ByteString& out, std::uint8_t nextState);
void StepClearFlash(TStepContext& ctx, ByteString& out); // state 12
// State 19. Throws when there is no record at RecordIndex (an empty image).
// A refusal (status other than 0) is logged and the record re-sent on the interval.
void StepWriteRecord(TStepContext& ctx, ByteString& out);
void StepExitBoot(TStepContext& ctx, ByteString& out); // state 21

// The boot loader's exit command with its log line; also sent by the loop in state 22.
void BuildExitBoot(TStepContext& ctx, ByteString& out);

// The request for one record: EE EE, n + 4 big-endian, 09, seed big-endian, the n
// payload bytes as stored, checksum.
ByteString BuildRecordFrame(const TLDane& record);
