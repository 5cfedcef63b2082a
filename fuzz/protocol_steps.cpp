// The answer side of the device protocol: any bytes arriving in any chunking while
// the run waits in any state, polled on a virtual clock that the input moves on.
// The poll loop is the run worker's, without its thread, so every input runs the
// same way each time. After every poll the target checks the state, the receive
// buffer, the request sent and the device texts against its own model of the
// exchange.
//
// Input: a setup byte (bits 0-1 the clock's start, 2-3 the image: 0, 1 or 3
// records, bit 4 an identification run, bit 5 no exit command after it), the state
// the first run starts in, then operations:
//   0x00-0x7F  op + 1 bytes of the input arrive
//   0x80-0x9F  op - 0x7F polls, 5 ms apart
//   0xA0-0xBF  the clock jumps (table below), then one poll
//   0xC0-0xDF  a well-formed frame arrives: command byte, then op - 0xC0 payload bytes
//   0xE0-0xEF  a new run (bit 0: identification) starting in the state that follows
//   0xF0-0xFF  a fill byte and a count byte: (count + 1) * 4 copies of the fill arrive

#include "byte_cursor.h"
#include "core/log_hub.h"
#include "firmware/container_writer.h"
#include "firmware/firmware.h"
#include "fuzz_check.h"
#include "protocol/command_steps.h"
#include "protocol/device_texts.h"
#include "protocol/frame.h"
#include "protocol/process_state.h"
#include "protocol/progress.h"
#include "protocol/run_outcome.h"
#include "protocol/step_dispatch.h"
#include "reference_frame.h"
#include "serial/rx_buffer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace {

// FUZZ_TRACE=1 in the environment prints every poll, for reading a saved input.
bool Tracing() {
    // Read once per process; any value, even "0" or empty, turns tracing on because only the
    // variable's presence is tested.
    static const bool tracing = std::getenv("FUZZ_TRACE") != nullptr;
    return tracing;
}

// Log lines go nowhere, so a fuzz run prints only trace lines and broken invariants.
class TDropSink final : public ILogSink {
public:
    void OnLogLine(const std::string&) override {}
};

// Both values are virtual milliseconds: Interval between re-sends of the request, Limit for the
// whole stay in the state.
struct TTiming {
    std::uint32_t Interval;
    std::uint32_t Limit;
};

// Re-send interval and time limit of each state that waits for the device.
std::optional<TTiming> TimingOf(std::uint8_t state) {
    // States without timing do not wait for the device; Check expects them to move on at once
    // through NextWithoutAnswer.
    switch (state) {
    case psGetAppVersion:
        return TTiming{100, 3000};
    case psEnterBoot:
        return TTiming{100, 10000};
    case psGetSerial:
    case psGetMac:
    case psGetLoaderVersion:
    case psGetProgramInfo:
    case psRereadProgramInfo:
        return TTiming{1000, 5000};
    case psClearFlash:
        return TTiming{60000, 200000};
    case psWriteRecords:
        return TTiming{1000, 10000};
    case psFinishProgramming:
        return TTiming{2000, 10000};
    default:
        return std::nullopt;
    }
}

// Values sit just below, at and just past each interval and limit, so both sides of every strict
// comparison are reached; the last is half the 32-bit range.
constexpr std::array<std::uint32_t, 32> kJumps = {
    0,    1,     4,     5,     6,     50,    99,     100,    101,    150,        999,
    1000, 1001,  1999,  2000,  2001,  2999,  3000,   3001,   4999,   5000,       5001,
    9999, 10000, 10001, 59999, 60000, 60001, 199999, 200000, 200001, 0x80000000u};

// Indexed by setup bits 0-1: the last two starts lie 3000 and 200000 ms before the tick wraps, so
// the time limits are crossed across zero.
constexpr std::array<std::uint32_t, 4> kClockStarts = {100000, 0, 0xFFFFFFFFu - 2999, 0xFFFFFFFFu - 199999};

ByteString Bytes(std::initializer_list<std::uint8_t> bytes) {
    return BytesOf(bytes);
}

