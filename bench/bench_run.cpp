// A full programming run of the built-in image through the console front end against
// the simulated device, both directions paced at the line rate (10 bits per byte).
// Prints the programming time (first record frame to the last acknowledgement, as
// the tool sees it), the wire time of every byte of that phase both ways, and their
// ratio: the protocol is stop-and-wait, so the ratio can never go below 1.
//
//   bench_run [BAUD]      (default 115200)

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "sim/sim_device.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint8_t kWriteRecord = 0x09;

struct TWireCount {
    std::uint64_t ToDevice = 0;
    std::uint64_t FromDevice = 0;
    std::uint32_t RecordFrames = 0;
};

// Byte 4 of a frame given as "EE EE 01 08 09 ..." (the command byte).
int CommandOf(const nlohmann::json& line) {
    if (line.contains("cmd")) {
        return line["cmd"].get<int>();
    }
    const std::string hex = line.value("hex", "");
    if (hex.size() >= 14 && hex.rfind("EE EE", 0) == 0) {
        return std::stoi(hex.substr(12, 2), nullptr, 16);
    }
    return -1;
}

// Every byte of the record exchange, as the device saw it on the line.
TWireCount CountRecordTraffic(const std::string& transcriptPath) {
    TWireCount count;
    std::ifstream in(transcriptPath);
    for (std::string text; std::getline(in, text);) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object() || CommandOf(line) != kWriteRecord) {
            continue;
        }
        const auto bytes = line.value("len", std::uint64_t{0});
        if (line.value("dir", "") == "rx") {
            count.ToDevice += bytes;
            ++count.RecordFrames;
        } else if (line.value("dir", "") == "tx") {
            count.FromDevice += bytes;
        }
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint32_t baud =
        argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 115200;
    if (baud == 0) {
        std::fprintf(stderr, "usage: bench_run [BAUD]\n");
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("kesto_bench_run_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string transcript = (dir / "transcript.jsonl").string();

    TSimOptions options;
    options.BaudRate = baud;
    options.TranscriptPath = transcript;
    TSimDevice sim(options);
    if (!sim.Start()) {
        std::fprintf(stderr, "bench_run: the simulated device did not start: %s\n", sim.LastError().c_str());
        return 1;
    }

    TScriptedConsole console;
    TInterrupt interrupt;
    const int code = RunCli({"kestoflash-cli", "program", "--port", sim.PortPath(), "--yes", "--json"},
                            console, interrupt);
    sim.Stop();
    if (code != 0) {
        std::fprintf(stderr, "bench_run: the run failed (exit code %d): %s", code, console.ErrText().c_str());
        return 1;
    }

    // The tool's own clock: state 19 is entered in the poll that sends the first
    // record, state 20 in the poll that takes the last acknowledgement.
    double writeStart = -1;
    double writeEnd = -1;
    double runEnd = 0;
    std::istringstream events(console.OutText());
    for (std::string text; std::getline(events, text);) {
        const auto event = nlohmann::json::parse(text, nullptr, false);
        if (!event.is_object()) {
            continue;
        }
        if (event["event"] == "state") {
            const int state = event["state"];
            if (state == 19 && writeStart < 0) {
                writeStart = event["t"];
            } else if (state == 20) {
                writeEnd = event["t"];
            }
            runEnd = event["t"];
        }
    }
    const TWireCount wire = CountRecordTraffic(transcript);
    std::filesystem::remove_all(dir);
    if (writeStart < 0 || writeEnd < writeStart || wire.RecordFrames == 0) {
        std::fprintf(stderr, "bench_run: the run's events or the transcript are incomplete\n");
        return 1;
    }

    const double programming = writeEnd - writeStart;
    const std::uint64_t bytes = wire.ToDevice + wire.FromDevice;
    const double wireTime = static_cast<double>(bytes) * 10.0 / baud;
    std::printf("full programming run, built-in image, %u baud (10 bits per byte), through kestoflash-cli\n",
                baud);
    std::printf("  record frames sent      %u\n", wire.RecordFrames);
    std::printf("  bytes on the line       %llu to the device + %llu back = %llu\n",
                static_cast<unsigned long long>(wire.ToDevice),
                static_cast<unsigned long long>(wire.FromDevice), static_cast<unsigned long long>(bytes));
    std::printf("  programming time        %.3f s (first record frame to last acknowledgement)\n",
                programming);
    std::printf("  wire time               %.3f s\n", wireTime);
    std::printf("  ratio                   %.4f\n", programming / wireTime);
    std::printf("  whole run               %.3f s (identification, erase and exit included)\n", runEnd);
    return 0;
}
