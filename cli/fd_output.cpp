/*
 * Buffers stream output for one file descriptor in a 4096-byte put area and hands each full or
 * flushed chunk to WriteOut. The first failed write becomes the text Problem() returns, and after
 * it every write is dropped without a system call. overflow, sync, xsputn and the destructor all
 * empty the put area through Drain.
 */
#include "cli/fd_output.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferSize = 4096;
// A descriptor someone made non-blocking is waited on this long for room.
constexpr int kRoomWaitMs = 5000;

} // namespace

TFdOutputBuffer::TFdOutputBuffer(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {
    m_buffer.resize(kBufferSize);
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

TFdOutputBuffer::~TFdOutputBuffer() {
    Drain();
}

std::string TFdOutputBuffer::Problem() const {
    std::lock_guard lock(m_mutex);
    return m_problem;
}

void TFdOutputBuffer::WriteOut(const char* data, std::size_t count) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_problem.empty()) {
            return; // lost already: drop the rest without a system call each time
        }
    }
    // Loops because write() may take only part of the data. A non-blocking descriptor without room
    // is polled for up to five seconds, and a timeout is recorded as EAGAIN.
    while (count > 0) {
        const ssize_t n = ::write(m_fd, data, count);
        if (n > 0) {
            data += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{m_fd, POLLOUT, 0};
            if (::poll(&room, 1, kRoomWaitMs) > 0) {
                continue;
            }
            errno = EAGAIN;
        }
        const int error = n < 0 ? errno : EIO;
        std::lock_guard lock(m_mutex);
        m_problem = m_name + ": " + std::strerror(error);
        return;
    }
}

bool TFdOutputBuffer::Drain() {
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    if (pending > 0) {
        WriteOut(pbase(), pending);
    }
    // Reset even after a failed write, so lost bytes are discarded and never sent again.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return true;
}

TFdOutputBuffer::int_type TFdOutputBuffer::overflow(int_type ch) {
    Drain();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int TFdOutputBuffer::sync() {
    Drain();
    return 0; // a lost output is reported by Problem(), never by the stream
}

std::streamsize TFdOutputBuffer::xsputn(const char* data, std::streamsize count) {
    const auto size = static_cast<std::size_t>(count);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, size);
        pbump(static_cast<int>(count));
        return count;
    }
    // Buffered bytes go out first to keep their order; for example, 5000 bytes with 100 free are
    // then written directly, bypassing the buffer.
    Drain();
    WriteOut(data, size);
    return count;
}
