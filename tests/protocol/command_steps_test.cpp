/*
 * Drives the boot-loader conversation's step functions one call at a time against a virtual clock
 * and a hand-filled receive buffer. A step first empties its output, then either puts a request in
 * it or takes an answer from the shared receive buffer. It may also move the process state, fill a
 * device text, log a line or record a failure in the run outcome. The fixture builds one
 * TStepContext over all these parts. Poll calls a step every 5 ms of virtual time, so tests can
 * check which frames went out, when, and where the state went.
 */
#include "core/clock.h"
#include "core/log_hub.h"
#include "core/notice.h"
#include "firmware/device_payload.h"
#include "firmware/firmware.h"
#include "firmware/scrambler.h"
#include "firmware/text_hex.h"
#include "protocol/command_steps.h"
#include "protocol/device_texts.h"
#include "protocol/frame.h"
#include "protocol/process_state.h"
#include "protocol/progress.h"
#include "protocol/run_outcome.h"
#include "resources/embedded_image.h"
#include "serial/rx_buffer.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TStep = std::function<void(TStepContext&, ByteString&)>;

// The built-in image's build time as the device reports it.
constexpr const char* kImageDate = "Nov 20 2025  12:00:00";

// One frame a step put out, with the poll time at which it did so.
struct TSend {
    std::uint32_t At; // ms since the polling began
    ByteString Frame;
};

// An answer frame of the boot loader: EE EE, length, command, payload, checksum.
ByteString Answer(std::uint8_t command, const ByteString& payload) {
    ByteString text = BytesOf({0xEE, 0xEE});
    // The length counts the command byte, the payload and the checksum, in two bytes, high byte
    // first. In the literal frames below the checksum is the low byte of the sum of all bytes
    // before it: EE+EE+00+03+08+01 = 0x1E8 gives E8.
    const std::size_t length = payload.size() + 2;
    text.push_back(static_cast<char>(length >> 8));
    text.push_back(static_cast<char>(length & 0xFF));
    text.push_back(static_cast<char>(command));
    return BuildFrame(text + payload);
}

// A seed followed by the plain bytes scrambled under it, as the serial-number and
// MAC answers carry them.
ByteString SeededScrambled(std::uint16_t seed, const ByteString& plain) {
    ByteString scrambled;
    ScrambleStr(plain, 1, scrambled, seed);
    ByteString payload;
    // The seed goes first, high byte first.
    payload.push_back(static_cast<char>(seed >> 8));
    payload.push_back(static_cast<char>(seed & 0xFF));
    return payload + scrambled;
}

// Pads with `pad`, or cuts, to the 21 bytes used for the loader-version and program-info answers.
ByteString Padded21(const std::string& text, char pad) {
    ByteString s = text;
    s.resize(21, pad);
    return s;
}

// Two upper-case hex digits and a blank per byte, the form used in the record log lines.
std::string Dump(const ByteString& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", c);
        text += digits;
    }
    return text;
}

struct TStepTest : ::testing::Test {
    // Virtual time starts at 500000 ms and moves only through Advance.
    TVirtualClock clock{500000};
    TStanProcesu state{clock};
    TRxBuf rx;
    TLogHub log;
    TLogRecorder recorder;
    TDeviceTexts texts;
    TProgress progress;
    TSilentNotices notices;
    TFirmWare firmware{notices, EmbeddedFirmwareImage()}; // built on 2025-11-20 12:00:00 UTC
    TRecordList records;
    TRunOutcome outcome;
    // Declared last, so every part it is built from is already constructed.
    TStepContext ctx{state, rx, log, texts, progress, firmware, records, outcome};

    void SetUp() override {
        // The recorder collects the log lines that Logged returns.
        log.AttachSink(&recorder);
        // An empty path must load successfully, and the program-info checks below compare against
        // the loaded image's date.
        ASSERT_TRUE(firmware.LoadImage(""));
    }

    // Clearing the recorder here makes Logged show only what this state logs.
    void Enter(std::uint8_t s) {
        state.SetState(s);
        recorder.Clear();
    }

