/*
 * Runs the program's run worker end to end against a scripted device on virtual time. TRunFixture
 * builds a TProgram that owns a TScriptedDevice, answered by default through TQuickDevice. It
 * records every state change and each distinct progress position under one mutex. Run sets the
 * start state, starts the worker and waits for it to finish. Each test then checks the states
 * passed, the frames written, the log lines and that every open of the port was matched by a
 * close. Tests that must interleave with a run swap in a responder that calls back into the
 * program from inside a write.
 */
#include "core/main_thread.h"
#include "firmware/container_writer.h"
#include "firmware/scrambler.h"
#include "protocol/frame.h"
#include "protocol/program.h"
#include "scripted_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <latch>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Builds an answer: EE EE 00, a length byte of payload size plus 2, the command code at byte 4,
// then the payload, all wrapped by BuildFrame; an empty payload gives a length byte of 2.
ByteString Answer(std::uint8_t command, const ByteString& payload) {
    ByteString text = BytesOf({0xEE, 0xEE, 0x00, static_cast<std::uint8_t>(payload.size() + 2), command});
    return BuildFrame(text + payload);
}

// Puts the seed in front of the scrambled bytes, high byte first, so seed 0x1234 yields 12 34
// followed by the scrambled payload.
ByteString Scrambled(std::uint16_t seed, const ByteString& plain) {
    ByteString scrambled;
    ScrambleStr(plain, 1, scrambled, seed);
    return BytesOf({static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed)}) + scrambled;
}

// resize pads with spaces up to 21 characters and cuts anything longer down to 21.
ByteString Text21(const std::string& text) {
    ByteString s = text;
    s.resize(21, ' ');
    return s;
}

// Byte 4 is where Answer places the command code; frames shorter than 6 bytes or without the
// prefix never match.
bool IsCommand(const ByteString& frame, std::uint8_t code) {
    return frame.size() >= 6 && frame.compare(0, 2, frames::FramePrefix) == 0 && ByteAt(frame, 4) == code;
}

// A device that answers everything at once, as the boot loader and the application
// of a healthy device would. `mute` silences the answers to one command.
struct TQuickDevice {
    // When set, a framed command with this code gets an empty answer, so that step sees silence
    // until it times out.
    std::optional<std::uint8_t> mute;
    // Once written to, the device reports the build date of the test images. Shared,
    // since the scripted device calls a copy of its responder.
    std::shared_ptr<bool> written = std::make_shared<bool>(false);

    // The version request is compared as a whole frame before the prefix check; anything unframed,
    // too short, muted or unknown gets an empty answer.
    ByteString operator()(const ByteString& w) const {
        if (w == frames::appGetVersion) {
            ByteString answer = frames::appVersionAnswerMark + ByteString(30, 'x');
            answer[11] = 0x08;
            return answer;
        }
        if (w.size() < 6 || w.compare(0, 2, frames::FramePrefix) != 0) {
            return {};
        }
        const std::uint8_t code = ByteAt(w, 4);
        if (mute && *mute == code) {
            return {};
        }
        switch (code) {
        case cmd::EnterBoot:
            return Answer(code, {});
        case cmd::GetSerial:
            return Answer(code, Scrambled(0x1234, BytesOf({0x00, 0x01, 0x23, 0x45})));
        case cmd::GetMac:
            return Answer(code, Scrambled(0x4321, BytesOf({0x00, 0x1A, 0x4B, 0x45, 0x53, 0x54})));
        case cmd::GetLoaderVersion:
            return Answer(code, Text21("Kesto boot 2.1"));
        case cmd::GetProgramInfo:
            // The shared flag flips on the first WriteRecord, so an identification before any
            // write reports the older date.
            return Answer(code, Text21(*written ? "Nov 20 2025  12:00:00" : "Oct 18 2011  10:00:00"));
        case cmd::WriteRecord:
            *written = true;
            return Answer(code, BytesOf({0x00}));
        case cmd::ClearFlash:
        case cmd::ExitBoot:
            return Answer(code, BytesOf({0x00}));
        default:
            return {};
        }
    }
};

