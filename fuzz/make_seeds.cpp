// Writes the hand-made seed inputs of the fuzz corpora: real containers, real answer
// frames and whole conversations in each target's input format. Run it with the
// corpus directory (fuzz/corpus) to refresh the seed-* files; the inputs the
// fuzzers found themselves sit beside them.

#include "firmware/container_writer.h"
#include "protocol/frame.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace fs = std::filesystem;

namespace {

// Root directory taken from the command line; each target's seeds go into a subdirectory of it
// named after the target.
fs::path g_root;
// Counts every file Write opens, for the closing summary line.
int g_written = 0;

// Creates the target directory if needed and writes the bytes as seed-<name>, truncating any
// earlier file so a rerun replaces old seeds instead of appending to them.
void Write(const std::string& target, const std::string& name, const ByteString& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++g_written;
}

// Shorthand that turns a literal byte list into a ByteString, so seeds can be written out byte by
// byte.
ByteString B(std::initializer_list<std::uint8_t> bytes) {
    return BytesOf(bytes);
}

// Byte i is (i * step + 1) mod 256, so the first byte is always 1 and the data is never all zero;
// for example Pattern(3, 5) gives 01 06 0B.
ByteString Pattern(std::size_t size, unsigned step) {
    ByteString bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * step + 1) & 0xFF);
    }
    return bytes;
}

// An answer frame: EE EE, length, command, payload, checksum.
ByteString Answer(std::uint8_t command, const ByteString& payload) {
    // The length field counts the command byte, the payload and the checksum that BuildFrame
    // appends; an empty payload gives 00 02, the same header as the bare-command seed.
    const std::size_t length = payload.size() + 2;
    return BuildFrame(B({0xEE, 0xEE, static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length & 0xFF), command}) +
                      payload);
}

// Fixed header fields keep every refresh byte-identical; the binary is Pattern(binarySize, 29),
// cut into records of at most recordSize bytes at base address 0x10000, and value() unwraps the
// built container.
ByteString Container(std::size_t binarySize, std::size_t recordSize, const std::string& marker = "13") {
    TContainerHeader header;
    header.Version = "1.08";
    header.BuildTime = 1763640000;
    header.Marker = marker;
    header.Seed = 0x4A17;
    const ByteString binary = Pattern(binarySize, 29);
    return BuildContainer(header, SplitIntoRecords(AsBytes(binary), 0x10000, recordSize)).value();
}

// The valid container is 600 bytes of binary in records of at most 256; every damaged variant
// below is derived from it, so each one differs from a good input in one way only.
void FirmwareSeeds() {
    const std::string t = "firmware_loader";
    const ByteString valid = Container(600, 256);
    Write(t, "valid-3-records", valid);
    Write(t, "header-only", Container(0, 256));
    Write(t, "marker-12", Container(16, 256, "12"));
    ByteString badSum = valid;
    // Flipping the low bit of byte 10 keeps the size and layout unchanged, so only a content check
    // can tell this input from the valid one.
    badSum[10] = static_cast<char>(badSum[10] ^ 0x01);
    Write(t, "bad-checksum", badSum);
    Write(t, "truncated-payload", valid.substr(0, valid.size() - 5));
    // Trailing junk of 10 and of 11 bytes sits on either side of one size step, so both outcomes
    // of the target's handling of leftover bytes are seeded.
    Write(t, "stray-10-bytes", valid + Pattern(10, 3));
    Write(t, "stray-11-bytes", valid + Pattern(11, 3));
    // Thirty bytes, too short to hold the whole container.
    Write(t, "short", valid.substr(0, 30));

    // Marker and Seed keep their defaults; with an empty record list this container is header
    // only, and the hand-made record below is appended after it.
    TContainerHeader header;
    header.Version = "1.08";
    header.BuildTime = 1763640000;
    ByteString tooLong = BuildContainer(header, {}).value();
    // Seed, address, L = 1022 (a payload of 1026 bytes), reserved, then the payload.
    tooLong += B({0x11, 0x22, 0x00, 0x00, 0x01, 0x00, 0xFE, 0x03, 0x14, 0x00}) + Pattern(1026, 7);
    Write(t, "record-too-long", tooLong);

    // The first 57 bytes as a plain header: the target seals it with a right checksum.
    ByteString plain = MakePlainHeader(" 1.09 ", "1318896000", "13").value().substr(0, 57);
    // The 57 plain bytes stand in for the first 60 bytes of the valid container, whose records
    // follow from offset 60 on.
    Write(t, "plain-header", plain + valid.substr(60));
    // A non-digit inside the date and, on the next line, a negative date give the plain-header
    // parser its two ways of rejecting the date.
    Write(t, "plain-header-bad-date", MakePlainHeader("1.09", "13188x6000", "13").value().substr(0, 57));
    Write(t, "plain-header-negative-date", MakePlainHeader("1.09", "-86401", "13").value().substr(0, 57));
}