    void Receive(const ByteString& bytes) {
        // Stands in for bytes arriving from the serial port.
        rx.AppendRx(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    // Calls the step once every 5 ms of virtual time, like the run loop, for at most
    // `duration` ms or until the state leaves `stayIn`. Returns what was sent.
    std::vector<TSend> Poll(const TStep& step, std::uint32_t duration) {
        // The state at the start; leaving it ends the loop.
        const std::uint8_t stayIn = state.GetState();
        std::vector<TSend> sent;
        for (std::uint32_t t = 0; t <= duration; t += 5) {
            ByteString out = BytesOf({0x55}); // a step must empty it first
            step(ctx, out);
            if (!out.empty()) {
                sent.push_back({t, out});
            }
            // Checked before the clock moves, so LeftAt is the time of the very poll that changed
            // the state.
            if (state.GetState() != stayIn) {
                m_leftAt = t;
                break;
            }
            clock.Advance(5);
        }
        return sent;
    }

    std::uint32_t LeftAt() const { return m_leftAt; }

    std::vector<std::string> Logged() const { return recorder.Lines(); }

private:
    std::uint32_t m_leftAt = 0;
};

// Sends paced by the interval: each more than `interval` after the one before,
// and no later than the first poll that may send.
void ExpectPaced(const std::vector<TSend>& sent, std::uint32_t interval, std::size_t count) {
    // Only the first `count` sends are checked; callers pass one less when the last send comes
    // early at a time-out.
    for (std::size_t i = 1; i < count && i < sent.size(); ++i) {
        const auto gap = sent[i].At - sent[i - 1].At;
        EXPECT_GT(gap, interval) << "send " << i;
        // Polling every 5 ms, a resend due after more than `interval` comes at most 5 ms later;
        // for 100 ms the sends fall at 0, 105, 210.
        EXPECT_LE(gap, interval + 5) << "send " << i;
    }
}

// --- state 9: the application's version ------------------------------------------

ByteString AppAnswer(std::uint8_t versionByte) {
    // The answer mark comes first, then filler 0x30 + index up to 34 bytes, with the version byte
    // at offset 11.
    ByteString answer = frames::appVersionAnswerMark;
    while (answer.size() < 34) {
        answer.push_back(static_cast<char>(0x30 + answer.size()));
    }
    answer[11] = static_cast<char>(versionByte);
    return answer;
}

TEST_F(TStepTest, AppVersionIsTakenFromOffsetElevenOfItsAnswer) {
    struct Case {
        const char* name;
        ByteString buffer;
        const char* expected;
    };
    // Offset 11 counts from where the mark is found, so three noise bytes put the version at
    // buffer offset 14.
    ByteString shifted = BytesOf({0x41, 0x42, 0x43}) + AppAnswer(0x07);
    shifted[11] = 0x09; // offset 11 of the buffer, inside the answer: not the version
    // The text is "1.0" followed by the byte's decimal value: 7 gives 1.07, 12 gives 1.012 and 255
    // gives 1.0255.
    const std::vector<Case> cases = {
        {"version 7", AppAnswer(0x07), "1.07"},     {"version 12, no leading zero", AppAnswer(0x0C), "1.012"},
        {"version 0", AppAnswer(0x00), "1.00"},     {"line noise before the answer", shifted, "1.07"},
        {"version 255", AppAnswer(0xFF), "1.0255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(psGetAppVersion);
        rx.ClearRxBuf();
        Receive(c.buffer);
        ByteString out = BytesOf({0x55});
        StepGetAppVersion(ctx, out);
        // A taken answer sends nothing, moves on to entering the boot loader and empties the
        // buffer.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(state.GetState(), psEnterBoot);
        EXPECT_EQ(texts.Snapshot().AppVersionText, c.expected);
        EXPECT_TRUE(rx.GetRxBuf().empty());
        state.SetState(psIdle);
    }
}

TEST_F(TStepTest, AppVersionNeedsTheMarkAndThirtyFourBytes) {
    // Three buffers with one defect each: 33 bytes, a changed mark byte, and the mark shifted left
    // by one.
    ByteString shortAnswer = AppAnswer(0x07);
    shortAnswer.pop_back();
    ByteString noMark = AppAnswer(0x07);
    noMark[2] = 0x17;
    ByteString brokenMark = AppAnswer(0x07);
    brokenMark.erase(0, 1); // FF 16 03 ... plus one byte to keep 34
    brokenMark.push_back(0);
    for (const auto& buffer : {shortAnswer, noMark, brokenMark}) {
        texts.Set(&TDeviceTextValues::AppVersionText, "1.05");
        Enter(psGetAppVersion);
        rx.ClearRxBuf();
        Receive(buffer);
        ByteString out;
        StepGetAppVersion(ctx, out);
        // An unusable buffer brings the request again, and the buffer is left in place for more
        // bytes.
        EXPECT_EQ(out, frames::appGetVersion);
        EXPECT_EQ(state.GetState(), psGetAppVersion);
        EXPECT_EQ(texts.Snapshot().AppVersionText, "1.05");
        EXPECT_EQ(rx.GetRxBuf(), buffer);
        state.SetState(psIdle);
    }
}

TEST_F(TStepTest, SilentApplicationMovesOnToTheBootLoaderAfterThreeSeconds) {
    texts.Set(&TDeviceTextValues::AppVersionText, "1.04");
    Enter(psGetAppVersion);
    const auto sent = Poll(StepGetAppVersion, 10000);

    // Silence is no failure here: after 3 s the step moves on to the boot loader and the old text
    // stays.
    EXPECT_EQ(state.GetState(), psEnterBoot);
    EXPECT_GT(LeftAt(), 3000u);
    EXPECT_LE(LeftAt(), 3005u);
    EXPECT_EQ(texts.Snapshot().AppVersionText, "1.04");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().At, 0u);
    // The poll that notices the time-out still sends the request once more.
    EXPECT_EQ(sent.back().At, LeftAt());
    // Requests go out every 100 ms; the last, early send at the time-out is left out of the pacing
    // check.
    ExpectPaced(sent, 100, sent.size() - 1);
    for (const auto& s : sent) {
        EXPECT_EQ(s.Frame, frames::appGetVersion);
    }
    // Version requests are not logged.
    EXPECT_TRUE(Logged().empty());
}

// --- state 8: into the boot loader -----------------------------------------------

TEST_F(TStepTest, EnterBootAlternatesResetAndEnterEveryHundredMilliseconds) {
    Enter(psEnterBoot);
    const auto sent = Poll(StepEnterBoot, 1000);

    ASSERT_GE(sent.size(), 9u);
    ExpectPaced(sent, 100, sent.size());
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), sent.size());
    // Sends alternate, reset first, and each one is logged with its own line.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const bool reset = i % 2 == 0;
        EXPECT_EQ(sent[i].Frame, reset ? frames::appReset : frames::cmdEnterBoot) << i;
        EXPECT_EQ(lines[i], reset ? "Reset appli" : "Enter flash boot") << i;
    }
    EXPECT_EQ(state.GetState(), psEnterBoot);

    // The boot loader's answer to EnterBoot carries no payload.
    Receive(Answer(cmd::EnterBoot, {}));
    ByteString out;
    StepEnterBoot(ctx, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(state.GetState(), psBootEntered);
    EXPECT_TRUE(rx.GetRxBuf().empty());
}

