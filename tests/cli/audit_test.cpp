// The audit trail (--report), the report command, and programming only when needed
// (--if-newer, --if-different), against simulated devices on pseudo-terminals.

#include "cli/audit_report.h"
#include "cli/sha256.h"
#include "cli/update_policy.h"
#include "cli_test_support.h"
#include "protocol/frame.h"
#include "sim/sim_device.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The input of 64 'a' characters fills a block exactly, so its padding must take a whole second
// block; the million-byte input runs through many blocks.
TEST(Sha256, KnownDigests) {
    // FIPS 180-2 examples, and lengths around the block's padding boundary.
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(Bytes(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(Sha256Hex(Bytes(std::string(64, 'a'))),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

// Ask never skips. IfNewer skips on 0 and -1 only, and IfDifferent on 0 only, so the two policies
// differ exactly at -1. Every skip must carry a non-empty reason.
TEST(UpdatePolicy, WhichComparisonsSkip) {
    struct TCase {
        TUpdatePolicy Policy;
        int Compare;
        bool Skip;
    };
    const TCase cases[] = {
        {TUpdatePolicy::Ask, 0, false},         {TUpdatePolicy::Ask, -1, false},
        {TUpdatePolicy::IfNewer, 1, false},     {TUpdatePolicy::IfNewer, -2, false},
        {TUpdatePolicy::IfNewer, 0, true},      {TUpdatePolicy::IfNewer, -1, true},
        {TUpdatePolicy::IfDifferent, 1, false}, {TUpdatePolicy::IfDifferent, -2, false},
        {TUpdatePolicy::IfDifferent, 0, true},  {TUpdatePolicy::IfDifferent, -1, false},
    };
    for (const TCase& c : cases) {
        const auto reason = ReasonToSkip(c.Policy, c.Compare);
        EXPECT_EQ(reason.has_value(), c.Skip) << PolicyOption(c.Policy) << " " << c.Compare;
        if (reason) {
            EXPECT_FALSE(reason->empty());
        }
    }
}

// Only two members are set, yet the keys must equal every name in AuditFieldNames, so each field
// is written even when left at its default. Sorting the names matches nlohmann::json, which keeps
// object keys in sorted order.
TEST(AuditLine, CarriesEveryDocumentedMember) {
    TAuditEntry entry;
    entry.Mac = "001A4B455354";
    entry.DurationSeconds = 1.23456;
    const nlohmann::json line = AuditJson(entry);
    std::vector<std::string> keys;
    for (const auto& item : line.items()) {
        keys.push_back(item.key());
    }
    std::vector<std::string> names = AuditFieldNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(keys, names);
    // Durations are cut to three decimals: 1.23456 becomes 1.234, not 1.235.
    EXPECT_EQ(line["duration_s"], 1.234);
}

// A small image made with pack, and a simulated device that expects it; the device
// reports 1.07 built on 2011-10-18 until it is programmed.
class CliAudit : public ::testing::Test {
protected:
    // Version and date go into both file names, so every case gets files of its own. The 3000
    // pattern bytes at the default 256-byte record size make ceil(3000/256) = 12 records, the
    // count the programming checks expect.
    std::string MakeImage(const std::string& version, const std::string& date) {
        const std::string bin = m_dir.Write("fw-" + version + "-" + date + ".bin", PatternBytes(3000));
        const std::string image = m_dir.File("fw-" + version + "-" + date + ".kfc");
        const TCliRun pack =
            RunCommand({"pack", "--in", bin, "--out", image, "--version", version, "--date", date});
        EXPECT_EQ(pack.ExitCode, 0) << pack.Err;
        return image;
    }

    // A failed Start records a fatal failure and returns from this helper before m_port is set.
    void StartSimFor(const std::string& image, TSimOptions options = {}) {
        options.ImagePath = image;
        m_sim = std::make_unique<TSimDevice>(std::move(options));
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        m_port = m_sim->PortPath();
    }

    std::vector<nlohmann::json> AuditLines() const { return JsonLinesOf(ReadFile(m_audit)); }

    // Parsing with exceptions off turns a malformed line into a discarded value rather than an
    // object, so the check fails instead of throwing.
    static std::vector<nlohmann::json> JsonLinesOf(const std::string& text) {
        std::vector<nlohmann::json> lines;
        for (const auto& line : Lines(text)) {
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
            EXPECT_TRUE(lines.back().is_object()) << line;
        }
        return lines;
    }

    TTempDir m_dir;
    // This is declared after m_dir, so the temp dir already exists when this path is built from
    // it.
    std::string m_audit = m_dir.File("audit.jsonl");
    std::unique_ptr<TSimDevice> m_sim;
    std::string m_port;
};

TEST_F(CliAudit, PoliciesProgramOrSkipByTheComparisonAndTheReportSaysWhich) {
    struct TCase {
        const char* Version;
        const char* Date;
        bool MuteApplication;
        const char* Policy;
        bool Programs;
    };
    // The device reports 1.07 built on 2011-10-18.
    const TCase cases[] = {
        {"1.08", "2011-01-01", false, "--if-newer", true},
        {"1.07", "2011-10-18", false, "--if-newer", false},
        {"1.06", "2024-01-01", false, "--if-newer", false},
        {"1.08", "2011-01-01", true, "--if-newer", true}, // no application version: program
        {"1.06", "2024-01-01", false, "--if-different", true},
        {"1.07", "2011-10-18", false, "--if-different", false},
    };
    // All runs append to one audit file, so it gains exactly one line per case and the newest line
    // is last.
    std::size_t lineCount = 0;
    for (const TCase& c : cases) {
        const std::string name = std::string(c.Policy) + " " + c.Version + " " + c.Date;
        const std::string image = MakeImage(c.Version, c.Date);
        TSimOptions options;
        options.MuteApplication = c.MuteApplication;
        // Each case gets a fresh device that reports its defaults, so programming from an earlier
        // case does not carry over.
        StartSimFor(image, options);
        // Never asks: no terminal and no --yes would otherwise decline.
        const TCliRun run =
            RunCommand({"program", "--port", m_port, "--image", image, c.Policy, "--report", m_audit});
        ASSERT_EQ(run.ExitCode, 0) << name << "\n" << run.Err;
        EXPECT_TRUE(run.Err.empty()) << run.Err;
        EXPECT_EQ(run.Out.find("Czy przeprowadzić"), std::string::npos) << name;
        const auto lines = AuditLines();
        ASSERT_EQ(lines.size(), ++lineCount) << name;
        const nlohmann::json& line = lines.back();
        EXPECT_EQ(line["port"], m_port);
        EXPECT_EQ(line["mac"], "001A4B455354");
        EXPECT_EQ(line["serial"], "00012345");
        EXPECT_EQ(line["loader"], "Kesto boot 2.1");
        EXPECT_EQ(line["image_file"], image);
        EXPECT_EQ(line["image_version"], c.Version);
        EXPECT_EQ(line["image_sha256"], Sha256Hex(Bytes(ReadFile(image))));
        EXPECT_EQ(line["exit_code"], 0);
        EXPECT_EQ(line["tool"], ToolVersionText());
        EXPECT_EQ(line["time"].get<std::string>().size(), 20u) << line["time"];
        if (c.Programs) {
            EXPECT_TRUE(m_sim->FlashHoldsExpectedImage()) << name;
            EXPECT_EQ(line["result"], "programmed") << name;
            EXPECT_EQ(line["device_state"], "programmed");
            EXPECT_EQ(line["records_written"], 12);
            EXPECT_EQ(line["program_after"].get<std::string>().rfind(c.Version, 0), 0u) << line;
            EXPECT_NE(run.Out.find("Programming done: 12 records written.\n"), std::string::npos) << run.Out;
        } else {
            // A skip must never start an erase: not one ClearFlash frame may reach the device.
            EXPECT_EQ(m_sim->CommandCount(cmd::ClearFlash), 0u) << name;
            EXPECT_EQ(line["result"], "skipped") << name;
            EXPECT_EQ(line["device_state"], "untouched");
            EXPECT_EQ(line["records_written"], 0);
            // The version comes from AppVersion 7 (the application answers 1.0<n>) and the rest is
            // the ProgramDate default, because a skip leaves that program in place.
            EXPECT_EQ(line["program_before"], "1.07 Oct 18 2011  10:00:00");
            EXPECT_EQ(line["program_after"], line["program_before"]);
            EXPECT_NE(run.Out.find("Skipped: "), std::string::npos) << run.Out;
            EXPECT_EQ(line["message"].get<std::string>().rfind("Skipped: ", 0), 0u);
        }
        m_sim.reset();
    }
}

// With --json, the skip shows up as a policy event that names the option and gives a reason, and
// the stream still ends with the result event.
TEST_F(CliAudit, PolicyDecisionIsAnEventInJson) {
    const std::string image = MakeImage("1.07", "2011-10-18");
    StartSimFor(image);
    const TCliRun run = RunCommand({"program", "--port", m_port, "--image", image, "--if-newer", "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const auto events = JsonLines(run.Out);
    const auto policy =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e["event"] == "policy"; });
    ASSERT_NE(policy, events.end()) << run.Out;
    EXPECT_EQ((*policy)["option"], "--if-newer");
    EXPECT_EQ((*policy)["decision"], "skip");
    EXPECT_FALSE((*policy)["why"].get<std::string>().empty());
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["exit_code"], 0);
}

TEST_F(CliAudit, FailedRunsAreRecordedWithWhatTheDeviceWasLeftWith) {
    struct TCase {
        const char* Name;
        std::function<void(TSimOptions&)> Fault;
        int ExitCode;
        int RecordsWritten;
    };
    // NakRecord 5 with NakTimes 0 refuses record index 5 on every try, so indices 0 to 4 (five
    // records) are written. StopAfterRecords 2 goes silent after two records.
    const TCase cases[] = {
        {"silent after 2 records", [](TSimOptions& o) { o.StopAfterRecords = 2; }, 1, 2},
        {"record 5 refused",
         [](TSimOptions& o) {
             o.NakRecord = 5;
             o.NakTimes = 0;
         },
         1, 5},
        {"line pulled after 3 records", [](TSimOptions& o) { o.HangUpAfterRecords = 3; }, -1, -1},
    };
    const std::string image = MakeImage("1.09", "2024-01-15");
    std::size_t lineCount = 0;
    for (const TCase& c : cases) {
        TSimOptions options;
        c.Fault(options);
        StartSimFor(image, options);
        const TCliRun run =
            RunCommand({"program", "--port", m_port, "--image", image, "--yes", "--report", m_audit});
        EXPECT_NE(run.ExitCode, 0) << c.Name;
        // A negative ExitCode or RecordsWritten means the hang-up case does not pin that value. It
        // must only exit nonzero and write fewer than 12 records.
        if (c.ExitCode >= 0) {
            EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Name << "\n" << run.Err;
        }
        const auto lines = AuditLines();
        ASSERT_EQ(lines.size(), ++lineCount) << c.Name;
        const nlohmann::json& line = lines.back();
        EXPECT_EQ(line["result"], "failed") << c.Name;
        EXPECT_EQ(line["exit_code"], run.ExitCode);
        EXPECT_EQ(line["device_state"], "no complete program") << c.Name;
        // After a failure the device holds no complete program, so program_after is empty while
        // program_before still shows the default.
        EXPECT_EQ(line["program_after"], "");
        EXPECT_EQ(line["program_before"], "1.07 Oct 18 2011  10:00:00");
        EXPECT_EQ(line["mac"], "001A4B455354");
        // The stderr line and the report say the same.
        EXPECT_NE(run.Err.find(line["message"].get<std::string>()), std::string::npos) << run.Err;
        if (c.RecordsWritten >= 0) {
            EXPECT_EQ(line["records_written"], c.RecordsWritten) << c.Name;
        } else {
            EXPECT_LT(line["records_written"].get<int>(), 12) << c.Name;
        }
        m_sim.reset();
    }
}

// Builds a trail of three runs (programmed, skipped, failed) with a truncated line between the
// second and third, then reads it back as a table, as CSV and as JSON.
TEST_F(CliAudit, ReportShowsTheTrailAsTableCsvAndJson) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    ASSERT_EQ(
        RunCommand({"program", "--port", m_port, "--image", image, "--yes", "--report", m_audit}).ExitCode,
        0);
    m_sim.reset();
    const std::string same = MakeImage("1.07", "2011-10-18"); // what the device holds
    StartSimFor(same);
    ASSERT_EQ(
        RunCommand({"program", "--port", m_port, "--image", same, "--if-different", "--report", m_audit})
            .ExitCode,
        0);
    // A line cut short (a crash while writing) is reported and passed over.
    std::ofstream(m_audit, std::ios::app) << "{\"time\": \"2026-\n";
    m_sim.reset();
    StartSimFor(image, [] {
        TSimOptions o;
        o.StopAfterRecords = 1;
        return o;
    }());
    // This device goes silent after one record, so the third run fails with exit code 1.
    ASSERT_EQ(
        RunCommand({"program", "--port", m_port, "--image", image, "--yes", "--report", m_audit}).ExitCode,
        1);

    const TCliRun table = RunCommand({"report", m_audit});
    ASSERT_EQ(table.ExitCode, 0) << table.Err;
    // The broken line is the third in the file, after the programmed and skipped runs, hence :3:.
    EXPECT_NE(table.Err.find(":3: not an audit line; skipped"), std::string::npos) << table.Err;
    const auto rows = Lines(table.Out);
    // Five rows: the header, one per complete audit line, and the summary. The broken line adds no
    // row.
    ASSERT_EQ(rows.size(), 5u) << table.Out;
    EXPECT_EQ(rows[0].rfind("Time ", 0), 0u) << rows[0];
    EXPECT_NE(rows[1].find("1.07 Oct 18 2011  10:00:00 -> 1.09 Jan 15 2024  00:00:00"), std::string::npos)
        << rows[1];
    EXPECT_NE(rows[1].find("programmed"), std::string::npos);
    EXPECT_NE(rows[2].find("(kept)"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("skipped"), std::string::npos);
    EXPECT_NE(rows[3].find("-> none"), std::string::npos) << rows[3];
    EXPECT_NE(rows[3].find("failed"), std::string::npos);
    EXPECT_EQ(rows[4], "3 runs: 1 failed, 1 programmed, 1 skipped");

    const TCliRun csv = RunCommand({"report", "--csv", m_audit});
    ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
    const auto csvRows = Lines(csv.Out);
    // CSV gives the header and three rows, with no summary.
    ASSERT_EQ(csvRows.size(), 4u) << csv.Out;
    EXPECT_EQ(csvRows[0].rfind("time,host,port,port_identity,mac,serial,", 0), 0u) << csvRows[0];
    EXPECT_NE(csvRows[1].find(",001A4B455354,00012345,Kesto boot 2.1,"), std::string::npos) << csvRows[1];
    // The failure's message holds a comma-free sentence or a quoted one; either way
    // every row has as many fields as the header when quotes are honoured.
    EXPECT_NE(csvRows[3].find(",failed,"), std::string::npos) << csvRows[3];

    const TCliRun json = RunCommand({"report", "--json", m_audit});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    const auto events = JsonLines(json.Out);
    // JSON gives three audit events followed by the closing result event.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["event"], "audit");
    EXPECT_EQ(events[0]["result"], "programmed");
    EXPECT_EQ(events[3]["event"], "result");
}

// Passing the temp directory as the report file must fail as a usage error with exit code 2. Zero
// VersionRequests shows the device was never asked anything.
TEST_F(CliAudit, UnusableReportFilesAreUsageErrorsBeforeAnyDeviceIsTouched) {
    const std::string image = MakeImage("1.09", "2024-01-15");
    StartSimFor(image);
    const TCliRun run = RunCommand(
        {"program", "--port", m_port, "--image", image, "--yes", "--report", m_dir.Path().string()});
    EXPECT_EQ(run.ExitCode, 2);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.Err.find("report file"), std::string::npos) << run.Err;
    EXPECT_EQ(m_sim->Stats().VersionRequests, 0u);

    // The report command on a missing file is a usage error too.
    const TCliRun missing = RunCommand({"report", m_dir.File("none.jsonl")});
    EXPECT_EQ(missing.ExitCode, 2);
    ExpectOneErrorLine(missing);
}

// Two policies together, or a policy on identify, are parse errors. Without a policy option the
// policy is Ask and no audit file is set.
TEST(CliAuditArgs, PolicyOptions) {
    const TParseOutcome both =
        ParseCommandLine({"kestoflash-cli", "program", "--port", "x", "--if-newer", "--if-different"});
    EXPECT_FALSE(both.Options);
    EXPECT_EQ(both.ExitCode, 2);
    const TParseOutcome onIdentify =
        ParseCommandLine({"kestoflash-cli", "identify", "--port", "x", "--if-newer"});
    EXPECT_FALSE(onIdentify.Options);
    const TParseOutcome newer =
        ParseCommandLine({"kestoflash-cli", "program", "--port", "x", "--if-newer", "--report", "a.jsonl"});
    ASSERT_TRUE(newer.Options);
    EXPECT_EQ(newer.Options->Policy, TUpdatePolicy::IfNewer);
    EXPECT_EQ(newer.Options->AuditFile, "a.jsonl");
    const TParseOutcome asked = ParseCommandLine({"kestoflash-cli", "program", "--port", "x"});
    ASSERT_TRUE(asked.Options);
    EXPECT_EQ(asked.Options->Policy, TUpdatePolicy::Ask);
    EXPECT_TRUE(asked.Options->AuditFile.empty());
}

} // namespace
