// Whole runs over a real pseudo-terminal against the simulated device, through the
// POSIX serial platform, TComm64 and TDataMod, on the real clock. The received bytes
// are handed to this (the main) thread as the GUI's event loop would take them.

#include "core/main_thread.h"
#include "firmware/container_writer.h"
#include "protocol/frame.h"
#include "protocol/program.h"
#include "resources/embedded_image.h"
#include "sim/sim_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A container of `count` records of 256 bytes from 0x10000 on, written to a file of
// its own; removed again with the fixture.
class TImageFile {
public:
    explicit TImageFile(std::size_t count) {
        // The process id and a per-process counter give each instance its own file, so images in
        // one process or in parallel processes do not overwrite one another.
        static std::atomic<int> serial{0};
        m_path = (std::filesystem::temp_directory_path() /
                  ("kesto_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".bin"))
                     .string();
        std::vector<std::uint8_t> binary(count * 256);
        for (std::size_t i = 0; i < binary.size(); ++i) {
            // The i / 256 term adds the record index, so records with the same offset pattern
            // still differ in content.
            binary[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
        }
        TContainerHeader header;
        header.Version = "1.08";
        header.BuildTime = 1763640000;
        header.Seed = 0x2B1D;
        const auto records = SplitIntoRecords(binary, 0x10000, 256);
        // value() takes the built container without checking for failure first.
        const auto container = BuildContainer(header, records).value();
        std::ofstream(m_path, std::ios::binary)
            .write(container.data(), static_cast<std::streamsize>(container.size()));
    }
    ~TImageFile() {
        // The error_code overload keeps removal from throwing in the destructor.
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    TImageFile(const TImageFile&) = delete;
    TImageFile& operator=(const TImageFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

TSimOptions WithImage(const std::string& path) {
    TSimOptions options;
    options.ImagePath = path;
    return options;
}

// One state change with the time it was seen, kept in order for States and TimeIn.
struct TStateMark {
    std::uint8_t State;
    TClock::time_point At;
};

// The program and a device on the line, the way a front end sets them up.
class TE2E {
public:
    // imagePath empty: the image built into the program.
    TE2E(TSimOptions options, const std::string& imagePath)
        : m_sim(std::move(options)),
          program(SystemClock(), mainThread, notices, nullptr, EmbeddedFirmwareImage()) {
        // ADD_FAILURE records the problem but lets construction go on, since a constructor cannot
        // end the test the way ASSERT would.
        if (!m_sim.Start()) {
            ADD_FAILURE() << "simulated device: " << m_sim.LastError();
        }
        if (!program.FirmWare.LoadImage(imagePath)) {
            ADD_FAILURE() << "image: " << program.FirmWare.LastErrorText();
        }
        // The comm layer opens the simulator's pseudo-terminal instead of a real port.
        program.DataMod.Comm.DeviceName = m_sim.PortPath();
        program.Log.AttachSink(&log);
        // The listener can be called from the worker thread, so each mark is added under the
        // mutex.
        program.State.SetChangeListener([this](std::uint8_t s) {
            std::lock_guard lock(m_mutex);
            m_states.push_back({s, TClock::now()});
        });
    }

    ~TE2E() {
        // The worker is released before the log sink is detached and the simulator stopped.
        worker.reset();
        program.Log.DetachSink();
        m_sim.Stop();
    }

    TE2E(const TE2E&) = delete;
    TE2E& operator=(const TE2E&) = delete;

    // One run as the wizard starts it, with this thread serving as the main thread
    // until the worker has ended. onPump runs between two turns of the loop.
    void Run(TRunMode mode, const std::function<void()>& onPump = {}) {
        {
            std::lock_guard lock(m_mutex);
            // Marks from earlier runs are dropped so States and TimeIn describe this run only.
            m_states.clear();
        }
        // The run starts from psStartRun; States leaves that value out of its result.
        program.State.SetState(psStartRun);
        worker = program.StartRun(mode);
        // The 120 s deadline bounds the loop; a run still going then fails the assertion below.
        const auto deadline = TClock::now() + 120s;
        while (!worker->Finished() && TClock::now() < deadline) {
            mainThread.WaitAndProcess(5ms);
            if (onPump) {
                onPump();
            }
        }
        ASSERT_TRUE(worker->Finished()) << "the run did not end";
        // Deliveries queued after the worker finished are still handled before the caller looks at
        // the results.
        mainThread.ProcessPending();
    }

    std::vector<std::uint8_t> States() {
        std::lock_guard lock(m_mutex);
        std::vector<std::uint8_t> states;
        for (const auto& mark : m_states) {
            if (mark.State != psStartRun) {
                states.push_back(mark.State);
            }
        }
        return states;
    }

    // How long the run stayed in a state (the first time it was there).
    TClock::duration TimeIn(std::uint8_t state) {
        std::lock_guard lock(m_mutex);
        // Returns the gap to the next mark after the first entry; a state never entered, or
        // entered only as the last mark, gives a zero duration.
        for (std::size_t i = 0; i + 1 < m_states.size(); ++i) {
            if (m_states[i].State == state) {
                return m_states[i + 1].At - m_states[i].At;
            }
        }
        return {};
    }

    std::size_t CountLogged(const std::string& prefix) const {
        const auto lines = log.Lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    // The exit commands the device has received, once whatever was on the line has
    // been taken in.
    std::uint32_t ExitCommandsReceived(std::uint32_t expected) {
        // Waits up to 3 s for the count to reach expected, then returns the real count either way,
        // so a shortfall or an excess shows in the caller's check.
        m_sim.WaitUntil([expected](const TSimStats& s) { return s.Commands[cmd::ExitBoot] >= expected; }, 3s);
        return m_sim.CommandCount(cmd::ExitBoot);
    }

    TSimDevice& Sim() { return m_sim; }

private:
    TSimDevice m_sim;
    std::mutex m_mutex;
    std::vector<TStateMark> m_states;

public:
    // These are declared before program because its constructor takes mainThread and notices, and
    // members are built in declaration order.
    TQueuedMainThread mainThread;
    TSilentNotices notices;
    TLogRecorder log;
    TProgram program;
    std::unique_ptr<TThrProc> worker;
};

// States a run passes through, psStartRun left out; the programming run shares the first eight and
// differs from there on.
const std::vector<std::uint8_t> kIdentified = {9, 8, 17, 16, 15, 14, 6, 7, 22};
const std::vector<std::uint8_t> kProgrammed = {9, 8, 17, 16, 15, 14, 6, 7, 12, 13, 18, 19, 20, 21};

// Two uppercase hex digits per byte with no separators, twelve characters for the six bytes.
std::string Hex(const std::array<std::uint8_t, 6>& bytes) {
    std::string text;
    for (auto b : bytes) {
        const char digits[] = "0123456789ABCDEF";
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// Three runs in one fixture, each later one begun from psChoosePort; the exit counts are
// cumulative, 1 after the first run and 2 after the second.
TEST(RunEndToEnd, IdentifyProgramAndIdentifyAgainAsTheWizardDoes) {
    TImageFile image(6);
    TE2E e(WithImage(image.Path()), image.Path());

    e.Run(rmIdentify);
    EXPECT_EQ(e.States(), kIdentified);
    EXPECT_EQ(e.ExitCommandsReceived(1), 1u);
    auto texts = e.program.Texts.Snapshot();
    EXPECT_EQ(texts.AppVersionText, "1.07");
    EXPECT_EQ(texts.MacText, Hex(e.Sim().Mac()));
    EXPECT_EQ(texts.SerialText, "00012345");
    EXPECT_EQ(texts.LoaderVersionText, "Kesto boot 2.1");
    EXPECT_EQ(texts.DeviceProgramText, "Oct 18 2011  10:00:00");
    EXPECT_EQ(e.program.FirmWare.CompareWithDevice(), 1); // 1.08 is newer than 1.07
    EXPECT_FALSE(e.program.DataMod.Comm.IsOpen());

    e.program.State.SetState(psChoosePort);
    e.Run(rmProgram);
    EXPECT_EQ(e.States(), kProgrammed);
    EXPECT_EQ(e.ExitCommandsReceived(2), 2u);
    EXPECT_TRUE(e.Sim().FlashHolds(e.program.FirmWare));
    EXPECT_EQ(e.Sim().Stats().RecordsStored, 6u);
    // One "dek dane: " log line per stored record, six for six records.
    EXPECT_EQ(e.CountLogged("dek dane: "), 6u);
    EXPECT_EQ(e.program.Progress.Get().Position, 5);
    EXPECT_FALSE(e.program.DataMod.Comm.IsOpen());

    // The device now runs the image's program and reports it.
    e.program.State.SetState(psChoosePort);
    e.Run(rmIdentify);
    EXPECT_EQ(e.States(), kIdentified);
    EXPECT_EQ(e.program.Texts.Snapshot().AppVersionText, "1.08");
    EXPECT_EQ(e.program.FirmWare.CompareWithDevice(), 0);
}

TEST(RunEndToEnd, WithoutExitBootTheDeviceIsNotToldToLeave) {
    TImageFile image(2);
    TE2E e(WithImage(image.Path()), image.Path());
    // With SendExitBoot off, no exit command is sent or logged and the device stays in its boot
    // loader.
    e.program.SendExitBoot = false;
    e.Run(rmIdentify);
    EXPECT_EQ(e.States(), kIdentified);
    EXPECT_EQ(e.CountLogged("Exit boot"), 0u);
    EXPECT_EQ(e.Sim().CommandCount(cmd::ExitBoot), 0u);
    EXPECT_EQ(e.Sim().Mode(), TSimMode::BootLoader);
}

TEST(RunEndToEnd, BuiltInImageIsWrittenWhole) {
    TE2E e(TSimOptions{}, "");
    // The built-in image is loaded with 943 records; the time taken is recorded as a test
    // property.
    ASSERT_EQ(e.program.FirmWare.RecordList().size(), 943u);
    const auto started = TClock::now();
    e.Run(rmProgram);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - started);
    ::testing::Test::RecordProperty("programming_ms", static_cast<int>(took.count()));

    EXPECT_EQ(e.States(), kProgrammed);
    EXPECT_TRUE(e.Sim().FlashHolds(e.program.FirmWare));
    EXPECT_TRUE(e.Sim().FlashHoldsExpectedImage());
    EXPECT_EQ(e.ExitCommandsReceived(1), 1u);
    EXPECT_EQ(e.Sim().Stats().RecordsStored, 943u);
    EXPECT_EQ(e.program.Progress.Get().Position, 942);
}

TEST(RunEndToEnd, SilentApplicationIsWaitedForThreeSecondsThenTheBootLoaderTakesOver) {
    TImageFile image(2);
    TSimOptions options = WithImage(image.Path());
    options.MuteApplication = true;
    TE2E e(options, image.Path());
    // The preset text must survive, since a muted application never answers the version request.
    e.program.Texts.Set(&TDeviceTextValues::AppVersionText, "1.03");
    e.Run(rmIdentify);

    EXPECT_EQ(e.States(), kIdentified);
    // The run stays in psGetAppVersion at least 3000 ms and sends more than 20 requests before
    // moving on.
    EXPECT_GE(e.TimeIn(psGetAppVersion), 3000ms);
    EXPECT_EQ(e.program.Texts.Snapshot().AppVersionText, "1.03");
    EXPECT_GT(e.Sim().Stats().VersionRequests, 20u);
}

TEST(RunEndToEnd, MuteBootLoaderEndsInTimeout) {
    TImageFile image(3);
    TSimOptions options = WithImage(image.Path());
    options.MuteBootLoader = true;
    TE2E e(options, image.Path());
    e.Run(rmProgram);

    // Only the first two states are reached before 23; at least 10000 ms pass in psEnterBoot, with
    // resets and enter-boot commands sent but no erase.
    EXPECT_EQ(e.States(), (std::vector<std::uint8_t>{9, 8, 23}));
    EXPECT_GE(e.TimeIn(psEnterBoot), 10000ms);
    EXPECT_EQ(e.program.Progress.Get().Position, 3);
    EXPECT_GT(e.Sim().Stats().Resets, 0u);
    EXPECT_GT(e.Sim().CommandCount(cmd::EnterBoot), 0u);
    EXPECT_EQ(e.Sim().Stats().Erases, 0u);
    EXPECT_FALSE(e.program.DataMod.Comm.IsOpen());
}

TEST(RunEndToEnd, NoiseAndACorruptedAnswerAreRecoveredByResending) {
    TImageFile image(4);
    TSimOptions options = WithImage(image.Path());
    // Stray bytes, answers split into 5-byte chunks and one corrupted answer: the run must still
    // finish, with the serial request sent exactly twice.
    options.StrayBytes = 3;
    options.ChunkSize = 5;
    options.CorruptAnswerTo = cmd::GetSerial;
    TE2E e(options, image.Path());
    e.Run(rmProgram);

    EXPECT_EQ(e.States(), kProgrammed);
    EXPECT_EQ(e.Sim().CommandCount(cmd::GetSerial), 2u);
    EXPECT_TRUE(e.Sim().FlashHolds(e.program.FirmWare));
    EXPECT_EQ(e.program.Texts.Snapshot().SerialText, "00012345");
}

TEST(RunEndToEnd, StopRequestedWhileWritingLeavesTheStateAndClosesThePort) {
    TImageFile image(40);
    TSimOptions options = WithImage(image.Path());
    // Each answer is delayed by 5 ms, which stretches the writing of the 40 records.
    options.AnswerDelayMs = 5;
    TE2E e(options, image.Path());
    bool stopped = false;
    e.Run(rmProgram, [&] {
        // Stops once the progress position reaches 3, then waits for the worker from inside the
        // main-thread loop.
        if (!stopped && e.program.Progress.Get().Position >= 3) {
            e.worker->RequestStop();
            stopped = true;
            // Waiting on the main thread, deliveries pending or not, must not hang:
            // the end of a run never waits for the main thread.
            e.worker->Wait();
        }
    });

    ASSERT_TRUE(stopped);
    // A stopped run keeps psWriteRecords, closes the port, sends no exit command and stores fewer
    // than all 40 records.
    EXPECT_EQ(e.program.State.GetState(), psWriteRecords);
    EXPECT_EQ(e.States().back(), psWriteRecords);
    EXPECT_FALSE(e.program.DataMod.Comm.IsOpen());
    EXPECT_EQ(e.CountLogged("Exit boot"), 0u);
    EXPECT_LT(e.Sim().Stats().RecordsStored, 40u);
}

} // namespace
