// The fault matrix through the console front end: kestoflash-cli runs as a process
// of its own against a simulated device (in this process) on a pseudo-terminal. Each
// row must end with its exit code and one clear line, within its time, with the port
// free for the next program. Under AddressSanitizer the child's LeakSanitizer turns a
// leak into a different exit code, so "nothing leaks" is part of every row there.
#include "protocol/frame.h"
#include "rel_support.h"
#include "sim/sim_device.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#ifndef KESTO_CLI_BINARY
#error "KESTO_CLI_BINARY must name kestoflash-cli"
#endif

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

constexpr std::size_t kRecords = 8;
// Far beyond any row; a child still running then is a hang.
constexpr auto kHangLimit = 120s;

// One run of kestoflash-cli.
struct TCliOutcome {
    std::optional<int> ExitCode; // nullopt: it hung and was killed
    std::string Out;
    std::string Err;
    std::chrono::milliseconds Took{};
};

TCliOutcome RunCli(const TScratchDir& dir, const std::string& tag, const std::vector<std::string>& words,
                   bool unprivileged = false) {
    std::vector<std::string> argv{KESTO_CLI_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    if (unprivileged) {
        argv = AsUnprivileged(argv);
    }
    const std::string out = dir.File(tag + ".out");
    const std::string err = dir.File(tag + ".err");
    TCliOutcome outcome;
    const auto start = TSteady::now();
    TChild child(argv, out, err);
    if (!child.Started()) {
        outcome.Err = "could not start " + argv[0];
        return outcome;
    }
    outcome.ExitCode = child.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    outcome.Took = std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - start);
    outcome.Out = ReadText(out);
    outcome.Err = ReadText(err);
    return outcome;
}

std::string Describe(const TCliOutcome& run) {
    std::ostringstream text;
    text << "exit " << (run.ExitCode ? std::to_string(*run.ExitCode) : std::string("none (hung)"))
         << " after " << run.Took.count() << " ms\n--- stdout\n"
         << run.Out << "--- stderr\n"
         << run.Err;
    return text.str();
}

