/*
 * Runs the CLI in-process through RunCommand and checks its info, pack, identify, program and
 * ports commands. It covers the text and JSON-lines output, the exit codes, and the one-line error
 * format. Images are either the built-in one or containers made in a temporary directory, by pack
 * or by MakePlainHeader and SealHeader. Error cases are tables of command words, an expected exit
 * code and a phrase that stderr must contain, each checked with ExpectOneErrorLine. Several tests
 * also check that files named on the command line stay byte for byte as they were.
 */
#include "cli/image.h"
#include "cli_test_support.h"
#include "firmware/container_writer.h"
#include "serial/port_identity.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Each expected line ends in a newline, so a longer value that merely starts with the expected
// text cannot pass.
TEST(CliInfo, ShowsTheBuiltInImage) {
    const TCliRun run = RunCommand({"info"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(run.Err.empty());
    for (const char* expected :
         {"Image:          built-in", "Version:        1.08",
          "Build date:     2025-11-20 12:00:00 UTC (1763640000)",
          "Marker:         13 (the version of the image's format)", "Records:        943",
          "Data bytes:     241356", "Address range:  0x00010000 - 0x0004AECB"}) {
        EXPECT_NE(run.Out.find(std::string(expected) + "\n"), std::string::npos) << expected << "\n"
                                                                                 << run.Out;
    }
    // Without --records, no record table header is printed.
    EXPECT_EQ(run.Out.find("Record  Address"), std::string::npos);
}

// info shows the build time the loader read, for every form the loader accepts.
TEST(CliInfo, TheBuildDateIsTheLoadersOwn) {
    TTempDir dir;
    // Each build time is first loaded by TFirmWare, and the expected date comes from that loader.
    // So the CLI must agree with the loader for each form, including the one with a leading plus
    // sign.
    for (const char* buildTime : {"+1318896000", "1318982399", "946684800"}) {
        const auto header = MakePlainHeader("1", buildTime, "13");
        ASSERT_TRUE(header) << buildTime;
        const std::string file = dir.Write("date.kfc", SealHeader(*header, 7));
        TCollectedNotices notices;
        TFirmWare loader(notices, {});
        ASSERT_TRUE(loader.LoadImage(file)) << buildTime;
        const TFirmInfo info = loader.GetInfo();
        char loaderDate[32];
        // Year2000 counts years from 2000, so adding 2000 gives the four-digit year the CLI
        // prints.
        std::snprintf(loaderDate, sizeof loaderDate, "%04d-%02d-%02d", info.Year2000 + 2000, info.Month,
                      info.Day);
        const TCliRun run = RunCommand({"info", "--image", file, "--json"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const auto events = JsonLines(run.Out);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0]["build_date"], loaderDate) << buildTime;
        const TCliRun text = RunCommand({"info", "--image", file});
        EXPECT_NE(text.Out.find(std::string("Build date:     ") + loaderDate), std::string::npos) << text.Out;
    }
}

TEST(CliInfo, RecordsListsEveryRecordWithItsFullAddress) {
    const TCliRun run = RunCommand({"info", "--records"});
    ASSERT_EQ(run.ExitCode, 0);
    const auto lines = Lines(run.Out);
    // The 257th record starts at 0x20000: the container's 16-bit address field
    // alone would say 0.
    EXPECT_NE(run.Out.find("     256  0x00020000     256  0x"), std::string::npos);
    // The last record, index 942, starts at 0x4AE00 and holds 204 (0xCC) bytes, so its last byte
    // is 0x4AECB, the end of the range that info shows.
    EXPECT_NE(run.Out.find("     942  0x0004AE00     204  0x"), std::string::npos);
    // A line counts as a record row when "  0x000" starts at column 8, right after the index
    // field; exactly 943 rows must match.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("  0x000") == 8; }),
              943);
}

TEST(CliInfo, JsonGivesInfoThenRecordsThenResult) {
    const TCliRun run = RunCommand({"info", "--records", "--json"});
    ASSERT_EQ(run.ExitCode, 0);
    const auto events = JsonLines(run.Out);
    // One info event, one record event for each record, and one closing result event.
    ASSERT_EQ(events.size(), 1u + 943u + 1u);
    EXPECT_EQ(events[0]["event"], "info");
    EXPECT_EQ(events[0]["version"], "1.08");
    EXPECT_EQ(events[0]["records"], 943);
    EXPECT_EQ(events[0]["data_bytes"], 241356);
    EXPECT_EQ(events[0]["first_address"], 0x10000);
    EXPECT_EQ(events[0]["last_address"], 0x4AECB);
    EXPECT_EQ(events[0]["source"], "built-in");
    EXPECT_EQ(events[1]["event"], "record");
    // events[943] is the last record, because events[0] is the info event.
    EXPECT_EQ(events[943]["index"], 942);
    EXPECT_EQ(events[943]["length"], 204);
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["ok"], true);
    EXPECT_EQ(events.back()["command"], "info");
}

