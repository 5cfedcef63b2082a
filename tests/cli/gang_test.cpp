// program on several ports at once against simulated devices on pseudo-terminals:
// every device programmed, one failing while the others go on, the table, the exit
// code and the audit lines.

#include "cli/port_choice.h"
#include "cli_test_support.h"
#include "protocol/frame.h"
#include "sim/sim_device.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr std::size_t kDevices = 3;

// Formats the six MAC bytes as 12 upper-case hex digits; the 13-byte buffer leaves room for the
// terminating NUL.
std::string PrintableMac(const std::array<std::uint8_t, 6>& mac) {
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

class CliGang : public ::testing::Test {
protected:
    // Every test here starts from the same packed image of version 1.09 built 2024-01-15.
    void SetUp() override {
        const std::string bin = m_dir.Write("fw.bin", PatternBytes(3000));
        const TCliRun pack =
            RunCommand({"pack", "--in", bin, "--out", m_image, "--version", "1.09", "--date", "2024-01-15"});
        ASSERT_EQ(pack.ExitCode, 0) << pack.Err;
    }

    // Three devices, each told apart by its MAC's last byte and serial; faults[k]
    // shapes the k-th.
    void StartDevices(const std::vector<std::function<void(TSimOptions&)>>& faults = {}) {
        // Worked number: device k gets MAC last byte 0x10 + k and serial 0x100 + k, so device 2
        // shows as MAC ending "12" and serial "00000102" in the audit.
        for (std::size_t k = 0; k < kDevices; ++k) {
            TSimOptions options;
            options.ImagePath = m_image;
            options.Mac[5] = static_cast<std::uint8_t>(0x10 + k);
            options.SerialNumber = 0x100 + static_cast<std::uint32_t>(k);
            // A missing or empty fault entry leaves that device without a fault.
            if (k < faults.size() && faults[k]) {
                faults[k](options);
            }
            m_sims.push_back(std::make_unique<TSimDevice>(options));
            // ASSERT_TRUE only leaves this helper; the test then goes on with fewer devices, and
            // its count checks fail.
            ASSERT_TRUE(m_sims.back()->Start()) << m_sims.back()->LastError();
        }
    }

    std::vector<std::string> ProgramWords(std::vector<std::string> extra) const {
        // Ports are added in device order, so audit and output can be matched to m_sims by index.
        std::vector<std::string> words{"program", "--image", m_image, "--report", m_audit};
        for (const auto& sim : m_sims) {
            words.push_back("--port");
            words.push_back(sim->PortPath());
        }
        words.insert(words.end(), extra.begin(), extra.end());
        return words;
    }

    // The audit lines by port.
    std::map<std::string, nlohmann::json> AuditByPort() const {
        // Lines are keyed by their port field, so a later line for the same port replaces an
        // earlier one.
        std::map<std::string, nlohmann::json> lines;
        for (const auto& text : Lines(ReadFile(m_audit))) {
            // Parsing without exceptions turns a bad line into a discarded value, which the next
            // check reports instead of stopping the test.
            const auto line = nlohmann::json::parse(text, nullptr, false);
            EXPECT_TRUE(line.is_object()) << text;
            lines[line.value("port", "")] = line;
        }
        return lines;
    }

    // m_dir is declared before m_image and m_audit, so the directory exists when their paths are
    // built from it.
    TTempDir m_dir;
    std::string m_image = m_dir.File("fw.kfc");
    std::string m_audit = m_dir.File("audit.jsonl");
    std::vector<std::unique_ptr<TSimDevice>> m_sims;
};

TEST_F(CliGang, EveryDeviceIsProgrammedAndTheTableSaysSo) {
    StartDevices();
    const TCliRun run = RunCommand(ProgramWords({"--yes"}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    EXPECT_TRUE(run.Err.empty()) << run.Err;
    const auto audit = AuditByPort();
    ASSERT_EQ(audit.size(), kDevices);
    for (std::size_t k = 0; k < kDevices; ++k) {
        const std::string port = m_sims[k]->PortPath();
        EXPECT_TRUE(m_sims[k]->FlashHoldsExpectedImage()) << port;
        // Without a terminal every line carries its port.
        EXPECT_NE(run.Out.find("[" + port + "] Programming done: 12 records written.\n"), std::string::npos)
            << run.Out;
        const nlohmann::json& line = audit.at(port);
        EXPECT_EQ(line["mac"], "001A4B45531" + std::to_string(k)) << line;
        EXPECT_EQ(line["serial"], "0000010" + std::to_string(k));
        EXPECT_EQ(line["result"], "programmed");
        // The end table: one row per device.
        bool row = false;
        for (const auto& text : Lines(run.Out)) {
            // Worked row: the port, "programmed", the MAC, and the program change from the
            // device's 1.07 of 2011 to the image's 1.09 of 2024 must all be on one line.
            row = row || (text.find(port + " ") != std::string::npos &&
                          text.find("programmed") != std::string::npos &&
                          text.find(line["mac"].get<std::string>()) != std::string::npos &&
                          text.find("1.07 Oct 18 2011  10:00:00 -> 1.09 Jan 15 2024") != std::string::npos);
        }
        EXPECT_TRUE(row) << port << "\n" << run.Out;
    }
    EXPECT_NE(run.Out.find("3 runs: 3 programmed\n"), std::string::npos) << run.Out;
}

// Two ways the middle device can fail: the line drops after three records, or record 4 is refused;
// the other two must still be programmed.
TEST_F(CliGang, OneDeviceFailingLeavesTheOthersProgrammed) {
    struct TCase {
        const char* Name;
        std::function<void(TSimOptions&)> Fault;
    };
    const TCase cases[] = {
        {"line pulled", [](TSimOptions& o) { o.HangUpAfterRecords = 3; }},
        {"record refused",
         [](TSimOptions& o) {
             o.NakRecord = 4;
             // These two options make the simulator refuse record 4.
             o.NakTimes = 0;
         }},
    };
    for (const TCase& c : cases) {
        // Removed so this pass's audit does not hold lines from the pass before.
        std::filesystem::remove(m_audit);
        // Destroys the previous pass's simulators before new ones are started.
        m_sims.clear();
        // Only the middle device, index 1, gets the fault.
        StartDevices({nullptr, c.Fault, nullptr});
        const TCliRun run = RunCommand(ProgramWords({"--yes", "--json"}));
        EXPECT_NE(run.ExitCode, 0) << c.Name;
        const auto events = JsonLines(run.Out);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["event"], "result");
        EXPECT_EQ(events.back()["exit_code"], run.ExitCode);
        EXPECT_EQ(events.back()["message"], "1 of 3 devices failed") << events.back();

        const auto audit = AuditByPort();
        ASSERT_EQ(audit.size(), kDevices) << c.Name;
        for (std::size_t k = 0; k < kDevices; ++k) {
            const std::string port = m_sims[k]->PortPath();
            const nlohmann::json& line = audit.at(port);
            if (k == 1) {
                EXPECT_EQ(line["result"], "failed") << c.Name;
                EXPECT_EQ(line["exit_code"], run.ExitCode) << c.Name;
                // A device that failed during programming is recorded as holding no complete
                // program.
                EXPECT_EQ(line["device_state"], "no complete program");
            } else {
                EXPECT_EQ(line["result"], "programmed") << c.Name << " " << port;
                EXPECT_TRUE(m_sims[k]->FlashHoldsExpectedImage()) << c.Name << " " << port;
            }
        }
        // Every event names its port; each port ends with a result of its own.
        int deviceResults = 0;
        int summaries = 0;
        // The last event, the overall result, is checked above and skipped here; a comparison that
        // holds counts as 1.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            EXPECT_TRUE(events[i].contains("port")) << events[i];
            deviceResults += events[i]["event"] == "device_result";
            summaries += events[i]["event"] == "summary";
        }
        // Three devices, so three per-device results and three summaries.
        EXPECT_EQ(deviceResults, 3);
        EXPECT_EQ(summaries, 3);
    }
}

TEST_F(CliGang, APortThatCannotBeOpenedFailsAloneWithExitCode4) {
    StartDevices();
    const std::string missing = m_dir.File("no-such-port");
    std::vector<std::string> words = ProgramWords({"--yes"});
    // The missing port is inserted right after "program", making it the first of four ports.
    words.insert(words.begin() + 1, {"--port", missing});
    const TCliRun run = RunCommand(words);
    EXPECT_EQ(run.ExitCode, 4) << run.Err;
    EXPECT_NE(run.Err.find("[" + missing + "] kestoflash-cli: cannot open port"), std::string::npos)
        << run.Err;
    // Per-device errors on stderr carry the port prefix; the closing count does not.
    EXPECT_NE(run.Err.find("kestoflash-cli: 1 of 4 devices failed\n"), std::string::npos) << run.Err;
    for (const auto& sim : m_sims) {
        EXPECT_TRUE(sim->FlashHoldsExpectedImage()) << sim->PortPath();
    }
    const auto audit = AuditByPort();
    ASSERT_EQ(audit.size(), kDevices + 1);
    EXPECT_EQ(audit.at(missing)["result"], "failed");
    // Nothing was sent to a port that never opened, so the audit records the device as untouched.
    EXPECT_EQ(audit.at(missing)["device_state"], "untouched");
    EXPECT_EQ(audit.at(missing)["exit_code"], 4);
}

TEST_F(CliGang, PoliciesDecidePerDevice) {
    // The middle device already holds the image: --if-newer leaves it alone.
    StartDevices({nullptr, [](TSimOptions& o) {
                      o.AppVersion = 9;
                      o.ProgramDate = "Jan 15 2024  00:00:00";
                  }});
    const TCliRun run = RunCommand(ProgramWords({"--if-newer"}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const auto audit = AuditByPort();
    ASSERT_EQ(audit.size(), kDevices);
    EXPECT_EQ(audit.at(m_sims[0]->PortPath())["result"], "programmed");
    EXPECT_EQ(audit.at(m_sims[1]->PortPath())["result"], "skipped");
    EXPECT_EQ(audit.at(m_sims[2]->PortPath())["result"], "programmed");
    // No ClearFlash shows the skipped device was never erased.
    EXPECT_EQ(m_sims[1]->CommandCount(cmd::ClearFlash), 0u);
    EXPECT_NE(run.Out.find("3 runs: 2 programmed, 1 skipped\n"), std::string::npos) << run.Out;
}

TEST_F(CliGang, OnATerminalEveryPortHasALineRedrawnInPlace) {
    StartDevices();
    TScriptedConsole console;
    console.SetTerminals(true, true);
    TInterrupt interrupt;
    const TCliRun run = RunCommand(ProgramWords({"--yes"}), console, interrupt);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The board moves up over its three lines to redraw them.
    EXPECT_NE(run.Out.find("\x1b[3A"), std::string::npos) << run.Out;
    for (const auto& sim : m_sims) {
        // Each final line starts with a carriage return and ESC [K, which clears the line before
        // it is drawn again.
        EXPECT_NE(run.Out.find("\r\x1b[K[" + sim->PortPath() + "] Programming done"), std::string::npos)
            << run.Out;
    }
    EXPECT_NE(run.Out.find("3 runs: 3 programmed\n"), std::string::npos) << run.Out;
}

// Polls until the file holds count lines or the time is up.
bool WaitForLines(const std::string& path, std::size_t count, std::chrono::seconds timeout) {
    // A steady clock, so changes to the wall clock cannot shorten or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A missing file reads as no lines here, so the loop simply keeps waiting for it.
    while (Lines(ReadFile(path)).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One port in --loop mode: the first device and a second, different one are programmed; the second
// shown again is skipped as the same device; Ctrl-C then ends the loop with exit code 0.
TEST_F(CliGang, StationProgramsOneDeviceAfterTheOtherAndStopsOnCtrlC) {
    TSimOptions options;
    options.ImagePath = m_image;
    TSimDevice sim(options);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    TScriptedConsole console;
    TInterrupt interrupt;
    std::vector<std::string> macs;
    // The thread drives the station: it waits for each audit line, records the current MAC and
    // swaps the device; the interrupt is requested even if a wait times out, so the looping run
    // always ends.
    std::thread line([&] {
        // The first device done, the next one plugged in; then the same one again,
        // which the station leaves alone; then Ctrl-C.
        if (WaitForLines(m_audit, 1, std::chrono::seconds(60))) {
            macs.push_back(PrintableMac(sim.Mac()));
            sim.SwapDevice(std::chrono::seconds(4), 1);
            if (WaitForLines(m_audit, 2, std::chrono::seconds(60))) {
                macs.push_back(PrintableMac(sim.Mac()));
                // This swap brings back the device just programmed, which the audit later shows
                // under the same MAC.
                sim.SwapDevice(std::chrono::seconds(4), 0);
                WaitForLines(m_audit, 3, std::chrono::seconds(60));
            }
        }
        interrupt.Request();
    });
    const TCliRun run = RunCommand(
        {"program", "--port", sim.PortPath(), "--image", m_image, "--loop", "--yes", "--report", m_audit},
        console, interrupt);
    // Joined before macs is read, since only this thread writes it.
    line.join();
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    ASSERT_EQ(macs.size(), 2u);
    EXPECT_NE(macs[0], macs[1]);

    std::vector<nlohmann::json> audit;
    for (const auto& text : Lines(ReadFile(m_audit))) {
        audit.push_back(nlohmann::json::parse(text));
    }
    ASSERT_EQ(audit.size(), 3u) << run.Out;
    EXPECT_EQ(audit[0]["mac"], macs[0]);
    EXPECT_EQ(audit[0]["result"], "programmed");
    EXPECT_EQ(audit[1]["mac"], macs[1]);
    EXPECT_EQ(audit[1]["result"], "programmed");
    EXPECT_EQ(audit[2]["mac"], macs[1]);
    EXPECT_EQ(audit[2]["result"], "skipped");
    EXPECT_NE(audit[2]["message"].get<std::string>().find("the same device"), std::string::npos) << audit[2];
    // The third device was skipped, so its flash must not hold the image.
    EXPECT_TRUE(sim.FlashHoldsExpectedImage() == false) << "the last device was not to be programmed";

    const std::string prefix = "[" + sim.PortPath() + "] ";
    EXPECT_NE(run.Out.find(prefix + "Device 1: " + macs[0]), std::string::npos) << run.Out;
    // The station's own tally counts two done, none failed and one skipped.
    EXPECT_NE(run.Out.find("done 2, failed 0, skipped 1."), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("3 runs: 2 programmed, 1 skipped\n"), std::string::npos) << run.Out;
}

TEST(CliGangPorts, AllMeansEveryUsbSerialPortInListedOrder) {
    // Builds a port entry with only the path and kind set.
    const auto port = [](const char* path, TPortKind kind) {
        TSerialPortInfo info;
        info.Path = path;
        info.Kind = kind;
        return info;
    };
    const std::vector<TSerialPortInfo> ports = {
        port("/dev/ttyS0", TPortKind::BuiltInUart), port("/dev/ttyUSB1", TPortKind::UsbSerial),
        port("/dev/rfcomm0", TPortKind::Other), port("/dev/ttyACM0", TPortKind::UsbModem),
        port("/dev/ttyUSB0", TPortKind::UsbSerial)};
    // USB serial and USB modem ports are kept in the order listed; the built-in UART and the other
    // kind are dropped.
    EXPECT_EQ(AllUsbPorts(ports), (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyUSB0"}));
    // With no USB port listed the result is empty.
    EXPECT_TRUE(AllUsbPorts({ports[0], ports[2]}).empty());
}

// Command-line rules: several ports or --loop need --yes, --if-newer or --if-different; ports must
// differ; auto cannot be one of several; -v needs a single port; --same-again needs --loop.
TEST(CliGangArgs, SeveralPortsNeedAPolicyAndDistinctPorts) {
    struct TCase {
        std::vector<std::string> Words;
        const char* Error; // nullptr: accepted
    };
    const TCase cases[] = {
        {{"--port", "a", "--port", "b"}, "--yes, --if-newer or --if-different"},
        {{"--port", "all"}, "--yes, --if-newer or --if-different"},
        {{"--port", "a", "--port", "a", "--yes"}, "given twice"},
        {{"--port", "a", "b", "--yes"}, "not expected: b"},
        {{"--port", "a", "--port", "auto", "--yes"}, "cannot be one of several"},
        {{"--port", "a", "--port", "b", "--yes", "-v"}, "take one port"},
        {{"--port", "a", "--loop"}, "--yes, --if-newer or --if-different"},
        {{"--port", "a", "--same-again", "--yes"}, "--loop"},
        {{"--port", "a", "--loop", "--if-newer", "--same-again"}, nullptr},
        {{"--port", "a", "--port", "b", "--yes"}, nullptr},
        {{"--port", "a", "--port", "b", "--if-different"}, nullptr},
        {{"--port", "all", "--if-newer"}, nullptr},
        {{"--port", "a"}, nullptr}, // one port: the question as before
    };
    for (const TCase& c : cases) {
        // The first word stands for the program's own name, as argv[0] would.
        std::vector<std::string> args{"kestoflash-cli", "program"};
        args.insert(args.end(), c.Words.begin(), c.Words.end());
        const TParseOutcome parsed = ParseCommandLine(args);
        if (c.Error == nullptr) {
            // c.Words[1] is the first port's value, which names the case in a failure message.
            EXPECT_TRUE(parsed.Options) << c.Words[1] << " " << parsed.ErrText;
        } else {
            EXPECT_FALSE(parsed.Options);
            // Every rejected line exits with code 2 and names its reason in the error text.
            EXPECT_EQ(parsed.ExitCode, 2);
            EXPECT_NE(parsed.ErrText.find(c.Error), std::string::npos) << parsed.ErrText;
        }
    }
}

} // namespace
