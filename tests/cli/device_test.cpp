/*
 * End-to-end checks of the console's identify and program commands against a simulated device on a
 * pseudo-terminal. The fixture packs a small firmware image with the console's own pack command,
 * then starts a simulator that expects that image. Each test runs the console in-process through
 * RunCommand and checks the command's stdout, stderr, exit code and JSON event lines. It also
 * reads the simulator's counters to see which commands reached the device and whether its flash
 * now holds the image. Tests that start a fresh simulator in a loop reset m_sim at the end of each
 * pass, so no two devices are alive at once.
 */
#include "cli_test_support.h"
#include "protocol/frame.h"
#include "serial/posix_serial_platform.h"
#include "sim/sim_device.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Worked number: 3000 / 256 = 11.7, so eleven full records and a twelfth of 3000 - 11 * 256 = 184
// bytes; progress totals, audit lines and "12 records written" all rest on this count.
constexpr int kSmallRecords = 12; // 3000 bytes in 256-byte records

// A small image made with the console's own pack command, and a simulated device
// that expects it, on a pseudo-terminal.
class CliDevice : public ::testing::Test {
protected:
    // The binary and image names carry the version, so several images made in one test never
    // overwrite each other; a failed pack is only an EXPECT, so the path is returned even when no
    // file was written.
    std::string MakeImage(const std::string& version, const std::string& date) {
        // PatternBytes(3000) gives the 3000 bytes that kSmallRecords is derived from.
        const std::string bin = m_dir.Write("fw-" + version + ".bin", PatternBytes(3000));
        const std::string image = m_dir.File("fw-" + version + ".kfc");
        const TCliRun pack =
            RunCommand({"pack", "--in", bin, "--out", image, "--version", version, "--date", date});
        EXPECT_EQ(pack.ExitCode, 0) << pack.Err;
        return image;
    }

    // ASSERT_TRUE only leaves this helper, not the test, so the test goes on with m_port unset;
    // the failure is still reported with the simulator's own error.
    void StartSim(TSimOptions options) {
        m_sim = std::make_unique<TSimDevice>(std::move(options));
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        // Tests address the device only through this path, read once the simulator is running.
        m_port = m_sim->PortPath();
    }

    // Options are taken by value so the image path can be set on the caller's copy before it is
    // moved into the simulator.
    void StartSimFor(const std::string& image, TSimOptions options = {}) {
        options.ImagePath = image;
        StartSim(std::move(options));
    }

    // Reads the counter at once without waiting, so it fits checks for commands that must not have
    // arrived, such as ClearFlash after a refusal.
    std::uint32_t Count(std::uint8_t command) const { return m_sim->CommandCount(command); }

    // The tool does not wait for the answer to its last frame: give the device the
    // moment it needs to take it.
    bool Received(std::uint8_t command, std::uint32_t count) const {
        // Waits up to 5 s for the simulator's count of this command to reach count; false on
        // timeout.
        return m_sim->WaitUntil([&](const TSimStats& s) { return s.Commands[command] >= count; }, 5s);
    }

    // Every message that arrived has been answered. The exit command's answer is
    // never awaited; a run that starts before it has gone out finds it in front of
    // the application's answer and reads the version at the wrong place.
    bool AnsweredAll() const {
        // Needed before a second run on the same port, as in
        // ProgrammedDeviceReportsTheImageAndIsUpToDate.
        return m_sim->WaitUntil(
            [](const TSimStats& s) {
                // Every kind of incoming message the simulator counts: version requests, resets,
                // frames with bad checksums and each command code.
                std::uint32_t arrived = s.VersionRequests + s.Resets + s.BadChecksums;
                for (const std::uint32_t count : s.Commands) {
                    arrived += count;
                }
                // Handled may exceed arrived if the simulator counts other messages too; the wait
                // only needs it to have caught up.
                return s.MessagesHandled >= arrived;
            },
            5s);
    }

    TTempDir m_dir;
    std::unique_ptr<TSimDevice> m_sim;
    std::string m_port;
};

