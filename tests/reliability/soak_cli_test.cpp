// Soak of the console's code path: each cycle builds the program-wide objects as
// kestoflash-cli does for one command (a queued main thread served by this thread,
// TProgram over the POSIX serial platform on the real clock, the console's log
// sink, the image), identifies the device, then programs it, each run with its own
// TThrProc, and tears everything down again. Descriptors, threads and resident
// memory must stay flat from the 10th cycle on.
#include "cli/failure_text.h"
#include "cli/image.h"
#include "cli/log_sink.h"
#include "core/clock.h"
#include "core/main_thread.h"
#include "protocol/frame.h"
#include "protocol/program.h"
#include "rel_support.h"
#include "sim/sim_device.h"
#include "soak_probe.h"

#include <chrono>
#include <gtest/gtest.h>
#include <numeric>

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

constexpr std::size_t kRecords = 8;

// Every message the device has taken in has been answered (or its answer dropped
// because the port was closed), and it has had `exits` exit commands: the device is
// done with the run, and nothing of it can reach the next one.
bool DeviceSettled(const TSimStats& s, std::uint32_t exits) {
    const std::uint32_t received = std::accumulate(s.Commands.begin(), s.Commands.end(), 0u) +
                                   s.VersionRequests + s.Resets + s.BadChecksums;
    return s.Commands[cmd::ExitBoot] >= exits && s.MessagesHandled >= received;
}

// One run as the console starts it, this thread serving the main thread until the
// worker has ended; returns the final state.
std::uint8_t RunOnce(TProgram& program, TQueuedMainThread& mainThread, TRunMode mode) {
    program.State.SetState(psStartRun);
    std::unique_ptr<TThrProc> worker = program.StartRun(mode);
    const auto deadline = TSteady::now() + 60s;
    while (!worker->Finished() && TSteady::now() < deadline) {
        mainThread.WaitAndProcess(10ms);
    }
    EXPECT_TRUE(worker->Finished()) << "the run did not end";
    while (!worker->WaitFor(10ms)) {
        mainThread.ProcessPending();
    }
    worker.reset();
    mainThread.ProcessPending();
    return program.State.GetState();
}

TEST(Soak, ConsoleCodePathIdentifiesAndProgramsTwoHundredTimes) {
    if (const auto reason = SoakSkipReason()) {
        GTEST_SKIP() << *reason;
    }
    TScratchDir dir("soak_cli");
    const std::string image = dir.Write("fw.kfc", SmallImageBytes(kRecords, 256));
    TSimOptions options;
    options.ImagePath = image;
    TSimDevice sim(options);
    ASSERT_TRUE(sim.Start()) << sim.LastError();

    const std::size_t cycles = SoakCycles();
    TSoakProbe probe;
    std::uint32_t exits = 0;
    for (std::size_t cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        {
            TQueuedMainThread mainThread;
            TCollectedNotices notices;
            TProgram program(SystemClock(), mainThread, notices, nullptr);
            TCliLogSink sink;
            program.Log.AttachSink(&sink);
            ASSERT_FALSE(LoadCliImage(program.FirmWare, image).has_value());
            program.DataMod.Comm.DeviceName = sim.PortPath();
            program.State.SetChangeListener([&mainThread](std::uint8_t) { mainThread.Wake(); });
            program.Progress.SetListener([&mainThread] { mainThread.Wake(); });

            ASSERT_EQ(RunOnce(program, mainThread, rmIdentify), psIdentified) << DescribeRunFailure(program.Outcome.Failure(), "", sim.PortPath()).Message;
            const TDeviceTextValues texts = program.Texts.Snapshot();
            EXPECT_EQ(texts.SerialText, "00012345");
            EXPECT_EQ(program.FirmWare.CompareWithDevice(), cycle == 1 ? 1 : 0);
            ASSERT_TRUE(sim.WaitUntil([&](const TSimStats& s) { return DeviceSettled(s, exits + 1); }, 10s));
            ++exits;

            program.State.SetState(psChoosePort);
            ASSERT_EQ(RunOnce(program, mainThread, rmProgram), psFinishProgramming) << DescribeRunFailure(program.Outcome.Failure(), "", sim.PortPath()).Message;
            ASSERT_TRUE(sim.WaitUntil([&](const TSimStats& s) { return DeviceSettled(s, exits + 1); }, 10s));
            ++exits;
            EXPECT_TRUE(sim.FlashHoldsExpectedImage());
            EXPECT_FALSE(program.DataMod.Comm.IsOpen());

            program.Progress.SetListener({});
            program.State.SetChangeListener({});
            program.Log.DetachSink();
        }
        probe.Sample();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    EXPECT_EQ(sim.Stats().Erases, cycles);
    probe.ExpectFlat("console code path");
}

} // namespace
