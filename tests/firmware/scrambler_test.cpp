/*
 * Checks the scrambler's three entry points against each other and at their edges. ScrambleStr and
 * DescrambleStr take a 1-based start in a string, while DescrambleBuf takes a 0-based start and a
 * count over spans. Bytes before the start are copied unchanged and leave the 16-bit state alone.
 * From the start on, each byte is transformed and advances the state, which is returned so that a
 * later call can continue the same stream. ScrambleStr replaces its output while DescrambleStr
 * appends to it, and both cope with the output being the input.
 */
#include "firmware/scrambler.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// DescrambleBuf takes byte spans, so strings are viewed through AsBytes.
std::span<const std::uint8_t> Span(const ByteString& s) {
    return AsBytes(s);
}

// Bytes come from the caller's seeded engine, so every run produces the same inputs.
ByteString RandomBytes(std::mt19937& rng, std::size_t size) {
    std::uniform_int_distribution<int> byte(0, 255);
    ByteString s;
    for (std::size_t i = 0; i < size; ++i) {
        s.push_back(static_cast<char>(byte(rng)));
    }
    return s;
}

ByteString AllByteValues() {
    ByteString s;
    for (int i = 0; i < 256; ++i) {
        s.push_back(static_cast<char>(i));
    }
    return s;
}

// Descrambles the whole of `in` into a fresh buffer from the 0-based start and can hand back the
// state after the last byte.
ByteString DescrambleBufToString(const ByteString& in, std::int32_t start, std::uint16_t seed,
                                 std::uint16_t* state = nullptr) {
    std::vector<std::uint8_t> out(in.size());
    const std::uint16_t s = DescrambleBuf(Span(in), start, static_cast<std::int32_t>(in.size()), out, seed);
    if (state != nullptr) {
        *state = s;
    }
    return ByteString(out.begin(), out.end());
}

// Worked by hand from the byte rule: for c = 0x00 under 0x1234, t = 0xEB, out = 0xEB + 0x12 = 0xFD;
// the state 0x1234 + 0 rotated left is 0x2468, inverted 0xDB97, swapped 0x97DB; and so on.
TEST(Scrambler, MatchesWorkedExample) {
    const ByteString scrambled = BytesOf({0x00, 0xFF, 0x41});
    const ByteString plain = BytesOf({0xFD, 0x81, 0x76});

    std::uint16_t state = 0;
    // DescrambleBuf from 0 and DescrambleStr from 1 must agree on the same three bytes, since both
    // start at the first byte.
    EXPECT_EQ(DescrambleBufToString(scrambled, 0, 0x1234, &state), plain);
    EXPECT_EQ(state, 0xE169);

    ByteString out;
    DescrambleStr(scrambled, 1, out, 0x1234);
    EXPECT_EQ(out, plain);

    // Scrambling the plain bytes gives the scrambled ones back and ends in the same state 0xE169,
    // because the state is fed the scrambled byte in both directions; the + 0 in the worked
    // example is the scrambled 0x00.
    EXPECT_EQ(ScrambleStr(plain, 1, out, 0x1234), 0xE169);
    EXPECT_EQ(out, scrambled);
}

TEST(Scrambler, EmptyInputLeavesStateAtSeed) {
    ByteString out = "old";
    // With nothing to transform the seed comes back unchanged, and ScrambleStr still empties the
    // old output.
    EXPECT_EQ(ScrambleStr(ByteString(), 1, out, 0xBEEF), 0xBEEF);
    EXPECT_TRUE(out.empty());
    DescrambleStr(ByteString(), 1, out, 0xBEEF);
    EXPECT_TRUE(out.empty());
    std::vector<std::uint8_t> dest(4, 9);
    EXPECT_EQ(DescrambleBuf({}, 0, 0, dest, 0xBEEF), 0xBEEF);
    // A zero or negative count writes nothing, even with the destination as its own source.
    EXPECT_EQ(DescrambleBuf(dest, 0, -5, dest, 0xBEEF), 0xBEEF);
    EXPECT_EQ(dest, std::vector<std::uint8_t>(4, 9));
}

