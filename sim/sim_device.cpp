/*
 * Runs one simulated device on its own pty and thread. Start checks the flash region, loads the
 * expected image, opens the transcript and the pty, builds the protocol logic and launches Run.
 * Run reads bytes, feeds the parser and passes each message to Process, which asks the logic for a
 * reaction under m_mutex and writes the answers through Send and WritePaced, paced to the
 * configured baud rate. m_mutex guards the logic, the hang-up flag, the swap deadline and the last
 * error, which the controlling thread reaches through the accessors and SwapDevice. m_changed
 * wakes WaitUntil after each handled or echoed message and on hang-up.
 */
#include "sim/sim_device.h"

#include "protocol/frame.h"
#include "sim/device_image.h"
#include "sim/request_parser.h"
#include "sim/sim_pty.h"
#include "sim/transcript.h"

#include <algorithm>
#include <sys/prctl.h>

namespace {

using TClock = std::chrono::steady_clock;

// An unfinished request older than this is dropped, so that a tool which closed the
// port in the middle of a frame does not spoil the next one.
constexpr auto kIdleReset = std::chrono::milliseconds(200);
constexpr std::uint8_t kStrayByte = 0x55;

// These are the kind names written in transcript lines. Every unnamed case, Noise included, falls
// through to "noise".
const char* KindText(TSimMessageKind kind) {
    switch (kind) {
    case TSimMessageKind::BootFrame:
        return "frame";
    case TSimMessageKind::AppGetVersion:
        return "app-version";
    case TSimMessageKind::AppReset:
        return "app-reset";
    case TSimMessageKind::BadChecksum:
        return "bad-checksum";
    case TSimMessageKind::Noise:
        break;
    }
    return "noise";
}

} // namespace

TSimDevice::TSimDevice(TSimOptions options) : m_options(std::move(options)) {}

TSimDevice::~TSimDevice() {
    Stop();
}

bool TSimDevice::Start() {
    // The error is stored under the lock because LastError may be called from another thread.
    auto fail = [this](std::string error) {
        std::lock_guard lock(m_mutex);
        m_lastError = std::move(error);
        return false;
    };
    // m_pty is set only by a successful Start, so a second Start fails, while a failed one may be
    // tried again.
    if (m_pty) {
        return fail("the device has already been started");
    }
    // The sum is taken in 64 bits so it cannot wrap. Example: base 0x10000 with size 0x70000 ends
    // at 0x80000 and is accepted, while base 0xFFFF0000 with size 0x20000 ends past 2^32 and is
    // refused.
    if (m_options.FlashSize == 0 ||
        std::uint64_t{m_options.FlashBase} + m_options.FlashSize > 0x100000000ULL) {
        return fail("the flash region does not fit the 32-bit address space");
    }
    std::string error;
    auto expected = LoadExpectedImage(m_options.ImagePath, m_options.FlashBase, m_options.FlashSize, error);
    if (!expected) {
        return fail(error);
    }
    // Both line clocks start free at the same instant the transcript counts its times from.
    m_started = TClock::now();
    m_rxLineFree = m_started;
    m_txLineFree = m_started;
    auto transcript = std::make_unique<TSimTranscript>(m_started);
    if (!m_options.TranscriptPath.empty() && !transcript->Open(m_options.TranscriptPath, error)) {
        return fail(error);
    }
    auto pty = std::make_unique<TSimPty>();
    if (!pty->Open(error)) {
        return fail(error);
    }
    // Members are assigned only once everything has opened, so a failure leaves the device as if
    // Start had not been called.
    m_portPath = pty->Path();
    m_pty = std::move(pty);
    m_transcript = std::move(transcript);
    {
        std::lock_guard lock(m_mutex);
        // A copy of the expected image is kept so that SwapDevice can build a fresh logic with it;
        // the first logic takes the moved original.
        m_expected = expected;
        m_logic.emplace(m_options, std::move(expected));
    }
    m_transcript->Event(m_started, std::string("device on ") + m_portPath + ", in the " +
                                       (m_options.StartInBootLoader ? "boot loader" : "application"));
    // The thread starts last, because Run uses m_pty, m_transcript and m_logic without checking
    // them.
    m_thread = std::thread([this] { Run(); });
    return true;
}

