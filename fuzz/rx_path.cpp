// The receive path: deliveries of any announced count, each read moving any number
// of bytes (or failing), into the data module's receive buffer and traffic log.
//
// Input: a sequence of deliveries. A delivery is a count byte, then one control
// byte per read the delivery makes:
//   count byte  0x00-0xEF  that count
//               0xF0       a 16-bit big-endian count follows
//               0xF1       a 24-bit big-endian count follows (cut to 200000)
//               0xF2       minus the next byte
//               0xF3       no delivery: reopen the port
//               0xF4-0xFF  32764 to 32775, around the scratch buffer's size
//   read byte   0x00-0xFB  that many bytes (at most the count asked), taken from the input
//               0xFC       one byte less than asked, generated
//               0xFD       nothing moved
//               0xFE       all that was asked, generated
//               0xFF       the read fails

#include "byte_cursor.h"
#include "fuzz_check.h"
#include "fuzz_serial_platform.h"
#include "serial/data_module.h"
#include "tests/common/reference_dump.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class TLineSink final : public ILogSink {
public:
    void OnLogLine(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// What the port did during one delivery.
struct TDelivery {
    std::vector<std::size_t> Asked;
    std::vector<std::ptrdiff_t> Moved;
    std::string FirstRead; // the bytes the first read moved
};

// One data module for the whole fuzzing run: opening a port starts a thread, which
// is too slow to do per input. Each input starts from the same point all the same:
// the port open, no failed reads behind it, the buffer empty.
struct TRig {
    TFuzzSerialPlatform Platform;
    TDirectMainThread MainThread;
    TLogHub Log;
    TLineSink Sink;
    std::unique_ptr<TDataMod> DataMod;
    int ListenerCalls = 0;

    TRig() {
        Log.AttachSink(&Sink);
        DataMod = std::make_unique<TDataMod>(Platform, MainThread, Log);
        DataMod->SetRxListener([this] { ++ListenerCalls; });
    }
    ~TRig() {
        DataMod.reset();
        Log.DetachSink();
    }
    void Reset() {
        TComm64& comm = DataMod->Comm;
        if (!comm.IsOpen() || comm.FailCount() != 0) {
            FUZZ_CHECK(comm.Open(), "the fake port opens");
        }
        DataMod->RxBuf.ClearRxBuf();
        Sink.Take();
        ListenerCalls = 0;
    }
};

TRig& Rig() {
    static TRig rig;
    return rig;
}

std::ptrdiff_t AnswerRead(TByteCursor& in, TDelivery& delivery, std::uint8_t* buffer, std::size_t count) {
    FUZZ_CHECK(count >= 1 && count <= static_cast<std::size_t>(TDataMod::ScratchSize),
               "reads stay inside the scratch buffer");
    delivery.Asked.push_back(count);
    const std::uint8_t control = in.Byte();
    std::size_t moved = 0;
    if (control == 0xFF) {
        delivery.Moved.push_back(-1);
        return -1;
    }
    if (control <= 0xFB) {
        const std::string bytes = in.Bytes(std::min<std::size_t>(control, count));
        moved = std::min<std::size_t>(control, count);
        std::fill_n(buffer, moved, std::uint8_t{0x5A}); // where the input ran short
        std::copy(bytes.begin(), bytes.end(), buffer);
    } else if (control != 0xFD) {
        moved = control == 0xFC ? count - 1 : count;
        // memset, not a loop: a loop over up to 32 KB per read would be traced
        // compare by compare and slow the fuzzer down tenfold.
        std::memset(buffer, static_cast<int>(0x30 + (count & 0x3F)), moved);
    }
    if (delivery.Asked.size() == 1) {
        delivery.FirstRead.assign(reinterpret_cast<const char*>(buffer), moved);
    }
    delivery.Moved.push_back(static_cast<std::ptrdiff_t>(moved));
    return static_cast<std::ptrdiff_t>(moved);
}

int DecodeCount(TByteCursor& in, std::uint8_t kind) {
    if (kind < 0xF0) {
        return kind;
    }
    switch (kind) {
    case 0xF0:
        return static_cast<int>(in.Be16());
    case 0xF1:
        return static_cast<int>(std::min<std::uint32_t>(in.Be24(), 200000));
    case 0xF2:
        return -static_cast<int>(in.Byte());
    default:
        return TDataMod::ScratchSize - 4 + (kind - 0xF4);
    }
}

void CheckDelivery(TRig& rig, int count, bool wasOpen, const TDelivery& d, ByteString& expected) {
    const std::vector<std::string> lines = rig.Sink.Take();
    if (count >= 1 && wasOpen) {
        FUZZ_CHECK(!d.Asked.empty(), "an open port is read");
    }
    if (count <= TDataMod::ScratchSize) {
        FUZZ_CHECK(d.Asked.size() <= 1, "one read for a count that fits the scratch buffer");
    }
    const std::ptrdiff_t first = d.Moved.empty() ? -1 : d.Moved.front();
    if (first < 1) {
        FUZZ_CHECK(lines.empty() && rig.ListenerCalls == 0, "a read that moved nothing is not reported");
        FUZZ_CHECK(rig.DataMod->RxBuf.GetRxBuf() == expected, "nothing appended");
        return;
    }
    long long total = 0;
    for (std::ptrdiff_t moved : d.Moved) {
        total += std::max<std::ptrdiff_t>(moved, 0);
    }
    FUZZ_CHECK(total <= count, "no more bytes read than announced");
    const std::string kept = d.FirstRead.substr(0, TDataMod::MaxKeptPerDelivery);
    std::vector<std::string> want;
    if (total > TDataMod::MaxKeptPerDelivery) {
        want.push_back(" CAT ! " + std::to_string(total - TDataMod::MaxKeptPerDelivery));
    }
    want.push_back("RX:" + ReferenceDump(kept));
    FUZZ_CHECK(lines == want, "the log shows the drop and the kept bytes");
    expected += kept;
    if (expected.size() > TRxBuf::MaxLength) {
        expected.clear();
    }
    FUZZ_CHECK(rig.DataMod->RxBuf.GetRxBuf() == expected,
               "the kept bytes are appended, an overflow drops all");
    FUZZ_CHECK(rig.ListenerCalls == 1, "one notice per append");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TRig& rig = Rig();
    rig.Reset();
    TByteCursor in(data, size);
    ByteString expected;
    while (!in.AtEnd()) {
        const std::uint8_t kind = in.Byte();
        TComm64& comm = rig.DataMod->Comm;
        if (kind == 0xF3) {
            FUZZ_CHECK(comm.Open(), "the fake port opens again");
            continue;
        }
        const int count = DecodeCount(in, kind);
        TDelivery delivery;
        rig.Platform.SetReader(
            [&](std::uint8_t* buffer, std::size_t asked) { return AnswerRead(in, delivery, buffer, asked); });
        const bool wasOpen = comm.IsOpen();
        rig.ListenerCalls = 0;
        rig.DataMod->CommRxCharSignal(comm, count);
        rig.Platform.SetReader({});
        CheckDelivery(rig, count, wasOpen, delivery, expected);
    }
    return 0;
}