TEST(Scrambler, DescramblingUndoesScramblingForAnySeed) {
    std::mt19937 rng(12345);
    // Seeds at the edges of the 16-bit range, plus twenty drawn at random.
    std::vector<std::uint16_t> seeds = {0x0000, 0x0001, 0x00FF, 0x8000, 0xFFFF};
    std::uniform_int_distribution<int> seed(0, 0xFFFF);
    for (int i = 0; i < 20; ++i) {
        seeds.push_back(static_cast<std::uint16_t>(seed(rng)));
    }
    // All byte values, long runs of a single value, and random data.
    const ByteString inputs[] = {AllByteValues(), ByteString(300, '\0'), ByteString(300, '\xFF'),
                                 RandomBytes(rng, 1000)};
    for (std::uint16_t s : seeds) {
        for (const ByteString& input : inputs) {
            ByteString scrambled;
            const std::uint16_t endState = ScrambleStr(input, 1, scrambled, s);
            ASSERT_EQ(scrambled.size(), input.size());
            // Every tested input must change, seed 0 included.
            EXPECT_NE(scrambled, input);

            ByteString back;
            DescrambleStr(scrambled, 1, back, s);
            EXPECT_EQ(back, input) << "seed " << s;

            std::uint16_t bufState = 0;
            // DescrambleBuf from index 0 must agree with DescrambleStr from position 1.
            EXPECT_EQ(DescrambleBufToString(scrambled, 0, s, &bufState), input) << "seed " << s;
            EXPECT_EQ(bufState, endState) << "both directions advance the state alike";
        }
    }
}

TEST(Scrambler, BytesBeforeStartPassThroughWithoutTouchingState) {
    const ByteString data = BytesOf({0x10, 0x20, 0x30, 0x40, 0x50});
    const ByteString tail = data.substr(2);
    const std::uint16_t seed = 0xA55A;

    ByteString whole;
    // Start 3 leaves the first two bytes, 0x10 and 0x20, as they are.
    const std::uint16_t stateFrom3 = ScrambleStr(data, 3, whole, seed);
    ByteString tailOnly;
    // The end state matches scrambling the tail alone from its first byte, so the skipped bytes
    // did not advance the state.
    EXPECT_EQ(stateFrom3, ScrambleStr(tail, 1, tailOnly, seed));
    EXPECT_EQ(whole, data.substr(0, 2) + tailOnly);

    ByteString decoded;
    DescrambleStr(data, 3, decoded, seed);
    ByteString tailDecoded;
    DescrambleStr(tail, 1, tailDecoded, seed);
    EXPECT_EQ(decoded, data.substr(0, 2) + tailDecoded);

    // The buffer operation counts from 0: start 2 leaves bytes 0 and 1.
    EXPECT_EQ(DescrambleBufToString(data, 2, seed), data.substr(0, 2) + DescrambleBufToString(tail, 0, seed));

    // A start at or below the first position transforms everything.
    for (std::int32_t start : {-7, 0}) {
        ByteString out;
        // `whole` is overwritten here with the full-stream result from start 1, which serves as
        // the reference.
        EXPECT_EQ(ScrambleStr(data, start, out, seed), ScrambleStr(data, 1, whole, seed));
        EXPECT_EQ(out, whole);
    }

    // A start beyond the end passes everything and returns the seed.
    ByteString out;
    // Start 6 is one past the five bytes.
    EXPECT_EQ(ScrambleStr(data, 6, out, seed), seed);
    EXPECT_EQ(out, data);
    out.clear();
    DescrambleStr(data, 100, out, seed);
    EXPECT_EQ(out, data);
    std::uint16_t state = 0;
    // For DescrambleBuf, 0-based start 5 is already past the last byte.
    EXPECT_EQ(DescrambleBufToString(data, 5, seed, &state), data);
    EXPECT_EQ(state, seed);
}

