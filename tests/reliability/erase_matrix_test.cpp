// The rows of the fault matrix that take minutes of device time: the erase step
// waits up to 200 s for its acknowledgement and re-sends every 60 s. The console
// runs on the real clock, so these rows run the program's own run (TProgram and
// TThrProc over the POSIX serial platform, as kestoflash-cli builds them) on a
// TWarpClock: real time until the erase starts, virtual time while it lasts.
#include "core/log_hub.h"
#include "core/main_thread.h"
#include "core/notice.h"
#include "protocol/frame.h"
#include "protocol/program.h"
#include "rel_support.h"
#include "sim/sim_device.h"
#include "warp_clock.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

constexpr std::size_t kRecords = 8;
constexpr std::uint32_t kAnHour = 3600000;

struct TMark {
    std::uint32_t Tick;
    std::uint8_t State;
};

// What the device does with an erase request.
enum class TEraseAnswer { Never, Soon };

// The program and a device on the line; this thread serves as the main thread.
// Time warps while the run is in the erase step, and, with a device that answers,
// only once it has answered every erase request sent so far: time must not run out
// while an answer is on its way.
class TWarpedRun : private ILogSink {
public:
    TWarpedRun(TSimOptions options, const std::string& image, TEraseAnswer answer)
        : m_sim(std::move(options)), m_program(m_clock, m_mainThread, m_notices, nullptr), m_answer(answer) {
        m_started = m_sim.Start();
        m_loaded = m_program.FirmWare.LoadImage(image);
        m_program.DataMod.Comm.DeviceName = m_sim.PortPath();
        m_program.Log.AttachSink(this);
        m_program.State.SetChangeListener([this](std::uint8_t state) {
            std::lock_guard lock(m_mutex);
            m_marks.push_back({m_clock.GetTickCount(), state});
        });
        m_clock.WarpWhile([this] {
            return m_program.State.GetState() == psClearFlash &&
                   (m_answer == TEraseAnswer::Never || EraseRequestsAnswered());
        });
    }
    ~TWarpedRun() override {
        m_worker.reset();
        m_clock.WarpWhile({});
        m_program.State.SetChangeListener({});
        m_program.Log.DetachSink();
        m_sim.Stop();
    }
    TWarpedRun(const TWarpedRun&) = delete;
    TWarpedRun& operator=(const TWarpedRun&) = delete;

    bool Ready() const { return m_started && m_loaded; }

    // One programming run as a front end starts it; false when it did not end.
    bool Program() {
        m_program.State.SetState(psStartRun);
        m_worker = m_program.StartRun(rmProgram);
        const auto deadline = TSteady::now() + 60s;
        while (!m_worker->Finished() && TSteady::now() < deadline) {
            m_mainThread.WaitAndProcess(5ms);
        }
        const bool ended = m_worker->Finished();
        m_mainThread.ProcessPending();
        m_worker.reset();
        return ended;
    }

    // The virtual ticks at which the line was logged, from entering the state on.
    std::vector<std::uint32_t> LoggedSince(const std::string& line, std::uint8_t state) {
        std::lock_guard lock(m_mutex);
        const auto entered = std::find_if(m_marks.begin(), m_marks.end(),
                                          [state](const TMark& m) { return m.State == state; });
        std::vector<std::uint32_t> ticks;
        if (entered == m_marks.end()) {
            return ticks;
        }
        for (const auto& [tick, text] : m_lines) {
            if (text == line) {
                ticks.push_back(tick - entered->Tick);
            }
        }
        return ticks;
    }
    // How long the run was in the state (virtual ms), the first time it was there.
    std::uint32_t TimeIn(std::uint8_t state) {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i + 1 < m_marks.size(); ++i) {
            if (m_marks[i].State == state) {
                return m_marks[i + 1].Tick - m_marks[i].Tick;
            }
        }
        return 0;
    }

    TProgram& Core() { return m_program; }
    TSimDevice& Sim() { return m_sim; }

