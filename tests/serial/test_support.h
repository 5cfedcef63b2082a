#pragma once

#include "core/main_thread.h"
#include "serial/serial_platform.h"
#include "tests/common/forwarding_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Runs the main thread's queue on the calling (test) thread until done() holds.
// The limit only keeps a broken build from hanging the suite.
inline bool PumpUntil(TQueuedMainThread& mainThread, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        mainThread.WaitAndProcess(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits for done() without running anything (the work runs on other threads).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline int CountEntries(const char* dir) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++count;
    }
    return count;
}
inline int OpenFdCount() {
    return CountEntries("/proc/self/fd");
}
inline int ThreadCount() {
    return CountEntries("/proc/self/task");
}

// A pseudo-terminal pair: the slave is the "serial port" the component opens by
// path; the test plays the device on the master.
class TPtyPair {
public:
    TPtyPair() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) == 0) {
            m_path = name;
            // The component opens its own descriptor; this one would keep the
            // slave alive after the component closed it, which a device end never sees.
            ::close(slave);
            ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        }
    }
    ~TPtyPair() { CloseMaster(); }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool Ok() const { return m_master >= 0 && !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    int Master() const { return m_master; }

    bool WriteFar(const std::string& bytes) {
        return ::write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads exactly count bytes from the master, or fewer when none come in time.
    std::string ReadFar(std::size_t count, int timeoutMs = 5000) {
        std::string out;
        while (out.size() < count) {
            pollfd fd{m_master, POLLIN, 0};
            if (::poll(&fd, 1, timeoutMs) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // The line settings as the far end sees them (a pty pair shares one termios).
    termios FarLine() const {
        termios line{};
        ::tcgetattr(m_master, &line);
        return line;
    }
    // The cable is pulled.
    void CloseMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    int m_master = -1;
    std::string m_path;
};

// Passes every call to a real platform and counts the event waits, so a test can
// tell a quiet event thread from a spinning one without timing it.
class TCountingPlatform final : public TForwardingPlatform {
public:
    explicit TCountingPlatform(ISerialPlatform& inner) : TForwardingPlatform(inner) {}
    int Waits() const { return m_waits.load(); }

    TWaitResult WaitCommEvent(TPortHandle port, TStopHandle stop, std::uint32_t& events) override {
        ++m_waits;
        return TForwardingPlatform::WaitCommEvent(port, stop, events);
    }

private:
    std::atomic<int> m_waits{0};
};