// The simulator reports program 1.07 of Oct 18 2011 and the image is 1.09 of 2024-01-15, so the
// comparison must say newer.
TEST_F(CliDevice, IdentifyShowsTheDeviceAndLeavesItsFlashAlone) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    const TCliRun run = RunCommand({"identify", "--port", m_port, "--image", image});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(run.Err.empty()) << run.Err;
    for (const char* line :
         {"MAC          001A4B455354", "Serial       00012345", "Bootloader   Kesto boot 2.1",
          "Program      1.07 Oct 18 2011  10:00:00", "Image        1.09  2024-01-15",
          "Comparison   newer: the image is newer than the device's program (a higher version, or the same "
          "version built on a later day)"}) {
        // The trailing newline makes each line match whole, so a longer value on the same line
        // fails.
        EXPECT_NE(run.Out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << run.Out;
    }
    // identify never asks.
    EXPECT_EQ(run.Out.find("Program the device?"), std::string::npos);
    // The exit command is sent without awaiting an answer, so it is waited for before being
    // counted.
    EXPECT_TRUE(Received(cmd::ExitBoot, 1));
    EXPECT_EQ(Count(cmd::ExitBoot), 1u);
    // ClearFlash and WriteRecord at zero show identify left the flash untouched.
    EXPECT_EQ(Count(cmd::ClearFlash), 0u);
    EXPECT_EQ(Count(cmd::WriteRecord), 0u);
}

TEST_F(CliDevice, NoExitBootLeavesTheDeviceInItsBootLoader) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    EXPECT_EQ(RunCommand({"identify", "--port", m_port, "--image", image, "--no-exit-boot"}).ExitCode, 0);
    EXPECT_EQ(Count(cmd::ExitBoot), 0u);
    // With the exit command never sent, the simulator must still be in its boot-loader mode after
    // the run.
    EXPECT_EQ(m_sim->Mode(), TSimMode::BootLoader);
}

// Each case packs a new image and starts a new device, because the comparison depends on both.
TEST_F(CliDevice, ComparisonVerdictsAndTheirQuestions) {
    struct TCase {
        const char* Version;
        const char* Date;
        bool MuteApplication;
        int Result;
        const char* Verdict;
        const char* QuestionStart;
    };
    // The device reports 1.07 built on 2011-10-18.
    const TCase cases[] = {
        {"1.08", "2011-01-01", false, 1, "newer", "The image (1.08  2011-01-01) is newer"},
        {"1.06", "2024-01-01", false, -1, "not newer", "The image (1.06  2024-01-01) is not newer"},
        {"1.07", "2011-10-18", false, 0, "not newer", "The image (1.07  2011-10-18) is not newer"},
        {"1.07", "2011-10-19", false, 1, "newer", "The image (1.07  2011-10-19) is newer"},
        // A silent application reports no version: the first run of the program has none.
        {"1.08", "2011-01-01", true, -2, "no program",
         "The device reports no application program.\nProgram the device?"},
    };
    // Worked case: 1.06 built in 2024 still compares -1 against 1.07 of 2011, because the version
    // decides before the date; only with equal versions, as in 1.07 of 2011-10-19, does the later
    // day give 1.
    for (const TCase& c : cases) {
        const std::string image = MakeImage(c.Version, c.Date);
        TSimOptions options;
        options.MuteApplication = c.MuteApplication;
        StartSimFor(image, options);
        // program without --yes and without a terminal: asks, then refuses.
        const TCliRun run = RunCommand({"program", "--port", m_port, "--image", image, "--json"});
        EXPECT_EQ(run.ExitCode, 5) << c.Version << " " << c.Date << "\n" << run.Err;
        const auto events = JsonLines(run.Out);
        const auto compare = std::find_if(events.begin(), events.end(),
                                          [](const nlohmann::json& e) { return e["event"] == "compare"; });
        ASSERT_NE(compare, events.end()) << run.Out;
        EXPECT_EQ((*compare)["result"], c.Result) << c.Version << " " << c.Date;
        EXPECT_EQ((*compare)["verdict"], c.Verdict);
        const std::string question = (*compare)["question"];
        // rfind with position 0 only matches at the start, so this is a starts-with check.
        EXPECT_EQ(question.rfind(c.QuestionStart, 0), 0u) << question;
        // The closing text is 20 characters: a newline plus the 19 of "Program the device?"; every
        // verdict, including "no program", must end with the question.
        EXPECT_EQ(question.substr(question.size() - 20), "\nProgram the device?");
        m_sim.reset();
    }
}

