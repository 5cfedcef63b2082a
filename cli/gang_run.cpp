#include "cli/gang_run.h"

#include "cli/audit_report.h"
#include "cli/audit_table.h"
#include "cli/commands.h"
#include "cli/device_run.h"
#include "cli/display_text.h"
#include "cli/image.h"
#include "cli/json_events.h"
#include "cli/port_choice.h"
#include "cli/port_console.h"
#include "cli/report.h"
#include "cli/station_probe.h"
#include "core/clock.h"
#include "core/main_thread.h"
#include "protocol/program.h"
#include "resources/embedded_image.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kRedraw = 100ms;

// One port's run and what it came to.
struct TPortJob {
    TPortJob(std::string path, bool terminal, int width)
        : Path(std::move(path)), Name(ShortPortName(Path)), Console(terminal, width) {}

    const std::string Path;
    const std::string Name;
    TPortConsole Console;
    TInterrupt Interrupt;
    std::thread Thread;
    std::atomic<bool> StopAfterDevice{false}; // a station's first Ctrl-C
    std::atomic<bool> Ended{false};
    // Every device run of the port; written by the job's thread before Ended, read by
    // the gang's thread after it.
    std::vector<TAuditEntry> Entries;
};

// One device's run on the job's own thread: everything it uses is its own, the
// ports' list and the options are read only.
TAuditEntry RunDevice(TPortJob& job, const TCliOptions& options,
                      const std::vector<TSerialPortInfo>& knownPorts, const std::string& previousMac) {
    const auto started = std::chrono::system_clock::now();
    const auto startedSteady = std::chrono::steady_clock::now();
    TReporter reporter(job.Console, options.Json, CommandName(options.Command));
    TCliLogSink sink;
    TCliOptions chosen = options;
    chosen.Port = job.Path;
    chosen.Ports = {job.Path};
    chosen.PreviousMac = previousMac;

    TQueuedMainThread mainThread;
    TCollectedNotices notices;
    TProgram program(SystemClock(), mainThread, notices, nullptr);
    TRunRecord record;
    if (const auto failure = LoadCliImage(program.FirmWare, options.ImageFile)) {
        record.ExitCode = reporter.Finish(TExitCode::BadImage, *failure);
        record.Message = *failure;
    } else {
        program.SendExitBoot = !options.NoExitBoot;
        TDeviceRun run(program, mainThread, sink, reporter, job.Interrupt, chosen);
        run.Run();
        record = run.Record();
    }
    TAuditEntry entry =
        MakeAuditEntry(options, job.Path, knownPorts, program, record, started, startedSteady);
    AppendToAudit(options, entry, job.Console.Err());
    return entry;
}

// A station looks at its port this often while it waits, and takes a device for
// gone after this many looks without an answer.
constexpr auto kProbeInterval = 500ms;
constexpr int kMissesForGone = 2;