TEST_F(TStepTest, EnterBootGivesUpAfterTenSeconds) {
    Enter(psEnterBoot);
    const auto sent = Poll(StepEnterBoot, 20000);
    // With no answer within 10 s the state becomes the time-out.
    EXPECT_EQ(state.GetState(), psTimeout);
    EXPECT_GT(LeftAt(), 10000u);
    EXPECT_LE(LeftAt(), 10005u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().At, LeftAt());
}

// --- states 16, 14, 6, 7, 20: identification answers --------------------------

struct TIdentCase {
    const char* name;
    std::uint8_t state;
    TStep step;
    ByteString request;
    const char* logLine; // nullptr: no log line
    ByteString answer;
    TRunMode mode;
    std::uint8_t next;
    ByteString TDeviceTextValues::*text;
    const char* expectedText;
};

std::vector<TIdentCase> IdentCases() {
    const auto programInfo = [](std::uint8_t next) {
        // Binds the next state that StepGetProgramInfo takes as a third argument, so the call fits
        // TStep.
        return [next](TStepContext& c, ByteString& out) { StepGetProgramInfo(c, out, next); };
    };
    ByteString programText = Padded21("Oct 18 2011 12:34:56", ' ');
    programText[20] = 0; // a zero byte at the end goes with the blanks
    // Serial and MAC answers come seeded and scrambled and end as upper-case hex of the plain
    // bytes, while loader and program texts lose trailing blanks and zeros but keep inner blanks.
    // Program info reaches psIdentified in identification mode whatever next state it is given,
    // and the given state in programming mode.
    return {
        {"serial", psGetSerial, StepGetSerial, frames::cmdGetSerial, "Get Seriall",
         Answer(cmd::GetSerial, SeededScrambled(0xA55A, BytesOf({0x12, 0x34, 0xAB, 0xCD}))), rmIdentify,
         psSetMac, &TDeviceTextValues::SerialText, "1234ABCD"},
        {"mac", psGetMac, StepGetMac, frames::cmdGetMac, "Get MAC",
         Answer(cmd::GetMac, SeededScrambled(0x0102, BytesOf({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE}))),
         rmIdentify, psGetLoaderVersion, &TDeviceTextValues::MacText, "001A2B3C4DFE"},
        {"loader text, blanks inside kept", psGetLoaderVersion, StepGetLoaderVersion,
         frames::cmdGetLoaderVersion, nullptr,
         Answer(cmd::GetLoaderVersion, Padded21("KESTO  BOOT 2.1", ' ')), rmIdentify, psGetProgramInfo,
         &TDeviceTextValues::LoaderVersionText, "KESTO  BOOT 2.1"},
        {"loader text padded with zeros", psGetLoaderVersion, StepGetLoaderVersion,
         frames::cmdGetLoaderVersion, nullptr, Answer(cmd::GetLoaderVersion, Padded21("BL 3", '\0')),
         rmIdentify, psGetProgramInfo, &TDeviceTextValues::LoaderVersionText, "BL 3"},
        {"program info, identification", psGetProgramInfo, programInfo(psClearFlash),
         frames::cmdGetProgramInfo, nullptr, Answer(cmd::GetProgramInfo, programText), rmIdentify,
         psIdentified, &TDeviceTextValues::DeviceProgramText, "Oct 18 2011 12:34:56"},
        {"program info, programming", psGetProgramInfo, programInfo(psClearFlash), frames::cmdGetProgramInfo,
         nullptr, Answer(cmd::GetProgramInfo, programText), rmProgram, psClearFlash,
         &TDeviceTextValues::DeviceProgramText, "Oct 18 2011 12:34:56"},
        {"program info again, the image's date", psRereadProgramInfo, programInfo(psFinishProgramming),
         frames::cmdGetProgramInfo, nullptr, Answer(cmd::GetProgramInfo, Padded21(kImageDate, ' ')), rmProgram,
         psFinishProgramming, &TDeviceTextValues::DeviceProgramText, kImageDate},
    };
}