// The requests as the device expects them, written out byte by byte.
const ByteString kAppGetVersion = Bytes({0xFF, 0xFF, 0x02, 0x03, 0x03});
const ByteString kAppReset = Bytes({0xFF, 0xFF, 0x00, 0x02, 0x05, 0x05});
// EE + EE + 00 + 02 + 00 = 0x1DE, so the checksum byte is DE.
const ByteString kEnterBoot = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x00, 0xDE});
const ByteString kGetLoaderVersion = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF});
const ByteString kGetProgramInfo = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x02, 0xE0});
const ByteString kGetMac = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x04, 0xE2});
const ByteString kGetSerial = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x06, 0xE4});
const ByteString kClearFlash = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x08, 0xE6});
const ByteString kExitBoot = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x0A, 0xE8});
// Check looks for this mark anywhere in the buffer, not only at its front.
const ByteString kAppVersionMark = Bytes({0xFF, 0xFF, 0x16, 0x03});

// Sums every byte, prefix included, modulo 256 and appends the result.
ByteString WithSum(ByteString text) {
    std::uint8_t sum = 0;
    for (char c : text) {
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    text.push_back(static_cast<char>(sum));
    return text;
}

// The length counts command 09, the two seed bytes, the payload and the checksum: an 8-byte
// payload gives 00 0C.
ByteString RecordRequest(const TLDane& record) {
    const std::size_t length = record.Payload.size() + 4;
    ByteString text = Bytes(
        {0xEE, 0xEE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF), 0x09,
         static_cast<std::uint8_t>(record.Seed >> 8), static_cast<std::uint8_t>(record.Seed & 0xFF)});
    return WithSum(text + record.Payload);
}

// Small images for the write step: no record, one, three.
const ByteString& Image(int recordChoice) {
    // Built once: 0, 16 and 24 bytes split at 256, 256 and 8 give no record, one and three.
    static const std::array<ByteString, 3> images = [] {
        std::array<ByteString, 3> built;
        const std::array<std::size_t, 3> sizes = {0, 16, 24};
        const std::array<std::size_t, 3> split = {256, 256, 8};
        for (std::size_t i = 0; i < built.size(); ++i) {
            ByteString binary(sizes[i], '\0');
            for (std::size_t b = 0; b < binary.size(); ++b) {
                binary[b] = static_cast<char>(b * 13 + 1);
            }
            TContainerHeader header;
            header.Version = "1.08";
            header.BuildTime = 1763640000;
            header.Seed = 0x2B5D;
            const auto records = SplitIntoRecords(AsBytes(binary), 0x10000, split[i]);
            built[i] = BuildContainer(header, records).value();
        }
        return built;
    }();
    // recordChoice must be 0 to 2; the constructor clamps setup value 3 to 2.
    return images[static_cast<std::size_t>(recordChoice)];
}

