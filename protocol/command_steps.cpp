#include "protocol/command_steps.h"

#include "core/log_hub.h"
#include "firmware/decimal_text.h"
#include "firmware/device_date.h"
#include "firmware/scrambler.h"
#include "firmware/text_hex.h"
#include "protocol/device_texts.h"
#include "protocol/frame.h"
#include "protocol/process_state.h"
#include "protocol/progress.h"
#include "protocol/run_outcome.h"
#include "serial/rx_buffer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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
// A status byte is part of the frame only when the length covers it.
bool HasStatus(const TWorkBuffer& work) {
    return FrameLength(work) >= 3;
}

// The notes of the stay the step is in now, fresh when the stay has changed.
TStepContext::TStayNotes& NotesOfStay(TStepContext& ctx) {
    const std::uint8_t state = ctx.State.GetState();
    const std::int32_t record = state == psWriteRecords ? ctx.RecordIndex : -1;
    if (ctx.Notes.State != state || ctx.Notes.Record != record) {
        ctx.Notes = TStepContext::TStayNotes{state, record, false, std::nullopt};
    }
    return ctx.Notes;
}

std::string Hex2(std::uint32_t value) {
    return IntToHexEven(value & 0xFF);
}

enum class TVerdict { Take, Skip, Echo };
enum class TAnswer { None, Taken, Echo };

// Goes through the frames of the receive buffer in order until `judge` takes one.
// Frames it skips are removed from the front of the buffer (bytes before them too);
// a damaged frame empties the buffer, as it always has.
template <typename TJudge> TAnswer FindAnswer(TStepContext& ctx, TWorkBuffer& work, TJudge judge) {
    const ByteString snapshot = ctx.RxBuf.GetRxBuf();
    std::size_t from = 0;
    for (;;) {
        const TFrameAt at = FindFrame(snapshot, from, work);
        if (at.Result == TFrameFind::Damaged) {
            NotesOfStay(ctx).Unusable = true;
            ctx.RxBuf.ClearRxBuf();
            return TAnswer::None;
        }
        if (at.Result != TFrameFind::Found) {
            return TAnswer::None;
        }
        switch (judge(work)) {
        case TVerdict::Take:
            return TAnswer::Taken;
        case TVerdict::Echo:
            return TAnswer::Echo;
        case TVerdict::Skip:
            break;
        }
        NotesOfStay(ctx).Unusable = true;
        const std::string_view consumed = std::string_view(snapshot).substr(from, at.End - from);
        if (!ctx.RxBuf.DropFront(consumed)) {
            return TAnswer::None; // emptied meanwhile: the next poll looks again
        }
        from = at.End;
    }
}

// A frame of the fixed request's command that carries data of at least dataLength
// bytes (offsets 5 on). The request itself coming back is an echo.
TVerdict JudgeDataAnswer(const TWorkBuffer& work, const ByteString& request, std::uint16_t dataLength) {
    const ByteString& r = request;
    if (CommandOf(work) != ByteAt(r, FrameCommandOffset)) {
        return TVerdict::Skip;
    }
    const std::size_t frameSize = std::size_t{FrameLength(work)} + 4;
    if (frameSize == r.size() && std::equal(r.begin(), r.end(), work.begin(), [](char a, std::uint8_t b) {
            return static_cast<std::uint8_t>(a) == b;
        })) {
        return TVerdict::Echo;
    }
    return FrameLength(work) >= dataLength + 2 ? TVerdict::Take : TVerdict::Skip;
}

// An acknowledgement of `command` with status 0.
TVerdict JudgeStatusAnswer(const TWorkBuffer& work, std::uint8_t command) {
    return CommandOf(work) == command && HasStatus(work) && StatusOf(work) == 0 ? TVerdict::Take
                                                                                : TVerdict::Skip;
}

void FailNow(TStepContext& ctx, TRunFailure failure) {
    failure.State = ctx.State.GetState();
    ctx.Outcome.Fail(std::move(failure));
    ctx.State.SetState(psTimeout);
}

void FailAsEcho(TStepContext& ctx) {
    ctx.Log.AddLogLine("Echo: the request came back unchanged (a loopback, not a device)");
    FailNow(ctx, TRunFailure{TRunFailureKind::Echo});
}

// Why the step of the current stay ran out of time.
TRunFailure FailureOnExpiry(TStepContext& ctx) {
    const TStepContext::TStayNotes& notes = NotesOfStay(ctx);
    TRunFailure failure;
    failure.State = notes.State;
    if (notes.Refusal) {
        failure.Kind = TRunFailureKind::RecordRefused;
        failure.Record = ctx.RecordIndex;
        failure.Status = *notes.Refusal;
    } else if (notes.Unusable || !ctx.RxBuf.GetRxBuf().empty()) {
        failure.Kind = TRunFailureKind::NotUnderstood;
    } else {
        failure.Kind = TRunFailureKind::NoAnswer;
    }
    return failure;
}