// Sleeps for the interval unless the station is told to stop; false then.
bool PauseUnlessStopped(const TPortJob& job) {
    const auto until = std::chrono::steady_clock::now() + kProbeInterval;
    while (std::chrono::steady_clock::now() < until) {
        if (job.StopAfterDevice) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return !job.StopAfterDevice;
}

// Until a device answers on the port; false when told to stop first.
bool WaitForDevice(const TPortJob& job) {
    while (!job.StopAfterDevice) {
        if (ProbeDevice(job.Path) == TPresence::Answers) {
            return true;
        }
        if (!PauseUnlessStopped(job)) {
            return false;
        }
    }
    return false;
}

// Until the device is gone (no answer twice running, or the port vanished); false
// when told to stop first.
bool WaitUntilGone(const TPortJob& job) {
    int misses = 0;
    while (!job.StopAfterDevice) {
        const TPresence presence = ProbeDevice(job.Path);
        if (presence == TPresence::PortMissing) {
            return true;
        }
        misses = presence == TPresence::Answers ? 0 : misses + 1;
        if (misses >= kMissesForGone) {
            return true;
        }
        if (!PauseUnlessStopped(job)) {
            return false;
        }
    }
    return false;
}

// The port's whole work: one device, or as a station one device after the other,
// each once it has come, until told to stop.
void RunPort(TPortJob& job, const TCliOptions& options, const std::vector<TSerialPortInfo>& knownPorts) {
    if (!options.Loop) {
        job.Entries.push_back(RunDevice(job, options, knownPorts, {}));
        job.Ended = true;
        return;
    }
    TReporter station(job.Console, options.Json, CommandName(options.Command));
    std::map<std::string, int> counts;
    std::string previousMac;
    station.Line("Waiting for a device ...");
    while (WaitForDevice(job)) {
        const TAuditEntry entry = RunDevice(job, options, knownPorts, previousMac);
        job.Entries.push_back(entry);
        if (!entry.Mac.empty()) {
            previousMac = entry.Mac;
        }
        const std::string kind =
            entry.Result == "programmed" ? "done" : (entry.Result == "skipped" ? "skipped" : "failed");
        ++counts[kind];
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", entry.DurationSeconds);
        station.Line("Device " + std::to_string(job.Entries.size()) + ": " + PrintableText(entry.Mac) + " " +
                     PrintableText(entry.Serial) + " " + entry.Result + " in " + seconds + " s; done " +
                     std::to_string(counts["done"]) + ", failed " + std::to_string(counts["failed"]) +
                     ", skipped " + std::to_string(counts["skipped"]) + ". Waiting for the next device ...");
        auto event = MakeEvent("station");
        event["device"] = job.Entries.size();
        event["mac"] = entry.Mac;
        event["serial"] = entry.Serial;
        event["result"] = entry.Result;
        event["done"] = counts["done"];
        event["failed"] = counts["failed"];
        event["skipped"] = counts["skipped"];
        station.Event(event);
        if (!WaitUntilGone(job)) {
            break;
        }
    }
    job.Ended = true;
}

// Where the ports' lines go: the gang's thread alone writes to the console.
class TGangView {
public:
    TGangView(TConsole& console, bool json, std::vector<std::unique_ptr<TPortJob>>& jobs)
        : m_console(console), m_json(json), m_board(!json && console.OutIsTerminal()), m_jobs(jobs) {}

    // Shows what the runs have written since the last call.
    void Update() {
        for (auto& job : m_jobs) {
            for (const auto& line : job->Console.ErrLines().TakeLines()) {
                if (m_board) {
                    m_heldErrors.push_back("[" + job->Name + "] " + line);
                } else {
                    m_console.Err() << "[" << job->Name << "] " << line << '\n';
                }
            }
            for (const auto& line : job->Console.OutLines().TakeLines()) {
                ShowLine(*job, line);
            }
        }
        m_console.Err() << std::flush;
        if (m_board) {
            DrawBoard();
        }
        m_console.Out() << std::flush;
    }

    // After the last update: the errors held back while the board was drawn.
    void End() {
        for (const auto& line : m_heldErrors) {
            m_console.Err() << line << '\n';
        }
        m_console.Err() << std::flush;
    }

private:
    void ShowLine(TPortJob& job, const std::string& line) {
        if (m_json) {
            auto event = nlohmann::json::parse(line, nullptr, false);
            if (!event.is_object()) {
                return;
            }
            event["port"] = job.Name;
            if (event.value("event", "") == "result") {
                event["event"] = "device_result"; // the gang's own result comes last
            }
            WriteJsonLine(m_console.Out(), event);
        } else if (m_board) {
            m_lastLine[&job] = line;
        } else {
            m_console.Out() << "[" << job.Name << "] " << line << '\n';
        }
    }

    // One line per port, redrawn in place: its bar while it writes, else its last line.
    void DrawBoard() {
        if (m_boardDrawn) {
            m_console.Out() << "\x1b[" << m_jobs.size() << "A";
        }
        for (auto& job : m_jobs) {
            const std::string partial = job->Console.OutLines().Partial();
            const std::string text =
                "[" + job->Name + "] " + (partial.empty() ? m_lastLine[job.get()] : partial);
            const auto width = static_cast<std::size_t>(std::max(m_console.TerminalWidth() - 1, 10));
            m_console.Out() << "\r\x1b[K" << text.substr(0, width) << '\n';
        }
        m_boardDrawn = true;
    }

    TConsole& m_console;
    const bool m_json;
    const bool m_board;
    std::vector<std::unique_ptr<TPortJob>>& m_jobs;
    std::map<const TPortJob*, std::string> m_lastLine;
    std::vector<std::string> m_heldErrors;
    bool m_boardDrawn = false;
};

// The ports the options name: every USB serial port for all, else each as written.
std::vector<std::string> ChosenPorts(const TCliOptions& options,
                                     const std::vector<TSerialPortInfo>& knownPorts) {
    if (options.Ports.size() == 1 && options.Ports.front() == "all") {
        return AllUsbPorts(knownPorts);
    }
    std::vector<std::string> paths;
    for (const auto& wanted : options.Ports) {
        paths.push_back(ChoosePort(wanted, knownPorts).Path);
    }
    return paths;
}

} // namespace