// Exactly `digits` characters, with only 0-9 and A-F; lower-case hex fails.
bool IsUpperHex(const ByteString& text, std::size_t digits) {
    if (text.size() != digits) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Trimmed means the last byte is above 32; bytes from 0x80 up count as kept.
bool IsRightTrimmed(const ByteString& text) {
    return text.empty() || static_cast<std::uint8_t>(text.back()) > 32;
}

// The 21-byte text of an answer (zero where the frame is shorter), right-trimmed.
ByteString AnswerText(const ByteString& frame) {
    // The text starts at offset 5, after EE EE, the two length bytes and the command.
    ByteString text(21, '\0');
    for (std::size_t i = 0; i < text.size() && 5 + i < frame.size(); ++i) {
        text[i] = frame[5 + i];
    }
    while (!text.empty() && static_cast<std::uint8_t>(text.back()) <= 32) {
        text.pop_back();
    }
    return text;
}

class TDriver {
public:
    // Setup bits 0-1 choose the clock start, bits 2-3 the image, bit 4 identification first, and
    // bit 5 set means no exit command.
    explicit TDriver(std::uint8_t setup)
        : m_clock(kClockStarts[setup & 3]),
          m_firmware(m_notices, AsBytes(Image(std::min((setup >> 2) & 3, 2)))),
          m_identifyFirst((setup & 0x10) != 0), m_sendExitBoot((setup & 0x20) == 0) {
        m_log.AttachSink(&m_sink);
        // The image given to the constructor must load, or every later check would be meaningless.
        FUZZ_CHECK(m_firmware.LoadImage(""), "the test image loads");
        // The bar's maximum is the record count, the bound Check holds its position to.
        m_progress.SetMax(static_cast<int>(m_firmware.RecordList().size()));
    }
    ~TDriver() { m_log.DetachSink(); }

    bool IdentifyFirst() const { return m_identifyFirst; }

    // What the worker does when a run starts, then the front end's choice of state.
    void NewRun(TRunMode mode, std::uint8_t startState) {
        // Replaces any earlier run's context; the new context refers to the driver's own members,
        // which outlive it.
        m_step.emplace(
            TStepContext{m_state, m_rx, m_log, m_texts, m_progress, m_firmware, m_firmware.RecordList(), m_outcome});
        m_step->Mode = mode;
        m_step->SendExitBoot = m_sendExitBoot;
        // Each run starts with an empty receive buffer, a fresh outcome and no MAC text.
        m_rx.ClearRxBuf();
        m_outcome.Reset();
        m_texts.Set(&TDeviceTextValues::MacText, {});
        m_enterBootSends = 0;
        m_runEnded = false;
        const std::uint8_t before = m_state.GetState();
        m_state.SetState(startState);
        const std::uint8_t after = m_state.GetState();
        // Out-of-range states are ignored: starting in 99 keeps the previous state.
        FUZZ_CHECK(after == (startState <= psLast ? startState : before), "a state beyond 24 is ignored");
        // When the state does not change, the entry tick and last send of the earlier stay carry
        // over.
        if (after != before) {
            StartVisit();
        }
    }

    void Arrive(const ByteString& bytes) { m_rx.AppendRx(AsBytes(bytes).data(), bytes.size()); }
    void Advance(std::uint32_t ms) { m_clock.Advance(ms); }

    // m_runEnded is true until the first NewRun and again after Done or a time-out, so polls
    // between runs do nothing.
    void Poll() {
        if (m_runEnded) {
            return;
        }
        const std::uint8_t before = m_state.GetState();
        if (before == psTimeout) {
            m_runEnded = true;
            return;
        }
        // Everything Check compares is captured before the step runs: the buffer, the record
        // index, a copy of the context and the application version.
        const ByteString snapshot = m_rx.GetRxBuf();
        FUZZ_CHECK(snapshot.size() <= TRxBuf::MaxLength, "the receive buffer stays bounded");
        const std::int32_t recordBefore = m_step->RecordIndex;
        const TStepContext stepBefore = *m_step;
        const ByteString appVersionBefore = m_texts.Snapshot().AppVersionText;
        ByteString out;
        try {
            DispatchStep(before, *m_step, out);
        } catch (const std::exception&) {
            // The worker turns this into a failed run; only an image without records
            // may get here.
            FUZZ_CHECK(before == psWriteRecords && m_firmware.RecordList().empty(),
                       "only an empty image breaks the write step");
            m_state.SetState(psTimeout);
            m_runEnded = true;
            return;
        }
        if (Tracing()) {
            std::fprintf(stderr, "t=%u state %d -> %d, rx %zu -> %zu bytes, record %d, sent %zu bytes\n",
                         m_clock.GetTickCount(), before, m_state.GetState(), snapshot.size(),
                         m_rx.GetRxBuf().size(), m_step->RecordIndex, out.size());
        }
        Check(before, snapshot, recordBefore, stepBefore, appVersionBefore, out);
        // A finished run ignores later polls until the next NewRun.
        if (m_step->Done) {
            m_runEnded = true;
        }
    }

private:
    // With no last send recorded, the next poll measures the interval from tick 0.
    void StartVisit() {
        m_entryTick = m_clock.GetTickCount();
        m_lastSend.reset();
    }

    enum class TJudged { Take, Skip, Echo };

    // What the step of `state` makes of one well-formed frame: its own answer (with
    // room for the data it reads, a status where it needs one), its own request
    // coming back, or something to skip.
    static TJudged Judge(std::uint8_t state, const TRefFrame& f, bool settling) {
        // The value of the frame's length field: the bare frame of 6 bytes gives 2, and a data
        // answer needs need + 2 to hold command and checksum.
        const std::size_t length = f.Bytes.size() - 4;
        const auto data = [&](std::uint8_t command, const ByteString& request, std::size_t need) {
            if (f.Command != command) {
                return TJudged::Skip;
            }
            if (f.Bytes == request) {
                return TJudged::Echo;
            }
            return length >= need + 2 ? TJudged::Take : TJudged::Skip;
        };
        // A status needs a payload byte (length at least 3) and it must be 0.
        const auto status = [&](std::uint8_t command) {
            return f.Command == command && length >= 3 && f.Status == 0 ? TJudged::Take : TJudged::Skip;
        };
        switch (state) {
        case psEnterBoot:
            return f.Command == 0x00 ? TJudged::Take : TJudged::Skip;
        case psGetSerial:
            return data(0x06, kGetSerial, 6);
        case psGetMac:
            return data(0x04, kGetMac, 8);
        case psGetLoaderVersion:
            return data(0x01, kGetLoaderVersion, 21);
        case psGetProgramInfo:
        case psRereadProgramInfo:
            return data(0x02, kGetProgramInfo, 21);
        case psClearFlash:
            return status(0x08);
        case psWriteRecords:
            // The write step accepts any command, but takes nothing while settling.
            return !settling && length >= 3 && f.Status == 0 ? TJudged::Take : TJudged::Skip;
        case psFinishProgramming:
            return status(0x0A);
        default:
            return TJudged::Skip;
        }
    }

    struct TScan {
        std::optional<TRefFrame> Taken;
        bool Echo = false;
        bool Damaged = false;
        std::size_t Consumed = 0; // bytes dropped from the front: the frames skipped
        int Refusals = 0;         // write step: frames with a status other than 0
        int Acks = 0;             // write step while settling: acknowledgements seen
    };

    // The frames of the buffer in order, as a waiting step must go through them.
    static TScan Scan(std::uint8_t state, const ByteString& snapshot, bool settling) {
        TScan scan;
        std::size_t from = 0;
        for (;;) {
            const TRefFrame f = ReferenceExtractFrom(snapshot, from);
            if (f.Verdict == TRefVerdict::BadChecksum) {
                scan.Damaged = true;
                return scan;
            }
            if (f.Verdict == TRefVerdict::NoFrame) {
                return scan;
            }
            const TJudged judged = Judge(state, f, settling);
            if (judged == TJudged::Take) {
                scan.Taken = f;
                return scan;
            }
            if (judged == TJudged::Echo) {
                scan.Echo = true;
                return scan;
            }
            // Only frames with a payload byte count as acknowledgements or refusals.
            if (state == psWriteRecords && f.Bytes.size() >= 7) {
                if (settling) {
                    scan.Acks += f.Status == 0 ? 1 : 0;
                } else {
                    scan.Refusals += f.Status != 0 ? 1 : 0;
                }
            }
            scan.Consumed = from = f.End;
        }
    }

    // The image's build time, 2025-11-20 12:00:00 UTC, read from the fixed places of
    // the device's date text.
    static bool IsTheImagesDate(const ByteString& frame) {
        ByteString text(21, '\0');
        for (std::size_t i = 0; i < text.size() && 5 + i < frame.size(); ++i) {
            text[i] = frame[5 + i];
        }
        // Trims blanks inside the field, then needs only digits: " 9" at offsets 4-5 reads as 9.
        const auto number = [&](std::size_t pos, std::size_t count, unsigned long value) {
            std::size_t first = pos;
            std::size_t last = pos + count;
            while (first < last && static_cast<std::uint8_t>(text[first]) <= 32) {
                ++first;
            }
            while (last > first && static_cast<std::uint8_t>(text[last - 1]) <= 32) {
                --last;
            }
            if (first == last) {
                return false;
            }
            unsigned long n = 0;
            for (std::size_t i = first; i < last; ++i) {
                if (text[i] < '0' || text[i] > '9') {
                    return false;
                }
                n = n * 10 + static_cast<unsigned long>(text[i] - '0');
            }
            return n == value;
        };
        return text.compare(0, 3, "Nov") == 0 && number(4, 2, 20) && number(7, 4, 2025) && number(13, 2, 12) &&
               number(16, 2, 0) && number(19, 2, 0);
    }

    // Where a state may lead in one poll when no answer is taken and no time runs out.
    std::uint8_t NextWithoutAnswer(std::uint8_t state) const {
        switch (state) {
        case psStartRun:
            return psGetAppVersion;
        case psClearDone:
            return psWriteStart;
        case psSetMac:
            return psGetMac;
        case psBootEntered:
            return psGetSerial;
        case psWriteStart:
            return psWriteRecords;
        default:
            return state;
        }
    }

    std::uint8_t NextOnAnswer(std::uint8_t state) const {
        // Identification ends after the program info; programming goes on to clear the flash, or
        // after the reread to the exit.
        const bool program = m_step->Mode == rmProgram;
        switch (state) {
        case psGetAppVersion:
            return psEnterBoot;
        case psEnterBoot:
            return psBootEntered;
        case psGetSerial:
            return psSetMac;
        case psGetMac:
            return psGetLoaderVersion;
        case psGetLoaderVersion:
            return psGetProgramInfo;
        case psGetProgramInfo:
            return program ? psClearFlash : psIdentified;
        case psRereadProgramInfo:
            return program ? psFinishProgramming : psIdentified;
        case psClearFlash:
            return psClearDone;
        default:
            return state;
        }
    }

    ByteString ExpectedRequest(std::uint8_t state) const {
        switch (state) {
        case psGetAppVersion:
            return kAppGetVersion;
        case psEnterBoot:
            // Requests alternate, application reset first: sends 0, 2, 4 are resets and 1, 3 are
            // enter-boot.
            return m_enterBootSends % 2 == 0 ? kAppReset : kEnterBoot;
        case psGetSerial:
            return kGetSerial;
        case psGetMac:
            return kGetMac;
        case psGetLoaderVersion:
            return kGetLoaderVersion;
        case psGetProgramInfo:
        case psRereadProgramInfo:
            return kGetProgramInfo;
        case psClearFlash:
            return kClearFlash;
        case psWriteRecords: {
            const TRecordList& records = m_firmware.RecordList();
            const auto index = static_cast<std::size_t>(m_step->RecordIndex);
            FUZZ_CHECK(m_step->RecordIndex >= 0 && index < records.size(),
                       "a record is sent only while there is one");
            return RecordRequest(records[index]);
        }
        case psFinishProgramming:
            return kExitBoot;
        case psIdentified:
            // Identified sends the exit only when setup bit 5 was clear.
            return m_sendExitBoot ? kExitBoot : ByteString();
        default:
            return {};
        }
    }

    void Check(std::uint8_t before, const ByteString& snapshot, std::int32_t recordBefore,
               const TStepContext& stepBefore, const ByteString& appVersionBefore, const ByteString& out) {
        const std::uint8_t after = m_state.GetState();
        const std::uint32_t now = m_clock.GetTickCount();
        const ByteString rxAfter = m_rx.GetRxBuf();
        const TDeviceTextValues texts = m_texts.Snapshot();
        const std::optional<TTiming> timing = TimingOf(before);
        const std::size_t recordCount = m_firmware.RecordList().size();
        // Settling means acknowledgements of earlier copies may still arrive before the next
        // record goes out.
        const bool settling = before == psWriteRecords && stepBefore.LateAcksExpected > 0;

        TScan scan;
        bool accepted = false;
        if (before == psGetAppVersion) {
            const std::size_t mark = snapshot.find(kAppVersionMark);
            // The mark needs 34 bytes from it on: a mark at offset 8 needs a buffer of at least
            // 42.
            accepted = mark != ByteString::npos && snapshot.size() - mark >= 34;
        } else if (timing) {
            scan = Scan(before, snapshot, settling);
            accepted = scan.Taken.has_value();
        }

        FUZZ_CHECK(after <= psLast, "the state stays within 0 to 24");

        // The receive buffer: emptied by a taken answer or a damaged frame; otherwise
        // only the frames the step skipped are gone from its front.
        if (accepted || scan.Damaged) {
            FUZZ_CHECK(rxAfter.empty(), "a taken answer or a damaged frame empties the buffer");
        } else {
            // With two skipped frames ahead of a partial one, only that partial tail may remain.
            FUZZ_CHECK(rxAfter == snapshot.substr(scan.Consumed), "only the skipped frames leave the buffer");
        }

        bool restarted = false;
        bool answered = false; // the step's exchange is over for this poll: no time-out check
        if (scan.Echo) {
            FUZZ_CHECK(after == psTimeout, "an echo ends the run at once");
            FUZZ_CHECK(m_outcome.Failure().Kind == TRunFailureKind::Echo, "an echo is reported as one");
            answered = true;
        } else if (settling) {
            // Acknowledgements of the previous record's other copies are absorbed
            // until none is expected or the wait is over; then the next record goes.
            const int left = std::max(0, stepBefore.LateAcksExpected - scan.Acks);
            // The signed difference keeps the deadline test right across the 32-bit wrap.
            const bool waitOver = static_cast<std::int32_t>(now - stepBefore.SettleUntilTick) >= 0;
            const bool settled = left == 0 || waitOver;
            FUZZ_CHECK(m_step->RecordIndex == recordBefore, "settling moves no record");
            FUZZ_CHECK(after == before, "settling stays in the write step");
            FUZZ_CHECK(m_step->LateAcksExpected == (settled ? 0 : left), "each late acknowledgement is counted once");
            restarted = settled;
            answered = !settled;
        } else if (accepted) {
            answered = true;
            if (before == psWriteRecords) {
                FUZZ_CHECK(m_step->RecordIndex == recordBefore + 1,
                           "an acknowledgement moves to the next record");
                const bool last = static_cast<std::size_t>(m_step->RecordIndex) >= recordCount;
                FUZZ_CHECK(after == (last ? psRereadProgramInfo : psWriteRecords), "after the last record, 20");
                // Sends minus the one answered minus refusals: three sends without refusals leave
                // 2 late acknowledgements.
                const int unanswered = stepBefore.RecordSends - 1 - (stepBefore.RecordRefusals + scan.Refusals);
                if (!last && unanswered > 0) {
                    FUZZ_CHECK(m_step->LateAcksExpected == unanswered,
                               "the copies not answered yet may still be acknowledged");
                } else {
                    FUZZ_CHECK(m_step->LateAcksExpected == 0, "nothing to wait for");
                    // With nothing left to wait for, the next record starts a new visit at once.
                    restarted = !last;
                }
            } else if (before == psFinishProgramming) {
                FUZZ_CHECK(after == before, "the exit answer only ends the run");
            } else if (before == psRereadProgramInfo && m_step->Mode == rmProgram) {
                const bool verified = IsTheImagesDate(scan.Taken->Bytes);
                FUZZ_CHECK(after == (verified ? psFinishProgramming : psTimeout),
                           "after the writing, done only when the device reports the image's program");
                FUZZ_CHECK(verified || m_outcome.Failure().Kind == TRunFailureKind::NotVerified,
                           "an unverified program is reported as such");
                FUZZ_CHECK(verified == (m_outcome.DeviceHolds() == TDeviceHolds::Programmed),
                           "the device counts as programmed exactly when verified");
            } else {
                FUZZ_CHECK(after == NextOnAnswer(before), "a taken answer moves the state on");
            }
            // The application version check reads the snapshot, so a default frame stands in
            // there.
            CheckAnswerTexts(before, snapshot, scan.Taken ? *scan.Taken : TRefFrame{}, appVersionBefore, texts);
        } else if (timing) {
            FUZZ_CHECK(m_step->RecordIndex == recordBefore, "no record is skipped");
            // Strictly greater: 3000 ms in the app-version state is still waiting, 3001 is out.
            const bool expired = static_cast<std::uint32_t>(now - m_entryTick) > timing->Limit;
            if (expired) {
                // The application version may go unanswered; the run then tries boot entry
                // instead.
                FUZZ_CHECK(after == (before == psGetAppVersion ? psEnterBoot : psTimeout),
                           "a step that ran out of time ends in time-out (9 goes on to 8)");
                const TRunFailureKind kind = m_outcome.Failure().Kind;
                FUZZ_CHECK(before == psGetAppVersion || kind == TRunFailureKind::NoAnswer ||
                               kind == TRunFailureKind::NotUnderstood || kind == TRunFailureKind::RecordRefused,
                           "a time-out says why");
                FUZZ_CHECK(kind != TRunFailureKind::RecordRefused ||
                               (before == psWriteRecords && m_outcome.Failure().Record == m_step->RecordIndex),
                           "only a record can be refused, and it is the one being written");
            } else {
                FUZZ_CHECK(after == before, "a waiting step waits until its limit");
            }
        } else {
            FUZZ_CHECK(after == NextWithoutAnswer(before), "the run's own states move on as they must");
        }

        // The request: due when the interval since the last send has passed (or the
        // time ran out), and always exactly the step's own request.
        if (restarted || (timing && !answered)) {
            // A restart counts from tick 0, so the new record is due once the tick passes the
            // interval: at 100005 with interval 1000 it goes out at once.
            const bool expired = !restarted && static_cast<std::uint32_t>(now - m_entryTick) > timing->Limit;
            const std::uint32_t lastSend = restarted ? 0 : m_lastSend.value_or(0);
            const bool due = expired || static_cast<std::uint32_t>(now - lastSend) > timing->Interval;
            FUZZ_CHECK(out.empty() != due, "the request goes out exactly when it is due");
        } else if (before != psIdentified) {
            FUZZ_CHECK(out.empty(), "nothing is sent without a request due");
        }
        if (!out.empty()) {
            FUZZ_CHECK(out == ExpectedRequest(before), "the step sends its own well-formed request");
        }

        CheckTextFormats(texts);
        const TProgress::TView bar = m_progress.Get();
        FUZZ_CHECK(bar.Position >= 0 && static_cast<std::size_t>(bar.Position) <= recordCount,
                   "the bar stays in range");

        // The model moves on with the run.
        if (after != before || restarted) {
            StartVisit();
        }
        if (!out.empty() && after == before) {
            m_lastSend = now;
        }
        if (before == psEnterBoot && !out.empty()) {
            // Counts only sends during enter boot, driving the alternation of ExpectedRequest.
            ++m_enterBootSends;
        }
    }

    void CheckAnswerTexts(std::uint8_t state, const ByteString& snapshot, const TRefFrame& ref,
                          const ByteString& appVersionBefore, const TDeviceTextValues& texts) {
        switch (state) {
        case psGetAppVersion:
            // "1.0" plus the decimal byte: 7 gives "1.07", 12 gives "1.012".
            FUZZ_CHECK(texts.AppVersionText ==
                           "1.0" + std::to_string(ByteAt(snapshot, snapshot.find(kAppVersionMark) + 11)),
                       "the version byte is taken at offset 11 of the answer");
            break;
        case psGetSerial:
            FUZZ_CHECK(IsUpperHex(texts.SerialText, 8), "the serial number is 8 hex digits");
            break;
        case psGetMac:
            FUZZ_CHECK(IsUpperHex(texts.MacText, 12), "the MAC is 12 hex digits");
            break;
        case psGetLoaderVersion:
            FUZZ_CHECK(texts.LoaderVersionText == AnswerText(ref.Bytes), "the loader text, right-trimmed");
            break;
        case psGetProgramInfo:
        case psRereadProgramInfo: {
            FUZZ_CHECK(texts.DeviceProgramText == AnswerText(ref.Bytes), "the program text, right-trimmed");
            FUZZ_CHECK(m_firmware.DevVersion() == appVersionBefore,
                       "the device version is the application's");
            // -2 when there was no application version, otherwise -1, 0 or 1.
            const int compared = m_firmware.CompareWithDevice();
            FUZZ_CHECK(appVersionBefore.empty() ? compared == -2 : (compared >= -1 && compared <= 1),
                       "the comparison is one of its four results");
            break;
        }
        default:
            break;
        }
    }

    static void CheckTextFormats(const TDeviceTextValues& texts) {
        FUZZ_CHECK(texts.MacText.empty() || IsUpperHex(texts.MacText, 12), "MacText");
        FUZZ_CHECK(texts.SerialText.empty() || IsUpperHex(texts.SerialText, 8), "SerialText");
        FUZZ_CHECK(texts.LoaderVersionText.size() <= 21 && IsRightTrimmed(texts.LoaderVersionText),
                   "LoaderVersionText");
        FUZZ_CHECK(texts.DeviceProgramText.size() <= 21 && IsRightTrimmed(texts.DeviceProgramText),
                   "DeviceProgramText");
        const ByteString& app = texts.AppVersionText;
        // "1.0" and one to three digits: byte 255 gives the longest text, 6 characters.
        FUZZ_CHECK(app.empty() || (app.size() >= 4 && app.size() <= 6 && app.compare(0, 3, "1.0") == 0 &&
                                   app.find_first_not_of("0123456789", 3) == ByteString::npos),
                   "AppVersionText");
    }

    // Declaration order matters: m_clock comes before m_state and m_notices before m_firmware,
    // because each is built from the one before it.
    TVirtualClock m_clock;
    TStanProcesu m_state{m_clock};
    TRxBuf m_rx;
    TLogHub m_log;
    TDropSink m_sink;
    TDeviceTexts m_texts;
    TProgress m_progress;
    TRunOutcome m_outcome;
    TSilentNotices m_notices;
    TFirmWare m_firmware;
    const bool m_identifyFirst;
    const bool m_sendExitBoot;
    std::optional<TStepContext> m_step;
    bool m_runEnded = true;

    // The model of the current stay in a state.
    std::uint32_t m_entryTick = 0;
    // Empty when nothing has been sent in this stay.
    std::optional<std::uint32_t> m_lastSend;
    int m_enterBootSends = 0; // in this run; appReset and cmdEnterBoot alternate
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TByteCursor in(data, size);
    // The setup byte, then the start state of the first run.
    TDriver driver(in.Byte());
    driver.NewRun(driver.IdentifyFirst() ? rmIdentify : rmProgram, in.Byte());
    // The first run counts as one, so at most seven more start; later run operations still use up
    // their state byte.
    int runs = 1;
    while (!in.AtEnd()) {
        const std::uint8_t op = in.Byte();
        if (op < 0x80) {
            driver.Arrive(in.Bytes(std::size_t{op} + 1));
        } else if (op < 0xA0) {
            // op 0x80 gives one poll, 0x9F gives 32, each 5 ms later.
            for (int i = 0; i <= op - 0x80; ++i) {
                driver.Advance(5);
                driver.Poll();
            }
        } else if (op < 0xC0) {
            driver.Advance(kJumps[static_cast<std::size_t>(op - 0xA0)]);
            driver.Poll();
        } else if (op < 0xE0) {
            const std::uint8_t command = in.Byte();
            const ByteString payload = in.Bytes(static_cast<std::size_t>(op - 0xC0));
            // At most 33, so the high length byte is always 00.
            const std::size_t length = payload.size() + 2;
            driver.Arrive(
                WithSum(Bytes({0xEE, 0xEE, 0x00, static_cast<std::uint8_t>(length), command}) + payload));
        } else if (op < 0xF0) {
            const std::uint8_t state = in.Byte();
            if (runs++ < 8) {
                driver.NewRun((op & 1) != 0 ? rmIdentify : rmProgram, state);
            }
        } else {
            const auto fill = static_cast<char>(in.Byte());
            // Count 0 gives 4 bytes, 255 gives 1024.
            const std::size_t count = (std::size_t{in.Byte()} + 1) * 4;
            driver.Arrive(ByteString(count, fill));
        }
    }
    return 0;
}