// Asks the timer whether the request is due. On expiry the state moves on first and
// the request still goes out once more, in this very poll.
bool RequestDue(TStepContext& ctx, TStepTiming timing, std::uint8_t expiredState) {
    switch (ctx.State.CheckTimer(timing.Interval, timing.Limit)) {
    case tvSend:
        return true;
    case tvExpired:
        if (expiredState == psTimeout) {
            ctx.Outcome.Fail(FailureOnExpiry(ctx));
        }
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
    // by its mark alone, and read from the mark on, so noise before it changes nothing.
    const ByteString snapshot = ctx.RxBuf.GetRxBuf();
    const std::size_t mark = snapshot.find(frames::appVersionAnswerMark);
    if (mark != ByteString::npos && snapshot.size() - mark >= AppVersionAnswerMinLength) {
        const std::uint8_t version = ByteAt(snapshot, mark + AppVersionByteOffset);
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
    // The boot loader's answer repeats the request byte for byte, so an echo cannot
    // be told from it here; the steps that read data can.
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) {
            return CommandOf(w) == cmd::EnterBoot ? TVerdict::Take : TVerdict::Skip;
        }) == TAnswer::Taken) {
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

namespace {

// The common course of the identification steps that read data from their answer.
template <typename TTake>
void DataStep(TStepContext& ctx, ByteString& out, const ByteString& request, std::uint16_t dataLength,
              const char* logLine, TTake take) {
    out.clear();
    TWorkBuffer work;
    switch (FindAnswer(ctx, work, [&](const TWorkBuffer& w) { return JudgeDataAnswer(w, request, dataLength); })) {
    case TAnswer::Taken:
        take(work);
        return;
    case TAnswer::Echo:
        FailAsEcho(ctx);
        return;
    case TAnswer::None:
        break;
    }
    if (RequestDue(ctx, StepTiming::Identification, psTimeout)) {
        Request(ctx, out, logLine, request);
    }
}

} // namespace

void StepGetSerial(TStepContext& ctx, ByteString& out) {
    DataStep(ctx, out, frames::cmdGetSerial, 2 + kSerialLength, "Get Seriall", [&](const TWorkBuffer& work) {
        ctx.Texts.Set(&TDeviceTextValues::SerialText, DescrambledHex(work, kSerialLength));
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psSetMac);
    });
}

void StepSetMac(TStepContext& ctx, ByteString& out) {
    // The MAC could only be written back from MacText, and MacText is always empty
    // here: it is emptied when the run starts and read in the state that follows.
    out.clear();
    ctx.State.SetState(psGetMac);
}

void StepGetMac(TStepContext& ctx, ByteString& out) {
    DataStep(ctx, out, frames::cmdGetMac, 2 + kMacLength, "Get MAC", [&](const TWorkBuffer& work) {
        ctx.Texts.Set(&TDeviceTextValues::MacText, DescrambledHex(work, kMacLength));
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psGetLoaderVersion);
    });
}

void StepGetLoaderVersion(TStepContext& ctx, ByteString& out) {
    DataStep(ctx, out, frames::cmdGetLoaderVersion, kTextLength, nullptr, [&](const TWorkBuffer& work) {
        ctx.Texts.Set(&TDeviceTextValues::LoaderVersionText, TrimRightText(AnswerText(work)));
        ctx.RxBuf.ClearRxBuf();
        ctx.State.SetState(psGetProgramInfo);
    });
}

namespace {

// After the writing: the program the device reports must be the image's. False,
// with the run failed, when it is not.
bool VerifyWrittenProgram(TStepContext& ctx, const ByteString& dateText) {
    const TFirmInfo info = ctx.FirmWare.GetInfo();
    const auto buildTime = ParseDecimal(info.DateText);
    const auto image = ProgramDateOfBuildTime(info.DateText);
    const auto device = ParseProgramDateText(dateText);
    const std::string deviceSays = Printable(TrimRightText(dateText));
    if (image && device && *image == *device) {
        ctx.Log.AddLogLine("Program check: the device reports the image's build date " + deviceSays);
        ctx.Outcome.NoteVerified();
        return true;
    }
    TRunFailure failure{TRunFailureKind::NotVerified};
    failure.DeviceSays = deviceSays;
    failure.ImageSays = buildTime ? ProgramDateText(*buildTime) : info.DateText;
    ctx.Log.AddLogLine("Program check failed: the device reports \"" + failure.DeviceSays +
                       "\", the image was built \"" + failure.ImageSays + "\"");
    FailNow(ctx, std::move(failure));
    return false;
}

} // namespace