// Record i has 64 bytes of the letter 'A' + i at 0x10000 + 64 * i, e.g. record 2 at 0x10080 filled
// with 'C'; a count of 0 gives a container with no records; value() throws if the build fails.
ByteString ImageWithRecords(std::size_t count) {
    TContainerHeader header;
    header.Version = "1.08";
    header.BuildTime = 1763640000;
    std::vector<TContainerRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        TContainerRecord r;
        r.Address = static_cast<std::uint32_t>(0x10000 + 64 * i);
        r.Seed = RecordSeedFor(r.Address);
        r.Data = ByteString(64, static_cast<char>('A' + i));
        records.push_back(r);
    }
    return BuildContainer(header, records).value();
}

// The whole program around a scripted device, on virtual time.
struct TRunFixture {
    // Fields are built in declaration order, not initializer order: ticks exists before clock uses
    // it, and device before program takes ownership of it through the unique_ptr.
    explicit TRunFixture(std::size_t recordCount)
        : image(ImageWithRecords(recordCount)), device(new TScriptedDevice), clock(ticks, *device),
          program(clock, mainThread, notices, std::unique_ptr<ISerialPlatform>(device), AsBytes(image)) {
        EXPECT_TRUE(program.FirmWare.LoadImage(""));
        program.Log.AttachSink(&log);
        // Both listeners write under the mutex, because the test thread reads the lists through
        // States() and Positions().
        program.State.SetChangeListener([this](std::uint8_t s) {
            std::lock_guard lock(mutex);
            states.push_back(s);
        });
        // Only a change of position is kept, so reports of 7, 0, 0, 1, 2 are stored as 7, 0, 1, 2.
        program.Progress.SetListener([this] {
            const int position = program.Progress.Get().Position;
            std::lock_guard lock(mutex);
            if (positions.empty() || positions.back() != position) {
                positions.push_back(position);
            }
        });
        device->SetResponder(TQuickDevice{});
    }

    ~TRunFixture() { program.Log.DetachSink(); }

    // What the wizard does in state 4; then waits for the end of the run.
    void Run(TRunMode mode) {
        // The list is cleared after this change, so it starts with the first state the worker
        // sets.
        program.State.SetState(psStartRun);
        {
            std::lock_guard lock(mutex);
            states.clear();
        }
        worker = program.StartRun(mode);
        // The 60 s limit is real time; a failed ASSERT here returns only from Run, not from the
        // calling test.
        ASSERT_TRUE(worker->WaitFor(60s)) << "the run did not end";
    }