TEST(CliPack, PackThenInfoRoundTrip) {
    TTempDir dir;
    // With --record-size 300, these 1000 pattern bytes split into 300, 300, 300 and 100, which
    // gives four records starting at 0x8000.
    const ByteString binary = PatternBytes(1000);
    const std::string in = dir.Write("fw.bin", binary);
    const std::string out = dir.File("fw.kfc");
    const TCliRun pack = RunCommand({"pack", "--in", in, "--out", out, "--version", "2.01", "--date",
                                     "2011-10-18", "--base", "0x8000", "--record-size", "300"});
    ASSERT_EQ(pack.ExitCode, 0) << pack.Err;
    EXPECT_NE(pack.Out.find("Written " + out), std::string::npos);

    const TCliRun info = RunCommand({"info", "--image", out, "--json", "--records"});
    ASSERT_EQ(info.ExitCode, 0) << info.Err;
    const auto events = JsonLines(info.Out);
    ASSERT_EQ(events.size(), 1u + 4u + 1u);
    EXPECT_EQ(events[0]["version"], "2.01");
    EXPECT_EQ(events[0]["build_date"], "2011-10-18");
    EXPECT_EQ(events[0]["build_time"], 1318896000);
    EXPECT_EQ(events[0]["source"], "file");
    EXPECT_EQ(events[0]["file"], out);
    EXPECT_EQ(events[0]["records"], 4);
    EXPECT_EQ(events[0]["data_bytes"], 1000);
    EXPECT_EQ(events[0]["first_address"], 0x8000);
    // The last address is inclusive: 0x8000 + 1000 - 1.
    EXPECT_EQ(events[0]["last_address"], 0x8000 + 999);
    const int lengths[] = {300, 300, 300, 100};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[1 + i]["address"], 0x8000 + 300 * i);
        EXPECT_EQ(events[1 + i]["length"], lengths[i]);
    }

    // The same input and options give the same container, byte for byte.
    const std::string again = dir.File("again.kfc");
    // This pack gives the date as a number and the base in decimal (32768 is 0x8000). Identical
    // output shows that both forms parse to the same values.
    ASSERT_EQ(RunCommand({"pack", "--in", in, "--out", again, "--version", "2.01", "--date", "1318896000",
                          "--base", "32768", "--record-size", "300"})
                  .ExitCode,
              0);
    EXPECT_EQ(ReadFile(again), ReadFile(out));
}