// Unlike ScrambleStr, DescrambleStr adds to whatever the output already holds.
TEST(Scrambler, DescrambleStrAppendsToExistingOutput) {
    const ByteString scrambled = BytesOf({0x00, 0xFF, 0x41});
    ByteString out = "prefix";
    DescrambleStr(scrambled, 1, out, 0x1234);
    EXPECT_EQ(out, "prefix" + BytesOf({0xFD, 0x81, 0x76}));
}

TEST(Scrambler, PiecesContinueWithReturnedState) {
    std::mt19937 rng(99);
    const ByteString plain = RandomBytes(rng, 777);
    const std::uint16_t seed = 0x4B46;
    ByteString scrambled;
    ScrambleStr(plain, 1, scrambled, seed);

    // Cut 0 leaves the first piece empty, 776 leaves one byte for the second, and 260 splits
    // mid-stream.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{260}, std::size_t{776}}) {
        // Scrambling in two pieces gives the same stream.
        ByteString first;
        ByteString second;
        const std::uint16_t mid = ScrambleStr(plain.substr(0, cut), 1, first, seed);
        // The second piece starts from the state the first one returned, not from the seed.
        ScrambleStr(plain.substr(cut), 1, second, mid);
        EXPECT_EQ(first + second, scrambled) << "cut " << cut;

        // Descrambling in two pieces with DescrambleBuf gives the same bytes.
        std::vector<std::uint8_t> out(scrambled.size());
        const auto src = Span(scrambled);
        // Each piece reads and writes only its own slice of the two buffers.
        const std::uint16_t s1 =
            DescrambleBuf(src.first(cut), 0, static_cast<std::int32_t>(cut), std::span(out).first(cut), seed);
        DescrambleBuf(src.subspan(cut), 0, static_cast<std::int32_t>(src.size() - cut),
                      std::span(out).subspan(cut), s1);
        EXPECT_EQ(ByteString(out.begin(), out.end()), plain) << "cut " << cut;
    }
}

TEST(Scrambler, DescrambleBufStaysInsideBothBuffers) {
    const ByteString scrambled = BytesOf({0x00, 0xFF, 0x41, 0x42});
    const std::uint16_t seed = 0x1234;

    // Count larger than the destination: only the destination's size is written.
    std::vector<std::uint8_t> small(2);
    // Count 100 against a two-byte destination writes just two bytes.
    DescrambleBuf(Span(scrambled), 0, 100, small, seed);
    EXPECT_EQ(ByteString(small.begin(), small.end()), BytesOf({0xFD, 0x81}));

    // Count larger than the source: the rest of the destination is left alone.
    std::vector<std::uint8_t> large(6, 0xEE);
    // Count 6 over a three-byte source transforms three bytes and leaves the destination's last
    // three 0xEE bytes as they were.
    DescrambleBuf(Span(scrambled).first(3), 0, 6, large, seed);
    EXPECT_EQ(ByteString(large.begin(), large.end()), BytesOf({0xFD, 0x81, 0x76, 0xEE, 0xEE, 0xEE}));

    // Descrambling a buffer onto itself gives what a separate destination would get.
    std::vector<std::uint8_t> inPlace(scrambled.begin(), scrambled.end());
    // Source and destination are the same buffer.
    DescrambleBuf(inPlace, 0, 4, inPlace, seed);
    EXPECT_EQ(ByteString(inPlace.begin(), inPlace.end()), DescrambleBufToString(scrambled, 0, seed));
}

TEST(Scrambler, StringOperationsTolerateOutputAliasingInput) {
    const ByteString plain = BytesOf({1, 2, 3, 4, 5});
    ByteString expected;
    const std::uint16_t state = ScrambleStr(plain, 1, expected, 0x0F0F);

    ByteString s = plain;
    // Output and input are the same string, and both the result and the returned state must match
    // a separate output.
    EXPECT_EQ(ScrambleStr(s, 1, s, 0x0F0F), state);
    EXPECT_EQ(s, expected);

    ByteString t = expected;
    DescrambleStr(t, 1, t, 0x0F0F);
    // Since DescrambleStr appends, the aliased string ends as the scrambled bytes followed by
    // their descrambled form.
    EXPECT_EQ(t, expected + plain);
}

} // namespace
