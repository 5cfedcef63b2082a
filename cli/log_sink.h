#pragma once

#include "core/log_hub.h"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// The console's end of the traffic log: --log FILE gets every line as it comes
// (from any thread); -v keeps the lines for the command's own thread to print on
// stderr, since only that thread may write to the console.
class TCliLogSink final : public ILogSink {
public:
    // False (with the reason) when the file cannot be created.
    bool OpenFile(const std::string& path, std::string& why);
    void SetVerbose(bool verbose);

    void OnLogLine(const std::string& line) override;
    // The -v lines written since the last call.
    std::vector<std::string> TakeVerboseLines();
    void Flush();

private:
    mutable std::mutex m_mutex;
    std::ofstream m_file;
    bool m_verbose = false;
    std::vector<std::string> m_verboseLines;
};
