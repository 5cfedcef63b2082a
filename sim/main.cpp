// kestoflash-sim: a simulated Kesto device on a pseudo-terminal, for trying out and
// testing the tool without hardware.

#include "sim/sim_device.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Decimal, or hexadecimal after 0x; nothing else (no octal surprises, no signs).
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
    // A hex value needs at least one character after the prefix, so "0x" alone takes the decimal
    // branch and fails there. Example: "0x1F" keeps digits "1F" in base 16, which is 31. "-5" and
    // "+5" fail because a sign is not a digit.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // At most 16 digits keeps every accepted value below 2^64: the hex maximum is 2^64-1 and the
    // decimal maximum is 10^16-1. Leading zeros count toward the 16.
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // After the checks above, stoull sees only digits of the chosen base that fit in 64 bits, so
    // it neither stops early nor throws.
    return std::stoull(digits, nullptr, hex ? 16 : 10);
}

// Hex digits with optional ':' or '-' between them, exactly count bytes.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text, std::size_t count) {
    // Separators are dropped wherever they stand, so "00:1A-4B…" and "001A4B…" parse alike. Only
    // the number of remaining digits matters.
    std::string digits;
    for (char c : text) {
        if (c != ':' && c != '-') {
            digits.push_back(c);
        }
    }
    // Example: count 6 needs exactly 12 hex digits once the separators are gone.
    // "00:1A:4B:45:53:54" becomes "001A4B455354", which has 12 digits and is accepted.
    if (digits.size() != count * 2 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte comes from two consecutive digits, the first being the high nibble. Example:
        // "1A" gives 0x1A.
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i * 2, 2), nullptr, 16)));
    }
    return bytes;
}

// Numeric options are kept as text so that ParseNumber decides what they mean.
CLI::Validator NumberUpTo(std::uint64_t max) {
    // An empty return tells CLI11 the value passed, and any other string is the error it prints.
    // The text is not rewritten, so NumberOf later parses exactly what the user typed.
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            const auto value = ParseNumber(text);
            // Rejecting values above max is what lets the narrowing casts in NumberOf keep every
            // bit. Example: NumberUpTo(255) accepts "0xFF" and refuses "256".
            if (!value || *value > max) {
                return "expected a number from 0 to " + std::to_string(max) + " (decimal or 0x hex), got " +
                       text;
            }
            return {};
        },
        "");
}

// The optional is dereferenced without a check. Each call in main passes either a default written
// in main or text that a NumberUpTo check accepted, and both parse.
template <typename T> T NumberOf(const std::string& text) {
    return static_cast<T>(*ParseNumber(text));
}

bool WriteFlashDump(const std::string& path, const std::vector<std::uint8_t>& content) {
    // trunc replaces any existing file. The stream state afterwards reports a failed open or a
    // failed write alike, as false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

// A file of the k-th of count devices: FILE itself for one device, else FILE.k+1.
std::string NthFile(const std::string& file, std::size_t k, std::size_t count) {
    // Example: file "dump.bin" with count 3 gives "dump.bin.1" for k 0 and "dump.bin.3" for k 2,
    // and with count 1 it stays "dump.bin". An empty name stays empty, so callers can read it as
    // "not requested".
    return file.empty() || count == 1 ? file : file + "." + std::to_string(k + 1);
}

// The k-th of count devices from one process: a device of its own (MAC and serial
// number k further on, files of its own), otherwise as the options say.
TSimOptions NthDevice(const TSimOptions& options, std::size_t k, std::size_t count) {
    // Only the transcript path is split here. The flash-dump path is split in main at exit, where
    // the dump is written.
    TSimOptions nth = AdvanceIdentity(options, k);
    nth.TranscriptPath = NthFile(options.TranscriptPath, k, count);
    return nth;
}

} // namespace