void StepGetProgramInfo(TStepContext& ctx, ByteString& out, std::uint8_t nextState) {
    DataStep(ctx, out, frames::cmdGetProgramInfo, kTextLength, nullptr, [&](const TWorkBuffer& work) {
        const ByteString text = AnswerText(work);
        // The date parser wants the text as the device sent it, padding and all.
        ctx.FirmWare.SetDeviceInfo(text, ctx.Texts.Snapshot().AppVersionText);
        ctx.Texts.Set(&TDeviceTextValues::DeviceProgramText, TrimRightText(text));
        ctx.RxBuf.ClearRxBuf();
        if (ctx.Mode != rmProgram) {
            ctx.State.SetState(psIdentified);
            return;
        }
        if (nextState == psFinishProgramming && !VerifyWrittenProgram(ctx, text)) {
            return;
        }
        ctx.State.SetState(nextState);
    });
}

void StepClearFlash(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return JudgeStatusAnswer(w, cmd::ClearFlash); }) ==
        TAnswer::Taken) {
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

namespace {

std::string RecordNumber(std::int32_t index) {
    return std::to_string(index + 1);
}

// A record is acknowledged by its status alone; the answer's command byte is not
// looked at. A refusal is noted and logged, and the record goes out again on the
// step's interval.
TVerdict JudgeRecordAnswer(TStepContext& ctx, const TWorkBuffer& work) {
    if (!HasStatus(work)) {
        return TVerdict::Skip;
    }
    if (StatusOf(work) == 0) {
        return TVerdict::Take;
    }
    NotesOfStay(ctx).Refusal = StatusOf(work);
    ++ctx.RecordRefusals;
    ctx.Log.AddLogLine("Record " + RecordNumber(ctx.RecordIndex) + " refused (status " + Hex2(StatusOf(work)) +
                       ")");
    return TVerdict::Skip;
}

// While late acknowledgements of the previous record's other copies may come, they
// are taken as theirs. True once none is expected any more, or the wait is over.
bool LateAcksSettled(TStepContext& ctx) {
    TWorkBuffer work;
    FindAnswer(ctx, work, [&](const TWorkBuffer& w) {
        if (ctx.LateAcksExpected > 0 && HasStatus(w) && StatusOf(w) == 0) {
            --ctx.LateAcksExpected;
            ctx.Log.AddLogLine("Late acknowledgement of record " + RecordNumber(ctx.RecordIndex - 1) + " ignored");
        }
        return TVerdict::Skip;
    });
    const std::uint32_t now = ctx.State.Clock().GetTickCount();
    const bool waitOver = static_cast<std::int32_t>(now - ctx.SettleUntilTick) >= 0;
    if (ctx.LateAcksExpected > 0 && !waitOver) {
        return false;
    }
    ctx.LateAcksExpected = 0;
    return true;
}

void NoteRecordSent(TStepContext& ctx) {
    const std::uint32_t now = ctx.State.Clock().GetTickCount();
    if (ctx.RecordSends == 0) {
        ctx.FirstSendTick = now;
    }
    ctx.LastSendTick = now;
    ++ctx.RecordSends;
}

} // namespace

void StepWriteRecord(TStepContext& ctx, ByteString& out) {
    out.clear();
    if (ctx.LateAcksExpected > 0) {
        if (!LateAcksSettled(ctx)) {
            return;
        }
        // The next record goes out now and gets the full limit.
        ctx.State.RestartTimer();
    } else {
        TWorkBuffer work;
        if (FindAnswer(ctx, work, [&](const TWorkBuffer& w) { return JudgeRecordAnswer(ctx, w); }) ==
            TAnswer::Taken) {
            ctx.RxBuf.ClearRxBuf();
            const std::int32_t unanswered = ctx.RecordSends - 1 - ctx.RecordRefusals;
            const std::uint32_t spread =
                std::min(ctx.LastSendTick - ctx.FirstSendTick, StepTiming::WriteRecord.Interval);
            ++ctx.RecordIndex;
            ctx.RecordSends = 0;
            ctx.RecordRefusals = 0;
            if (ctx.RecordIndex >= static_cast<std::int64_t>(ctx.Records.size())) {
                ctx.State.SetState(psRereadProgramInfo);
                return;
            }
            if (unanswered > 0) {
                // Acknowledgements carry no record number: one of an earlier copy of
                // this record must not pass for the next record's.
                ctx.LateAcksExpected = unanswered;
                ctx.SettleUntilTick = ctx.State.Clock().GetTickCount() + spread + LateAckMarginMs;
                if (!LateAcksSettled(ctx)) {
                    return;
                }
            }
            // The next record goes out in this same poll and gets the full limit.
            ctx.State.RestartTimer();
        }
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
    NoteRecordSent(ctx);
    out = std::move(frame);
}

void StepExitBoot(TStepContext& ctx, ByteString& out) {
    out.clear();
    TWorkBuffer work;
    if (FindAnswer(ctx, work, [](const TWorkBuffer& w) { return JudgeStatusAnswer(w, cmd::ExitBoot); }) ==
        TAnswer::Taken) {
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
