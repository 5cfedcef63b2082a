/*
 * Builds and appends the lines of program --report. MakeAuditEntry fills a TAuditEntry from the
 * run's start time, host, port identity, image (DescribeAuditImage) and device outcome
 * (DescribeAuditDevice). AuditJson turns the entry into a JSON object. AppendAuditLine opens the
 * file, writes that object as one line and closes it, once per entry. CheckAuditFile uses the same
 * open before a run, so an unusable path fails early.
 */
#include "cli/audit_report.h"

#include "cli/display_text.h"
#include "cli/json_events.h"
#include "cli/sha256.h"
#include "resources/embedded_image.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace {

// The words of device_state; "?" covers a value outside the three enumerators.
std::string DeviceHoldsWord(TDeviceHolds holds) {
    switch (holds) {
    case TDeviceHolds::Untouched:
        return "untouched";
    case TDeviceHolds::NoCompleteProgram:
        return "no complete program";
    case TDeviceHolds::Programmed:
        return "programmed";
    }
    return "?";
}

int OpenForAppending(const std::string& path, std::string& why) {
    // O_APPEND puts each write at the file's current end, O_CREAT makes a missing file with mode
    // 0644 less the umask, and O_CLOEXEC keeps the descriptor out of child processes; why is set
    // only on failure.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
    }
    return fd;
}

} // namespace

void DescribeAuditImage(const TFirmWare& firmware, const std::string& imageFile, TAuditEntry& entry) {
    const TFirmInfo info = firmware.GetInfo();
    entry.ImageFile = imageFile.empty() ? "built-in" : imageFile;
    entry.ImageVersion = info.Version;
    entry.ImageDate = FormatBuildTime(info.DateText);
    // The built-in image is hashed from its embedded bytes; a file is read again from disk and its
    // bytes hashed.
    if (imageFile.empty()) {
        entry.ImageSha256 = Sha256Hex(EmbeddedFirmwareImage());
        return;
    }
    std::ifstream in(imageFile, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    entry.ImageSha256 = Sha256Hex(bytes);
}

void DescribeAuditDevice(const TProgram& program, const TRunRecord& record, TAuditEntry& entry) {
    const TDeviceTextValues texts = program.Texts.Snapshot();
    const TDeviceHolds holds = program.Outcome.DeviceHolds();
    entry.Mac = texts.MacText;
    entry.Serial = texts.SerialText;
    entry.Loader = texts.LoaderVersionText;
    entry.ProgramBefore = record.ProgramBefore;
    // Untouched keeps ProgramBefore, and an incomplete write leaves ProgramAfter empty, which
    // report shows as none.
    switch (holds) {
    case TDeviceHolds::Untouched:
        entry.ProgramAfter = record.ProgramBefore;
        break;
    case TDeviceHolds::NoCompleteProgram:
        entry.ProgramAfter.clear();
        break;
    case TDeviceHolds::Programmed:
        // The boot loader reports the new program's date; its version is the image's.
        entry.ProgramAfter = program.FirmWare.GetInfo().Version + " " + texts.DeviceProgramText;
        break;
    }
    entry.DeviceState = DeviceHoldsWord(holds);
    entry.Result = record.Result;
    entry.Message = record.Message;
    entry.ExitCode = record.ExitCode;
    entry.RecordsWritten = record.RecordsWritten;
}

TAuditEntry MakeAuditEntry(const TCliOptions& options, const std::string& port,
                           const std::vector<TSerialPortInfo>& known, const TProgram& program,
                           const TRunRecord& record, std::chrono::system_clock::time_point started,
                           std::chrono::steady_clock::time_point startedSteady) {
    TAuditEntry entry;
    entry.Time = IsoUtcTime(started);
    entry.Host = HostName();
    entry.Port = port;
    if (const auto found = FindPort(known, port)) {
        entry.PortIdentity = PortIdentityText(known[*found]);
    }
    DescribeAuditImage(program.FirmWare, options.ImageFile, entry);
    DescribeAuditDevice(program, record, entry);
    // The steady clock keeps a wall-clock change during the run out of the duration, while started
    // gives the line's time.
    entry.DurationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedSteady).count();
    entry.Tool = ToolVersionText();
    return entry;
}

void AppendToAudit(const TCliOptions& options, const TAuditEntry& entry, std::ostream& err) {
    std::string why;
    // No report file means nothing to do; a failed append is only reported and the device's result
    // is unchanged.
    if (!options.AuditFile.empty() && !AppendAuditLine(options.AuditFile, entry, why)) {
        err << "kestoflash-cli: cannot append to the report file '" << options.AuditFile << "': " << why
            << '\n'
            << std::flush;
    }
}

std::string IsoUtcTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string HostName() {
    char name[256] = {};
    // One byte less than the zeroed buffer is passed, so the name stays terminated even when cut
    // short.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

nlohmann::json AuditJson(const TAuditEntry& entry) {
    nlohmann::json line;
    line["time"] = entry.Time;
    line["host"] = entry.Host;
    line["port"] = entry.Port;
    line["port_identity"] = entry.PortIdentity;
    line["mac"] = entry.Mac;
    line["serial"] = entry.Serial;
    line["loader"] = entry.Loader;
    line["program_before"] = entry.ProgramBefore;
    line["program_after"] = entry.ProgramAfter;
    line["image_file"] = entry.ImageFile;
    line["image_version"] = entry.ImageVersion;
    line["image_date"] = entry.ImageDate;
    line["image_sha256"] = entry.ImageSha256;
    line["result"] = entry.Result;
    line["message"] = entry.Message;
    line["device_state"] = entry.DeviceState;
    // Truncates to milliseconds toward zero: 1.23456 s becomes 1234, then 1.234.
    line["duration_s"] = static_cast<double>(static_cast<long long>(entry.DurationSeconds * 1000.0)) / 1000.0;
    line["records_written"] = entry.RecordsWritten;
    line["exit_code"] = entry.ExitCode;
    line["tool"] = entry.Tool;
    return line;
}

const std::vector<std::string>& AuditFieldNames() {
    // The JSON object keeps its keys sorted, so this list alone fixes the column order.
    static const std::vector<std::string> names = {"time",          "host",
                                                   "port",          "port_identity",
                                                   "mac",           "serial",
                                                   "loader",        "program_before",
                                                   "program_after", "image_file",
                                                   "image_version", "image_date",
                                                   "image_sha256",  "result",
                                                   "message",       "device_state",
                                                   "duration_s",    "records_written",
                                                   "exit_code",     "tool"};
    return names;
}

bool CheckAuditFile(const std::string& path, std::string& why) {
    // The file is created if missing, so a passing check may leave an empty file behind.
    const int fd = OpenForAppending(path, why);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool AppendAuditLine(const std::string& path, const TAuditEntry& entry, std::string& why) {
    const int fd = OpenForAppending(path, why);
    if (fd < 0) {
        return false;
    }
    // Line and newline are built first so one write carries both.
    const std::string line = JsonLine(AuditJson(entry)) + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    const bool whole = written == static_cast<ssize_t>(line.size());
    if (!whole) {
        why = written < 0 ? std::strerror(errno) : "the line was cut short (disk full?)";
    }
    // A close error counts only when the write was whole, so an earlier write message in why is
    // kept.
    if (::close(fd) != 0 && whole) {
        why = std::strerror(errno);
        return false;
    }
    return whole;
}
