#include "protocol/command_steps.h"

#include "core/log_hub.h"
#include "firmware/scrambler.h"
#include "firmware/text_hex.h"
#include "protocol/device_texts.h"
#include "protocol/frame.h"
#include "protocol/process_state.h"
#include "protocol/progress.h"
#include "protocol/run_outcome.h"
#include "serial/rx_buffer.h"

#include <array>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace {

// The 21-byte texts of the loader-version and program-info answers.
constexpr std::size_t kTextOffset = 5;
constexpr std::size_t kTextLength = 21;
// Seed and scrambled bytes of the serial-number and MAC answers.
constexpr std::size_t kSeedOffset = 5;
constexpr std::size_t kScrambledOffset = 7;
constexpr std::size_t kSerialLength = 4;
constexpr std::size_t kMacLength = 6;

std::uint8_t CommandOf(const TWorkBuffer& work) {
    return work[FrameCommandOffset];
}
std::uint8_t StatusOf(const TWorkBuffer& work) {
    return work[FrameStatusOffset];
}

// A frame from the receive buffer that `accept` likes. Anything else, a well-formed
// frame of another command included, stays in the buffer untouched.
template <typename TAccept> bool FindAnswer(TStepContext& ctx, TWorkBuffer& work, TAccept accept) {
    const ByteString snapshot = ctx.RxBuf.GetRxBuf();
    return ExtractFrame(snapshot, work, ctx.RxBuf) && accept(work);
}

// Asks the timer whether the request is due. On expiry the state moves on first and
// the request still goes out once more, in this very poll.
bool RequestDue(TStepContext& ctx, TStepTiming timing, std::uint8_t expiredState) {
    switch (ctx.State.CheckTimer(timing.Interval, timing.Limit)) {
    case tvSend:
        return true;
    case tvExpired:
        ctx.State.SetState(expiredState);
        return true;
    case tvWait:
        break;
    }
    return false;
}

void Request(TStepContext& ctx, ByteString& out, const char* logLine, const ByteString& request) {
    if (logLine != nullptr) {
        ctx.Log.AddLogLine(logLine);
    }
    out = request;
}

std::uint16_t SeedAt(const TWorkBuffer& work, std::size_t offset) {
    return static_cast<std::uint16_t>((work[offset] << 8) | work[offset + 1]);
}

// The scrambled bytes of a serial-number or MAC answer as upper-case hex digits.
std::string DescrambledHex(const TWorkBuffer& work, std::size_t count) {
    std::array<std::uint8_t, kMacLength> plain{};
    const std::span<const std::uint8_t> source(work.data() + kScrambledOffset, count);
    DescrambleBuf(source, 0, static_cast<std::int32_t>(count), plain, SeedAt(work, kSeedOffset));
    return BufToHex(plain, static_cast<std::int32_t>(count) - 1);
}

ByteString AnswerText(const TWorkBuffer& work) {
    return BufToStr(std::span<const std::uint8_t>(work.data() + kTextOffset, kTextLength),
                    static_cast<std::int32_t>(kTextLength) - 1);
}

void PutByte(ByteString& s, std::uint32_t value) {
    s.push_back(static_cast<char>(value & 0xFF));
}

void PutWordBE(ByteString& s, std::uint32_t value) {
    PutByte(s, value >> 8);
    PutByte(s, value);
}

} // namespace

void StepGetAppVersion(TStepContext& ctx, ByteString& out) {
    out.clear();
    // The application does not speak the boot loader's frames: its answer is found
    // by its mark alone, and the version byte is taken from the buffer's own start.
    const ByteString snapshot = ctx.RxBuf.GetRxBuf();
    if (snapshot.find(frames::appVersionAnswerMark) != ByteString::npos &&
        snapshot.size() >= AppVersionAnswerMinLength) {
        const std::uint8_t version = ByteAt(snapshot, AppVersionByteOffset);
        ctx.Texts.Set(&TDeviceTextValues::AppVersionText, "1.0" + std::to_string(version));
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psEnterBoot);
        return;
    }
    // A silent application is no failure: the run goes on to the boot loader.
    if (RequestDue(ctx, StepTiming::AppVersion, psEnterBoot)) {
        Request(ctx, out, nullptr, frames::appGetVersion);
    }
}

void StepEnterBoot(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return CommandOf(w) == cmd::EnterBoot; })) {
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psBootEntered);
        return;
    }
    if (!RequestDue(ctx, StepTiming::EnterBoot, psTimeout)) {
        return;
    }
    // A running application restarts into its boot loader on appReset; a boot loader
    // that already runs answers cmdEnterBoot. Alternate until one of them works.
    if (ctx.EntryToggle == 0) {
        Request(ctx, out, "Reset appli", frames::appReset);
    } else {
        Request(ctx, out, "Enter flash boot", frames::cmdEnterBoot);
    }
    ++ctx.EntryToggle;
    if (ctx.EntryToggle > 1) {
        ctx.EntryToggle = 0;
    }
}

void StepGetSerial(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return CommandOf(w) == cmd::GetSerial; })) {
        ctx.Texts.Set(&TDeviceTextValues::SerialText, DescrambledHex(work, kSerialLength));
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psSetMac);
        return;
    }
    if (RequestDue(ctx, StepTiming::Identification, psTimeout)) {
        Request(ctx, out, "Get Seriall", frames::cmdGetSerial);
    }
}

