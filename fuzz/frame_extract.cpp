// ExtractFrame over any snapshot, held against an independent reading of the frame
// rules; and every frame BuildFrame makes must come back out of ExtractFrame whole.

#include "fuzz_check.h"
#include "protocol/frame.h"
#include "reference_frame.h"
#include "serial/rx_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint8_t kJunk = 0xA5; // what the work buffer holds before a call

void CheckAgainstReference(const ByteString& snapshot) {
    TRxBuf rxBuf;
    const std::size_t held = std::min(snapshot.size(), TRxBuf::MaxLength);
    rxBuf.AppendRx(AsBytes(snapshot).data(), held);
    const ByteString before = rxBuf.GetRxBuf();

    TWorkBuffer work;
    work.fill(kJunk);
    const bool found = ExtractFrame(snapshot, work, rxBuf);
    const TRefFrame ref = ReferenceExtract(snapshot);

    FUZZ_CHECK(found == (ref.Verdict == TRefVerdict::Frame), "frame reported exactly when one is there");
    if (found) {
        FUZZ_CHECK(std::equal(ref.Bytes.begin(), ref.Bytes.end(), work.begin(),
                              [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }),
                   "work buffer starts with the frame");
        FUZZ_CHECK(std::all_of(work.begin() + static_cast<std::ptrdiff_t>(ref.Bytes.size()), work.end(),
                               [](std::uint8_t b) { return b == 0; }),
                   "work buffer is zero past the frame");
    }
    const ByteString after = rxBuf.GetRxBuf();
    if (ref.Verdict == TRefVerdict::BadChecksum) {
        FUZZ_CHECK(after.empty(), "a damaged frame empties the receive buffer");
    } else {
        FUZZ_CHECK(after == before, "the receive buffer is left alone");
    }
}

// EE EE, the length, then body (command and payload): BuildFrame closes it.
void CheckRoundTrip(const ByteString& body, const ByteString& trailer) {
    const std::size_t length = body.size() + 1;
    ByteString text = frames::FramePrefix;
    text.push_back(static_cast<char>(length >> 8));
    text.push_back(static_cast<char>(length & 0xFF));
    text += body;
    const ByteString frame = BuildFrame(text);
    FUZZ_CHECK(frame.size() == text.size() + 1 && frame.compare(0, text.size(), text) == 0,
               "BuildFrame appends one byte");

    TRxBuf rxBuf;
    TWorkBuffer work;
    const ByteString snapshot = frame + trailer;
    FUZZ_CHECK(ExtractFrame(snapshot, work, rxBuf), "a built frame is accepted");
    FUZZ_CHECK(std::equal(frame.begin(), frame.end(), work.begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }),
               "the built frame comes back whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteString input(reinterpret_cast<const char*>(data), size);
    CheckAgainstReference(input);
    if (!input.empty()) {
        // A body of 1 to 299 bytes gives every length the receiver accepts.
        const std::size_t bodySize = std::min<std::size_t>(input.size(), MaxFrameLength - 1);
        CheckRoundTrip(input.substr(0, bodySize), input.substr(bodySize));
    }
    return 0;
}
