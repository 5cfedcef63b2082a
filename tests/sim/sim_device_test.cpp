/*
 * Tests TSimDevice in the same process through the tool's end of its pseudo-terminal. TRig starts
 * a device from TSimOptions and opens a TPeer on its port path. Tests send frames, compare the
 * answers with frames built by StatusFrame, SimAnswer and the frames constants, and read the
 * device's mode, flash and TSimStats counters. Options set the start mode, the identity data, the
 * expected image and the faults: refused records, corrupted checksums, silence, hang-ups, muting,
 * line shaping and delays. Waiting on the stats lets a test know a message was handled before it
 * checks that nothing came back.
 */
#include "firmware/scrambler.h"
#include "sim/answers.h"
#include "sim/sim_device.h"
#include "sim_test_support.h"

#include <array>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A started device and the tool's end of its line.
struct TRig {
    // Peer is declared after Device and created only after Start, so it is destroyed first,
    // closing the tool's end while the device still exists.
    TSimDevice Device;
    std::unique_ptr<TPeer> Peer;

    explicit TRig(TSimOptions options) : Device(std::move(options)) {
        EXPECT_TRUE(Device.Start()) << Device.LastError();
        Peer = std::make_unique<TPeer>(Device.PortPath());
    }

    // Sends one request and returns the next whole frame read after it.
    ByteString Ask(const ByteString& request) {
        Peer->Send(request);
        return Peer->ReadFrame();
    }

    // Erases and sends every record; returns the status of each acknowledgement.
    std::vector<int> Program(const TRecordList& records) {
        // The erase must be acknowledged with status 0 first. Each record's status is byte 5 of a
        // 7-byte answer, and an answer of any other length is recorded as -1.
        EXPECT_EQ(Ask(frames::cmdClearFlash), StatusFrame(0x08, 0));
        std::vector<int> statuses;
        for (const TLDane& record : records) {
            const ByteString answer = Ask(RecordFrame(record));
            statuses.push_back(answer.size() == 7 ? ByteAt(answer, 5) : -1);
        }
        return statuses;
    }
};

// Copies the options with the device set to start in the boot loader.
TSimOptions InBootLoader(TSimOptions options = {}) {
    options.StartInBootLoader = true;
    return options;
}

TEST(SimDevice, ApplicationAnswersItsVersionAndResetsIntoTheBootLoader) {
    TRig rig({});
    EXPECT_EQ(rig.Device.Mode(), TSimMode::Application);
    // The application ignores boot-loader frames.
    rig.Peer->Send(frames::cmdEnterBoot);
    rig.Peer->Send(frames::appGetVersion);
    const ByteString version = rig.Peer->ReadAtLeast(SimAnswer::VersionAnswerSize);
    ASSERT_EQ(version.size(), SimAnswer::VersionAnswerSize);
    EXPECT_EQ(version.substr(0, 4), frames::appVersionAnswerMark);
    // With default options the version answer reports 7.
    EXPECT_EQ(ByteAt(version, 11), 7);

    rig.Peer->Send(frames::appReset);
    // EnterBoot is now acknowledged, which shows the reset moved the device into the boot loader.
    EXPECT_EQ(rig.Ask(frames::cmdEnterBoot), StatusFrame(0x00, 0));
    EXPECT_EQ(rig.Device.Mode(), TSimMode::BootLoader);
    // The boot loader ignores the application's messages.
    rig.Peer->Send(frames::appGetVersion);
    rig.Peer->Send(frames::cmdExitBoot);
    ByteString skipped;
    // The ignored version request leaves no bytes at all ahead of the ExitBoot acknowledgement.
    EXPECT_EQ(rig.Peer->ReadFrame(&skipped), StatusFrame(0x0A, 0));
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(rig.Device.Mode(), TSimMode::Application);
    rig.Peer->Send(frames::appGetVersion);
    EXPECT_EQ(rig.Peer->ReadAtLeast(SimAnswer::VersionAnswerSize), version);

    const TSimStats stats = rig.Device.Stats();
    // Counters include ignored messages: both EnterBoot frames and all three version requests
    // count, though the application dropped one and the boot loader another.
    EXPECT_EQ(stats.Commands[0x00], 2u);
    EXPECT_EQ(stats.Commands[0x0A], 1u);
    EXPECT_EQ(stats.VersionRequests, 3u);
    EXPECT_EQ(stats.Resets, 1u);
}

