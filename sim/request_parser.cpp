/*
 * Buffers the bytes the device receives and cuts them into boot-loader frames, the two fixed
 * application messages, frames with a wrong checksum, and noise. Feed appends to the buffer. Next
 * looks from the front for the first position where a message starts or might start: any bytes
 * before it come out as one noise message, and the message itself comes out on a later call. A
 * message cut off at the front makes Next return nullopt until more bytes arrive or DropPending
 * hands it back as noise.
 */
#include "sim/request_parser.h"

#include "protocol/frame.h"

#include <array>

void TSimRequestParser::Feed(std::span<const std::uint8_t> bytes) {
    m_buffer.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<TSimMessage> TSimRequestParser::Next() {
    std::size_t pos = 0;
    while (pos < m_buffer.size()) {
        const TScanResult found = ScanAt(pos);
        if (found.Scan == TScan::NotAMessage) {
            ++pos;
            continue;
        }
        // Noise in front of a candidate goes out first, and the candidate waits for the next call.
        // Example: "55 55 EE EE …" gives noise "55 55" now and the frame on the following call.
        if (pos > 0 || found.Scan == TScan::NeedMore) {
            break;
        }
        TSimMessage message{found.Kind, m_buffer.substr(0, found.Length)};
        m_buffer.erase(0, found.Length);
        return message;
    }
    if (pos == 0) {
        return std::nullopt;
    }
    TSimMessage noise{TSimMessageKind::Noise, m_buffer.substr(0, pos)};
    m_buffer.erase(0, pos);
    return noise;
}

std::optional<TSimMessage> TSimRequestParser::DropPending() {
    if (m_buffer.empty()) {
        return std::nullopt;
    }
    // The whole buffer, including a partly received frame, becomes one noise message, and the
    // buffer is left empty.
    TSimMessage noise{TSimMessageKind::Noise, std::move(m_buffer)};
    m_buffer.clear();
    return noise;
}

TSimRequestParser::TScanResult TSimRequestParser::ScanAt(std::size_t pos) const {
    const std::size_t available = m_buffer.size() - pos;
    const std::uint8_t first = ByteAt(m_buffer, pos);
    if (first == 0xFF) {
        return ScanAppMessage(pos);
    }
    if (first != 0xEE) {
        return {};
    }
    if (available < 2) {
        return {TScan::NeedMore};
    }
    if (ByteAt(m_buffer, pos + 1) != 0xEE) {
        return {};
    }
    if (available < 4) {
        return {TScan::NeedMore};
    }
    const auto length =
        static_cast<std::uint16_t>((ByteAt(m_buffer, pos + 2) << 8) | ByteAt(m_buffer, pos + 3));
    // A length below 2 or above the limit makes this EE a non-start, so Next moves on by one byte.
    // The checksum is the last of the length + 4 bytes and covers all the bytes before it, header
    // included.
    if (length < 2 || length > MaxRequestLength) {
        return {};
    }
    const std::size_t frameSize = std::size_t{length} + 4;
    if (available < frameSize) {
        return {TScan::NeedMore};
    }
    const auto bytes = AsBytes(m_buffer).subspan(pos, frameSize);
    const bool good = Checksum8(bytes.data(), frameSize - 1) == bytes[frameSize - 1];
    return {TScan::Message, good ? TSimMessageKind::BootFrame : TSimMessageKind::BadChecksum, frameSize};
}

TSimRequestParser::TScanResult TSimRequestParser::ScanAppMessage(std::size_t pos) const {
    const std::array<std::pair<const ByteString*, TSimMessageKind>, 2> known = {{
        {&frames::appGetVersion, TSimMessageKind::AppGetVersion},
        {&frames::appReset, TSimMessageKind::AppReset},
    }};
    const std::size_t available = m_buffer.size() - pos;
    for (const auto& [pattern, kind] : known) {
        // Only the bytes received so far are compared, so a matching prefix of either pattern
        // gives NeedMore instead of noise.
        const std::size_t seen = std::min(available, pattern->size());
        if (m_buffer.compare(pos, seen, *pattern, 0, seen) != 0) {
            continue;
        }
        if (seen < pattern->size()) {
            return {TScan::NeedMore};
        }
        return {TScan::Message, kind, pattern->size()};
    }
    return {};
}