// Only a typed "t" or "Y" on a terminal, or --yes, lets programming go on; a line typed without a
// terminal, "n", an empty line and end of input all refuse with exit code 5.
TEST_F(CliDevice, ProgrammingNeedsAYesFromTheTerminalOrTheCommandLine) {
    struct TCase {
        const char* Name;
        bool Terminal;
        const char* Answer; // nullptr: no line typed (end of input)
        bool AssumeYes;
        int ExitCode;
    };
    const TCase cases[] = {
        {"no terminal, no --yes", false, "t", false, 5},
        {"terminal, n", true, "n", false, 5},
        {"terminal, empty line", true, "", false, 5},
        {"terminal, end of input", true, nullptr, false, 5},
        {"terminal, t", true, "t", false, 0},
        {"terminal, Y", true, "Y", false, 0},
        {"no terminal, --yes", false, nullptr, true, 0},
    };
    // One image serves every case; only the device is restarted.
    const std::string image = MakeImage("1.09", "2024-01-15");
    for (const TCase& c : cases) {
        StartSimFor(image);
        TScriptedConsole console;
        // The console's input and output both count as terminals, or neither does.
        console.SetTerminals(c.Terminal, c.Terminal);
        if (c.Answer != nullptr) {
            console.AddInputLine(c.Answer);
        }
        TInterrupt interrupt;
        std::vector<std::string> words{"program", "--port", m_port, "--image", image};
        if (c.AssumeYes) {
            words.push_back("--yes");
        }
        const TCliRun run = RunCommand(words, console, interrupt);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Name << "\n" << run.Err;
        // The question text is printed in every case, refused or accepted, before the answer is
        // read.
        EXPECT_NE(run.Out.find("is newer than the device's program (1.07 Oct 18 2011  10:00:00).\n"
                               "Program the device?"),
                  std::string::npos)
            << c.Name << "\n"
            << run.Out;
        if (c.ExitCode == 5) {
            ExpectOneErrorLine(run);
            // The error names the cause: "declined" when a terminal was there to answer, "--yes"
            // when none was.
            EXPECT_NE(run.Err.find(c.Terminal ? "declined" : "--yes"), std::string::npos) << run.Err;
            // Refused before anything was erased.
            EXPECT_EQ(Count(cmd::ClearFlash), 0u) << c.Name;
            EXPECT_EQ(Count(cmd::WriteRecord), 0u) << c.Name;
        } else {
            EXPECT_TRUE(m_sim->FlashHoldsExpectedImage()) << c.Name;
            EXPECT_NE(run.Out.find("Programming done: 12 records written.\n"), std::string::npos) << run.Out;
            // Once after the identification, once after the programming.
            EXPECT_TRUE(Received(cmd::ExitBoot, 2)) << c.Name;
            EXPECT_EQ(Count(cmd::ExitBoot), 2u) << c.Name;
        }
        m_sim.reset();
    }
}

TEST_F(CliDevice, ProgrammedDeviceReportsTheImageAndIsUpToDate) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    TScriptedConsole console;
    // With both sides on a terminal the console draws a progress bar that redraws itself with a
    // carriage return.
    console.SetTerminals(true, true); // the bar, as on a terminal
    TInterrupt interrupt;
    const TCliRun run =
        RunCommand({"program", "--port", m_port, "--image", image, "--yes"}, console, interrupt);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("\r["), std::string::npos);
    EXPECT_NE(run.Out.find("12/12 records  100%"), std::string::npos) << run.Out;
    // The status after the run shows the program date the boot loader now reports and
    // the version written, never the replaced program's version (1.07) beside the new
    // date.
    EXPECT_NE(
        run.Out.find("Program      Jan 15 2024  00:00:00\nWritten      1.09  2024-01-15\nProgramming done"),
        std::string::npos)
        << run.Out;

    // The second run must wait for the first run's exit command to reach the device and for every
    // message to be answered; otherwise a stale answer sits in front of the new one and the
    // version is read wrongly.
    ASSERT_TRUE(Received(cmd::ExitBoot, 2));
    ASSERT_TRUE(AnsweredAll());
    const TCliRun again = RunCommand({"identify", "--port", m_port, "--image", image});
    ASSERT_EQ(again.ExitCode, 0) << again.Err;
    // The device now reports the written version and date, so the same image compares as not
    // newer.
    EXPECT_NE(again.Out.find("Program      1.09 Jan 15 2024"), std::string::npos) << again.Out;
    EXPECT_NE(
        again.Out.find("Comparison   not newer: the image and the device's program are the same version "
                       "of the same day\n"),
        std::string::npos)
        << again.Out;
}

