#pragma once

#include <mutex>
#include <string>
#include <vector>

// Receives the traffic log, one whole line per call, on whatever thread wrote it.
// A sink must not block: the GUI queues the lines for its own thread, the console
// writes them to a file or stderr.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void OnLogLine(const std::string& line) = 0;
};

// The program's traffic log. AddLogLine may be called from any thread; each call is
// one whole line, and the lines of one thread keep their order. Lines written before
// a sink is attached are kept and handed to the sink when it comes.
class TLogHub {
public:
    void AddLogLine(const std::string& line);
    void AttachSink(ILogSink* sink);
    void DetachSink();
    // Lines kept while no sink was attached (for tests and late sinks).
    std::vector<std::string> PendingLines() const;

private:
    mutable std::mutex m_mutex;
    ILogSink* m_sink = nullptr;
    std::vector<std::string> m_pending;
};

// A sink that keeps every line; for tests and for the console's summaries.
class TLogRecorder final : public ILogSink {
public:
    void OnLogLine(const std::string& line) override;
    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
