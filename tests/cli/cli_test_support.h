#pragma once

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "core/byte_string.h"
#include "tests/common/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bytes that differ from record to record, so a misplaced record shows.
inline ByteString PatternBytes(std::size_t size) {
    ByteString bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    }
    return bytes;
}

// One whole command run in-process.
struct TCliRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

inline TCliRun RunCommand(const std::vector<std::string>& words, TScriptedConsole& console,
                          TInterrupt& interrupt) {
    std::vector<std::string> args{"kestoflash-cli"};
    args.insert(args.end(), words.begin(), words.end());
    TCliRun run;
    run.ExitCode = RunCli(args, console, interrupt);
    run.Out = console.OutText();
    run.Err = console.ErrText();
    return run;
}

inline TCliRun RunCommand(const std::vector<std::string>& words) {
    TScriptedConsole console;
    TInterrupt interrupt;
    return RunCommand(words, console, interrupt);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every line of the text as a JSON object; fails the test on a line that is not one.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> events;
    for (const auto& line : Lines(text)) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(event.is_object()) << "not a JSON object: " << line;
        if (event.is_object()) {
            EXPECT_TRUE(event.contains("event")) << line;
            events.push_back(event);
        }
    }
    return events;
}

// A failure is one line on stderr, starting with the program's name, and at most one
// more on what to do about it.
inline void ExpectOneErrorLine(const TCliRun& run) {
    const auto lines = Lines(run.Err);
    ASSERT_GE(lines.size(), 1u) << run.Err;
    ASSERT_LE(lines.size(), 2u) << run.Err;
    EXPECT_EQ(lines[0].rfind("kestoflash-cli: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("what to do"), std::string::npos) << lines[0];
    if (lines.size() == 2) {
        EXPECT_EQ(lines[1].rfind("kestoflash-cli: what to do: ", 0), 0u) << lines[1];
    }
}