TEST_F(TStepTest, IdentificationStepsSendTheirRequestAndTakeTheirAnswer) {
    for (const auto& c : IdentCases()) {
        SCOPED_TRACE(c.name);
        // The mode matters only for the program-info cases.
        ctx.Mode = c.mode;
        rx.ClearRxBuf();
        Enter(c.state);

        ByteString out;
        // With nothing received, the first call sends the request.
        c.step(ctx, out);
        EXPECT_EQ(out, c.request);
        const auto lines = Logged();
        if (c.logLine != nullptr) {
            EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
        } else {
            EXPECT_TRUE(lines.empty());
        }

        Receive(c.answer);
        // The same out is reused, so this also checks that the step empties it.
        c.step(ctx, out);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(state.GetState(), c.next);
        EXPECT_EQ(texts.Snapshot().*c.text, c.expectedText);
        // A taken answer is removed from the buffer.
        EXPECT_TRUE(rx.GetRxBuf().empty());
        state.SetState(psIdle);
    }
}

TEST_F(TStepTest, IdentificationStepsResendEverySecondAndGiveUpAfterFive) {
    for (const auto& c : IdentCases()) {
        SCOPED_TRACE(c.name);
        Enter(c.state);
        // Requests go out every second; after 5 s the state becomes the time-out, with one last
        // request in that poll.
        const auto sent = Poll(c.step, 20000);
        EXPECT_EQ(state.GetState(), psTimeout);
        EXPECT_GT(LeftAt(), 5000u);
        EXPECT_LE(LeftAt(), 5005u);
        ASSERT_GE(sent.size(), 5u);
        ExpectPaced(sent, 1000, sent.size() - 1);
        EXPECT_EQ(sent.back().At, LeftAt());
        for (const auto& s : sent) {
            EXPECT_EQ(s.Frame, c.request);
        }
        state.SetState(psIdle);
    }
}

