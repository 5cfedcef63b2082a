#include "firmware/scrambler.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kByteOffset = 21;

// Both directions feed the scrambled form of the byte into the state, which is what
// keeps encoder and decoder in step.
std::uint16_t Advance(std::uint16_t state, std::uint8_t scrambled) {
    auto s = static_cast<std::uint16_t>(state + scrambled);
    s = static_cast<std::uint16_t>((s << 1) | (s >> 15));
    s = static_cast<std::uint16_t>(~s);
    return static_cast<std::uint16_t>((s << 8) | (s >> 8));
}

std::uint8_t DecodeByte(std::uint8_t c, std::uint16_t state) {
    return static_cast<std::uint8_t>(c - kByteOffset + (state >> 8));
}

std::uint8_t EncodeByte(std::uint8_t c, std::uint16_t state) {
    return static_cast<std::uint8_t>(c + kByteOffset - (state >> 8));
}

} // namespace

std::uint16_t ScrambleStr(const ByteString& data, std::int32_t start, ByteString& output,
                          std::uint16_t seed) {
    if (&data == &output) {
        const ByteString copy = data;
        return ScrambleStr(copy, start, output, seed);
    }
    output.clear();
    output.reserve(data.size());
    std::uint16_t state = seed;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t c = ByteAt(data, i);
        // Positions count from 1; int64 keeps a huge input from wrapping the comparison.
        if (static_cast<std::int64_t>(i) + 1 < start) {
            output.push_back(static_cast<char>(c));
            continue;
        }
        const std::uint8_t o = EncodeByte(c, state);
        output.push_back(static_cast<char>(o));
        state = Advance(state, o);
    }
    return state;
}

void DescrambleStr(const ByteString& data, std::int32_t start, ByteString& output, std::uint16_t seed) {
    // Indexing (not iterators) keeps this correct when output and data are the same string.
    const std::size_t count = data.size();
    output.reserve(output.size() + count);
    std::uint16_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = ByteAt(data, i);
        if (static_cast<std::int64_t>(i) + 1 < start) {
            output.push_back(static_cast<char>(c));
            continue;
        }
        output.push_back(static_cast<char>(DecodeByte(c, state)));
        state = Advance(state, c);
    }
}

std::uint16_t DescrambleBuf(std::span<const std::uint8_t> source, std::int32_t start, std::int32_t count,
                            std::span<std::uint8_t> dest, std::uint16_t seed) {
    if (count <= 0) {
        return seed;
    }
    const std::size_t n = std::min({static_cast<std::size_t>(count), source.size(), dest.size()});
    std::uint16_t state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // Read before write, so source and dest may be the same buffer.
        const std::uint8_t c = source[i];
        if (static_cast<std::int64_t>(i) < start) {
            dest[i] = c;
            continue;
        }
        dest[i] = DecodeByte(c, state);
        state = Advance(state, c);
    }
    return state;
}