void FrameSeeds() {
    const std::string t = "frame_extract";
    // The checksum is the 8-bit sum of all earlier bytes: EE + EE + 00 + 02 + 01 = 0x1DF, so the
    // last byte is DF.
    Write(t, "bare-command", B({0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF}));
    // The frame behind the stray 0x41 sums to EE + EE + 00 + 03 + 08 + 00 = 0x1E7, giving E7.
    Write(t, "stray-byte-first", B({0x41, 0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00, 0xE7}));
    Write(t, "checksum-missing", B({0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00}));
    // E6 is one below the right sum E7, so this frame is whole but damaged.
    Write(t, "checksum-wrong", B({0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00, 0xE6}));
    // The checksums of these two frames are right for their lengths (0x1DD gives DD, 0x1DE gives
    // DE), so only the lengths below 2 can make them fail; the trailing zeros leave room behind
    // them.
    Write(t, "length-0", B({0xEE, 0xEE, 0x00, 0x00, 0x01, 0xDD, 0x00, 0x00}));
    Write(t, "length-1", B({0xEE, 0xEE, 0x00, 0x01, 0x01, 0xDE, 0x00, 0x00}));
    // 0x012D is 301, one past the longest accepted length; 300 bytes follow so that the body would
    // be complete if the length were allowed.
    Write(t, "length-301", B({0xEE, 0xEE, 0x01, 0x2D, 0x02}) + Pattern(300, 5));
    // A payload of 298 bytes gives a length of 298 + 2 = 300, the largest accepted value.
    Write(t, "length-300", Answer(0x02, Pattern(298, 5)));
    Write(t, "triple-prefix", B({0xEE, 0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF}));
    Write(t, "two-frames", Answer(0x08, B({0x00})) + Answer(0x0A, B({0x00})));
    Write(t, "loader-text", Answer(0x01, ByteString("KESTO BL 2.1         ", 21)));
    Write(t, "mac-answer", Answer(0x04, B({0x12, 0x34, 1, 2, 3, 4, 5, 6})));
    // An application version answer: the mark FF FF 16 03 and 30 more bytes, 34 in all; offset 11
    // carries the version byte.
    ByteString app = B({0xFF, 0xFF, 0x16, 0x03}) + Pattern(30, 3);
    app[11] = 0x07;
    Write(t, "app-version-answer", app);
}

// The protocol target's operations.
struct TScript {
    ByteString Bytes;
    TScript(std::uint8_t setup, std::uint8_t start) { Bytes = B({setup, start}); }
    TScript& Poll(int count = 1) {
        // Poll(n) encodes 0x80 + n - 1, so n must be between 1 and 32.
        Bytes.push_back(static_cast<char>(0x80 + count - 1));
        return *this;
    }
    TScript& Jump(std::uint8_t index) {
        Bytes.push_back(static_cast<char>(0xA0 + index));
        return *this;
    }
    TScript& Raw(const ByteString& bytes) {
        // The length byte is size - 1, so Raw takes 1 to 128 bytes.
        Bytes.push_back(static_cast<char>(bytes.size() - 1));
        Bytes += bytes;
        return *this;
    }
    // One byte arrives and one poll follows, so the receiver sees a frame grow one byte at a time.
    TScript& Chunked(const ByteString& bytes) {
        for (char c : bytes) {
            Raw(ByteString(1, c));
            Poll();
        }
        return *this;
    }
    TScript& Frame(std::uint8_t command, const ByteString& payload) {
        // At most 31 payload bytes; the target adds the prefix, the length and the checksum
        // itself.
        Bytes.push_back(static_cast<char>(0xC0 + payload.size()));
        Bytes.push_back(static_cast<char>(command));
        Bytes += payload;
        return *this;
    }
    TScript& Fill(std::uint8_t value, std::uint8_t count) {
        // The target turns this into (count + 1) * 4 copies of value, so count 0xFF gives 1024
        // bytes.
        Bytes += B({0xF0, value, count});
        return *this;
    }
};