TEST_F(TStepTest, AnswersTheStepCannotUseAreSkippedInTheSamePoll) {
    const ByteString macAnswer = Answer(cmd::GetMac, SeededScrambled(0x0102, BytesOf({0, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE})));
    struct Case {
        const char* name;
        ByteString before; // what arrives ahead of the MAC answer
    };
    // Each case puts something unusable ahead of a good MAC answer: another command's answers with
    // noise bytes, a MAC answer of three bytes, or a one-byte refusal.
    const std::vector<Case> cases = {
        {"a late answer of another command", Answer(cmd::EnterBoot, BytesOf({0}))},
        {"two of them, with noise", BytesOf({0x41}) + Answer(cmd::EnterBoot, BytesOf({0})) + BytesOf({0x42}) +
                                        Answer(cmd::GetSerial, SeededScrambled(1, BytesOf({1, 2, 3, 4})))},
        {"a MAC answer too short for a MAC", Answer(cmd::GetMac, BytesOf({0x00, 0x01, 0x02}))},
        {"a refusal", Answer(cmd::GetMac, BytesOf({0x01}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rx.ClearRxBuf();
        // Cleared so a text left from the previous case cannot satisfy the check.
        texts.Set(&TDeviceTextValues::MacText, {});
        Enter(psGetMac);
        Receive(c.before + macAnswer);
        ByteString out;
        StepGetMac(ctx, out);
        // Everything is sorted out in one poll, so nothing is resent.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(state.GetState(), psGetLoaderVersion);
        EXPECT_EQ(texts.Snapshot().MacText, "001A2B3C4DFE");
        EXPECT_TRUE(rx.GetRxBuf().empty());
        state.SetState(psIdle);
    }
}

TEST_F(TStepTest, ASkippedAnswerLeavesWhatFollowsItForTheNextPoll) {
    // The MAC answer has only half arrived: the stale frame ahead of it goes, the
    // half stays, and the next poll takes the whole answer.
    const ByteString macAnswer = Answer(cmd::GetMac, SeededScrambled(7, BytesOf({1, 2, 3, 4, 5, 6})));
    const ByteString stale = Answer(cmd::EnterBoot, BytesOf({0}));
    Enter(psGetMac);
    // Only five bytes of the MAC answer have arrived.
    Receive(stale + macAnswer.substr(0, 5));
    ByteString out;
    StepGetMac(ctx, out);
    // The complete stale frame is dropped, and the partial answer stays at the buffer's start.
    EXPECT_EQ(rx.GetRxBuf(), macAnswer.substr(0, 5));
    EXPECT_EQ(state.GetState(), psGetMac);
    Receive(macAnswer.substr(5));
    StepGetMac(ctx, out);
    EXPECT_EQ(state.GetState(), psGetLoaderVersion);
    EXPECT_EQ(texts.Snapshot().MacText, "010203040506");
}

TEST_F(TStepTest, ADamagedFrameStillEmptiesTheBuffer) {
    ByteString damaged = Answer(cmd::GetMac, SeededScrambled(7, BytesOf({1, 2, 3, 4, 5, 6})));
    // Bumping the checksum byte damages this MAC answer.
    damaged.back() = static_cast<char>(damaged.back() + 1);
    Enter(psGetMac);
    // A good MAC answer follows the damaged one.
    Receive(Answer(cmd::EnterBoot, BytesOf({0})) + damaged + Answer(cmd::GetMac, SeededScrambled(7, BytesOf({1, 2, 3, 4, 5, 6}))));
    ByteString out;
    StepGetMac(ctx, out);
    // The whole buffer is dropped, the good answer with it, so the state stays and the request
    // goes out again.
    EXPECT_TRUE(rx.GetRxBuf().empty());
    EXPECT_EQ(state.GetState(), psGetMac);
    EXPECT_EQ(out, frames::cmdGetMac);
}

TEST_F(TStepTest, AnEchoOfADataRequestEndsTheRunAtOnce) {
    struct Case {
        const char* name;
        std::uint8_t state;
        TStep step;
        ByteString request;
    };
    // Each request is fed back unchanged as if it were the answer.
    const std::vector<Case> cases = {
        {"serial", psGetSerial, StepGetSerial, frames::cmdGetSerial},
        {"mac", psGetMac, StepGetMac, frames::cmdGetMac},
        {"loader text", psGetLoaderVersion, StepGetLoaderVersion, frames::cmdGetLoaderVersion},
        {"program info", psGetProgramInfo,
         [](TStepContext& c, ByteString& out) { StepGetProgramInfo(c, out, psClearFlash); }, frames::cmdGetProgramInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome.Reset();
        rx.ClearRxBuf();
        Enter(c.state);
        Receive(c.request);
        ByteString out;
        c.step(ctx, out);
        EXPECT_TRUE(out.empty());
        // An echo ends the run in the same poll and records the state it happened in.
        EXPECT_EQ(state.GetState(), psTimeout);
        EXPECT_EQ(outcome.Failure().Kind, TRunFailureKind::Echo);
        EXPECT_EQ(outcome.Failure().State, c.state);
        state.SetState(psIdle);
    }
    // The boot loader's own answer to cmdEnterBoot looks just like its request.
    outcome.Reset();
    Enter(psEnterBoot);
    Receive(frames::cmdEnterBoot);
    ByteString out;
    StepEnterBoot(ctx, out);
    EXPECT_EQ(state.GetState(), psBootEntered);
    EXPECT_EQ(outcome.Failure().Kind, TRunFailureKind::None);
}

TEST_F(TStepTest, ATimeOutSaysWhetherAnythingCame) {
    struct Case {
        const char* name;
        ByteString received; // before the step starts
        TRunFailureKind kind;
    };
    // Nothing received gives NoAnswer, and bytes that never form a usable answer give
    // NotUnderstood.
    const std::vector<Case> cases = {
        {"nothing at all", {}, TRunFailureKind::NoAnswer},
        {"only answers of another command", Answer(cmd::EnterBoot, BytesOf({0})), TRunFailureKind::NotUnderstood},
        {"only noise", BytesOf({0x12, 0x34, 0x56}), TRunFailureKind::NotUnderstood},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome.Reset();
        rx.ClearRxBuf();
        Enter(psGetSerial);
        Receive(c.received);
        Poll(StepGetSerial, 20000);
        EXPECT_EQ(state.GetState(), psTimeout);
        EXPECT_EQ(outcome.Failure().Kind, c.kind);
        EXPECT_EQ(outcome.Failure().State, psGetSerial);
        state.SetState(psIdle);
    }
}

TEST_F(TStepTest, ProgramInfoHandsTheDateAndTheApplicationVersionToTheFirmware) {
    texts.Set(&TDeviceTextValues::AppVersionText, "1.07");
    Enter(psGetProgramInfo);
    // The date in the answer is parsed into the firmware's device date.
    Receive(Answer(cmd::GetProgramInfo, Padded21("Oct 18 2011 12:34:56", ' ')));
    ByteString out;
    StepGetProgramInfo(ctx, out, psClearFlash);
    // The application version read earlier goes to the firmware as the device version.
    EXPECT_EQ(firmware.DevVersion(), "1.07");
    const auto date = firmware.DeviceDate();
    EXPECT_EQ(date.Year, 2011);
    EXPECT_EQ(date.Month, 10);
    EXPECT_EQ(date.Day, 18);
}

TEST_F(TStepTest, SetMacPassesStraightOnWithoutSending) {
    Enter(psSetMac);
    ByteString out = BytesOf({0x55});
    // This step sends nothing and only moves on to reading the MAC.
    StepSetMac(ctx, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(state.GetState(), psGetMac);
    EXPECT_TRUE(Logged().empty());
}

// --- state 12: erase ----------------------------------------------------------------

TEST_F(TStepTest, EraseIsResentEveryMinuteAndRefusalIsNoAcknowledgement) {
    // Command 08 with status 01; the acknowledgement below carries status 00.
    const ByteString refusal = BytesOf({0xEE, 0xEE, 0x00, 0x03, 0x08, 0x01, 0xE8});
    Enter(psClearFlash);
    // The refusal is already waiting before the first poll.
    Receive(refusal);
    const auto sent = Poll(StepClearFlash, 400000);

    EXPECT_EQ(state.GetState(), psTimeout);
    // The erase step gives up after 200 s.
    EXPECT_GT(LeftAt(), 200000u);
    EXPECT_LE(LeftAt(), 200005u);
    // 0, 60, 120 and 180 s, and once more when the limit is passed.
    ASSERT_EQ(sent.size(), 5u);
    const std::uint32_t due[] = {0, 60000, 120000, 180000};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_GE(sent[i].At, due[i]);
        // Each resend comes up to 5 ms after its interval ends and the next one is timed from it,
        // so send i falls between due[i] and due[i] + 5(i+1).
        EXPECT_LE(sent[i].At, due[i] + 5 * i + 5);
    }
    EXPECT_EQ(sent[4].At, LeftAt());
    for (const auto& s : sent) {
        EXPECT_EQ(s.Frame, frames::cmdClearFlash);
    }
    // Every copy, the last one included, logs its own line.
    EXPECT_EQ(Logged(), std::vector<std::string>(5, "Clear flash"));
    EXPECT_TRUE(rx.GetRxBuf().empty()); // the refusal was looked at and dropped
    // An answer came but was no acknowledgement, so the failure is NotUnderstood.
    EXPECT_EQ(outcome.Failure().Kind, TRunFailureKind::NotUnderstood);
    // Once an erase request has gone out, the outcome reports that no complete program is on the
    // device.
    EXPECT_EQ(outcome.DeviceHolds(), TDeviceHolds::NoCompleteProgram);
}

TEST_F(TStepTest, EraseAcknowledgementMovesOn) {
    Enter(psClearFlash);
    Receive(BytesOf({0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00, 0xE7}));
    ByteString out;
    StepClearFlash(ctx, out);
    EXPECT_TRUE(out.empty());
    // Status 00 acknowledges and moves to the cleared state.
    EXPECT_EQ(state.GetState(), psClearDone);
    EXPECT_TRUE(rx.GetRxBuf().empty());
}

// --- state 19: records --------------------------------------------------------------

TLDane Record(std::uint32_t address, std::size_t dataLength, std::uint16_t seed) {
    ByteString data;
    for (std::size_t i = 0; i < dataLength; ++i) {
        data.push_back(static_cast<char>(i * 7 + address));
    }
    TLDane record;
    record.Address = static_cast<std::uint16_t>(address);
    record.Seed = seed;
    record.Payload = SealRecordPayload(address, AsBytes(data), seed);
    record.Length = static_cast<std::uint16_t>(record.Payload.size());
    return record;
}

// The unsealed payload: the address in four bytes, high byte first, then the same data as Record;
// the log line dumps this form.
ByteString PlainPayload(std::uint32_t address, std::size_t dataLength) {
    ByteString plain =
        BytesOf({static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                 static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
    for (std::size_t i = 0; i < dataLength; ++i) {
        plain.push_back(static_cast<char>(i * 7 + address));
    }
    return plain;
}

// Command byte 07 with status 00, used to show that only the status byte decides.
const ByteString kOddAck = BytesOf({0xEE, 0xEE, 0x00, 0x03, 0x07, 0x00, 0xE6});

TEST_F(TStepTest, RecordFrameCarriesLengthSeedAndThePayloadAsStored) {
    records = {Record(0x10000, 256, 0xBEEF)};
    Enter(psWriteRecords);
    ByteString out;
    StepWriteRecord(ctx, out);

    // 268 bytes: seven header bytes, the 260-byte payload and one checksum byte.
    ASSERT_EQ(out.size(), 268u);
    // Length 0x0108 = 264 counts the command, seed, payload and checksum; the command is 09 and
    // the seed goes high byte first.
    EXPECT_EQ(out.substr(0, 7), BytesOf({0xEE, 0xEE, 0x01, 0x08, 0x09, 0xBE, 0xEF}));
    EXPECT_EQ(out.substr(7, 260), records[0].Payload);
    EXPECT_EQ(ByteAt(out, 267), Checksum8(AsBytes(out).data(), 267));
    // The log shows the payload opened, not as it is stored.
    EXPECT_EQ(Logged(), std::vector<std::string>{"dek dane: " + Dump(PlainPayload(0x10000, 256))});
    // Progress moves only on an acknowledgement.
    EXPECT_EQ(progress.Get().Position, 0);
}

TEST_F(TStepTest, EachAcknowledgementSendsTheNextRecordInTheSamePoll) {
    records = {Record(0x100, 4, 1), Record(0x200, 4, 2), Record(0x300, 4, 3)};
    Enter(psWriteRecords);
    ByteString out;
    StepWriteRecord(ctx, out);
    ASSERT_EQ(out, BuildRecordFrame(records[0]));

    // Only the status byte counts: an answer with command byte 07 acknowledges too.
    Receive(kOddAck);
    clock.Advance(5);
    // The acknowledgement is taken and the next record is sent in the same poll.
    StepWriteRecord(ctx, out);
    EXPECT_EQ(out, BuildRecordFrame(records[1]));
    EXPECT_EQ(ctx.RecordIndex, 1);
    EXPECT_EQ(progress.Get().Position, 1);
    EXPECT_TRUE(rx.GetRxBuf().empty());

    // A refusal is no acknowledgement: the same record again after a second.
    Receive(BytesOf({0xEE, 0xEE, 0x00, 0x03, 0x09, 0x01, 0xE9}));
    // Within 1005 ms the refused record is sent again exactly once.
    const auto resent = Poll(StepWriteRecord, 1005);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].Frame, BuildRecordFrame(records[1]));
    EXPECT_EQ(ctx.RecordIndex, 1);

    // Clears what is left before the next answer arrives.
    rx.ClearRxBuf();
    Receive(Answer(cmd::WriteRecord, BytesOf({0})));
    StepWriteRecord(ctx, out);
    EXPECT_EQ(out, BuildRecordFrame(records[2]));
    EXPECT_EQ(progress.Get().Position, 2);

    // The last acknowledgement moves on without sending anything in that poll.
    Receive(Answer(cmd::WriteRecord, BytesOf({0})));
    StepWriteRecord(ctx, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(state.GetState(), psRereadProgramInfo);
    // RecordIndex ends at the record count.
    EXPECT_EQ(ctx.RecordIndex, 3);
    const auto lines = Logged();
    // Four sends were logged: records 0 and 1, the resend of 1, and record 2.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("dek dane: "); }),
              4);
}

TEST_F(TStepTest, EachRecordGetsTenSecondsOfItsOwn) {
    records = {Record(0x100, 16, 1), Record(0x200, 16, 2)};
    Enter(psWriteRecords);
    // Record 0 is acknowledged just before its limit ...
    auto sent = Poll(StepWriteRecord, 9000);
    // Nine copies in 9 s: one at 0, then one every 1005 ms.
    EXPECT_EQ(sent.size(), 9u);
    ExpectPaced(sent, 1000, sent.size());
    Receive(kOddAck);
    // ... after nine copies. Late acknowledgements of the others may still come; when
    // none does, record 1 goes out after the longest wait for them (one interval and
    // the margin) and has ten seconds from there.
    sent = Poll(StepWriteRecord, 30000);
    EXPECT_EQ(state.GetState(), psTimeout);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_GE(sent.front().At, 1000u + LateAckMarginMs);
    EXPECT_LE(sent.front().At, 1005u + LateAckMarginMs);
    // The ten seconds count from record 1's first send, not from the start of the step.
    EXPECT_GT(LeftAt() - sent.front().At, 10000u);
    EXPECT_LE(LeftAt() - sent.front().At, 10005u);
    EXPECT_EQ(sent.back().At, LeftAt());
    for (const auto& s : sent) {
        EXPECT_EQ(s.Frame, BuildRecordFrame(records[1]));
    }
    // Nothing answered record 1, so the failure is NoAnswer.
    EXPECT_EQ(outcome.Failure().Kind, TRunFailureKind::NoAnswer);
    EXPECT_EQ(outcome.Failure().State, psWriteRecords);
}

TEST_F(TStepTest, ALateAcknowledgementOfAResentRecordIsNotTakenForTheNext) {
    records = {Record(0x100, 4, 1), Record(0x200, 4, 2)};
    Enter(psWriteRecords);
    // Record 1 goes out twice: its first acknowledgement is late.
    auto sent = Poll(StepWriteRecord, 1005);
    // Record 0 was sent at 0 and again at 1005.
    ASSERT_EQ(sent.size(), 2u);
    // One acknowledgement: record 1 is done, but the other copy's may follow.
    Receive(Answer(cmd::WriteRecord, BytesOf({0})));
    sent = Poll(StepWriteRecord, 300);
    // One copy is still unanswered, so the next record waits.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ctx.RecordIndex, 1);
    // It does: it is taken for record 1's, and record 2 goes out in that poll.
    Receive(Answer(cmd::WriteRecord, BytesOf({0})));
    ByteString out;
    // The second acknowledgement settles the other copy, so the next record goes out at once and
    // is logged.
    StepWriteRecord(ctx, out);
    EXPECT_EQ(out, BuildRecordFrame(records[1]));
    EXPECT_EQ(Logged().back().rfind("dek dane: ", 0), 0u);
    const auto lines = Logged();
    // The log numbers records from 1, so index 0 appears as record 1.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Late acknowledgement of record 1 ignored"), lines.end());
    // Record 2 itself is never acknowledged (its frame was lost): no success.
    Poll(StepWriteRecord, 20000);
    EXPECT_EQ(state.GetState(), psTimeout);
    // The index never passes 1, because index 1 is never acknowledged.
    EXPECT_EQ(ctx.RecordIndex, 1);
}

TEST_F(TStepTest, ARefusedRecordIsLoggedResentAndReportedWhenItRunsOut) {
    records = {Record(0x100, 4, 1), Record(0x200, 4, 2)};
    Enter(psWriteRecords);
    ByteString out;
    StepWriteRecord(ctx, out);
    Receive(Answer(cmd::WriteRecord, BytesOf({0})));
    clock.Advance(5);
    StepWriteRecord(ctx, out);
    ASSERT_EQ(out, BuildRecordFrame(records[1]));
    // Record 2 is refused after every copy.
    std::size_t copies = 1;
    for (std::uint32_t t = 0; t < 12000 && state.GetState() == psWriteRecords; t += 5) {
        // One refusal per copy, fed after the poll that sent it.
        if (!out.empty()) {
            Receive(Answer(cmd::WriteRecord, BytesOf({0x03})));
        }
        clock.Advance(5);
        StepWriteRecord(ctx, out);
        copies += out.empty() ? 0 : 1;
    }
    EXPECT_EQ(state.GetState(), psTimeout);
    // A refusal does not end the record early: it is resent until its ten seconds run out.
    EXPECT_GE(copies, 10u);
    const TRunFailure failure = outcome.Failure();
    EXPECT_EQ(failure.Kind, TRunFailureKind::RecordRefused);
    // Record is the 0-based index, while the log line counts from 1 and shows the status as two
    // hex digits.
    EXPECT_EQ(failure.Record, 1);
    EXPECT_EQ(failure.Status, 0x03);
    const auto lines = Logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Record 2 refused (status 03)"), lines.end());
}

// --- state 20: the written program is checked ----------------------------------------

TEST_F(TStepTest, AfterWritingTheDeviceMustReportTheImagesProgram) {
    struct Case {
        const char* name;
        ByteString dateText;
        bool verified;
    };
    // Only the image's exact build date and time passes, followed by blanks or zero bytes; one
    // second off, an older program or an erased area of 0xFF bytes all fail.
    const std::vector<Case> cases = {
        {"the image's build date", Padded21(kImageDate, ' '), true},
        {"padded with zeros", Padded21(kImageDate, '\0'), true},
        {"the same day, another time", Padded21("Nov 20 2025  12:00:01", ' '), false},
        {"the old program", Padded21("Oct 18 2011  10:00:00", ' '), false},
        {"an erased program", ByteString(21, '\xFF'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome.Reset();
        // Records that the erase went out, so the outcome can tell a programmed device from one
        // without a complete program.
        outcome.NoteEraseSent();
        rx.ClearRxBuf();
        ctx.Mode = rmProgram;
        Enter(psRereadProgramInfo);
        Receive(Answer(cmd::GetProgramInfo, c.dateText));
        ByteString out;
        StepGetProgramInfo(ctx, out, psFinishProgramming);
        EXPECT_TRUE(out.empty());
        if (c.verified) {
            EXPECT_EQ(state.GetState(), psFinishProgramming);
            EXPECT_EQ(outcome.DeviceHolds(), TDeviceHolds::Programmed);
        } else {
            EXPECT_EQ(state.GetState(), psTimeout);
            EXPECT_EQ(outcome.DeviceHolds(), TDeviceHolds::NoCompleteProgram);
            const TRunFailure failure = outcome.Failure();
            EXPECT_EQ(failure.Kind, TRunFailureKind::NotVerified);
            EXPECT_EQ(failure.State, psRereadProgramInfo);
            // The failure keeps both texts: the image's date, and the device's date trimmed on the
            // right and made printable.
            EXPECT_EQ(failure.ImageSays, kImageDate);
            EXPECT_EQ(failure.DeviceSays, Printable(TrimRightText(c.dateText)));
        }
        state.SetState(psIdle);
    }
}

TEST_F(TStepTest, WritingFromAnEmptyImageFailsLoudly) {
    Enter(psWriteRecords);
    ByteString out;
    // With no records the step throws std::out_of_range.
    EXPECT_THROW(StepWriteRecord(ctx, out), std::out_of_range);
    // out was emptied before the throw.
    EXPECT_TRUE(out.empty());
}

// --- state 21 ----------------------------------------------------------------------

TEST_F(TStepTest, ExitBootSendsOnceAndAcceptsOnlyItsAcknowledgement) {
    Enter(psFinishProgramming);
    ByteString out;
    StepExitBoot(ctx, out);
    EXPECT_EQ(out, frames::cmdExitBoot);
    EXPECT_EQ(Logged(), std::vector<std::string>{"Exit boot"});
    EXPECT_FALSE(ctx.Done);

    // Status 1 is not accepted: nothing is resent and the run is not done.
    Receive(Answer(cmd::ExitBoot, BytesOf({1})));
    StepExitBoot(ctx, out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ctx.Done);

    // The rejected answer is removed by hand here.
    rx.ClearRxBuf();
    Receive(Answer(cmd::ExitBoot, BytesOf({0})));
    StepExitBoot(ctx, out);
    // Only status 0 sets Done.
    EXPECT_TRUE(ctx.Done);
    EXPECT_TRUE(rx.GetRxBuf().empty());
}

} // namespace