// A failure is exactly one line on stderr, from the program, saying what happened.
// One failure line, and at most one line after it on what to do.
void ExpectOneFailureLine(const TCliOutcome& run, const std::string& part) {
    const auto lines = Lines(run.Err);
    ASSERT_GE(lines.size(), 1u) << Describe(run);
    ASSERT_LE(lines.size(), 2u) << Describe(run);
    EXPECT_EQ(lines[0].rfind("kestoflash-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(part), std::string::npos) << "expected \"" << part << "\" in: " << lines[0];
}

// The line on what to do, after the failure line.
void ExpectHint(const TCliOutcome& run, const std::string& part) {
    const auto lines = Lines(run.Err);
    ASSERT_EQ(lines.size(), 2u) << Describe(run);
    EXPECT_EQ(lines[1].rfind("kestoflash-cli: what to do: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(part), std::string::npos) << "expected \"" << part << "\" in: " << lines[1];
}

void ExpectPortFree(const std::string& port) {
    const TPortAfterRun after = ExaminePortAfterRun(port);
    EXPECT_TRUE(after.OpensAgain) << port << ": " << after.Why;
    EXPECT_FALSE(after.ExclusiveFlagLeft) << port << ": the exclusive-use flag was left set";
}

// --- device faults ------------------------------------------------------------------

enum class TPortAfter { Free, Gone };

struct TDeviceRow {
    TDeviceRow(std::string name, std::function<void(TSimOptions&)> fault, int exitCode, std::string message,
               std::chrono::milliseconds atLeast, std::chrono::milliseconds atMost,
               std::function<void(const TSimDevice&)> deviceCheck, TPortAfter port = TPortAfter::Free,
               std::string image = {})
        : Name(std::move(name)), Fault(std::move(fault)), ExitCode(exitCode), Message(std::move(message)),
          AtLeast(atLeast), AtMost(atMost), DeviceCheck(std::move(deviceCheck)), Port(port),
          Image(std::move(image)) {}

    std::string Name;
    std::function<void(TSimOptions&)> Fault;
    int ExitCode;
    std::string Message; // stdout for a run that succeeds, the stderr line otherwise
    std::chrono::milliseconds AtLeast;
    std::chrono::milliseconds AtMost;
    std::function<void(const TSimDevice&)> DeviceCheck;
    TPortAfter Port;
    std::string Image; // empty: the small image of the test
};

struct TDeviceRowRun {
    TCliOutcome Cli;
    bool SimStarted = false;
    std::string SimError;
    std::string Port;
};

const char* const kDone = "Programming done: ";

// Every device row at once, each with a device and a console of its own: the rows
// that wait for a time limit (10 s of the device's silence) then cost the time of
// one of them.
TEST(CliFaultMatrix, DeviceFaultsEndInTheirStateWithTheirCode) {
    TScratchDir dir("cli_device");
    const std::string image = dir.Write("fw.kfc", SmallImageBytes(kRecords, 256));
    const std::string biggestRecord =
        dir.Write("fw-1021.kfc", ImageWithOneRecordOf(1021)); // the longest the send buffer takes

    const auto programmed = [](const TSimDevice& sim) { EXPECT_TRUE(sim.FlashHoldsExpectedImage()); };
    const std::vector<TDeviceRow> rows = {
        {"healthy device", [](TSimOptions&) {}, 0, kDone, 0ms, 30s, programmed},
        {"record of 1021 data bytes", [](TSimOptions&) {}, 0, "Programming done: 1 records written.", 0ms,
         30s, programmed, TPortAfter::Free, biggestRecord},
        // Noise before the application's answer must not change the version read.
        {"stray bytes before every answer", [](TSimOptions& o) { o.StrayBytes = 3; }, 0, "Program      1.07 ",
         0ms, 30s, programmed},
        // Late answers pile up behind later requests: each step skips the stale ones.
        {"every answer 300 ms late", [](TSimOptions& o) { o.AnswerDelayMs = 300; }, 0, kDone, 0ms, 90s,
         programmed},
        {"answers in 1-byte chunks",
         [](TSimOptions& o) {
             o.ChunkSize = 1;
             o.ChunkGapMs = 1;
         },
         0, kDone, 0ms, 30s, programmed},
        {"corrupted serial-number answer", [](TSimOptions& o) { o.CorruptAnswerTo = cmd::GetSerial; }, 0,
         kDone, 1s, 30s,
         [](const TSimDevice& sim) {
             EXPECT_TRUE(sim.FlashHoldsExpectedImage());
             EXPECT_EQ(sim.CommandCount(cmd::GetSerial), 3u); // 2 identifications, one re-send
         }},
        {"corrupted record acknowledgement", [](TSimOptions& o) { o.CorruptAnswerTo = cmd::WriteRecord; }, 0,
         kDone, 1s, 30s,
         [](const TSimDevice& sim) {
             EXPECT_TRUE(sim.FlashHoldsExpectedImage());
             EXPECT_EQ(sim.Stats().RecordsRepeated, 1u); // the re-sent record, acknowledged again
         }},
        {"record refused once (NAK)", [](TSimOptions& o) { o.NakRecord = 3; }, 0, kDone, 1s, 30s,
         [](const TSimDevice& sim) {
             EXPECT_TRUE(sim.FlashHoldsExpectedImage());
             EXPECT_EQ(sim.Stats().RecordsRefused, 1u);
         }},
        {"record refused every time",
         [](TSimOptions& o) {
             o.NakRecord = 3;
             o.NakTimes = 0;
         },
         1, "the device refused record 4 (status 01)", 10s, 60s,
         [](const TSimDevice& sim) { EXPECT_GE(sim.Stats().RecordsRefused, 10u); }},
        {"record frame lost on the line", [](TSimOptions& o) { o.LostRecordFrame = 2; }, 0, kDone, 1s, 30s,
         [](const TSimDevice& sim) {
             EXPECT_TRUE(sim.FlashHoldsExpectedImage());
             EXPECT_EQ(sim.Stats().RecordFramesLost, 1u);
         }},
        // The late acknowledgement comes after the re-send; the re-send's own
        // acknowledgement must not be taken for the next record, whose frame is lost.
        {"late acknowledgement, then the next record lost",
         [](TSimOptions& o) {
             o.LateAckFrame = 3;
             o.LateAckMs = 1500;
             o.LostRecordFrame = 5;
         },
         0, kDone, 2s, 30s,
         [](const TSimDevice& sim) {
             EXPECT_TRUE(sim.FlashHoldsExpectedImage());
             EXPECT_EQ(sim.Stats().RecordFramesLost, 1u);
             EXPECT_GE(sim.Stats().RecordsRepeated, 1u);
         }},
        // After a complete writing the device reports another program than the image's.
        {"device does not report the written program",
         [otherImage = dir.Write("other.kfc", SmallImageBytes(kRecords + 1, 256))](TSimOptions& o) {
             o.ImagePath = otherImage;
         },
         1,
         "the device does not report the written program: it reports \"Jan  1 2000  01:00:00\", the image "
         "was built \"",
         0s, 30s, [](const TSimDevice& sim) { EXPECT_FALSE(sim.FlashHoldsExpectedImage()); }},
        {"loopback plug instead of a device", [](TSimOptions& o) { o.Loopback = true; }, 1,
         "the requests came back unchanged (reading the serial number): a loopback or a wrong cable", 2s, 9s,
         [](const TSimDevice& sim) { EXPECT_GT(sim.Stats().BytesEchoed, 0u); }},
        {"mute application", [](TSimOptions& o) { o.MuteApplication = true; }, 0,
         "Comparison   no program (the device reports no application)", 6s, 60s, programmed},
        {"mute boot loader", [](TSimOptions& o) { o.MuteBootLoader = true; }, 1,
         "the device stopped answering (entering the boot loader)", 10s, 60s,
         [](const TSimDevice& sim) {
             EXPECT_EQ(sim.Stats().Erases, 0u);
             EXPECT_GT(sim.Stats().Resets, 0u);
         }},
        {"device silent from the 4th record on", [](TSimOptions& o) { o.StopAfterRecords = 3; }, 1,
         "the device stopped answering (writing record 4 of 8)", 10s, 60s,
         [](const TSimDevice& sim) { EXPECT_EQ(sim.Stats().RecordsStored, 3u); }},
        {"cable pulled at the 4th record", [](TSimOptions& o) { o.HangUpAfterRecords = 3; }, 1,
         "the line to the device was lost (writing record 4 of 8): cable or adapter pulled", 0s, 30s,
         [](const TSimDevice& sim) {
             EXPECT_TRUE(sim.HungUp());
             EXPECT_EQ(sim.Stats().RecordsStored, 3u);
         },
         TPortAfter::Gone},
    };

    std::vector<TDeviceRowRun> runs(rows.size());
    std::vector<std::unique_ptr<TSimDevice>> sims(rows.size());
    {
        // Every device first: a pseudo-terminal opened while a console is being
        // started could be inherited by it (openpty sets no close-on-exec), and a
        // device's hang-up would then not reach its own console.
        std::vector<std::string> toolImages(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TSimOptions options;
            toolImages[i] = rows[i].Image.empty() ? image : rows[i].Image;
            options.ImagePath = toolImages[i];
            rows[i].Fault(options);
            sims[i] = std::make_unique<TSimDevice>(options);
            runs[i].SimStarted = sims[i]->Start();
            runs[i].SimError = sims[i]->LastError();
            runs[i].Port = sims[i]->PortPath();
        }
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!runs[i].SimStarted) {
                continue;
            }
            threads.emplace_back([&dir, &runs, i, imagePath = toolImages[i]] {
                runs[i].Cli = RunCli(dir, "row" + std::to_string(i),
                                     {"program", "--port", runs[i].Port, "--image", imagePath, "--yes"});
            });
        }
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TDeviceRow& row = rows[i];
        const TDeviceRowRun& run = runs[i];
        SCOPED_TRACE(row.Name);
        ASSERT_TRUE(run.SimStarted) << run.SimError;
        ASSERT_TRUE(run.Cli.ExitCode.has_value()) << "hung: " << Describe(run.Cli);
        EXPECT_EQ(*run.Cli.ExitCode, row.ExitCode) << Describe(run.Cli);
        if (row.ExitCode == 0) {
            EXPECT_TRUE(run.Cli.Err.empty()) << Describe(run.Cli);
            EXPECT_NE(run.Cli.Out.find(kDone), std::string::npos) << Describe(run.Cli);
            EXPECT_NE(run.Cli.Out.find(row.Message), std::string::npos) << Describe(run.Cli);
        } else {
            ExpectOneFailureLine(run.Cli, row.Message);
            // And it says what the device holds: erased means no complete program.
            ExpectOneFailureLine(run.Cli, sims[i]->Stats().Erases > 0
                                              ? "; the device now holds no complete program; run "
                                                "`kestoflash-cli program` again to restore it"
                                              : "; the device was not changed");
            // And what to do about it, on a line of its own.
            ExpectHint(run.Cli, "");
            // A failed run never claims success, nor shows a full bar.
            EXPECT_EQ(run.Cli.Out.find(kDone), std::string::npos) << Describe(run.Cli);
            EXPECT_EQ(run.Cli.Out.find("(100%)"), std::string::npos) << Describe(run.Cli);
        }
        EXPECT_GE(run.Cli.Took, row.AtLeast) << Describe(run.Cli);
        EXPECT_LE(run.Cli.Took, row.AtMost) << Describe(run.Cli);
        row.DeviceCheck(*sims[i]);
        if (row.Port == TPortAfter::Free) {
            ExpectPortFree(run.Port);
        }
        std::cout << "[ row ] " << row.Name << ": exit " << run.Cli.ExitCode.value_or(-1) << " in "
                  << run.Cli.Took.count() << " ms\n";
    }
}

// An interrupted run leaves the device in its boot loader with an erase on its way;
// its acknowledgement arrives during the next run's identification and must not
// spoil it.
TEST(CliFaultMatrix, ARunInterruptedDuringTheEraseIsFollowedByOneThatSucceeds) {
    TScratchDir dir("cli_interrupted");
    const std::string image = dir.Write("fw.kfc", SmallImageBytes(kRecords, 256));
    TSimOptions options;
    options.ImagePath = image;
    options.EraseTimeMs = 2500;
    TSimDevice sim(options);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const std::vector<std::string> program = {KESTO_CLI_BINARY, "program", "--port", sim.PortPath(),
                                              "--image",        image,     "--yes"};
    {
        TChild first(program, dir.File("first.out"), dir.File("first.err"));
        ASSERT_TRUE(first.Started());
        // The device tells of a request only once it has answered it: watch the
        // console's own words instead.
        const auto deadline = TSteady::now() + 60s;
        while (ReadText(dir.File("first.out")).find("Erasing the flash") == std::string::npos &&
               TSteady::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms); // the erase request is on its way
        first.Signal(SIGINT);
        EXPECT_EQ(first.Wait(60000ms), 130) << ReadText(dir.File("first.err"));
        EXPECT_EQ(sim.Stats().RecordsStored, 0u);
    }
    const TCliOutcome second = RunCli(
        dir, "second",
        {"program", "--port", sim.PortPath(), "--image", image, "--yes", "--log", dir.File("second.log")});
    EXPECT_EQ(second.ExitCode, 0) << Describe(second);
    // The first run's erase acknowledgement did reach this run.
    const std::string log = ReadText(dir.File("second.log"));
    const std::size_t firstErase = log.find("Clear flash");
    EXPECT_LT(log.find("RX:EE EE 00 03 08 00 E7"), firstErase) << log;
    EXPECT_NE(second.Out.find(kDone), std::string::npos) << Describe(second);
    EXPECT_TRUE(sim.FlashHoldsExpectedImage());
    EXPECT_EQ(sim.Stats().Erases, 2u);
}

// --- the port -----------------------------------------------------------------------

TEST(CliFaultMatrix, PortThatCannotBeHadEndsWithCode4AndTheReason) {
    TScratchDir dir("cli_port");
    TSimDevice sim(TSimOptions{});
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const std::string port = sim.PortPath();

    {
        SCOPED_TRACE("port busy: held by another process");
        TPortHolder holder(port);
        ASSERT_TRUE(holder.Holding()) << holder.Error();
        const TCliOutcome run = RunCli(dir, "busy", {"identify", "--port", port});
        EXPECT_EQ(run.ExitCode, 4) << Describe(run);
        // Told who holds it: the helper's lock file names it.
        ExpectOneFailureLine(run, "cannot open port " + port + " (busy, held by process ");
        ExpectOneFailureLine(run, " (reliability_helper))");
        ExpectHint(run, "another program holds the port; close it and try again");
        EXPECT_LT(run.Took, 30s);
        holder.Release();
        EXPECT_EQ(sim.Stats().MessagesHandled, 0u);
        ExpectPortFree(port);
        // Once the other program lets go, the port serves this one.
        const TCliOutcome after = RunCli(dir, "busy-after", {"identify", "--port", port});
        EXPECT_EQ(after.ExitCode, 0) << Describe(after);
        // The tool does not wait for the answer to its exit command: let the device
        // read and answer it before the next row counts what it handles.
        for (std::uint32_t last = ~0u; last != sim.Stats().MessagesHandled;) {
            last = sim.Stats().MessagesHandled;
            std::this_thread::sleep_for(300ms);
        }
    }
    {
        SCOPED_TRACE("permission denied: a user outside the port's group");
        // As root the tool runs as nobody, for whom the pty (root's, mode 0620) is
        // closed; any other user is locked out of its own pty by taking its rights.
        struct stat before {};
        ASSERT_EQ(::stat(port.c_str(), &before), 0);
        if (::geteuid() != 0) {
            RemoveAllPermissions(port);
        }
        const std::uint32_t handled = sim.Stats().MessagesHandled;
        const TCliOutcome run = RunCli(dir, "denied", {"identify", "--port", port}, true);
        ::chmod(port.c_str(), before.st_mode & 07777);
        EXPECT_EQ(run.ExitCode, 4) << Describe(run);
        ExpectOneFailureLine(run, "cannot open port " + port + " (permission denied)");
        ExpectHint(run, "add your user to the dialout group (sudo usermod -aG dialout $USER)");
        EXPECT_LT(run.Took, 30s);
        EXPECT_EQ(sim.Stats().MessagesHandled, handled);
        ExpectPortFree(port);
    }
    {
        SCOPED_TRACE("port that does not exist");
        const std::string missing = dir.File("ttyKESTO9");
        const TCliOutcome run = RunCli(dir, "missing", {"program", "--port", missing, "--yes"});
        EXPECT_EQ(run.ExitCode, 4) << Describe(run);
        ExpectOneFailureLine(run, "cannot open port " + missing + " (not found)");
        ExpectHint(run, "the adapter is unplugged or the name is misspelt");
        EXPECT_LT(run.Took, 30s);
    }
    {
        SCOPED_TRACE("a name that is no serial port");
        const TCliOutcome run = RunCli(dir, "notserial", {"identify", "--port", "/dev/null"});
        EXPECT_EQ(run.ExitCode, 4) << Describe(run);
        ExpectOneFailureLine(run, "cannot open port /dev/null (not a serial port)");
        ExpectHint(run, "name a serial port");
    }
}

// --- the image ----------------------------------------------------------------------

struct TImageRow {
    TImageRow(std::string name, std::function<std::string(const TScratchDir&)> make, std::string message,
              bool unprivileged = false)
        : Name(std::move(name)), Make(std::move(make)), Message(std::move(message)),
          Unprivileged(unprivileged) {}

    std::string Name;
    std::function<std::string(const TScratchDir&)> Make; // returns the path
    std::string Message;
    bool Unprivileged;
};

TEST(CliFaultMatrix, ImagesThatCannotBeWrittenEndWithCode3BeforeThePortIsTouched) {
    TScratchDir dir("cli_image");
    TSimDevice sim(TSimOptions{});
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const std::string good = SmallImageBytes(kRecords, 256);
    const std::string invalid = "rejected: the header checksum is wrong";

    const std::vector<TImageRow> rows = {
        {"truncated inside a record",
         [&](const TScratchDir& d) { return d.Write("cut.kfc", good.substr(0, good.size() - 100)); },
         "rejected: the file ends inside record 8"},
        {"truncated inside the header",
         [&](const TScratchDir& d) { return d.Write("head.kfc", good.substr(0, 30)); }, invalid},
        {"cut right after the header (no records)",
         [&](const TScratchDir& d) { return d.Write("norecords.kfc", good.substr(0, 60)); },
         "the image holds no records: nothing to program"},
        {"empty file", [](const TScratchDir& d) { return d.Write("empty.kfc", ""); }, invalid},
        {"garbage",
         [](const TScratchDir& d) {
             std::string bytes(4096, '\0');
             std::uint32_t x = 0x2545F491;
             for (char& c : bytes) {
                 x ^= x << 13;
                 x ^= x >> 17;
                 x ^= x << 5;
                 c = static_cast<char>(x >> 24);
             }
             return d.Write("garbage.kfc", bytes);
         },
         invalid},
        {"16 MiB of nothing",
         [](const TScratchDir& d) {
             const std::string path = d.Write("huge.kfc", "");
             std::filesystem::resize_file(path, 16u << 20);
             return path;
         },
         invalid},
        {"record longer than the send buffer",
         [](const TScratchDir& d) { return d.Write("long.kfc", ImageWithOneRecordOf(1022)); },
         "rejected: record 1 is too long (at most 1021 data bytes)"},
        {"unreadable: no permission",
         [&](const TScratchDir& d) {
             const std::string path = d.Write("locked.kfc", good);
             RemoveAllPermissions(path);
             return path;
         },
         "locked.kfc': Permission denied", true},
        {"unreadable: a directory",
         [](const TScratchDir& d) {
             std::filesystem::create_directory(d.File("dir.kfc"));
             return d.File("dir.kfc");
         },
         "is a directory"},
        {"unreadable: a fifo nobody writes to",
         [](const TScratchDir& d) {
             const std::string path = d.File("fifo.kfc");
             ::mkfifo(path.c_str(), 0644);
             return path;
         },
         "rejected: it is not a regular file"},
        {"file that does not exist", [](const TScratchDir& d) { return d.File("none.kfc"); }, "not found"},
    };

    for (const TImageRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string path = row.Make(dir);
        const TCliOutcome run = RunCli(
            dir, "image", {"program", "--port", sim.PortPath(), "--image", path, "--yes"}, row.Unprivileged);
        EXPECT_EQ(run.ExitCode, 3) << Describe(run);
        ExpectOneFailureLine(run, row.Message);
        EXPECT_LT(run.Took, 30s) << Describe(run);
        std::cout << "[ row ] " << row.Name << ": exit " << run.ExitCode.value_or(-1) << " in "
                  << run.Took.count() << " ms\n";
    }
    // No row got as far as the device.
    EXPECT_EQ(sim.Stats().MessagesHandled, 0u);
    ExpectPortFree(sim.PortPath());
}

} // namespace