TEST(CliImages, BadImagesAndFilesGiveOneLineAndTheirCodes) {
    TTempDir dir;
    const std::string good = dir.File("good.kfc");
    ASSERT_EQ(RunCommand({"pack", "--in", dir.Write("a.bin", PatternBytes(600)), "--out", good, "--version",
                          "1", "--date", "0"})
                  .ExitCode,
              0);
    ByteString broken = ReadFile(good);
    // A single flipped bit at offset 10 must be caught by the header checksum.
    broken[10] = static_cast<char>(broken[10] ^ 0x01); // inside the scrambled header
    const std::string brokenFile = dir.Write("broken.kfc", broken);
    ByteString cut = ReadFile(good);
    // Cutting the last 3 bytes makes the file end inside a record; the error must name record 3.
    cut.resize(cut.size() - 3);
    const std::string truncated = dir.Write("truncated.kfc", cut);
    const std::string emptyBin = dir.Write("empty.bin", "");
    // Marker 12 must be rejected and quoted in the message; the built-in image shows 13 as its
    // format marker.
    const auto plainHeader = MakePlainHeader("1", "0", "12");
    ASSERT_TRUE(plainHeader);
    const std::string marker12 = dir.Write("marker12.kfc", SealHeader(*plainHeader, 7));

    struct TCase {
        std::vector<std::string> Words;
        int Code;
        const char* Mentions;
    };
    // dir.File("") names the temporary directory itself, which gives the "directory" error. Exit
    // code 3 is for images and inputs that cannot be used; exit code 2 is for option values such
    // as a base that overflows 32 bits, or a log path that cannot be opened.
    const std::vector<TCase> cases = {
        {{"info", "--image", dir.File("missing.kfc")}, 3, "not found"},
        {{"info", "--image", dir.File("")}, 3, "directory"},
        {{"info", "--image", brokenFile}, 3, "the header checksum is wrong"},
        {{"info", "--image", truncated}, 3, "the file ends inside record 3"},
        {{"info", "--image", "/dev/null"}, 3, "not a regular file"},
        {{"info", "--image", marker12}, 3, "\"12\""},
        {{"identify", "--port", "/dev/null", "--image", brokenFile}, 3, "rejected"},
        {{"program", "--port", "/dev/null", "--yes", "--image", dir.File("missing.kfc")}, 3, "not found"},
        {{"pack", "--in", dir.File("missing.bin"), "--out", dir.File("x"), "--version", "1", "--date", "0"},
         3,
         "cannot read"},
        {{"pack", "--in", emptyBin, "--out", dir.File("x"), "--version", "1", "--date", "0"}, 3, "empty"},
        {{"pack", "--in", good, "--out", dir.File("no/such/dir/x"), "--version", "1", "--date", "0"},
         3,
         "cannot write"},
        {{"pack", "--in", good, "--out", dir.File("x"), "--version", "1", "--date", "0", "--base",
          "0xFFFFFF00"},
         2,
         "32-bit"},
        {{"identify", "--port", "/dev/null", "--log", dir.File("no/such/dir/log")}, 2, "log file"},
    };
    for (const TCase& c : cases) {
        const TCliRun run = RunCommand(c.Words);
        // The command's first word is printed as well, because several cases expect the same
        // phrase.
        EXPECT_EQ(run.ExitCode, c.Code) << c.Words[0] << " " << c.Mentions << "\n" << run.Err;
        ExpectOneErrorLine(run);
        EXPECT_NE(run.Err.find(c.Mentions), std::string::npos) << run.Err;
    }
}

// Whatever the command line names, an input is never emptied or replaced, and a
// pack that fails leaves the output as it was.
TEST(CliImages, InputsAreNeverHarmedAndAFailedPackLeavesNothing) {
    TTempDir dir;
    const std::string binary = dir.Write("a.bin", PatternBytes(600));
    const std::string image = dir.File("good.kfc");
    ASSERT_EQ(RunCommand({"pack", "--in", binary, "--out", image, "--version", "1", "--date", "0"}).ExitCode,
              0);
    const std::string imageBytes = ReadFile(image);
    // A FIFO, /dev/zero, a 17 MiB file and the directory itself are inputs that pack must refuse
    // as not regular or too large.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Bigger than any device, without a byte on disk.
    const std::string huge = dir.File("huge.bin");
    { std::ofstream(huge, std::ios::binary).put('x'); }
    std::filesystem::resize_file(huge, 17u * 1024 * 1024);
    const std::string keptOut = dir.Write("kept.kfc", "what was there");
    // The symlink checks that --log is compared with the image by the file it names, not by how
    // the path is spelled.
    std::filesystem::create_symlink(image, dir.File("link.kfc"));

    struct TCase {
        std::vector<std::string> Words;
        int Code;
        const char* Mentions;
    };
    // Naming an input again as --log or --out is a usage error (2); an input that is unsuitable is
    // code 3.
    const std::vector<TCase> cases = {
        {{"identify", "--port", "/dev/null", "--log", image, "--image", image}, 2, "is the image file"},
        {{"identify", "--port", "/dev/null", "--log", dir.File("link.kfc"), "--image", image},
         2,
         "is the image file"},
        {{"pack", "--in", binary, "--out", binary, "--version", "1", "--date", "0"}, 2, "is the input file"},
        {{"pack", "--in", "/dev/zero", "--out", keptOut, "--version", "1", "--date", "0"},
         3,
         "not a regular file"},
        {{"pack", "--in", fifo, "--out", keptOut, "--version", "1", "--date", "0"}, 3, "not a regular file"},
        {{"pack", "--in", huge, "--out", keptOut, "--version", "1", "--date", "0"},
         3,
         "more than any device"},
        {{"pack", "--in", dir.File(""), "--out", keptOut, "--version", "1", "--date", "0"}, 3, "directory"},
    };
    for (const TCase& c : cases) {
        const TCliRun run = RunCommand(c.Words);
        EXPECT_EQ(run.ExitCode, c.Code) << c.Mentions << "\n" << run.Err;
        ExpectOneErrorLine(run);
        EXPECT_NE(run.Err.find(c.Mentions), std::string::npos) << run.Err;
    }
    // Ctrl-C while it packs: the output stays as it was.
    TScriptedConsole console;
    TInterrupt interrupt;
    // The interrupt is requested before the run starts, so pack must stop with exit code 130 and
    // leave keptOut as it was.
    interrupt.Request(SIGINT);
    const TCliRun stopped = RunCommand(
        {"pack", "--in", binary, "--out", keptOut, "--version", "1", "--date", "0"}, console, interrupt);
    EXPECT_EQ(stopped.ExitCode, 130);
    EXPECT_NE(stopped.Err.find("interrupted; '" + keptOut + "' is unchanged"), std::string::npos)
        << stopped.Err;

    EXPECT_EQ(ReadFile(image), imageBytes);
    EXPECT_EQ(ReadFile(binary), PatternBytes(600));
    EXPECT_EQ(ReadFile(keptOut), "what was there");
    // Nothing half-written left beside the outputs.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        ++files;
    }
    // Six entries: a.bin, good.kfc, fifo, huge.bin, kept.kfc and link.kfc. A temporary file left
    // behind by a failed or stopped pack would raise the count.
    EXPECT_EQ(files, 6u);
}

