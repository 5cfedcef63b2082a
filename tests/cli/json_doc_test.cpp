/*
 * Checks the tool's JSON output against the event tables in the JSON documentation, in both
 * directions. ReadDocumentation parses the markdown into a map from each event name to its keys
 * and type words. HasType turns each type word into a JSON check. JsonDocumentation.Check walks
 * every line of one command's output and fails on an undocumented event or key, recording each
 * documented key it meets. The single test sends many commands, including runs against a simulated
 * device, through one JsonDocumentation, so the set of seen keys builds up across runs. It then
 * compares the documented keys never seen with a fixed pair that needs other setups.
 */
#include "cli/commands.h"
#include "cli/json_events.h"
#include "cli_test_support.h"
#include "sim/sim_device.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>

namespace {

// docs/cli-json.md as the tests read it: for every "## Event `name`" its table of
// keys and their types.
using TDocumented = std::map<std::string, std::map<std::string, std::string>>;

// Reads the file line by line. A heading line makes its event current, and a table row counts only
// once a heading has been seen, so rows above the first heading are dropped. A row must begin with
// a backquoted key of lowercase letters, digits or underscores and a type made of lowercase words
// and spaces, so a table's header and separator rows never match. If the file cannot be opened,
// getline fails at once and an empty map is returned.
TDocumented ReadDocumentation() {
    std::ifstream in(KESTO_JSON_DOC);
    TDocumented events;
    const std::regex heading(R"(^## Event `([a-z_]+)`)");
    const std::regex row(R"(^\| `([a-z0-9_]+)` \| ([a-z ]+) \|)");
    std::string current;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, heading)) {
            current = match[1];
            // Inserts the event even if its table turns out empty, so an event with no rows still
            // counts as documented.
            events[current];
        } else if (!current.empty() && std::regex_search(line, match, row)) {
            // A key listed twice keeps the type from its last row.
            events[current][match[1]] = match[2];
        }
    }
    return events;
}

// A type word not handled below, such as a misspelt one, fails every value. The key is then
// reported as the wrong type instead of being skipped.
bool HasType(const nlohmann::json& value, const std::string& type) {
    if (type == "string") {
        return value.is_string();
    }
    if (type == "integer") {
        // A float such as 3.0 fails here, while "number" accepts both integers and floats.
        return value.is_number_integer();
    }
    if (type == "number") {
        return value.is_number();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "string or null") {
        return value.is_string() || value.is_null();
    }
    if (type == "array of strings") {
        // An empty array passes, because all_of over no elements is true.
        return value.is_array() &&
               std::all_of(value.begin(), value.end(), [](const nlohmann::json& v) { return v.is_string(); });
    }
    return false;
}

// Runs commands and checks each line against the documentation, keeping every key seen.
class JsonDocumentation {
public:
    explicit JsonDocumentation(TDocumented documented) : m_documented(std::move(documented)) {}

    // An assertion failure on one line ends this call, but keys recorded from earlier lines stay
    // in the seen set.
    void Check(const std::string& what, const std::string& out) {
        SCOPED_TRACE(what);
        const auto events = JsonLines(out);
        ASSERT_FALSE(events.empty()) << out;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const nlohmann::json& event = events[i];
            ASSERT_TRUE(event.contains("event")) << event.dump();
            const std::string name = event["event"];
            const auto documented = m_documented.find(name);
            ASSERT_NE(documented, m_documented.end()) << "undocumented event: " << event.dump();
            EXPECT_TRUE(event.contains("t")) << event.dump();
            // The format's version opens the output, whatever the first event is.
            EXPECT_EQ(event.contains("format"), i == 0) << event.dump();
            if (i == 0) {
                EXPECT_EQ(event["format"], kJsonFormatVersion) << event.dump();
            }
            // The format key is left out of the table check because its presence is checked by
            // position above. Every other key must be listed for this event and match its type
            // word.
            for (const auto& [key, value] : event.items()) {
                if (key == "format") {
                    continue;
                }
                const auto type = documented->second.find(key);
                if (type == documented->second.end()) {
                    ADD_FAILURE() << "undocumented key " << name << "." << key << ": " << event.dump();
                    continue;
                }
                EXPECT_TRUE(HasType(value, type->second))
                    << name << "." << key << " is not a " << type->second << ": " << event.dump();
                // A key is marked seen once it is documented, whether or not its type check
                // passed.
                m_seen.insert(name + "." + key);
            }
        }
        // Every run, failing ones included, must end with a result event.
        EXPECT_EQ(events.back()["event"], "result") << out;
    }

    // Documented keys no run showed.
    std::set<std::string> Unseen() const {
        std::set<std::string> unseen;
        for (const auto& [event, keys] : m_documented) {
            for (const auto& [key, type] : keys) {
                // Keys are joined as event.key, the same form Check records, so "port.automatic"
                // is the automatic key of the port event.
                if (m_seen.count(event + "." + key) == 0) {
                    unseen.insert(event + "." + key);
                }
            }
        }
        return unseen;
    }