// RequestStop makes the pty's waits and sleeps return, so Run ends and join returns. The line is
// hung up only after the join. When Start never succeeded, this does nothing.
void TSimDevice::Stop() {
    if (m_pty) {
        m_pty->RequestStop();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_pty) {
        m_pty->HangUp();
    }
}

void TSimDevice::SwapDevice(std::chrono::milliseconds gap, std::uint32_t identityStep) {
    std::lock_guard lock(m_mutex);
    if (!m_logic) {
        return;
    }
    // Offsets accumulate, so every swap gives a new identity counted from the options this device
    // was started with.
    m_identityOffset += identityStep;
    m_logic.emplace(AdvanceIdentity(m_options, m_identityOffset), m_expected);
    // Process compares this deadline with each message's arrival time on the line's clock.
    m_silentUntil = TClock::now() + gap;
}

std::string TSimDevice::PortPath() const {
    return m_portPath;
}

std::string TSimDevice::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

bool TSimDevice::HungUp() const {
    std::lock_guard lock(m_mutex);
    return m_hungUp;
}

// Before Start there is no logic, and the device reports Application.
TSimMode TSimDevice::Mode() const {
    std::lock_guard lock(m_mutex);
    return m_logic ? m_logic->Mode() : TSimMode::Application;
}

// The caller must hold m_mutex. Stats and the WaitUntil predicate both call it under the lock.
TSimStats TSimDevice::StatsLocked() const {
    TSimStats stats = m_logic ? m_logic->Stats() : TSimStats{};
    stats.LineHungUp = m_hungUp;
    return stats;
}

TSimStats TSimDevice::Stats() const {
    std::lock_guard lock(m_mutex);
    return StatsLocked();
}

std::uint32_t TSimDevice::CommandCount(std::uint8_t code) const {
    return Stats().Commands[code];
}

bool TSimDevice::WaitUntil(const std::function<bool(const TSimStats&)>& condition,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate runs under the lock at each notification from Process, Echo or a hang-up, and
    // once more at timeout. The call returns its last result.
    return m_changed.wait_for(lock, timeout, [&] { return condition(StatsLocked()); });
}

std::vector<std::uint8_t> TSimDevice::FlashDump() const {
    std::lock_guard lock(m_mutex);
    return m_logic ? m_logic->Flash().Content() : std::vector<std::uint8_t>{};
}

// The result is false when the image does not fit the flash region.
bool TSimDevice::FlashHolds(const TFirmWare& image) const {
    std::string error;
    const auto expected = FlashContentOf(image.RecordList(), m_options.FlashBase, m_options.FlashSize, error);
    return expected && *expected == FlashDump();
}

bool TSimDevice::FlashHoldsExpectedImage() const {
    std::lock_guard lock(m_mutex);
    return m_logic && m_logic->HoldsExpectedImage();
}

std::array<std::uint8_t, 6> TSimDevice::Mac() const {
    std::lock_guard lock(m_mutex);
    return m_logic ? m_logic->Mac() : m_options.Mac;
}

TSimProgram TSimDevice::CurrentProgram() const {
    std::lock_guard lock(m_mutex);
    return m_logic ? m_logic->CurrentProgram() : TSimProgram{};
}