TEST(SimDevice, MacAndSerialDescrambleToTheConfiguredValuesAndSetMacSticks) {
    TSimOptions options = InBootLoader();
    options.Mac = {0x02, 0x00, 0xFF, 0x10, 0x20, 0xEE};
    options.SerialNumber = 0xDEADBEEF;
    TRig rig(options);

    // Answer bytes 5 and 6 hold the scrambling seed, high byte first, and the payload starts at
    // byte 7; the lambda descrambles count bytes from there.
    auto plain = [](const ByteString& answer, std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        const auto seed = static_cast<std::uint16_t>(ByteAt(answer, 5) << 8 | ByteAt(answer, 6));
        DescrambleBuf(AsBytes(answer).subspan(7, count), 0, static_cast<std::int32_t>(count), bytes, seed);
        return bytes;
    };
    const ByteString mac = rig.Ask(frames::cmdGetMac);
    // 14 bytes are five of header, two of seed, six of MAC and one checksum. Byte 3 counts from
    // the command byte to the checksum: 1 + 2 + 6 + 1 = 10. The serial answer carries four bytes,
    // so it has 12.
    ASSERT_EQ(mac.size(), 14u);
    EXPECT_EQ(mac.substr(0, 5), BytesOf({0xEE, 0xEE, 0x00, 0x0A, 0x04}));
    EXPECT_EQ(plain(mac, 6), std::vector<std::uint8_t>(options.Mac.begin(), options.Mac.end()));
    const ByteString serial = rig.Ask(frames::cmdGetSerial);
    ASSERT_EQ(serial.size(), 12u);
    EXPECT_EQ(serial.substr(0, 5), BytesOf({0xEE, 0xEE, 0x00, 0x08, 0x06}));
    EXPECT_EQ(plain(serial, 4), (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));

    const std::array<std::uint8_t, 6> newMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ByteString scrambled;
    ScrambleStr(ByteString(newMac.begin(), newMac.end()), 1, scrambled, 0xFFFE);
    // A SetMac frame carries its own seed, 0xFFFE here, ahead of the scrambled MAC, and its length
    // byte is again 1 + 2 + 6 + 1 = 10.
    const ByteString setMac = BuildFrame(BytesOf({0xEE, 0xEE, 0x00, 0x0A, 0x05, 0xFF, 0xFE}) + scrambled);
    EXPECT_EQ(rig.Ask(setMac), StatusFrame(0x05, 0));
    EXPECT_EQ(rig.Device.Mac(), newMac);
    EXPECT_EQ(plain(rig.Ask(frames::cmdGetMac), 6), std::vector<std::uint8_t>(newMac.begin(), newMac.end()));
    // A SetMac of the wrong length is refused and changes nothing.
    EXPECT_EQ(rig.Ask(BuildFrame(BytesOf({0xEE, 0xEE, 0x00, 0x04, 0x05, 0x00, 0x00}))), StatusFrame(0x05, 1));
    EXPECT_EQ(rig.Device.Mac(), newMac);
}

TEST(SimDevice, TextsHaveTwentyOneBytesAndTheDateReadsBack) {
    TSimOptions options = InBootLoader();
    options.ProgramDate = "Oct 18 2011  10:00:00";
    options.LoaderText = "BL 3";
    TRig rig(options);
    const ByteString loader = rig.Ask(frames::cmdGetLoaderVersion);
    // Each text is padded with spaces to 21 bytes: five header bytes, 21 of text and the checksum
    // make 27, and the length byte is 1 + 21 + 1 = 23.
    ASSERT_EQ(loader.size(), 27u);
    EXPECT_EQ(loader.substr(5, 21), "BL 3                 ");
    const ByteString program = rig.Ask(frames::cmdGetProgramInfo);
    ASSERT_EQ(program.size(), 27u);
    EXPECT_EQ(ByteAt(program, 3), 23);

    TSilentNotices notices;
    TFirmWare reader(notices, {});
    // The tool's own parser reads the program text, so the date is checked as the tool would see
    // it.
    reader.SetDeviceInfo(program.substr(5, 21), "1.07");
    const TDeviceDate date = reader.DeviceDate();
    using TFields = std::array<std::int32_t, 6>;
    EXPECT_EQ((TFields{date.Year, date.Month, date.Day, date.Hour, date.Minute, date.Second}),
              (TFields{2011, 10, 18, 10, 0, 0}));
}