// Jump table indexes of the protocol target.
constexpr std::uint8_t kJump101 = 8;
// Each index selects a kJumps entry of the value in its name, one millisecond past an interval or
// time limit of the protocol target.
constexpr std::uint8_t kJump1001 = 12;
constexpr std::uint8_t kJump3001 = 18;
constexpr std::uint8_t kJump5001 = 21;
constexpr std::uint8_t kJump10001 = 24;
constexpr std::uint8_t kJump60001 = 27;
constexpr std::uint8_t kJump200001 = 30;

// The same answer as app-version-answer, with the version byte chosen by the caller.
ByteString AppAnswer(std::uint8_t version) {
    ByteString app = B({0xFF, 0xFF, 0x16, 0x03}) + Pattern(30, 3);
    app[11] = static_cast<char>(version);
    return app;
}

// The trailing zero bytes must be trimmed away before the loader text is stored.
const ByteString kLoaderText("KESTO BL 2.1\0\0\0\0\0\0\0\0\0", 21);
const ByteString kProgramText("Oct 18 2011  12:34:56", 21);

// Answers a whole identification in order, each one a few polls apart: the application version,
// then frames for commands 00, 06, 04, 01 and 02.
TScript& Identify(TScript& s) {
    s.Poll().Poll().Raw(AppAnswer(7)).Poll().Poll();
    s.Frame(0x00, {}).Poll().Poll().Poll();
    s.Frame(0x06, B({0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4})).Poll().Poll().Poll();
    s.Frame(0x04, B({0x43, 0x21, 1, 2, 3, 4, 5, 6})).Poll().Poll();
    s.Frame(0x01, kLoaderText).Poll().Poll();
    s.Frame(0x02, kProgramText).Poll();
    return s;
}

void ProtocolSeeds() {
    const std::string t = "protocol_steps";
    // Bits 2-3 set to 2 select the three-record image; clock bits 0-1 stay 0, the start at 100000.
    constexpr std::uint8_t threeRecords = 0x08;
    {
        TScript s(threeRecords, 4);
        Identify(s).Poll();
        s.Frame(0x08, B({0x00})).Poll().Poll().Poll().Poll();
        for (int i = 0; i < 3; ++i) {
            s.Frame(0x09, B({0x00})).Poll();
        }
        s.Poll().Frame(0x02, kProgramText).Poll().Poll();
        Write(t, "program-run", s.Bytes);
    }
    {
        TScript s(threeRecords | 0x10, 4);
        Identify(s).Poll();
        Write(t, "identify-run", s.Bytes);
    }
    {
        TScript s(threeRecords, 8);
        // The enter-boot and serial answers arrive one byte per poll.
        s.Poll().Chunked(Answer(0x00, {}));
        s.Poll().Poll().Chunked(Answer(0x06, B({0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4})));
        Write(t, "one-byte-chunks", s.Bytes);
    }
    {
        TScript s(threeRecords, 4);
        // The jumps of 101 and 3001 carry the waits past an interval and past the
        // application-version limit, and no answer ever comes.
        s.Poll().Poll().Jump(kJump101).Jump(kJump3001).Poll(32);
        for (int i = 0; i < 4; ++i) {
            s.Jump(kJump3001);
        }
        s.Poll().Poll();
        Write(t, "silent-device", s.Bytes);
    }
    {
        TScript s(threeRecords, 12);
        // A status byte of 01 makes the clear answer a refusal, which is skipped; four jumps of
        // 60001 add up to 240004 ms, past the 200000 limit.
        s.Poll()
            .Frame(0x08, B({0x01}))
            .Poll()
            .Jump(kJump60001)
            .Jump(kJump60001)
            .Jump(kJump60001)
            .Jump(kJump60001);
        s.Poll();
        Write(t, "clear-flash-nak", s.Bytes);
    }
    {
        TScript s(threeRecords, 16);
        // The right sum of this serial frame would be E5, so E6 damages it; after a 1001 jump a
        // good serial answer follows.
        s.Poll().Raw(B({0xEE, 0xEE, 0x00, 0x03, 0x06, 0x00, 0xE6})).Poll().Jump(kJump1001);
        s.Frame(0x06, B({0, 0, 0, 0, 0, 0})).Poll();
        Write(t, "damaged-frame", s.Bytes);
    }
    {
        TScript s(threeRecords, 8);
        s.Poll().Raw(B({0x41, 0x00, 0xFF})).Frame(0x00, {}).Poll().Poll();
        Write(t, "stray-bytes", s.Bytes);
    }
    {
        TScript s(threeRecords, 6);
        // A program answer arrives where none is wanted, then 1024 bytes of 0x55 from the fill,
        // then the loader answer.
        s.Poll()
            .Frame(0x02, kProgramText)
            .Poll()
            .Jump(kJump1001)
            .Fill(0x55, 0xFF)
            .Frame(0x01, kLoaderText)
            .Poll();
        Write(t, "overflow-and-wrong-answer", s.Bytes);
    }
    {
        // Clock start 2 lies 3000 ms before the 32-bit tick wraps, so ten jumps of 1001 carry it
        // across zero.
        TScript s(threeRecords | 0x02, 8);
        for (int i = 0; i < 10; ++i) {
            s.Jump(kJump1001);
        }
        Write(t, "clock-wrap", s.Bytes);
    }
    {
        // Setup 0 selects the image without records, for the write step's empty-image path.
        TScript s(0x00, 18);
        s.Poll().Poll().Poll();
        Write(t, "empty-image-write", s.Bytes);
    }
    {
        TScript s(threeRecords, 19);
        s.Poll().Frame(0x07, B({0x00})).Poll().Jump(kJump1001).Jump(kJump10001).Poll();
        // New program runs in states 20 and then 21 start part way through the protocol.
        s.Bytes += B({0xE0, 20});
        s.Poll().Jump(kJump5001).Poll();
        s.Bytes += B({0xE0, 21});
        s.Poll();
        Write(t, "record-ack-and-new-runs", s.Bytes);
    }
    {
        TScript s(threeRecords | 0x20, 9);
        // Eight stray bytes come before the application answer, whose version byte is 12; then an
        // identification run starts in state 22.
        s.Poll().Raw(ByteString(8, '\x11') + AppAnswer(12)).Poll();
        s.Bytes += B({0xE1, 22});
        s.Poll();
        Write(t, "app-version-after-stray-bytes", s.Bytes);
    }
    {
        TScript s(threeRecords, 21);
        s.Poll().Poll();
        s.Bytes += B({0xE0, 21});
        s.Frame(0x0A, B({0x00})).Poll();
        // State 0x63 is beyond the last state, so the new run keeps the state it had.
        s.Bytes += B({0xE0, 0x63});
        s.Jump(kJump200001).Poll();
        Write(t, "exit-and-bad-state", s.Bytes);
    }
}

