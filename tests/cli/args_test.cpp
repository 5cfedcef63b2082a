/*
 * Tests how the CLI reads its command line. UsageErrors runs each bad command through RunCommand
 * and requires exit code 2, one error line that names the offending word, and no stdout except the
 * single result line under --json. The other tests check help and version output, and call
 * ParseCommandLine, ParseBuildDate and ParseAddress directly to check the values they fill in.
 * Args puts the program name in front because ParseCommandLine takes the whole argument vector.
 */
#include "cli/args.h"
#include "cli_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

std::vector<std::string> Args(std::initializer_list<const char*> words) {
    std::vector<std::string> args{"kestoflash-cli"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

struct TUsageCase {
    std::vector<const char*> Words;
    const char* Mentions; // a word the error line must name
};

class UsageErrors : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(UsageErrors, GiveOneLineAndExitCode2) {
    const TUsageCase& c = GetParam();
    const TCliRun run = RunCommand(std::vector<std::string>(c.Words.begin(), c.Words.end()));
    EXPECT_EQ(run.ExitCode, 2);
    // Only a word that is exactly --json counts, since each word is compared whole with a
    // std::string.
    const bool json = std::find(c.Words.begin(), c.Words.end(), std::string("--json")) != c.Words.end();
    // With --json the only line on stdout is the result.
    EXPECT_EQ(Lines(run.Out).size(), json ? 1u : 0u) << run.Out;
    ExpectOneErrorLine(run);
    EXPECT_NE(run.Err.find(c.Mentions), std::string::npos) << run.Err;
}

// Each pack case is a valid pack command except for one value: a missing, impossible or unreadable
// date, an 11-character version against the 10-byte limit, a version that starts with a blank,
// versions with bytes outside 7-bit ASCII, a bad hex digit in --base, and record sizes 1022 and 0.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(
        TUsageCase{{}, "subcommand"}, TUsageCase{{"flash"}, "unknown command 'flash'"},
        TUsageCase{{"--json", "flash"}, "unknown command"}, TUsageCase{{"identify"}, "--port"},
        TUsageCase{{"program", "--yes"}, "--port"}, TUsageCase{{"program", "--port"}, "--port"},
        TUsageCase{{"info", "--bogus"}, "--bogus"}, TUsageCase{{"info", "--image"}, "--image"},
        TUsageCase{{"ports", "extra"}, "extra"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "1"}, "--date"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "1", "--date", "2024-02-30"}, "--date"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "1", "--date", "yesterday"}, "--date"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "12345678901", "--date", "0"},
                   "10 bytes"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", " 1.0", "--date", "0"}, "blank"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "1.0\xc3\xa9", "--date", "0"}, "ASCII"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "1\x7f", "--date", "0"}, "ASCII"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "1", "--date", "0", "--base", "0x1G"},
                   "--base"},
        TUsageCase{
            {"pack", "--in", "a", "--out", "b", "--version", "1", "--date", "0", "--record-size", "1022"},
            "--record-size"},
        TUsageCase{{"pack", "--in", "a", "--out", "b", "--version", "1", "--date", "0", "--record-size", "0"},
                   "--record-size"}));

// This uses identify without --port, the same usage error as in UsageErrors, and checks that the
// JSON result object still carries exit_code 2 and ok false.
TEST(CliArgs, UsageErrorWithJsonAlsoEndsWithAResultLine) {
    const TCliRun run = RunCommand({"--json", "identify"});
    EXPECT_EQ(run.ExitCode, 2);
    const auto events = JsonLines(run.Out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "result");
    EXPECT_EQ(events[0]["exit_code"], 2);
    EXPECT_EQ(events[0]["ok"], false);
}