TEST(SimDevice, ProgrammingStoresTheImageAndChangesWhatTheDeviceReports) {
    TTempDir dir;
    TSmallImage small(dir);
    const TRecordList& records = small.Image->RecordList();
    ASSERT_EQ(records.size(), 5u);
    TSimOptions options = InBootLoader();
    options.ImagePath = small.Path;
    TRig rig(options);

    // Before an erase the old program is in the way.
    EXPECT_EQ(rig.Ask(RecordFrame(records[0])), StatusFrame(0x09, 1));
    EXPECT_EQ(rig.Program(records), std::vector<int>(records.size(), 0));
    EXPECT_TRUE(rig.Device.FlashHolds(*small.Image));
    EXPECT_TRUE(rig.Device.FlashHoldsExpectedImage());
    const std::vector<std::uint8_t> dump = rig.Device.FlashDump();
    // The dump holds the image bytes through index 299 and 0xFF just past them. Byte 299 is 299 *
    // 31 + 7 = 9276, which wraps to 60 in a byte.
    EXPECT_EQ(dump[0], 7);
    EXPECT_EQ(dump[299], static_cast<std::uint8_t>(299 * 31 + 7));
    EXPECT_EQ(dump[300], 0xFF);

    // A record sent again (its acknowledgement lost) is acknowledged again.
    EXPECT_EQ(rig.Ask(RecordFrame(records[2])), StatusFrame(0x09, 0));
    // The image's date before the exit already, its version after it.
    EXPECT_EQ(rig.Ask(frames::cmdGetProgramInfo).substr(5, 21), "Nov 14 2023  22:13:20");
    EXPECT_EQ(rig.Ask(frames::cmdExitBoot), StatusFrame(0x0A, 0));
    rig.Peer->Send(frames::appGetVersion);
    EXPECT_EQ(ByteAt(rig.Peer->ReadAtLeast(SimAnswer::VersionAnswerSize), 11), 9);

    const TSimStats stats = rig.Device.Stats();
    // All five records are stored. The resent one also counts as repeated, and the one sent before
    // the erase is the single refusal.
    EXPECT_EQ(stats.RecordsStored, records.size());
    EXPECT_EQ(stats.RecordsRepeated, 1u);
    EXPECT_EQ(stats.RecordsRefused, 1u);
    EXPECT_EQ(stats.Erases, 1u);
}

TEST(SimDevice, AnIncompleteOrForeignProgramIsReportedAsUnknown) {
    TTempDir dir;
    TSmallImage small(dir);
    TSimOptions options = InBootLoader();
    options.ImagePath = small.Path;
    TRig rig(options);
    TRecordList allButLast = small.Image->RecordList();
    allButLast.pop_back();
    // Every record but the last is acknowledged, yet the device does not count the flash as its
    // expected image. It then reports a date unrelated to the image and version 0.
    EXPECT_EQ(rig.Program(allButLast), std::vector<int>(allButLast.size(), 0));
    EXPECT_FALSE(rig.Device.FlashHoldsExpectedImage());
    EXPECT_EQ(rig.Ask(frames::cmdGetProgramInfo).substr(5, 21), "Jan  1 2000  01:00:00");
    EXPECT_EQ(rig.Device.CurrentProgram().Version, 0);
}

TEST(SimDevice, EmbeddedImageIsExpectedByDefault) {
    TSimOptions options = InBootLoader();
    TRig rig(options);
    TSilentNotices notices;
    TFirmWare image(notices, EmbeddedFirmwareImage());
    // An empty path makes this reader load the embedded image passed to its constructor.
    ASSERT_TRUE(image.LoadImage(""));
    EXPECT_EQ(rig.Program(image.RecordList()), std::vector<int>(image.RecordList().size(), 0));
    EXPECT_TRUE(rig.Device.FlashHolds(image));
    EXPECT_EQ(rig.Device.CurrentProgram().Version, 8);
    EXPECT_EQ(rig.Device.CurrentProgram().DateText, "Nov 20 2025  12:00:00");
}

