#include "cli/audit_report.h"
#include "cli/commands.h"
#include "cli/device_run.h"
#include "cli/device_state_text.h"
#include "cli/gang_run.h"
#include "cli/image.h"
#include "cli/json_events.h"
#include "cli/log_sink.h"
#include "cli/port_choice.h"
#include "cli/report.h"
#include "cli/same_file.h"
#include "core/clock.h"
#include "core/main_thread.h"
#include "protocol/program.h"

namespace {

// The hub outlives the sink's use: detach before the sink goes away.
class TSinkAttachment {
public:
    TSinkAttachment(TLogHub& hub, ILogSink& sink) : m_hub(hub) { m_hub.AttachSink(&sink); }
    ~TSinkAttachment() { m_hub.DetachSink(); }
    TSinkAttachment(const TSinkAttachment&) = delete;
    TSinkAttachment& operator=(const TSinkAttachment&) = delete;

private:
    TLogHub& m_hub;
};

// From the port check to the end of the last run the port stays this command's:
// between the identification and the programming run (while the question waits)
// no other program may take it, or write the device behind the user's answer.
class TPortHeldForCommand {
public:
    explicit TPortHeldForCommand(ISerialPlatform& platform) : m_platform(platform) {
        m_platform.KeepPortsHeld(true);
    }
    ~TPortHeldForCommand() { m_platform.KeepPortsHeld(false); }
    TPortHeldForCommand(const TPortHeldForCommand&) = delete;
    TPortHeldForCommand& operator=(const TPortHeldForCommand&) = delete;

private:
    ISerialPlatform& m_platform;
};

} // namespace

int RunDeviceCommand(const TCliOptions& options, TConsole& console, TInterrupt& interrupt) {
    if (options.Gang()) {
        return RunGangProgram(options, console, interrupt, DescribeSerialPorts());
    }
    TReporter reporter(console, options.Json, CommandName(options.Command));
    reporter.SetQuiet(options.Quiet);
    reporter.AddResultField("device_state", DeviceStateWord(TDeviceHolds::Untouched));
    TCliLogSink sink;
    std::string why;
    // Before anything is opened for writing: the log must not empty the image.
    if (!options.LogFile.empty() && !options.ImageFile.empty() &&
        SameFile(options.LogFile, options.ImageFile)) {
        return reporter.Finish(TExitCode::Usage, "--log '" + options.LogFile + "' is the image file '" +
                                                     options.ImageFile + "': it would be overwritten");
    }
    if (!options.LogFile.empty() && !sink.OpenFile(options.LogFile, why)) {
        return reporter.Finish(TExitCode::Usage,
                               "cannot write the log file '" + options.LogFile + "': " + why);
    }
    sink.SetVerbose(options.Verbose);

    if (!options.AuditFile.empty() && !CheckAuditFile(options.AuditFile, why)) {
        return reporter.Finish(TExitCode::Usage,
                               "cannot write the report file '" + options.AuditFile + "': " + why);
    }

    const std::vector<TSerialPortInfo> knownPorts = DescribeSerialPorts();
    const TPortChoice port = ChoosePort(options.Port, knownPorts);
    if (!port.Error.empty()) {
        return reporter.Finish(TExitCode::PortUnusable, port.Error);
    }
    TCliOptions chosen = options;
    chosen.Port = port.Path;
    if (port.Automatic) {
        auto event = MakeEvent("port");
        event["name"] = ShortPortName(port.Path);
        event["path"] = port.Path;
        event["automatic"] = true;
        reporter.Event(event);
        reporter.Line("Port (auto): " + port.Described);
    }

    // This thread is the main thread: the serial event thread hands its deliveries
    // to it through this queue. Declared before the program so it outlives the port.
    TQueuedMainThread mainThread;
    TCollectedNotices notices;
    TProgram program(SystemClock(), mainThread, notices, nullptr);
    TSinkAttachment attachment(program.Log, sink);

    if (const auto failure = LoadCliImage(program.FirmWare, options.ImageFile)) {
        return reporter.Finish(TExitCode::BadImage, *failure);
    }
    // A programming run erases the flash before it writes: with nothing to write it
    // would leave the device without any program.
    if (options.Command == TCommand::Program && program.FirmWare.RecordList().empty()) {
        return reporter.Finish(
            TExitCode::BadImage,
            "the image holds no records: nothing to program (the device would be left erased)");
    }
    program.SendExitBoot = !options.NoExitBoot;

    const auto started = std::chrono::system_clock::now();
    const auto startedSteady = std::chrono::steady_clock::now();
    int code = 0;
    TRunRecord record;
    {
        TPortHeldForCommand held(*program.Platform);
        TDeviceRun run(program, mainThread, sink, reporter, interrupt, chosen);
        code = run.Run();
        record = run.Record();
    }
    sink.Flush();
    if (!options.AuditFile.empty()) {
        AppendToAudit(
            options,
            MakeAuditEntry(options, chosen.Port, knownPorts, program, record, started, startedSteady),
            reporter.Console().Err());
    }
    return code;
}