// Example: at 115200 baud, 10 bytes are 100 bits, which gives 10 × 10^10 / 115200 = 868055 ns,
// about 0.87 ms.
std::chrono::nanoseconds TSimDevice::LineTime(std::size_t bytes) const {
    if (m_options.BaudRate == 0) {
        return std::chrono::nanoseconds::zero();
    }
    // 10 bits per byte: start bit, 8 data bits, stop bit.
    return std::chrono::nanoseconds(std::int64_t(bytes) * 10'000'000'000LL / m_options.BaudRate);
}

void TSimDevice::Run() {
    // The line is paced by sleeping until absolute deadlines; the default timer
    // slack (50 us) would let every one of them pass late by up to that much.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    TSimRequestParser parser;
    TClock::time_point lastByte = TClock::now();
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        // A deadline exists only while part of a message is waiting. Example: half a frame
        // arrives, and after 200 ms without another byte, DropPending turns it into noise for
        // Process.
        const auto deadline = parser.HasPending() ? lastByte + kIdleReset : TClock::time_point::max();
        const TSimWait wait = m_pty->WaitReadable(deadline);
        if (wait == TSimWait::Stopped) {
            return;
        }
        if (wait == TSimWait::Timeout) {
            if (const auto stale = parser.DropPending(); stale && !Process(*stale)) {
                return;
            }
            continue;
        }
        const std::size_t got = m_pty->Read(buffer);
        if (got == 0) {
            continue;
        }
        lastByte = TClock::now();
        // Loopback bypasses the parser, the line clocks and the logic's message handling.
        if (m_options.Loopback) {
            if (!Echo(std::span<const std::uint8_t>(buffer.data(), got))) {
                return;
            }
            continue;
        }
        // The bytes reach the device one after another at the line rate.
        m_rxLineFree = std::max(m_rxLineFree, lastByte) + LineTime(got);
        parser.Feed(std::span(buffer.data(), got));
        while (const auto message = parser.Next()) {
            if (!Process(*message)) {
                return;
            }
        }
    }
}

bool TSimDevice::Process(const TSimMessage& message) {
    // SleepUntil returns false when a stop was requested, which ends the thread.
    if (!m_pty->SleepUntil(m_rxLineFree)) {
        return false;
    }
    // The moment the last byte is in, on the line's clock: a late wake-up of this
    // thread must not make the device answer later than a real one would.
    const auto arrived = m_rxLineFree;
    TSimReaction reaction;
    bool nobodyThere = false;
    {
        std::lock_guard lock(m_mutex);
        // Between two devices of a swap nobody is there to answer.
        nobodyThere = arrived < m_silentUntil;
        if (!nobodyThere) {
            // m_logic is always set here, because Start creates it before the thread exists.
            reaction = m_logic->Handle(message);
        }
    }
    if (nobodyThere) {
        Note(arrived, "rx", KindText(message.Kind), message.Bytes, std::nullopt, "no device (swap)");
        WriteNotes();
        return true;
    }
    const std::optional<std::uint8_t> command = message.Kind == TSimMessageKind::BootFrame
                                                    ? std::optional(ByteAt(message.Bytes, FrameCommandOffset))
                                                    : std::nullopt;
    Note(arrived, "rx", KindText(message.Kind), message.Bytes, command, reaction.Note);

    // On a hang-up no answers are sent. The flag is set, waiters are woken, and returning false
    // ends Run.
    if (reaction.HangUp) {
        m_pty->HangUp();
        WriteNotes();
        m_transcript->Event(TClock::now(), "line hung up");
        {
            std::lock_guard lock(m_mutex);
            m_hungUp = true;
        }
        m_changed.notify_all();
        return false;
    }
    // The delay counts from the arrival on the line, not from when this thread woke up.
    const auto answerAt = arrived + std::chrono::milliseconds(reaction.DelayMs);
    for (const ByteString& answer : reaction.Answers) {
        // Notes are written even on failure, so the transcript keeps the received message and any
        // partly sent answers.
        if (!Send(answer, reaction.Note, answerAt)) {
            WriteNotes();
            return false;
        }
    }
    WriteNotes();
    {
        std::lock_guard lock(m_mutex);
        // Answers are counted only after they are written, so a WaitUntil caller never sees a
        // count before the bytes are on the pty.
        m_logic->CountHandled(reaction.Answers.size());
    }
    m_changed.notify_all();
    return true;
}