TEST(SimDevice, NakFaultRefusesTheRecordOnceAndItsResendIsTaken) {
    TTempDir dir;
    TSmallImage small(dir);
    const TRecordList& records = small.Image->RecordList();
    TSimOptions options = InBootLoader();
    options.ImagePath = small.Path;
    options.NakRecord = 2;
    TRig rig(options);
    // NakRecord 2 hits records[2], whose status is 1. Program does not resend, so the resend below
    // must be taken before the flash matches the image.
    EXPECT_EQ(rig.Program(records), (std::vector<int>{0, 0, 1, 0, 0}));
    EXPECT_EQ(rig.Ask(RecordFrame(records[2])), StatusFrame(0x09, 0));
    EXPECT_TRUE(rig.Device.FlashHolds(*small.Image));
}

TEST(SimDevice, CorruptFaultSpoilsTheChecksumOfTheFirstAnswerOnly) {
    TSimOptions options = InBootLoader();
    // 0x01 is the command of the loader-version request, as SimAnswer::Text(0x01, ...) below also
    // shows; the program-info answer is untouched and keeps its full size.
    options.CorruptAnswerTo = 0x01;
    TRig rig(options);
    EXPECT_EQ(rig.Ask(frames::cmdGetProgramInfo).size(), 27u);
    const ByteString first = rig.Ask(frames::cmdGetLoaderVersion);
    const ByteString second = rig.Ask(frames::cmdGetLoaderVersion);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(first.substr(0, first.size() - 1), second.substr(0, second.size() - 1));
    // Only the checksum byte differs, by one more than the correct value, and the second answer's
    // checksum is right again.
    EXPECT_EQ(ByteAt(first, first.size() - 1),
              static_cast<std::uint8_t>(ByteAt(second, second.size() - 1) + 1));
    EXPECT_EQ(Checksum8(AsBytes(second).data(), second.size() - 1), ByteAt(second, second.size() - 1));
}

TEST(SimDevice, LineShapingKeepsTheAnswersIntact) {
    struct TCase {
        const char* Name;
        std::uint32_t Stray;
        std::uint32_t Chunk;
        std::uint32_t Baud;
    };
    // Stray bytes arrive as 0x55 before each answer, so each case asks twice to see them ahead of
    // the second answer too; chunking and pacing must leave the frame itself unchanged.
    for (const TCase& c : {TCase{"stray bytes", 3, 0, 0}, TCase{"chunks of 2", 0, 2, 0},
                           TCase{"paced at 1 Mbaud", 1, 0, 1000000}, TCase{"everything", 2, 3, 921600}}) {
        TSimOptions options = InBootLoader();
        options.StrayBytes = c.Stray;
        options.ChunkSize = c.Chunk;
        options.ChunkGapMs = 1;
        options.BaudRate = c.Baud;
        TRig rig(options);
        for (int i = 0; i < 2; ++i) {
            rig.Peer->Send(frames::cmdGetLoaderVersion);
            ByteString skipped;
            const ByteString answer = rig.Peer->ReadFrame(&skipped);
            EXPECT_EQ(skipped, ByteString(c.Stray, '\x55')) << c.Name;
            EXPECT_EQ(answer, SimAnswer::Text(0x01, "Kesto boot 2.1")) << c.Name;
        }
    }
}

TEST(SimDevice, SilenceFaultStopsAllAnswersAfterKRecords) {
    TTempDir dir;
    TSmallImage small(dir);
    const TRecordList& records = small.Image->RecordList();
    TSimOptions options = InBootLoader();
    options.ImagePath = small.Path;
    options.StopAfterRecords = 2;
    TRig rig(options);
    EXPECT_EQ(rig.Ask(frames::cmdClearFlash), StatusFrame(0x08, 0));
    EXPECT_EQ(rig.Ask(RecordFrame(records[0])), StatusFrame(0x09, 0));
    EXPECT_EQ(rig.Ask(RecordFrame(records[1])), StatusFrame(0x09, 0));
    rig.Peer->Send(RecordFrame(records[2]));
    rig.Peer->Send(frames::cmdGetMac);
    // The erase, two records, the third record and GetMac make five handled messages. Waiting for
    // all of them means the quiet check below covers any answer that could already have been sent.
    EXPECT_TRUE(
        rig.Device.WaitUntil([](const TSimStats& s) { return s.MessagesHandled >= 5; }, kAnswerTimeout));
    EXPECT_TRUE(rig.Peer->Quiet(200ms));
    // GetMac was received and counted even though it got no answer.
    EXPECT_EQ(rig.Device.Stats().Commands[0x04], 1u);
}