private:
    bool EraseRequestsAnswered() {
        std::size_t sent = 0;
        {
            std::lock_guard lock(m_mutex);
            sent = static_cast<std::size_t>(std::count_if(
                m_lines.begin(), m_lines.end(), [](const auto& l) { return l.second == "Clear flash"; }));
        }
        const TSimStats s = m_sim.Stats();
        const std::uint32_t received = std::accumulate(s.Commands.begin(), s.Commands.end(), 0u) +
                                       s.VersionRequests + s.Resets + s.BadChecksums;
        return s.Commands[cmd::ClearFlash] >= sent && s.MessagesHandled >= received;
    }

    void OnLogLine(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(m_clock.GetTickCount(), line);
    }

    TSimDevice m_sim;
    TWarpClock m_clock;
    TQueuedMainThread m_mainThread;
    TSilentNotices m_notices;
    TProgram m_program;
    const TEraseAnswer m_answer;
    std::unique_ptr<TThrProc> m_worker;
    bool m_started = false;
    bool m_loaded = false;

    std::mutex m_mutex;
    std::vector<TMark> m_marks;
    std::vector<std::pair<std::uint32_t, std::string>> m_lines;
};

// Whether each tick lies within [expected, expected + slack].
void ExpectNear(const std::vector<std::uint32_t>& ticks, const std::vector<std::uint32_t>& expected,
                std::uint32_t slack) {
    ASSERT_EQ(ticks.size(), expected.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i], expected[i]) << i;
        EXPECT_LE(ticks[i], expected[i] + slack) << i;
    }
}

TEST(EraseFaultMatrix, EraseNeverAcknowledgedEndsAfter200SecondsOfDeviceTime) {
    TScratchDir dir("erase_never");
    const std::string image = dir.Write("fw.kfc", SmallImageBytes(kRecords, 256));
    TSimOptions options;
    options.ImagePath = image;
    options.EraseTimeMs = kAnHour; // the acknowledgement never comes within the run
    TWarpedRun run(options, image, TEraseAnswer::Never);
    ASSERT_TRUE(run.Ready());
    StartRuntimeThreads();
    const std::size_t fds = OpenDescriptorCount();
    const std::size_t threads = ThreadCount();

    const auto start = TSteady::now();
    ASSERT_TRUE(run.Program()) << "the run did not end";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - start);

    TProgram& program = run.Core();
    EXPECT_EQ(program.State.GetState(), psTimeout);
    // Sent on entering the step, every 60 s after, and once more when the 200 s run out.
    ExpectNear(run.LoggedSince("Clear flash", psClearFlash), {0, 60000, 120000, 180000, 200000}, 200);
    EXPECT_GT(run.TimeIn(psClearFlash), 200000u);
    EXPECT_LT(run.TimeIn(psClearFlash), 200400u);
    EXPECT_EQ(program.Progress.Get().Position, static_cast<int>(kRecords)); // the bar shows full
    EXPECT_EQ(run.Sim().Stats().RecordsStored, 0u);
    EXPECT_FALSE(program.DataMod.Comm.IsOpen());
    const TPortAfterRun after = ExaminePortAfterRun(run.Sim().PortPath());
    EXPECT_TRUE(after.OpensAgain) << after.Why;
    EXPECT_FALSE(after.ExclusiveFlagLeft);
    EXPECT_EQ(OpenDescriptorCount(), fds);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_LT(took, 60s);
    std::cout << "[ row ] erase never acknowledged: 200 s of device time in " << took.count() << " ms\n";
}

TEST(EraseFaultMatrix, CorruptedEraseAcknowledgementIsRecoveredByTheResendAMinuteLater) {
    TScratchDir dir("erase_corrupt");
    const std::string image = dir.Write("fw.kfc", SmallImageBytes(kRecords, 256));
    TSimOptions options;
    options.ImagePath = image;
    options.CorruptAnswerTo = cmd::ClearFlash;
    TWarpedRun run(options, image, TEraseAnswer::Soon);
    ASSERT_TRUE(run.Ready());

    const auto start = TSteady::now();
    ASSERT_TRUE(run.Program()) << "the run did not end";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - start);

    EXPECT_EQ(run.Core().State.GetState(), psFinishProgramming);
    ExpectNear(run.LoggedSince("Clear flash", psClearFlash), {0, 60000}, 200);
    EXPECT_EQ(run.Sim().Stats().Erases, 2u);
    EXPECT_TRUE(run.Sim().FlashHoldsExpectedImage());
    EXPECT_FALSE(run.Core().DataMod.Comm.IsOpen());
    EXPECT_TRUE(ExaminePortAfterRun(run.Sim().PortPath()).OpensAgain);
    EXPECT_LT(took, 60s);
    std::cout << "[ row ] corrupted erase acknowledgement: recovered after 60 s of device time, in "
              << took.count() << " ms\n";
}

} // namespace