void RxSeeds() {
    const std::string t = "rx_path";
    // The frame in these seeds is the bare-command frame EE EE 00 02 01 DF.
    Write(t, "one-frame", B({0x06, 0x06, 0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF}));
    Write(t, "zero-count", B({0x00, 0x00, 0x06, 0x06}) + B({0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF}));
    Write(t, "delivery-1500", B({0xF0, 0x05, 0xDC, 0xFE}));
    Write(t, "delivery-40000", B({0xF1, 0x00, 0x9C, 0x40, 0xFE, 0xFE}));
    Write(t, "delivery-40000-short", B({0xF1, 0x00, 0x9C, 0x40, 0xFE, 0x10}) + Pattern(16, 3) + B({0xFF}));
    Write(t, "short-read", B({0x0A, 0x03, 0x41, 0x42, 0x43}));
    Write(t, "failing-reads",
          B({0x05, 0xFF, 0x05, 0xFD, 0x05, 0xFF, 0x05, 0xFF, 0x05, 0xF3, 0x06, 0x06, 0xEE, 0xEE, 0x00, 0x02,
             0x01, 0xDF}));
    Write(t, "negative-count", B({0xF2, 0x05, 0xF2, 0x00}));
    Write(t, "around-scratch-size", B({0xF4, 0xFE, 0xF8, 0xFE, 0xFC, 0xFE, 0xFE, 0xFF, 0xFE, 0xFC}));
    ByteString overflow;
    // Six repetitions of the same two-byte operation.
    for (int i = 0; i < 6; ++i) {
        overflow += B({0xC8, 0xFE});
    }
    Write(t, "overflow-1000", overflow);
}

} // namespace

// Takes exactly the corpus directory, exits with 2 otherwise, and writes the seeds of all four
// targets under it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    FirmwareSeeds();
    FrameSeeds();
    ProtocolSeeds();
    RxSeeds();
    std::printf("%d seeds written under %s\n", g_written, g_root.c_str());
    return 0;
}