int RunGangProgram(const TCliOptions& options, TConsole& console, TInterrupt& interrupt,
                   const std::vector<TSerialPortInfo>& knownPorts) {
    TReporter reporter(console, options.Json, CommandName(options.Command));
    std::string why;
    if (!options.AuditFile.empty() && !CheckAuditFile(options.AuditFile, why)) {
        return reporter.Finish(TExitCode::Usage,
                               "cannot write the report file '" + options.AuditFile + "': " + why);
    }
    const std::vector<std::string> paths = ChosenPorts(options, knownPorts);
    if (paths.empty()) {
        return reporter.Finish(TExitCode::PortUnusable, "--port all: no USB serial port is plugged in");
    }
    // Every run loads the image again; a bad one is said once, before any device is touched.
    {
        TCollectedNotices notices;
        TFirmWare image(notices, EmbeddedFirmwareImage());
        if (const auto failure = LoadCliImage(image, options.ImageFile)) {
            return reporter.Finish(TExitCode::BadImage, *failure);
        }
        if (image.RecordList().empty()) {
            return reporter.Finish(
                TExitCode::BadImage,
                "the image holds no records: nothing to program (the device would be left erased)");
        }
    }

    const bool board = !options.Json && console.OutIsTerminal();
    std::vector<std::unique_ptr<TPortJob>> jobs;
    for (const auto& path : paths) {
        const int width = console.TerminalWidth() - static_cast<int>(ShortPortName(path).size()) - 4;
        jobs.push_back(std::make_unique<TPortJob>(path, board, std::max(width, 20)));
    }
    if (!options.Loop) {
        reporter.Line("Programming " + std::to_string(jobs.size()) + " devices side by side ...");
    }

    std::mutex wakeMutex;
    std::condition_variable wake;
    // A station finishes the devices in progress (a second Ctrl-C ends the program at
    // once); otherwise every run stops.
    const auto stopAll = [&] {
        for (auto& job : jobs) {
            if (options.Loop) {
                job->StopAfterDevice = true;
            } else {
                job->Interrupt.Request();
            }
        }
    };
    interrupt.SetWaker([&] {
        stopAll();
        std::lock_guard lock(wakeMutex);
        wake.notify_all();
    });
    if (interrupt.Requested()) {
        stopAll();
    }
    for (auto& job : jobs) {
        job->Thread =
            std::thread([&options, &knownPorts, &own = *job] { RunPort(own, options, knownPorts); });
    }
    TGangView view(console, options.Json, jobs);
    const auto allEnded = [&] {
        return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->Ended.load(); });
    };
    while (!allEnded()) {
        {
            std::unique_lock lock(wakeMutex);
            wake.wait_for(lock, kRedraw);
        }
        view.Update();
    }
    for (auto& job : jobs) {
        job->Thread.join();
    }
    interrupt.SetWaker({});
    view.Update();
    view.End();

    std::vector<nlohmann::json> lines;
    int code = 0;
    int failed = 0;
    for (const auto& job : jobs) {
        for (const auto& entry : job->Entries) {
            auto line = AuditJson(entry);
            line["port"] = job->Name;
            lines.push_back(line);
            if (entry.ExitCode != 0) {
                ++failed;
                code = code == 0 ? entry.ExitCode : std::min(code, entry.ExitCode);
            }
            line["event"] = "summary";
            reporter.Event(line);
        }
    }
    PrintAuditTable(reporter, lines);
    const std::string counted = std::to_string(failed) + " of " + std::to_string(lines.size()) + " devices";
    if (code == 0) {
        return reporter.Finish(TExitCode::Done, "");
    }
    return reporter.Finish(static_cast<TExitCode>(code), counted + " failed");
}
