#include "cli/audit_report.h"
#include "cli/commands.h"
#include "cli/device_run.h"
#include "cli/gang_run.h"
#include "cli/image.h"
#include "cli/json_events.h"
#include "cli/log_sink.h"
#include "cli/port_choice.h"
#include "cli/report.h"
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

} // namespace

int RunDeviceCommand(const TCliOptions& options, TConsole& console, TInterrupt& interrupt) {
    if (options.Gang()) {
        return RunGangProgram(options, console, interrupt, DescribeSerialPorts());
    }
    TReporter reporter(console, options.Json, CommandName(options.Command));
    TCliLogSink sink;
    std::string why;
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