TEST(SimDevice, HangUpFaultClosesTheLineAfterKRecords) {
    TTempDir dir;
    TSmallImage small(dir);
    const TRecordList& records = small.Image->RecordList();
    TSimOptions options = InBootLoader();
    options.ImagePath = small.Path;
    options.HangUpAfterRecords = 1;
    TRig rig(options);
    EXPECT_EQ(rig.Ask(frames::cmdClearFlash), StatusFrame(0x08, 0));
    EXPECT_EQ(rig.Ask(RecordFrame(records[0])), StatusFrame(0x09, 0));
    EXPECT_FALSE(rig.Device.HungUp());
    rig.Peer->Send(RecordFrame(records[1]));
    // The second record triggers the hang-up, and RecordsStored below shows that record is not
    // stored.
    EXPECT_TRUE(rig.Peer->SeesHangUp());
    EXPECT_TRUE(rig.Device.WaitUntil([](const TSimStats& s) { return s.LineHungUp; }, kAnswerTimeout));
    EXPECT_TRUE(rig.Device.HungUp());
    EXPECT_EQ(rig.Device.Stats().RecordsStored, 1u);
}

TEST(SimDevice, MuteOptionsSilenceTheirPartOnly) {
    TSimOptions options;
    options.MuteApplication = true;
    {
        TRig rig(options);
        rig.Peer->Send(frames::appGetVersion);
        // The request is handled but unanswered; waiting on MessagesHandled keeps a slow answer
        // from passing as none.
        EXPECT_TRUE(
            rig.Device.WaitUntil([](const TSimStats& s) { return s.MessagesHandled >= 1; }, kAnswerTimeout));
        EXPECT_TRUE(rig.Peer->Quiet(100ms));
        // The reset still works.
        rig.Peer->Send(frames::appReset);
        EXPECT_EQ(rig.Ask(frames::cmdEnterBoot), StatusFrame(0x00, 0));
    }
    // The first rig is destroyed at the end of its block before this one starts.
    options = InBootLoader();
    options.MuteBootLoader = true;
    TRig rig(options);
    rig.Peer->Send(frames::cmdEnterBoot);
    EXPECT_TRUE(
        rig.Device.WaitUntil([](const TSimStats& s) { return s.MessagesHandled >= 1; }, kAnswerTimeout));
    EXPECT_TRUE(rig.Peer->Quiet(100ms));
    EXPECT_EQ(rig.Device.CommandCount(0x00), 1u);
}

TEST(SimDevice, AnswersToAClosedPortAreLostAndTheDeviceServesTheNextOpening) {
    TSimOptions options = InBootLoader();
    // The 300 ms answer delay lets the peer close before the answer is written. The device still
    // handles the message, and the next opening must not receive that stale answer.
    options.AnswerDelayMs = 300;
    TRig rig(options);
    rig.Peer->Send(frames::cmdGetLoaderVersion);
    rig.Peer->Close();
    EXPECT_TRUE(
        rig.Device.WaitUntil([](const TSimStats& s) { return s.MessagesHandled >= 1; }, kAnswerTimeout));
    TPeer again(rig.Device.PortPath());
    EXPECT_TRUE(again.Quiet(100ms));
    again.Send(frames::cmdGetSerial);
    // Byte 4 is the command byte, and 0x06 marks the serial answer.
    EXPECT_EQ(ByteAt(again.ReadFrame(), 4), 0x06);
}