// Help and version go to stdout with stderr empty. The top-level help must name every command, the
// common options and 130, and only a prefix of the version line is pinned.
TEST(CliArgs, HelpAndVersionGoToStdoutWithExitCode0) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"--help"}, {"program", "--help"}, {"pack", "--help"}, {"--version"}}) {
        const TCliRun run = RunCommand(words);
        EXPECT_EQ(run.ExitCode, 0) << words[0];
        EXPECT_TRUE(run.Err.empty()) << run.Err;
        EXPECT_FALSE(run.Out.empty());
    }
    EXPECT_NE(RunCommand({"--version"}).Out.find("kestoflash-cli 1."), std::string::npos);
    const std::string help = RunCommand({"--help"}).Out;
    for (const char* word : {"ports", "info", "identify", "program", "pack", "--json", "--log", "130"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    // pack's own --version takes a value; the help of pack must describe it.
    EXPECT_NE(RunCommand({"pack", "--help"}).Out.find("--version TEXT"), std::string::npos);
}

// NoExitBoot must stay false, since neither word order passes --no-exit-boot.
TEST(CliArgs, CommonOptionsWorkBeforeAndAfterTheCommand) {
    for (const auto& args :
         {Args({"--json", "-v", "--log", "f.log", "program", "--port", "/dev/x", "--yes"}),
          Args({"program", "--port", "/dev/x", "--yes", "--json", "-v", "--log", "f.log"})}) {
        const TParseOutcome parsed = ParseCommandLine(args);
        ASSERT_TRUE(parsed.Options) << parsed.ErrText;
        const TCliOptions& o = *parsed.Options;
        EXPECT_EQ(o.Command, TCommand::Program);
        EXPECT_EQ(o.Port, "/dev/x");
        EXPECT_TRUE(o.AssumeYes);
        EXPECT_TRUE(o.Json);
        EXPECT_TRUE(o.Verbose);
        EXPECT_EQ(o.LogFile, "f.log");
        EXPECT_FALSE(o.NoExitBoot);
    }
}

TEST(CliArgs, EachCommandTakesItsOptions) {
    const auto identify =
        ParseCommandLine(Args({"identify", "--port", "pts/3", "--no-exit-boot", "--image", "a"}));
    ASSERT_TRUE(identify.Options);
    EXPECT_EQ(identify.Options->Command, TCommand::Identify);
    EXPECT_TRUE(identify.Options->NoExitBoot);
    EXPECT_EQ(identify.Options->ImageFile, "a");
    EXPECT_FALSE(identify.Options->AssumeYes);

    // info parses without --port, and ImageFile stays empty when --image is absent.
    const auto info = ParseCommandLine(Args({"info", "--records"}));
    ASSERT_TRUE(info.Options);
    EXPECT_EQ(info.Options->Command, TCommand::Info);
    EXPECT_TRUE(info.Options->ListRecords);
    EXPECT_TRUE(info.Options->ImageFile.empty());

    // --yes belongs to program only: identify never asks.
    EXPECT_EQ(ParseCommandLine(Args({"identify", "--port", "p", "--yes"})).ExitCode, 2);

    const auto pack =
        ParseCommandLine(Args({"pack", "--in", "a.bin", "--out", "a.kfc", "--version", "2.01", "--date",
                               "2011-10-18", "--base", "0x20000", "--record-size", "128"}));
    ASSERT_TRUE(pack.Options) << pack.ErrText;
    EXPECT_EQ(pack.Options->Command, TCommand::Pack);
    EXPECT_EQ(pack.Options->Pack.Version, "2.01");
    // A YYYY-MM-DD date turns into seconds since 1970 at that day's midnight, so the result is a
    // whole multiple of 86400.
    EXPECT_EQ(pack.Options->Pack.BuildTime, 1318896000);
    EXPECT_EQ(pack.Options->Pack.BaseAddress, 0x20000u);
    EXPECT_EQ(pack.Options->Pack.RecordSize, 128);

    // Without --base and --record-size, pack uses 0x10000 and 256. A plain number given as --date
    // is taken as seconds, unchanged.
    const auto defaults =
        ParseCommandLine(Args({"pack", "--in", "a", "--out", "b", "--version", "1", "--date", "1763640000"}));
    ASSERT_TRUE(defaults.Options);
    EXPECT_EQ(defaults.Options->Pack.BuildTime, 1763640000);
    EXPECT_EQ(defaults.Options->Pack.BaseAddress, 0x10000u);
    EXPECT_EQ(defaults.Options->Pack.RecordSize, 256);
}

TEST(CliArgs, BuildDatesAndAddresses) {
    struct TDate {
        const char* Text;
        std::optional<std::int64_t> Seconds;
    };
    // Accepted: zero-padded dates from 1970 on, with February 29 only in leap years, and
    // non-negative second counts. Rejected: a day before 1970, a one-digit month, month 13, a
    // sign, empty text, 14 digits and trailing letters.
    for (const TDate& d :
         {TDate{"1970-01-01", 0}, TDate{"2000-03-01", 951868800}, TDate{"2024-02-29", 1709164800},
          TDate{"0", 0}, TDate{"1763640000", 1763640000}, TDate{"2023-02-29", std::nullopt},
          TDate{"1969-12-31", std::nullopt}, TDate{"2024-1-01", std::nullopt},
          TDate{"2024-13-01", std::nullopt}, TDate{"-5", std::nullopt}, TDate{"", std::nullopt},
          TDate{"99999999999999", std::nullopt}, TDate{"12a", std::nullopt}}) {
        EXPECT_EQ(ParseBuildDate(d.Text), d.Seconds) << d.Text;
    }
    struct TAddress {
        const char* Text;
        std::optional<std::uint32_t> Value;
    };
    // Hex takes 0x or 0X and digits of either case, and decimal works too. The limit is
    // 0xFFFFFFFF; one more is refused in both bases, as are a bare 0x, a minus sign and a suffix.
    for (const TAddress& a :
         {TAddress{"0x10000", 0x10000u}, TAddress{"0XfFfF", 0xFFFFu}, TAddress{"65536", 65536u},
          TAddress{"0", 0u}, TAddress{"0xFFFFFFFF", 0xFFFFFFFFu}, TAddress{"0x100000000", std::nullopt},
          TAddress{"4294967296", std::nullopt}, TAddress{"0x", std::nullopt}, TAddress{"-1", std::nullopt},
          TAddress{"10k", std::nullopt}}) {
        EXPECT_EQ(ParseAddress(a.Text), a.Value) << a.Text;
    }
}

} // namespace
