#pragma once

#include <string>

// What one device run came to, as the audit trail keeps it; filled by TDeviceRun as
// the run goes, complete when Run() has returned.
struct TRunRecord {
    std::string Result = "failed"; // identified, programmed, skipped, declined, interrupted, failed
    std::string Message;           // the command's last line (why it failed, or why it skipped)
    int ExitCode = -1;
    std::string ProgramBefore; // application version and program date at the identification
    int RecordsWritten = 0;
};
