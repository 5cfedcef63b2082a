#include "protocol/frame.h"

#include "serial/rx_buffer.h"

#include <algorithm>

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

bool ExtractFrame(const ByteString& snapshot, TWorkBuffer& work, TRxBuf& rxBuf) {
    if (snapshot.empty()) {
        return false;
    }
    const std::size_t start = snapshot.find(frames::FramePrefix);
    if (start == ByteString::npos) {
        return false;
    }
    const std::size_t available = snapshot.size() - start;
    if (available < 5) {
        return false;
    }
    const std::uint16_t length =
        static_cast<std::uint16_t>((ByteAt(snapshot, start + 2) << 8) | ByteAt(snapshot, start + 3));
    if (length < 2 || length > MaxFrameLength) {
        return false;
    }
    const std::size_t frameSize = std::size_t{length} + 4;
    if (available < frameSize) {
        return false;
    }
    work.fill(0);
    const auto bytes = AsBytes(snapshot);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), frameSize, work.begin());
    if (Checksum8(work.data(), frameSize - 1) == work[frameSize - 1]) {
        return true;
    }
    rxBuf.ClearRxBuf();
    return false;
}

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
const ByteString appReset = BuildFrame(BytesOf({0xFF, 0xFF, 0x00, 0x02, 0x05}));
const ByteString appGetVersion = BytesOf({0xFF, 0xFF, 0x02, 0x03, 0x03});
const ByteString appVersionAnswerMark = BytesOf({0xFF, 0xFF, 0x16, 0x03});
} // namespace frames