void StepSetMac(TStepContext& ctx, ByteString& out) {
    // The MAC could only be written back from MacText, and MacText is always empty
    // here: it is emptied when the run starts and read in the state that follows.
    out.clear();
    ctx.State.SetState(psGetMac);
}

void StepGetMac(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return CommandOf(w) == cmd::GetMac; })) {
        ctx.Texts.Set(&TDeviceTextValues::MacText, DescrambledHex(work, kMacLength));
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psGetLoaderVersion);
        return;
    }
    if (RequestDue(ctx, StepTiming::Identification, psTimeout)) {
        Request(ctx, out, "Get MAC", frames::cmdGetMac);
    }
}

void StepGetLoaderVersion(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return CommandOf(w) == cmd::GetLoaderVersion; })) {
        ctx.Texts.Set(&TDeviceTextValues::LoaderVersionText, TrimRightText(AnswerText(work)));
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psGetProgramInfo);
        return;
    }
    if (RequestDue(ctx, StepTiming::Identification, psTimeout)) {
        Request(ctx, out, nullptr, frames::cmdGetLoaderVersion);
    }
}

void StepGetProgramInfo(TStepContext& ctx, ByteString& out, std::uint8_t nextState) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return CommandOf(w) == cmd::GetProgramInfo; })) {
        const ByteString text = AnswerText(work);
        // The date parser wants the text as the device sent it, padding and all.
        ctx.FirmWare.SetDeviceInfo(text, ctx.Texts.Snapshot().AppVersionText);
        ctx.Texts.Set(&TDeviceTextValues::DeviceProgramText, TrimRightText(text));
        ctx.RxBuf.ClearRxBuf();
        if (ctx.Mode == rmProgram && nextState == psFinishProgramming) {
            ctx.Outcome.NoteVerified();
        }
        ctx.State.SetState(ctx.Mode == rmProgram ? nextState : std::uint8_t{psIdentified});
        return;
    }
    if (RequestDue(ctx, StepTiming::Identification, psTimeout)) {
        Request(ctx, out, nullptr, frames::cmdGetProgramInfo);
    }
}

void StepClearFlash(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) {
            return CommandOf(w) == cmd::ClearFlash && StatusOf(w) == 0;
        })) {
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psClearDone);
        return;
    }
    if (RequestDue(ctx, StepTiming::ClearFlash, psTimeout)) {
        // From the first erase request on, the device may hold no complete program.
        ctx.Outcome.NoteEraseSent();
        Request(ctx, out, "Clear flash", frames::cmdClearFlash);
    }
}

ByteString BuildRecordFrame(const TLDane& record) {
    const std::size_t n = record.Payload.size();
    // The length field counts command, seed, payload and checksum.
    if (n + 4 > std::numeric_limits<std::uint16_t>::max()) {
        throw std::length_error("record payload of " + std::to_string(n) + " bytes does not fit one frame");
    }
    ByteString header = frames::FramePrefix;
    PutWordBE(header, static_cast<std::uint32_t>(n + 4));
    PutByte(header, cmd::WriteRecord);
    PutWordBE(header, record.Seed);
    return BuildFrame(header + record.Payload);
}

void StepWriteRecord(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    // A record is acknowledged by its status alone; the answer's command byte is
    // not looked at.
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return StatusOf(w) == 0; })) {
        ctx.RxBuf.ClearRxBuf();
        ++ctx.RecordIndex;
        if (ctx.RecordIndex >= static_cast<std::int64_t>(ctx.Records.size())) {
            ctx.State.SetState(psRereadProgramInfo);
            return;
        }
        // The next record goes out in this same poll and gets the full limit.
        ctx.State.RestartTimer();
    }
    if (!RequestDue(ctx, StepTiming::WriteRecord, psTimeout)) {
        return;
    }
    if (ctx.RecordIndex < 0 || ctx.RecordIndex >= static_cast<std::int64_t>(ctx.Records.size())) {
        throw std::out_of_range(ctx.Records.empty()
                                    ? "no firmware records"
                                    : "record " + std::to_string(ctx.RecordIndex) + " is not in the image");
    }
    const TLDane& record = ctx.Records[static_cast<std::size_t>(ctx.RecordIndex)];
    ByteString frame = BuildRecordFrame(record);
    // The plain payload serves only the log: the device gets it as stored.
    ByteString plain;
    DescrambleStr(record.Payload, 1, plain, record.Seed);
    ctx.Log.AddLogLine("dek dane: " + BufToHexDump(AsBytes(plain), plain.size()));
    ctx.Progress.SetPosition(ctx.RecordIndex);
    out = std::move(frame);
}

void StepExitBoot(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work,
                   [](const TWorkBuffer& w) { return CommandOf(w) == cmd::ExitBoot && StatusOf(w) == 0; })) {
        ctx.RxBuf.ClearRxBuf();
        ctx.Done = true;
        return;
    }
    if (RequestDue(ctx, StepTiming::ExitBoot, psTimeout)) {
        BuildExitBoot(ctx, out);
    }
}

void BuildExitBoot(TStepContext& ctx, ByteString& out) {
    ctx.Log.AddLogLine("Exit boot");
    out = frames::cmdExitBoot;
}