// Checks the --json stream: the last event is the result, state events come in a fixed order with
// times that never go back, progress counts only grow and end at the record total, and exactly two
// device events appear.
TEST_F(CliDevice, JsonLinesFollowTheWholeRun) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    const TCliRun run = RunCommand({"program", "--port", m_port, "--image", image, "--yes", "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(run.Err.empty()) << run.Err; // with --json the question is in the events only
    const auto events = JsonLines(run.Out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["exit_code"], 0);
    EXPECT_EQ(events.back()["command"], "program");

    std::vector<int> states;
    std::vector<int> progress;
    // Starts at 0 so the first state's time only has to be non-negative.
    double lastTime = 0;
    int devices = 0;
    for (const auto& e : events) {
        if (e["event"] == "state") {
            states.push_back(e["state"]);
            EXPECT_GE(e["t"].get<double>(), lastTime);
            lastTime = e["t"];
        } else if (e["event"] == "progress") {
            progress.push_back(e["records"]);
            EXPECT_EQ(e["total"], kSmallRecords);
            EXPECT_EQ(e["total_bytes"], 3000);
        } else if (e["event"] == "device") {
            ++devices;
            EXPECT_EQ(e["mac"], "001A4B455354");
            // The boot loader gives no version after the writing; the one read before
            // it would be the replaced program's.
            EXPECT_EQ(e.contains("app_version"), e["when"] == "identified") << e;
        } else if (e["event"] == "question") {
            EXPECT_EQ(e["answer"], "yes");
            EXPECT_EQ(e["by"], "--yes");
        }
    }
    // Identification, the question (state 2), then the whole programming run.
    const std::vector<int> expected = {4, 9,  8,  17, 16, 15, 14, 6,  7,  22, 2,  4,  9,
                                       8, 17, 16, 15, 14, 6,  7,  12, 13, 18, 19, 20, 21};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(devices, 2);
    ASSERT_FALSE(progress.empty());
    // Progress is cumulative, so a drop would mean records counted twice or out of order.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), kSmallRecords);
}

// --log writes the traffic to a file that starts with the selection and opening of the port; -v
// copies the same lines to stderr.
TEST_F(CliDevice, TrafficLogGoesToTheFileAndWithVToStderr) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    const std::string log = m_dir.File("traffic.log");
    const TCliRun run =
        RunCommand({"program", "--port", m_port, "--image", image, "--yes", "--log", log, "-v"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string text = ReadFile(log);
    const auto lines = Lines(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Selected COM " + m_port);
    EXPECT_EQ(lines[1], "Opened COM " + m_port);
    // The leading and trailing newlines make each entry match as a whole line of the log.
    for (const char* part : {"\nReset appli\n", "\nTX: FF FF 00 02 05 05 \n", "\nRX:", "\nGet Seriall\n",
                             "\nGet MAC\n", "\nClear flash\n", "\ndek dane: ", "\nExit boot\n"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // One "dek dane: " line is logged per record written, so twelve for this image.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("dek dane: ", 0) == 0; }),
              kSmallRecords);
    // -v: the same lines on stderr.
    EXPECT_NE(run.Err.find("Selected COM " + m_port + "\n"), std::string::npos);
    EXPECT_NE(run.Err.find("\nExit boot\n"), std::string::npos);
}

// With -q a successful run prints only its final line and nothing on stderr; a failed one prints
// only the error on stderr.
TEST_F(CliDevice, QuietSaysOnlyTheFinalLineOrTheFailure) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    const TCliRun run = RunCommand({"program", "-q", "--port", m_port, "--image", image, "--yes"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "Programming done: 12 records written.\n");
    EXPECT_TRUE(run.Err.empty()) << run.Err;
    // The first device is dropped before a mute one is started for the failure half.
    m_sim.reset();

    TSimOptions mute;
    // A silent boot loader makes identify fail with exit code 1.
    mute.MuteBootLoader = true;
    StartSimFor(image, mute);
    const TCliRun failed = RunCommand({"identify", "--quiet", "--port", m_port, "--image", image});
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_TRUE(failed.Out.empty()) << failed.Out;
    ExpectOneErrorLine(failed);
    EXPECT_NE(failed.Err.find("the device stopped answering"), std::string::npos) << failed.Err;
}

// Exit code 4 covers three ways a port can fail to open: held by another program, missing, or not
// a serial port.
TEST_F(CliDevice, PortsThatCannotBeOpenedGiveExitCode4WithTheReason) {
    StartSimFor(MakeImage("1.09", "2024-01-15"));
    // Another program holds the port.
    TPosixSerialPlatform other;
    // The port is held open by a second handle while the console tries it.
    const TOpenResult held = other.OpenPort(m_port);
    ASSERT_NE(held.Handle, InvalidPortHandle);
    const TCliRun busy = RunCommand({"identify", "--port", m_port});
    // Closed before the checks, so a failed check cannot leave the port held for the last run.
    other.ClosePort(held.Handle);
    EXPECT_EQ(busy.ExitCode, 4);
    ExpectOneErrorLine(busy);
    EXPECT_NE(busy.Err.find("(busy)"), std::string::npos) << busy.Err;
    // No message reached the simulator, so the busy port was refused before any traffic.
    EXPECT_EQ(m_sim->Stats().MessagesHandled, 0u);

    const TCliRun missing = RunCommand({"program", "--port", m_dir.File("ttyNone0"), "--yes"});
    EXPECT_EQ(missing.ExitCode, 4);
    ExpectOneErrorLine(missing);
    EXPECT_NE(missing.Err.find("(not found)"), std::string::npos) << missing.Err;

    // /dev/null exists and opens, but it is not a terminal device, hence "not a serial port".
    const TCliRun notSerial = RunCommand({"identify", "--port", "/dev/null", "--json"});
    EXPECT_EQ(notSerial.ExitCode, 4);
    EXPECT_NE(notSerial.Err.find("(not a serial port)"), std::string::npos) << notSerial.Err;
    const auto events = JsonLines(notSerial.Out);
    // With --json an open failure still yields exactly one event, the result with exit code 4.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["exit_code"], 4);

    // Once free, the same port works.
    EXPECT_EQ(RunCommand({"identify", "--port", m_port}).ExitCode, 0);
}

TEST_F(CliDevice, ADeviceThatStopsAnsweringEndsWithExitCode1) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    TSimOptions options;
    // The device answers two records and then goes silent, so the error names record 3 of 12.
    options.StopAfterRecords = 2;
    StartSimFor(image, options);
    // The run waits out the console's own timeout before giving up.
    const TCliRun run = RunCommand({"program", "--port", m_port, "--image", image, "--yes"}); // 10 s limit
    EXPECT_EQ(run.ExitCode, 1);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.Err.find("stopped answering (writing record 3 of 12)"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("what to do: check that the device is powered"), std::string::npos) << run.Err;
    // The failure is never drawn as a full bar.
    EXPECT_EQ(run.Out.find("(100%)"), std::string::npos) << run.Out;
}

// Ctrl-C mid-programming must give exit code 130, one error line, fewer than all records stored
// and a port that can be opened again.
TEST_F(CliDevice, InterruptStopsTheRunAndClosesThePort) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    TSimOptions options;
    // A 40 ms delay on each answer keeps the run going long enough for the interrupt to land
    // partway through.
    options.AnswerDelayMs = 40;
    StartSimFor(image, options);
    TScriptedConsole console;
    TInterrupt interrupt;
    std::thread ctrlC([&] {
        // Waits up to 20 s for two stored records; Request is called even on timeout, so join
        // cannot hang.
        m_sim->WaitUntil([](const TSimStats& s) { return s.RecordsStored >= 2; }, 20s);
        interrupt.Request();
    });
    const TCliRun run =
        RunCommand({"program", "--port", m_port, "--image", image, "--yes"}, console, interrupt);
    // Joined before the checks, so the thread no longer touches the interrupt or the simulator.
    ctrlC.join();
    EXPECT_EQ(run.ExitCode, 130);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.Err.find("interrupted"), std::string::npos);
    // Fewer than 12 records stored proves the interrupt stopped the writing before the end.
    EXPECT_LT(m_sim->Stats().RecordsStored, static_cast<std::uint32_t>(kSmallRecords));
    // The port is free again.
    TPosixSerialPlatform after;
    // A fresh handle opening the port shows the interrupted run closed its own.
    const TOpenResult reopened = after.OpenPort(m_port);
    EXPECT_NE(reopened.Handle, InvalidPortHandle);
    after.ClosePort(reopened.Handle);
}

// The one run with the full built-in image.
TEST_F(CliDevice, FullBuiltInImage) {
    // Empty options give the simulator no image path, and the program command is given no --image,
    // so both use the built-in image.
    StartSim({});
    const TCliRun run = RunCommand({"program", "--port", m_port, "--yes", "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(m_sim->FlashHoldsExpectedImage());
    const auto events = JsonLines(run.Out);
    const auto last = std::find_if(events.rbegin(), events.rend(),
                                   [](const nlohmann::json& e) { return e["event"] == "progress"; });
    ASSERT_NE(last, events.rend());
    // The last progress event gives the built-in image's full size: 943 records, 241356 bytes.
    EXPECT_EQ((*last)["records"], 943);
    EXPECT_EQ((*last)["bytes"], 241356);
}

} // namespace