private:
    TDocumented m_documented;
    // Every event.key pair shown by any Check call on this object; it only grows.
    std::set<std::string> m_seen;
};

TEST(CliJsonDocumentation, EveryDocumentedKeyIsEmittedAndNoOtherOne) {
    const TDocumented documented = ReadDocumentation();
    // Stops here if the file is missing or its headings changed form. Otherwise every event would
    // be reported as undocumented.
    ASSERT_EQ(documented.size(), 11u) << "docs/cli-json.md: the event tables were not found";
    JsonDocumentation doc(documented);
    TTempDir dir;

    // Images: the built-in one, with its records, and a packed one.
    doc.Check("info --records", RunCommand({"info", "--records", "--json"}).Out);
    // A 3000-byte pattern is packed into the image that the simulated device is later identified
    // and programmed with.
    const std::string bin = dir.Write("fw.bin", PatternBytes(3000));
    const std::string image = dir.File("fw.kfc");
    doc.Check("pack", RunCommand({"pack", "--in", bin, "--out", image, "--version", "1.09", "--date",
                                  "2024-01-15", "--json"})
                          .Out);

    // Usage error; a port that would not open (with a hint).
    const TCliRun usage = RunCommand({"program", "--json"});
    doc.Check("usage error", usage.Out);
    // Even a usage error's result names the command it was for.
    EXPECT_EQ(JsonLines(usage.Out).back()["command"], "program");
    doc.Check("missing port", RunCommand({"identify", "--port", dir.File("ttyNone0"), "--json"}).Out);

    // ports, over a made-up machine with one on-board port.
    const std::filesystem::path tty = std::filesystem::path(dir.File("sys")) / "ttyS0";
    // The ports command is called directly rather than through RunCommand, so that the discovery
    // roots can point into the temporary directory. HasUart answers yes for any path.
    std::filesystem::create_directories(tty / "device");
    TPortDiscovery where;
    where.SysClassTty = tty.parent_path();
    where.DevDir = dir.File("dev");
    where.SerialLinksDir = dir.File("serial");
    where.HasUart = [](const std::filesystem::path&, const std::string&) { return true; };
    TCliOptions ports;
    ports.Command = TCommand::Ports;
    ports.Json = true;
    TScriptedConsole portsConsole;
    EXPECT_EQ(RunPortsCommand(ports, portsConsole, where), 0);
    doc.Check("ports", portsConsole.OutText());

    // A device: identify, program without anyone to say yes, then program with --yes.
    TSimOptions options;
    options.ImagePath = image;
    TSimDevice sim(options);
    // The simulated device serves the packed image, so identify and program below compare the
    // image with the device's program.
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    doc.Check("identify", RunCommand({"identify", "--port", sim.PortPath(), "--image", image, "--json"}).Out);
    // Without --yes and without a terminal, no one can answer the question, so this run shows the
    // refusal path.
    doc.Check("program, no terminal",
              RunCommand({"program", "--port", sim.PortPath(), "--image", image, "--json"}).Out);
    const std::string audit = dir.File("audit.jsonl");
    // --report writes the audit file that the report command reads below, so the two calls must
    // stay in this order.
    doc.Check("program --yes", RunCommand({"program", "--port", sim.PortPath(), "--image", image, "--yes",
                                           "--report", audit, "--json"})
                                   .Out);
    // The device now holds the image just programmed, so --if-newer finds it not newer.
    doc.Check(
        "program --if-newer, not newer",
        RunCommand({"program", "--port", sim.PortPath(), "--image", image, "--if-newer", "--json"}).Out);
    doc.Check("report", RunCommand({"report", audit, "--json"}).Out);

    // What these runs cannot show: --port auto needs a USB adapter, lost output a
    // reader that goes away (both have tests of their own).
    const std::set<std::string> notShownHere = {"port.automatic", "result.output_errors"};
    // Any other documented key that no run emitted makes this fail. A new key in the documentation
    // therefore needs a run here that shows it, or an entry in this set.
    EXPECT_EQ(doc.Unseen(), notShownHere);
}

} // namespace
