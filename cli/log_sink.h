#pragma once

#include "cli/fd_output.h"
#include "core/log_hub.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// The console's end of the traffic log: --log FILE gets every line as it comes
// (from any thread); -v keeps the lines for the command's own thread to print on
// stderr, since only that thread may write to the console.
class TCliLogSink final : public ILogSink {
public:
    TCliLogSink() = default;
    ~TCliLogSink() override;
    TCliLogSink(const TCliLogSink&) = delete;
    TCliLogSink& operator=(const TCliLogSink&) = delete;

    // False (with the reason) when the file cannot be created.
    bool OpenFile(const std::string& path, std::string& why);
    void SetVerbose(bool verbose);

    void OnLogLine(const std::string& line) override;
    // The -v lines written since the last call.
    std::vector<std::string> TakeVerboseLines();
    void Flush();
    // Why lines were lost ("log file 'x': No space left on device"), once a write
    // failed; the run goes on without the file.
    std::string WriteProblem() const;

private:
    mutable std::mutex m_mutex;
    int m_fd = -1;
    std::unique_ptr<TFdOutputBuffer> m_buffer;
    std::unique_ptr<std::ostream> m_file;
    bool m_verbose = false;
    std::vector<std::string> m_verboseLines;
};
