#pragma once

#include <cstddef>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

// An output stream buffer over a file descriptor (standard output or error) that
// never lets a failed write end or stall the program: a reader that went away
// (EPIPE, with SIGPIPE ignored), a closed terminal (EIO) or a full disk is noted
// once, and everything after it is dropped. The command goes on and reports the
// loss at its end.
class TFdOutputBuffer final : public std::streambuf {
public:
    TFdOutputBuffer(int fd, std::string name);
    ~TFdOutputBuffer() override;
    TFdOutputBuffer(const TFdOutputBuffer&) = delete;
    TFdOutputBuffer& operator=(const TFdOutputBuffer&) = delete;

    // "standard output: Broken pipe" once a write failed; empty while all went out.
    std::string Problem() const;

protected:
    int_type overflow(int_type ch) override;
    int sync() override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    void WriteOut(const char* data, std::size_t count);
    bool Drain();

    int m_fd;
    std::string m_name;
    std::vector<char> m_buffer;
    mutable std::mutex m_mutex; // the problem may be read from another thread
    std::string m_problem;
};
