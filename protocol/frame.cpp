/*
 * Builds and recognises boot-loader frames. BuildFrame appends the 8-bit sum, and FindFrame
 * locates and checks one frame in a receive snapshot, copying it into the work buffer.
 * ExtractFrame applies FindFrame to the snapshot's front and empties the receive buffer on a bad
 * checksum. The fixed requests are built once, at static initialisation, from the command codes.
 */
#include "protocol/frame.h"

#include "serial/rx_buffer.h"

#include <algorithm>

// The sum wraps at 8 bits, so bytes FF and 02 sum to 01.
std::uint8_t Checksum8(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    return sum;
}

ByteString BuildFrame(const ByteString& text) {
    const auto bytes = AsBytes(text);
    ByteString frame = text;
    frame.push_back(static_cast<char>(Checksum8(bytes.data(), bytes.size())));
    return frame;
}

TFrameAt FindFrame(const ByteString& snapshot, std::size_t from, TWorkBuffer& work) {
    TFrameAt at;
    // A from at or past the end gives None without searching.
    const std::size_t start = from < snapshot.size() ? snapshot.find(frames::FramePrefix, from) : ByteString::npos;
    if (start == ByteString::npos) {
        return at;
    }
    at.Start = start;
    at.Result = TFrameFind::Incomplete;
    const std::size_t available = snapshot.size() - start;
    // Fewer than five bytes from the prefix cannot yet hold a usable frame, so the result stays
    // Incomplete.
    if (available < 5) {
        return at;
    }
    const std::uint16_t length =
        static_cast<std::uint16_t>((ByteAt(snapshot, start + 2) << 8) | ByteAt(snapshot, start + 3));
    // A length outside 2..MaxFrameLength is reported as Incomplete, not Damaged, so it never
    // empties the receive buffer.
    if (length < 2 || length > MaxFrameLength) {
        return at;
    }
    // L counts the bytes after the length field, so the frame is L plus four; L = 2 gives EE EE 00
    // 02 code sum, six bytes.
    const std::size_t frameSize = std::size_t{length} + 4;
    if (available < frameSize) {
        return at;
    }
    // Zero-filling first means no bytes of an earlier, longer frame remain past this one.
    work.fill(0);
    const auto bytes = AsBytes(snapshot);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), frameSize, work.begin());
    at.End = start + frameSize;
    // A mismatch gives Damaged, with End still set past the bad frame.
    at.Result = Checksum8(work.data(), frameSize - 1) == work[frameSize - 1] ? TFrameFind::Found
                                                                             : TFrameFind::Damaged;
    return at;
}

std::uint16_t FrameLength(const TWorkBuffer& work) {
    return static_cast<std::uint16_t>((work[2] << 8) | work[3]);
}

bool ExtractFrame(const ByteString& snapshot, TWorkBuffer& work, TRxBuf& rxBuf) {
    const TFrameAt at = FindFrame(snapshot, 0, work);
    // Only a Damaged first frame empties the buffer; Incomplete or None leave the bytes for a
    // later poll.
    if (at.Result == TFrameFind::Damaged) {
        rxBuf.ClearRxBuf();
    }
    return at.Result == TFrameFind::Found;
}

// For ExitBoot the sum EE+EE+00+02+0A = 1E8 wraps to E8, giving EE EE 00 02 0A E8.
ByteString BuildCommandFrame(std::uint8_t code) {
    return BuildFrame(BytesOf({0xEE, 0xEE, 0x00, 0x02, code}));
}

namespace frames {
const ByteString FramePrefix = BytesOf({0xEE, 0xEE});
const ByteString AppPrefix = BytesOf({0xFF, 0xFF});
const ByteString cmdEnterBoot = BuildCommandFrame(cmd::EnterBoot);
const ByteString cmdGetLoaderVersion = BuildCommandFrame(cmd::GetLoaderVersion);
const ByteString cmdGetProgramInfo = BuildCommandFrame(cmd::GetProgramInfo);
const ByteString cmdGetMac = BuildCommandFrame(cmd::GetMac);
const ByteString cmdGetSerial = BuildCommandFrame(cmd::GetSerial);
const ByteString cmdClearFlash = BuildCommandFrame(cmd::ClearFlash);
const ByteString cmdExitBoot = BuildCommandFrame(cmd::ExitBoot);
// appReset carries a checksum; appGetVersion is sent exactly as stored, with none appended.
const ByteString appReset = BuildFrame(BytesOf({0xFF, 0xFF, 0x00, 0x02, 0x05}));
const ByteString appGetVersion = BytesOf({0xFF, 0xFF, 0x02, 0x03, 0x03});
const ByteString appVersionAnswerMark = BytesOf({0xFF, 0xFF, 0x16, 0x03});
} // namespace frames
