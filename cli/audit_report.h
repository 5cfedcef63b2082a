#pragma once

#include "cli/args.h"
#include "cli/run_record.h"
#include "protocol/program.h"
#include "serial/port_identity.h"

#include <chrono>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// --report FILE: one JSON line per device and run, appended as the device ends, so
// a line keeps a record of which device got which firmware. Members:
//   time (UTC, ISO 8601), host, port, port_identity, mac, serial, loader,
//   program_before, program_after, image_file, image_version, image_date,
//   image_sha256, result, message, device_state, duration_s, records_written,
//   exit_code, tool
struct TAuditEntry {
    std::string Time;
    std::string Host;
    std::string Port;
    std::string PortIdentity;
    std::string Mac;
    std::string Serial;
    std::string Loader;
    std::string ProgramBefore;
    std::string ProgramAfter;
    std::string ImageFile; // "built-in" for the image inside the tool
    std::string ImageVersion;
    std::string ImageDate;
    std::string ImageSha256;
    std::string Result;
    std::string Message;
    std::string DeviceState; // untouched, no complete program, programmed
    double DurationSeconds = 0;
    int RecordsWritten = 0;
    int ExitCode = 0;
    std::string Tool;
};

// The image's part of every line: its file, version, build date and fingerprint.
// imageFile empty: the built-in image.
void DescribeAuditImage(const TFirmWare& firmware, const std::string& imageFile, TAuditEntry& entry);

// The device's part after a run: what the run learnt and left behind.
void DescribeAuditDevice(const TProgram& program, const TRunRecord& record, TAuditEntry& entry);

// The whole line of one device run (port: the path used; known: the ports with
// their identities).
TAuditEntry MakeAuditEntry(const TCliOptions& options, const std::string& port,
                           const std::vector<TSerialPortInfo>& known, const TProgram& program,
                           const TRunRecord& record, std::chrono::system_clock::time_point started,
                           std::chrono::steady_clock::time_point startedSteady);
// Appends the line to options.AuditFile when there is one; a line that cannot be
// written is said on err (the device's result stands).
void AppendToAudit(const TCliOptions& options, const TAuditEntry& entry, std::ostream& err);

// "2026-12-12T22:50:01Z".
std::string IsoUtcTime(std::chrono::system_clock::time_point when);
std::string HostName();

nlohmann::json AuditJson(const TAuditEntry& entry);
// The members of a line in the order above: the columns of report --csv.
const std::vector<std::string>& AuditFieldNames();

// Opens FILE for appending now, so a path that cannot be written is a usage error
// before any device is touched; why says what went wrong.
bool CheckAuditFile(const std::string& path, std::string& why);
// Appends the entry as one line in one write (whole lines even when several
// commands share the file); false with why when it cannot.
bool AppendAuditLine(const std::string& path, const TAuditEntry& entry, std::string& why);