TEST(SimDevice, TranscriptHoldsOneJsonObjectPerMessage) {
    TTempDir dir;
    TSimOptions options = InBootLoader();
    options.TranscriptPath = dir.File("transcript.jsonl");
    {
        TRig rig(options);
        EXPECT_EQ(rig.Ask(frames::cmdEnterBoot), StatusFrame(0x00, 0));
        // The two bytes ahead of ExitBoot are logged as noise, separate from the frame that
        // follows.
        rig.Peer->Send(BytesOf({0x13, 0x37}) + frames::cmdExitBoot);
        rig.Peer->ReadFrame();
        // Stopping the device, then leaving the block, ends all writing before the file is read.
        rig.Device.Stop();
    }
    std::ifstream in(options.TranscriptPath);
    std::string line;
    std::vector<nlohmann::json> lines;
    while (std::getline(in, line)) {
        lines.push_back(nlohmann::json::parse(line)); // throws on a line that is no JSON
    }
    // The six lines are a first event line with no kind, then the EnterBoot exchange, the noise
    // and the ExitBoot exchange, and their times "t" never decrease.
    ASSERT_EQ(lines.size(), 6u);
    std::int64_t last = 0;
    std::vector<std::string> seen;
    for (const auto& object : lines) {
        EXPECT_GE(object.at("t").get<std::int64_t>(), last);
        last = object.at("t").get<std::int64_t>();
        seen.push_back(object.at("dir").get<std::string>() + ":" + object.value("kind", std::string()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"event:", "rx:frame", "tx:frame", "rx:noise", "rx:frame",
                                              "tx:frame"}));
    EXPECT_EQ(lines[4].at("cmd"), 10);
    // Frames are logged as uppercase hex bytes with single spaces, and command 10 is 0x0A, the
    // ExitBoot byte.
    EXPECT_EQ(lines[4].at("hex"), "EE EE 00 02 0A E8");
    EXPECT_EQ(lines[5].at("hex"), "EE EE 00 03 0A 00 E9");
}

TEST(SimDevice, StartReportsWhatKeepsItFromRunning) {
    TSimOptions options;
    options.ImagePath = "/nonexistent/image.bin";
    TSimDevice device(options);
    EXPECT_FALSE(device.Start());
    EXPECT_NE(device.LastError().find("not found"), std::string::npos);
    // The same options are reused with the image cleared, so the second failure comes from the
    // transcript path alone.
    options.ImagePath.clear();
    options.TranscriptPath = "/nonexistent/dir/transcript.jsonl";
    TSimDevice other(options);
    EXPECT_FALSE(other.Start());
    EXPECT_NE(other.LastError().find("transcript"), std::string::npos);
}

} // namespace

namespace {

TEST(SimDevice, ASwapIsAGapWithoutAnswersThenAFreshDevice) {
    TSimOptions options;
    options.Mac = {0x00, 0x1A, 0x4B, 0x45, 0x53, 0xFF};
    TRig rig(options);
    rig.Peer->Send(
        frames::appReset); // into the boot loader: the swap brings a fresh device up in the application
    EXPECT_EQ(rig.Ask(frames::cmdEnterBoot), StatusFrame(0x00, 0));
    ASSERT_EQ(rig.Device.Mode(), TSimMode::BootLoader);

    const auto swapped = std::chrono::steady_clock::now();
    // The swap opens a three-second gap. After it the device runs in the application again and its
    // MAC is 2 higher: 0x53FF + 2 = 0x5401 in its last two bytes.
    rig.Device.SwapDevice(std::chrono::seconds(3), 2);
    rig.Peer->Send(frames::appGetVersion);
    EXPECT_TRUE(rig.Peer->ReadAtLeast(1, std::chrono::milliseconds(500)).empty()) << "answered in the gap";
    // Sleeping until 200 ms past the gap, timed from the swap call, keeps the test independent of
    // the time spent above.
    std::this_thread::sleep_until(swapped + std::chrono::milliseconds(3200));
    rig.Peer->Send(frames::appGetVersion);
    EXPECT_EQ(rig.Peer->ReadAtLeast(SimAnswer::VersionAnswerSize).size(), SimAnswer::VersionAnswerSize);
    EXPECT_EQ(rig.Device.Mode(), TSimMode::Application);
    // Two further on, the carry running into the next byte.
    EXPECT_EQ(rig.Device.Mac(), (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x4B, 0x45, 0x54, 0x01}));
}

} // namespace