    std::vector<std::uint8_t> States() {
        std::lock_guard lock(mutex);
        return states;
    }
    std::vector<int> Positions() {
        std::lock_guard lock(mutex);
        return positions;
    }
    // Counts every frame of that command, so retries of one step each count.
    std::size_t CountWritten(std::uint8_t code) const {
        const auto written = device->Written();
        return static_cast<std::size_t>(std::count_if(
            written.begin(), written.end(), [code](const ByteString& w) { return IsCommand(w, code); }));
    }
    std::size_t CountLogged(const std::string& prefix) const {
        const auto lines = log.Lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    ByteString image;
    // Raw pointer kept for inspection; it stays valid only as long as program lives.
    TScriptedDevice* device; // owned by program
    TVirtualClock ticks{1000000};
    // Each Sleep first waits for the device to deliver what it has queued, then advances ticks.
    TSettlingClock clock;
    TDirectMainThread mainThread;
    TSilentNotices notices;
    TLogRecorder log;
    TProgram program;
    std::unique_ptr<TThrProc> worker;

    std::mutex mutex;
    std::vector<std::uint8_t> states;
    std::vector<int> positions;
};

// State numbers an identification passes in order; the tests append what follows.
const std::vector<std::uint8_t> kIdentification = {9, 8, 17, 16, 15, 14, 6, 7};

TEST(RunWorker, IdentificationPassesTheStatesInOrderAndExitsTheBootLoaderOnce) {
    // Runs once sending ExitBoot and once without; "STALE" checks that the run overwrites an
    // earlier MAC text.
    for (const bool sendExitBoot : {true, false}) {
        SCOPED_TRACE(sendExitBoot ? "with exit boot" : "NO_EXIT_BOOT");
        TRunFixture f(3);
        f.program.SendExitBoot = sendExitBoot;
        f.program.Texts.Set(&TDeviceTextValues::MacText, "STALE");
        f.Run(rmIdentify);

        auto expected = kIdentification;
        expected.push_back(psIdentified);
        EXPECT_EQ(f.States(), expected);
        EXPECT_EQ(f.program.State.GetState(), psIdentified);
        EXPECT_EQ(f.CountWritten(cmd::ExitBoot), sendExitBoot ? 1u : 0u);
        if (sendExitBoot) {
            EXPECT_EQ(f.device->Written().back(), frames::cmdExitBoot);
        }
        EXPECT_EQ(f.CountWritten(cmd::ClearFlash), 0u);
        EXPECT_EQ(f.device->Opens(), 1);
        EXPECT_EQ(f.device->Closes(), 1);
        EXPECT_FALSE(f.program.DataMod.Comm.IsOpen());

        const auto texts = f.program.Texts.Snapshot();
        EXPECT_EQ(texts.AppVersionText, "1.08");
        // The serial shows the four unscrambled bytes 00 01 23 45 as hex, and the MAC its six
        // bytes the same way.
        EXPECT_EQ(texts.SerialText, "00012345");
        EXPECT_EQ(texts.MacText, "001A4B455354");
        EXPECT_EQ(texts.LoaderVersionText, "Kesto boot 2.1");
        EXPECT_EQ(texts.DeviceProgramText, "Oct 18 2011  10:00:00");
        EXPECT_EQ(f.program.FirmWare.DevVersion(), "1.08");
    }
}

TEST(RunWorker, ProgrammingWritesEveryRecordInOrderAndEndsAfterOneExitCommand) {
    TRunFixture f(3);
    // Position 7 set beforehand shows that the run resets the bar to 0.
    f.program.Progress.SetPosition(7);
    f.Run(rmProgram);

    auto expected = kIdentification;
    expected.insert(expected.end(), {12, 13, 18, 19, 20, 21});
    EXPECT_EQ(f.States(), expected);
    EXPECT_EQ(f.program.State.GetState(), psFinishProgramming);

    std::vector<ByteString> records;
    for (const auto& w : f.device->Written()) {
        if (IsCommand(w, cmd::WriteRecord)) {
            records.push_back(w);
        }
    }
    const auto& list = f.program.FirmWare.RecordList();
    ASSERT_EQ(records.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Each written record frame must match BuildRecordFrame of the record at the same place in
        // the list.
        EXPECT_EQ(records[i], BuildRecordFrame(list[i])) << i;
    }
    EXPECT_EQ(f.CountLogged("dek dane: "), 3u);
    // With three records the listener saw the earlier 7, then 0, 1 and 2, while Max is 3.
    EXPECT_EQ(f.Positions(), (std::vector<int>{7, 0, 1, 2}));
    EXPECT_TRUE(f.program.Progress.Get().Visible);
    EXPECT_EQ(f.program.Progress.Get().Max, 3);
    EXPECT_EQ(f.CountWritten(cmd::ExitBoot), 1u);
    EXPECT_EQ(f.device->Written().back(), frames::cmdExitBoot);
    EXPECT_EQ(f.CountLogged("Exit boot"), 1u);
    EXPECT_EQ(f.device->Closes(), 1);
}

// The stop is requested from inside the second WriteRecord, that is, from the worker's own write,
// and the run must end after that record without sending ExitBoot.
TEST(RunWorker, StopRequestedWhileWritingEndsAfterTheRecordOfThatPoll) {
    TRunFixture f(5);
    std::atomic<TThrProc*> running{nullptr};
    std::atomic<int> recordsSeen{0};
    f.device->SetResponder([&](const ByteString& w) {
        if (IsCommand(w, cmd::WriteRecord) && ++recordsSeen == 2) {
            // The front end's stop, arriving while the second record is on its way.
            running.wait(nullptr);
            running.load()->RequestStop();
        }
        return TQuickDevice{}(w);
    });
    f.program.State.SetState(psStartRun);
    f.worker = f.program.StartRun(rmProgram);
    running.store(f.worker.get());
    running.notify_all();
    ASSERT_TRUE(f.worker->WaitFor(60s));

    EXPECT_EQ(f.program.State.GetState(), psWriteRecords);
    EXPECT_EQ(f.CountWritten(cmd::WriteRecord), 2u);
    EXPECT_EQ(f.CountWritten(cmd::ExitBoot), 0u);
    EXPECT_EQ(f.device->Closes(), 1);
    EXPECT_FALSE(f.program.DataMod.Comm.IsOpen());
}

// Zero records: the run fails with its reason logged and the port never carries a frame.
TEST(RunWorker, EmptyImageEndsAsAFailedRunWithItsReason) {
    TRunFixture f(0);
    f.Run(rmProgram);

    EXPECT_EQ(f.program.State.GetState(), psTimeout);
    EXPECT_EQ(f.States().back(), psTimeout);
    // Refused before anything reaches the device: above all, no erase.
    EXPECT_TRUE(f.device->Written().empty());
    EXPECT_EQ(f.CountLogged("Run failed: no firmware records"), 1u);
    EXPECT_FALSE(f.program.DataMod.Comm.IsOpen());
    EXPECT_TRUE(f.worker->Finished());
}

TEST(RunWorker, SilentStepEndsInTimeoutWithTheBarFullAndNothingMoreSent) {
    TRunFixture f(4);
    // GetMac is muted, so identification stalls at that step and ends in state 23.
    f.device->SetResponder(TQuickDevice{cmd::GetMac});
    f.program.Texts.Set(&TDeviceTextValues::MacText, "STALE");
    f.Run(rmProgram);

    EXPECT_EQ(f.States(), (std::vector<std::uint8_t>{9, 8, 17, 16, 15, 14, 23}));
    // The MAC of an earlier run must not pass for this device's.
    EXPECT_TRUE(f.program.Texts.Snapshot().MacText.empty());
    EXPECT_EQ(f.program.Progress.Get().Position, 4);
    // 0 to 4 s, then once more on the time-out; none after it.
    EXPECT_EQ(f.CountWritten(cmd::GetMac), 6u);
    EXPECT_TRUE(IsCommand(f.device->Written().back(), cmd::GetMac));
    EXPECT_EQ(f.device->Closes(), 1);
}

// The device name is set so that the log line names ttyS9; the states stop after 9 and 8.
TEST(RunWorker, PortThatWillNotOpenIsLoggedAndTheRunTimesOut) {
    TRunFixture f(2);
    f.device->SetOpenFails(true);
    f.program.DataMod.Comm.DeviceName = std::string("ttyS9");
    f.Run(rmIdentify);

    EXPECT_EQ(f.States(), (std::vector<std::uint8_t>{9, 8, 23}));
    EXPECT_EQ(f.CountLogged("Port ttyS9 not opened (port busy)"), 1u);
    EXPECT_TRUE(f.device->Written().empty());
}

TEST(RunWorker, FrontEndStopStateEndsTheRunAndStays) {
    TRunFixture f(2);
    // Sets psStop from within the write of GetLoaderVersion, as a front end would during
    // identification; the next step must not be sent.
    f.device->SetResponder([&](const ByteString& w) {
        if (IsCommand(w, cmd::GetLoaderVersion)) {
            f.program.State.SetState(psStop);
        }
        return TQuickDevice{}(w);
    });
    f.Run(rmIdentify);
    EXPECT_EQ(f.program.State.GetState(), psStop);
    EXPECT_EQ(f.CountWritten(cmd::GetProgramInfo), 0u);
    EXPECT_EQ(f.device->Closes(), 1);
}

TEST(RunWorker, DestroyingARunningWorkerStopsItAndClosesThePort) {
    TRunFixture f(2);
    // EnterBoot is muted so the run is still polling when reset destroys the worker.
    f.device->SetResponder(TQuickDevice{cmd::EnterBoot});
    f.program.State.SetState(psStartRun);
    auto worker = f.program.StartRun(rmIdentify);
    worker.reset();
    EXPECT_EQ(f.device->Opens(), f.device->Closes());
    EXPECT_FALSE(f.program.DataMod.Comm.IsOpen());
}

TEST(RunWorker, StopRequestedBeforeTheFirstPollIsNotLost) {
    TRunFixture f(2);
    std::latch stopRequested(1);
    // The latch holds the worker inside OpenPort until RequestStop has been called, so the stop
    // lands before the first poll.
    f.device->SetOnOpen([&] { stopRequested.wait(); });
    f.program.State.SetState(psStartRun);
    auto worker = f.program.StartRun(rmIdentify);
    worker->RequestStop();
    stopRequested.count_down();
    ASSERT_TRUE(worker->WaitFor(60s));
    // The poll under way when the stop came is the last: 4 became 9, nothing was sent.
    EXPECT_EQ(f.program.State.GetState(), psGetAppVersion);
    EXPECT_TRUE(f.device->Written().empty());
    EXPECT_EQ(f.device->Closes(), 1);
}

} // namespace