bool TSimDevice::Send(const ByteString& answer, std::string_view note, TClock::time_point notBefore) {
    // The answer starts once the device is ready and the line is free.
    const auto start = std::max(m_txLineFree, notBefore);
    if (!m_pty->SleepUntil(start)) {
        return false;
    }
    const bool bootFrame = answer.starts_with(frames::FramePrefix);
    const std::optional<std::uint8_t> command =
        bootFrame ? std::optional(ByteAt(answer, FrameCommandOffset)) : std::nullopt;
    const char* kind = bootFrame ? "frame" : "app-version";
    // With the peer closed, the answer is logged as lost and counted as sent, so the thread keeps
    // serving. The line clock does not advance.
    if (!m_pty->PeerOpen()) {
        Note(start, "tx", kind, answer, command, "lost: the port is closed");
        return true;
    }
    ByteString bytes(m_options.StrayBytes, static_cast<char>(kStrayByte));
    if (!bytes.empty()) {
        Note(start, "tx", "noise", bytes, std::nullopt, "stray bytes");
    }
    // The answer is noted at the time it starts, after the stray bytes in front of it.
    Note(start + LineTime(bytes.size()), "tx", kind, answer, command, note);
    bytes += answer;
    if (m_options.ChunkSize == 0) {
        return WritePaced(bytes, start);
    }
    auto chunkStart = start;
    for (std::size_t pos = 0; pos < bytes.size(); pos += m_options.ChunkSize) {
        if (pos > 0) {
            // Each later chunk starts ChunkGapMs after the previous one has left the line.
            // Example: ChunkSize 4 splits 10 bytes into 4, 4 and 2.
            chunkStart = m_txLineFree + std::chrono::milliseconds(m_options.ChunkGapMs);
        }
        if (!WritePaced(bytes.substr(pos, m_options.ChunkSize), chunkStart)) {
            return false;
        }
    }
    return true;
}

bool TSimDevice::Echo(std::span<const std::uint8_t> bytes) {
    const ByteString echoed(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Note(TClock::now(), "tx", "echo", echoed, std::nullopt, "loopback");
    WriteNotes();
    {
        std::lock_guard lock(m_mutex);
        m_logic->CountEchoed(bytes.size());
    }
    m_changed.notify_all();
    // Writing is skipped when the peer is closed, and that counts as success.
    return !m_pty->PeerOpen() || m_pty->Write(bytes);
}

bool TSimDevice::WritePaced(const ByteString& bytes, TClock::time_point start) {
    // Each group of bytes becomes visible to the tool once its last bit is on the
    // line; a group is what the line carries in about a millisecond. The deadlines
    // are counted from the start, so a late wake-up delays one group, not the rest.
    const std::size_t group =
        m_options.BaudRate == 0 ? bytes.size() : std::max<std::size_t>(1, m_options.BaudRate / 10'000);
    for (std::size_t pos = 0; pos < bytes.size(); pos += group) {
        const std::size_t count = std::min(group, bytes.size() - pos);
        if (!m_pty->SleepUntil(start + LineTime(pos + count)) ||
            !m_pty->Write(AsBytes(bytes).subspan(pos, count))) {
            return false;
        }
    }
    // The line is free at the computed end of the last bit, not at the time the write returned.
    m_txLineFree = start + LineTime(bytes.size());
    return true;
}

void TSimDevice::Note(TClock::time_point at, const char* dir, const char* kind, const ByteString& bytes,
                      std::optional<std::uint8_t> command, std::string_view note) {
    // Notes are only collected here. WriteNotes writes them after the answers, so transcript file
    // writes stay out of the paced section.
    m_notes.push_back(TNote{at, dir, kind, bytes, command, std::string(note)});
}

void TSimDevice::WriteNotes() {
    for (const TNote& note : m_notes) {
        m_transcript->Message(note.At, note.Dir, note.Kind, note.Bytes, note.Command, note.Text);
    }
    m_notes.clear();
}
