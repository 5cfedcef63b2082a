/*
 * Shared helpers for the simulator tests. TPeer plays the tool's end of a serial line with raw,
 * non-blocking POSIX calls, and keeps bytes it has read but not yet handed out, so ReadAtLeast and
 * ReadFrame can be mixed freely. TSmallImage writes a small firmware container into a temporary
 * directory and loads it. RecordFrame and StatusFrame build the frames the tool sends. Every read
 * waits at most kAnswerTimeout, so a silent device fails a test instead of hanging it.
 */
#pragma once

#include "core/byte_string.h"
#include "tests/common/temp_dir.h"
#include "core/notice.h"
#include "firmware/container_writer.h"
#include "firmware/firmware.h"
#include "protocol/frame.h"
#include "resources/embedded_image.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Generous: only a broken device ever waits this long.
inline constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// The tool's end of the line, with plain POSIX calls.
class TPeer {
public:
    explicit TPeer(const std::string& path) {
        // Non-blocking, so read never waits; all waiting is done with poll. If open fails, the
        // test records the failure and m_fd stays negative.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_fd, 0) << "cannot open " << path;
        termios settings{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(m_fd, TCSANOW, &settings);
        }
    }
    ~TPeer() { Close(); }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Reset so that the destructor after an explicit Close closes nothing twice.
            m_fd = -1;
        }
    }

    void Send(const ByteString& bytes) {
        // One write must take the whole buffer; a short or failed write fails the current test.
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until count bytes are there (or the time is up); returns what came.
    ByteString ReadAtLeast(std::size_t count, std::chrono::milliseconds timeout = kAnswerTimeout) {
        // One deadline for the whole loop, so repeated reads cannot stretch the timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pending.size() < count && WaitReadable(deadline)) {
            char buffer[512];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            // Zero means end of file and a negative value an error; either ends the wait early.
            if (got <= 0) {
                break;
            }
            m_pending.append(buffer, std::size_t(got));
        }
        // At most count bytes are handed out. Anything read beyond that stays in m_pending for the
        // next call, and a short result means time ran out.
        const std::size_t take = std::min(count, m_pending.size());
        ByteString taken = m_pending.substr(0, take);
        m_pending.erase(0, take);
        return taken;
    }

    // The next boot-loader frame (anything before its prefix is returned in skipped).
    ByteString ReadFrame(ByteString* skipped = nullptr) {
        ByteString before;
        for (;;) {
            // One byte at a time, so no byte after the prefix is swallowed into the skipped part.
            const ByteString one = ReadAtLeast(1);
            if (one.empty()) {
                // No prefix before the timeout gives an empty frame, and skipped is left
                // untouched.
                return {};
            }
            before += one;
            if (before.size() >= 2 && before.ends_with(frames::FramePrefix)) {
                break;
            }
        }
        before.resize(before.size() - 2);
        if (skipped != nullptr) {
            *skipped = before;
        }
        const ByteString length = ReadAtLeast(2);
        if (length.size() < 2) {
            return {};
        }
        // Big-endian count of the bytes after the length field; for example 00 03 asks for three
        // more. If fewer arrive in time, the frame comes back short.
        const std::size_t rest = std::size_t(ByteAt(length, 0) << 8 | ByteAt(length, 1));
        return frames::FramePrefix + length + ReadAtLeast(rest);
    }

    // Whether anything arrives within the window; for the faults that keep quiet.
    bool Quiet(std::chrono::milliseconds window) {
        // Bytes already buffered count as not quiet, whatever the line does.
        return m_pending.empty() && !WaitReadable(std::chrono::steady_clock::now() + window);
    }

    // Whether the line reports a hang-up within the timeout.
    bool SeesHangUp() {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kAnswerTimeout).count())) <= 0) {
            return false;
        }
        // poll reports POLLHUP even though only POLLIN was asked for; a timeout gives false.
        return (fd.revents & POLLHUP) != 0;
    }

private:
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        // Recomputed on every call, so each poll waits only for what is left of the shared
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{m_fd, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(left.count())) > 0 && (fd.revents & POLLIN) != 0;
    }

    int m_fd = -1;
    ByteString m_pending;
};

// A small container (a few records from 0x10000 on) written to a file, and loaded.
struct TSmallImage {
    static constexpr std::int64_t kBuildTime = 1700000000; // 2023-11-14 22:13:20 UTC
    std::string Path;
    TSilentNotices Notices;
    std::unique_ptr<TFirmWare> Image;

    explicit TSmallImage(const TTempDir& dir, std::size_t dataSize = 300) {
        ByteString data;
        for (std::size_t i = 0; i < dataSize; ++i) {
            // Truncated to a byte, so neighbouring bytes differ; for example i = 9 gives 286,
            // stored as 30.
            data.push_back(static_cast<char>(i * 31 + 7));
        }
        // With 64 as the record size, the default 300 bytes make four full records and one of 44.
        const auto records = SplitIntoRecords(AsBytes(data), 0x10000, 64);
        const auto container = BuildContainer(TContainerHeader{"1.09", kBuildTime, "13", 0x2222}, records);
        EXPECT_TRUE(container.has_value());
        Path = dir.File("small.bin");
        // If the build failed, an empty file is written and the load expectation below fails as
        // well.
        std::ofstream(Path, std::ios::binary) << container.value_or(ByteString());
        Image = std::make_unique<TFirmWare>(Notices, EmbeddedFirmwareImage());
        EXPECT_TRUE(Image->LoadImage(Path));
    }
};

// The write-record frame of the tool: EE EE, n + 4, 09, seed, payload, checksum.
inline ByteString RecordFrame(const TLDane& record) {
    // The length counts the command, the two seed bytes, the payload and the checksum. A 64-byte
    // payload gives 68, sent as 00 44. BuildFrame gets everything except the checksum.
    const std::size_t length = record.Payload.size() + 4;
    ByteString text = BytesOf(
        {0xEE, 0xEE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF), 0x09,
         static_cast<std::uint8_t>(record.Seed >> 8), static_cast<std::uint8_t>(record.Seed & 0xFF)});
    return BuildFrame(text + record.Payload);
}

inline ByteString StatusFrame(std::uint8_t command, std::uint8_t status) {
    return BuildFrame(BytesOf({0xEE, 0xEE, 0x00, 0x03, command, status}));
}