TEST(CliImages, ProgramRefusesAnImageWithoutRecordsBeforeTouchingThePort) {
    TTempDir dir;
    const auto header = MakePlainHeader("1", "0", "13");
    ASSERT_TRUE(header);
    // The container holds only a sealed header and no records.
    const std::string empty = dir.Write("empty.kfc", SealHeader(*header, 1));
    // identify may use it (nothing is written); program would erase for nothing.
    EXPECT_EQ(RunCommand({"info", "--image", empty}).ExitCode, 0);
    // The named port does not exist, so the "no records" error shows that the image is checked
    // before the port is opened.
    const TCliRun run = RunCommand({"program", "--port", dir.File("no-port"), "--yes", "--image", empty});
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_NE(run.Err.find("no records"), std::string::npos) << run.Err;
}

TEST(CliPorts, ThisMachinesPortsAsATableAndAsJson) {
    const TCliRun run = RunCommand({"ports"});
    EXPECT_EQ(run.ExitCode, 0);
    const auto lines = Lines(run.Out);
    ASSERT_FALSE(lines.empty());
    // With no ports the table is a single sentence; otherwise its first line is the NAME header.
    const bool none = lines[0] == "No serial ports found.";
    if (!none) {
        EXPECT_EQ(lines[0].rfind("NAME", 0), 0u) << lines[0];
    }
    const TCliRun json = RunCommand({"ports", "--json"});
    const auto events = JsonLines(json.Out);
    ASSERT_FALSE(events.empty());
    // The JSON form has one port event per table row plus a result event. With no ports it has
    // only the result event, which matches the header row's place in the count.
    EXPECT_EQ(events.size(), none ? 1 : lines.size());
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "port");
        EXPECT_EQ(events[i]["path"].get<std::string>().rfind("/dev/", 0), 0u);
        // The table's first column is the name --port takes.
        EXPECT_EQ(lines[i + 1].rfind(events[i]["name"].get<std::string>() + " ", 0), 0u) << lines[i + 1];
    }
    EXPECT_EQ(events.back()["event"], "result");
}

TEST(CliPorts, AutoWithoutAUsbPortExplainsAndOpensNothing) {
    // Without a USB port (as on the build machines) auto refuses, naming what there is.
    const auto ports = DescribeSerialPorts();
    bool usb = false;
    for (const auto& port : ports) {
        // Any port of a USB kind means this machine could answer --port auto, so the test skips.
        usb = usb || port.Kind == TPortKind::UsbSerial || port.Kind == TPortKind::UsbModem;
    }
    if (usb) {
        GTEST_SKIP() << "this machine has a USB serial port";
    }
    const TCliRun run = RunCommand({"identify", "--port", "auto", "--json"});
    // With no USB port the exit code is 4, and even in JSON mode the only stdout event is the
    // result, which carries that code as exit_code.
    EXPECT_EQ(run.ExitCode, 4);
    EXPECT_NE(run.Err.find("--port auto: no USB serial port is plugged in"), std::string::npos) << run.Err;
    const auto events = JsonLines(run.Out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["exit_code"], 4);
}

} // namespace