// Parses the options into one TSimOptions, starts one device per pty, then loops on signals and a
// 100 ms tick, handling swaps and hang-ups. Exit codes: 2 for usage errors, 1 for a device that
// cannot start or a dump that cannot be written, 0 otherwise.
int main(int argc, char** argv) {
    TSimOptions options;
    // The binary's line behaves like the real cable by default; tests in-process use
    // the library's quick defaults instead.
    options.BaudRate = 115200;
    // Both fields are overwritten after parsing from the baud and eraseTime texts, whose defaults
    // are the same values.
    options.EraseTimeMs = 1000;

    CLI::App app{
        "Simulated Kesto device: serves the boot loader and application protocol on a new "
        "pseudo-terminal. Prints \"PORT /dev/pts/N\" as its first line, then serves until "
        "SIGINT or SIGTERM (or until the hang-up fault closed the line). SIGUSR1 swaps the device on "
        "every port (see --swap-every).",
        "kestoflash-sim"};
    // Numeric and MAC options are read as strings and converted after parsing, so decimal and 0x
    // hex both work, and validation stays in NumberUpTo and ParseHexBytes.
    std::string appVersion = "7", serial = "0x00012345", mac = "00:1A:4B:45:53:54";
    std::string flashBase = "0x10000", flashSize = "0x70000";
    std::string baud = "115200", answerDelay = "0", eraseTime = "1000", chunkSize = "0", chunkGap = "2";
    // Options with an empty default are optional faults. An empty string after parsing means the
    // option was not given, and the matching TSimOptions field is left as it was.
    std::string strayBytes = "0", nakRecord, corrupt, stopAfter, hangUpAfter, randomSeed, flashDump;
    std::string lateAck, lateAckMs = "1500", lostRecord, nakTimes = "1";

    app.add_option("--image", options.ImagePath,
                   "Firmware container the device expects; once its data is programmed, the device reports "
                   "its version and build date (default: the built-in image)")
        ->type_name("FILE");
    app.add_option("--app-version", appVersion, "n of the version \"1.0<n>\" reported before programming")
        ->default_str("7")
        ->type_name("N")
        ->check(NumberUpTo(255));
    // default_str shows the field's current value, so the help text follows TSimOptions' own
    // default.
    app.add_option("--program-date", options.ProgramDate,
                   "21-character program date reported before programming")
        ->type_name("TEXT")
        ->default_str(options.ProgramDate);
    app.add_option("--loader-text", options.LoaderText, "The boot loader's text (blank-padded to 21)")
        ->type_name("TEXT")
        ->default_str(options.LoaderText);
    app.add_option("--mac", mac, "MAC address, 12 hex digits (':' or '-' allowed)")
        ->type_name("HEX")
        ->default_str(mac);
    app.add_option("--serial", serial, "Serial number (32-bit)")
        ->default_str(serial)
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    app.add_option("--flash-base", flashBase, "First address of the application flash")
        ->default_str(flashBase)
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    // Each bound is checked on its own here. Start checks that base plus size stays within 32-bit
    // addresses, so base 0xFFFF0000 with size 0x20000 passes here but is refused there.
    app.add_option("--flash-size", flashSize, "Size of the application flash in bytes")
        ->default_str(flashSize)
        ->type_name("N")
        ->check(NumberUpTo(0x10000000));
    app.add_option("--baud", baud, "Pace both directions at this line rate, 10 bits per byte (0: no pacing)")
        ->default_str(baud)
        ->type_name("N")
        ->check(NumberUpTo(100000000));
    app.add_option("--answer-delay", answerDelay, "Milliseconds between a request and its answer")
        ->default_str(answerDelay)
        ->type_name("N")
        ->check(NumberUpTo(600000));
    app.add_option("--erase-time", eraseTime, "Milliseconds an erase takes before it is acknowledged")
        ->default_str(eraseTime)
        ->type_name("N")
        ->check(NumberUpTo(600000));
    app.add_option("--chunk-size", chunkSize, "Write answers in pieces of this many bytes (0: whole)")
        ->default_str(chunkSize)
        ->type_name("N")
        ->check(NumberUpTo(65535));
    app.add_option("--chunk-gap", chunkGap, "Milliseconds between two pieces of an answer")
        ->default_str(chunkGap)
        ->type_name("N")
        ->check(NumberUpTo(10000));
    app.add_option("--stray-bytes", strayBytes, "Bytes of line noise (0x55) sent before every answer")
        ->default_str(strayBytes)
        ->type_name("N")
        ->check(NumberUpTo(1000));
    app.add_flag("--mute-application", options.MuteApplication,
                 "The application never answers the version request (resets still work)");
    app.add_flag("--mute-boot-loader", options.MuteBootLoader, "The boot loader ignores every frame");
    app.add_flag("--start-in-boot-loader", options.StartInBootLoader,
                 "Power up in the boot loader instead of the application");
    app.add_option("--nak-record", nakRecord,
                   "Refuse (status 1) the record that comes after N records stored since the erase")
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    app.add_option("--nak-times", nakTimes, "How often --nak-record refuses the record (0: every time)")
        ->default_str(nakTimes)
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    app.add_option("--corrupt-answer", corrupt,
                   "Send the first answer to command code N with a wrong checksum")
        ->type_name("N")
        ->check(NumberUpTo(255));
    app.add_option("--stop-after-records", stopAfter, "Stop answering anything once N records are stored")
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    app.add_option("--hang-up-after-records", hangUpAfter,
                   "Close the line when a record comes after N records stored")
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    app.add_option("--late-ack", lateAck,
                   "Acknowledge the record frame N (counted from 0 since the erase, re-sends included) "
                   "--late-ack-ms later than the others")
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    app.add_option("--late-ack-ms", lateAckMs, "How much later --late-ack answers, in milliseconds")
        ->default_str(lateAckMs)
        ->type_name("MS")
        ->check(NumberUpTo(600000));
    app.add_option("--lose-record", lostRecord,
                   "Lose the record frame N (counted like --late-ack) on the line: not stored, not answered")
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));
    app.add_flag("--loopback", options.Loopback,
                 "Be a loopback plug, not a device: every byte received goes straight back");
    app.add_option("--transcript", options.TranscriptPath,
                   "Write one JSON line per message received and sent (time t in 0.1 ms)")
        ->type_name("FILE");
    app.add_option("--flash-dump", flashDump, "Write the application flash to this file at exit")
        ->type_name("FILE");
    app.add_option("--random-seed", randomSeed, "Seed for the scrambler seeds of the MAC and serial answers")
        ->type_name("N")
        ->check(NumberUpTo(0xFFFFFFFF));

    // An empty or zero --swap-every turns periodic swaps off; SIGUSR1 still swaps.
    std::string swapEvery, swapGap = "2000";
    app.add_option("--swap-every", swapEvery,
                   "Swap the device on every port each MS milliseconds, as SIGUSR1 does: no answers for "
                   "--swap-gap, then a fresh device with the next MAC and serial number")
        ->type_name("MS")
        ->check(NumberUpTo(86400000));
    app.add_option("--swap-gap", swapGap, "Milliseconds without a device during a swap")
        ->default_str(swapGap)
        ->type_name("MS")
        ->check(NumberUpTo(600000));
    std::string count = "1";
    app.add_option("--count", count,
                   "Serve this many devices, each on its own pty with a PORT line; the k-th (from 0) has "
                   "k added to the MAC and the serial number, and writes --flash-dump and --transcript to "
                   "FILE.k+1 when there are several")
        ->default_str(count)
        ->type_name("N")
        ->check(NumberUpTo(64));

    app.set_version_flag("--version", std::string("kestoflash-sim ") + KESTO_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help or --version.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11 has a code of its own for every kind of mistake; to a caller they are
        // all the same usage error.
        app.exit(e);
        return 2;
    }
    // The length of options.Mac fixes how many bytes are needed, so twice that many hex digits are
    // required.
    const auto macBytes = ParseHexBytes(mac, options.Mac.size());
    if (!macBytes) {
        std::cerr << "kestoflash-sim: --mac needs 12 hex digits, got " << mac << '\n';
        return 2;
    }
    std::copy(macBytes->begin(), macBytes->end(), options.Mac.begin());
    // The casts below cannot truncate, because each text passed a NumberUpTo bound that fits its
    // target type.
    options.AppVersion = NumberOf<std::uint8_t>(appVersion);
    options.SerialNumber = NumberOf<std::uint32_t>(serial);
    options.FlashBase = NumberOf<std::uint32_t>(flashBase);
    options.FlashSize = NumberOf<std::uint32_t>(flashSize);
    options.BaudRate = NumberOf<std::uint32_t>(baud);
    options.AnswerDelayMs = NumberOf<std::uint32_t>(answerDelay);
    options.EraseTimeMs = NumberOf<std::uint32_t>(eraseTime);
    options.ChunkSize = NumberOf<std::uint32_t>(chunkSize);
    options.ChunkGapMs = NumberOf<std::uint32_t>(chunkGap);
    options.StrayBytes = NumberOf<std::uint32_t>(strayBytes);
    // Faults that were not asked for leave their fields unset. NakTimes and LateAckMs always get a
    // value, because they have defaults.
    if (!nakRecord.empty()) {
        options.NakRecord = NumberOf<std::uint32_t>(nakRecord);
    }
    if (!corrupt.empty()) {
        options.CorruptAnswerTo = NumberOf<std::uint8_t>(corrupt);
    }
    if (!stopAfter.empty()) {
        options.StopAfterRecords = NumberOf<std::uint32_t>(stopAfter);
    }
    if (!hangUpAfter.empty()) {
        options.HangUpAfterRecords = NumberOf<std::uint32_t>(hangUpAfter);
    }
    options.NakTimes = NumberOf<std::uint32_t>(nakTimes);
    if (!lateAck.empty()) {
        options.LateAckFrame = NumberOf<std::uint32_t>(lateAck);
    }
    options.LateAckMs = NumberOf<std::uint32_t>(lateAckMs);
    if (!lostRecord.empty()) {
        options.LostRecordFrame = NumberOf<std::uint32_t>(lostRecord);
    }
    if (!randomSeed.empty()) {
        options.RandomSeed = NumberOf<std::uint32_t>(randomSeed);
    }

    // Blocked before the device thread exists, so that only sigtimedwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    // Threads inherit the mask of the thread that creates them. Blocking first keeps each device
    // thread from taking these signals, so SIGINT and SIGTERM never end the process through their
    // default action.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const auto devices = NumberOf<std::size_t>(count);
    // The validator accepts 0, so zero devices is refused here, after parsing.
    if (devices == 0) {
        std::cerr << "kestoflash-sim: --count must be at least 1\n";
        return 2;
    }
    // Devices start one after another. If one fails, main returns 1 and the vector's destruction
    // runs ~TSimDevice, which stops those already started.
    std::vector<std::unique_ptr<TSimDevice>> line;
    for (std::size_t k = 0; k < devices; ++k) {
        line.push_back(std::make_unique<TSimDevice>(NthDevice(options, k, devices)));
        if (!line.back()->Start()) {
            std::cerr << "kestoflash-sim: " << line.back()->LastError() << '\n';
            return 1;
        }
        // std::endl flushes, so a parent reading stdout sees each PORT line as soon as its pty is
        // ready, before the next device starts.
        std::cout << "PORT " << line.back()->PortPath() << std::endl;
    }

    const std::chrono::milliseconds gap(NumberOf<std::uint32_t>(swapGap));
    std::optional<std::chrono::milliseconds> swapPeriod;
    if (!swapEvery.empty() && NumberOf<std::uint32_t>(swapEvery) > 0) {
        swapPeriod = std::chrono::milliseconds(NumberOf<std::uint32_t>(swapEvery));
    }
    // Without a period, nextSwap is never consulted, because the swap test checks swapPeriod
    // first.
    auto nextSwap = std::chrono::steady_clock::now() + swapPeriod.value_or(std::chrono::milliseconds(0));
    // On timeout sigtimedwait returns -1, which matches no signal below. The loop therefore wakes
    // at least every 100 ms to check the swap deadline and the hang-up state, so periodic swaps
    // are accurate to about one tick.
    const timespec tick{0, 100'000'000};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (signal == SIGUSR1 || (swapPeriod && now >= nextSwap)) {
            // Every device moves on by the number of devices, so none repeats another's identity.
            for (const auto& device : line) {
                // Device k starts at offset k, and each swap adds the device count. Example with 3
                // devices: device 0 goes 0, 3, 6 and device 1 goes 1, 4, 7.
                device->SwapDevice(gap, static_cast<std::uint32_t>(line.size()));
            }
            // The next deadline counts from now, so a SIGUSR1 swap also restarts the period, and a
            // late tick never leads to several swaps in a row.
            nextSwap = now + swapPeriod.value_or(std::chrono::milliseconds(0));
        }
        // With several devices the others go on serving after one has hung up.
        if (std::all_of(line.begin(), line.end(), [](const auto& device) { return device->HungUp(); })) {
            std::cerr << "kestoflash-sim: the line was hung up on purpose\n";
            break;
        }
    }
    int code = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
        // Stop joins the device thread before FlashDump is read, so the dump shows the final
        // flash. A failed dump sets code 1, but the remaining dumps are still written.
        line[k]->Stop();
        const std::string dump = NthFile(flashDump, k, line.size());
        if (!dump.empty() && !WriteFlashDump(dump, line[k]->FlashDump())) {
            std::cerr << "kestoflash-sim: cannot write the flash dump " << dump << '\n';
            code = 1;
        }
    }
    return code;
}
