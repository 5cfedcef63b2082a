#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/image.h"
#include "firmware/container_writer.h"
#include "resources/embedded_image.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

bool ReadBinary(const std::string& path, ByteString& bytes, std::string& why) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "read error";
        return false;
    }
    return true;
}

bool WriteBinary(const std::string& path, const ByteString& bytes, std::string& why) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        why = errno != 0 ? std::strerror(errno) : "cannot be created";
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        why = "write error";
        return false;
    }
    return true;
}

} // namespace

int RunPackCommand(const TCliOptions& options, TConsole& console) {
    TReporter reporter(console, options.Json, CommandName(options.Command));
    const TPackOptions& pack = options.Pack;
    ByteString binary;
    std::string why;
    std::error_code error;
    if (std::filesystem::is_directory(pack.InFile, error)) {
        return reporter.Finish(TExitCode::BadImage, "input '" + pack.InFile + "' is a directory");
    }
    if (!ReadBinary(pack.InFile, binary, why)) {
        return reporter.Finish(TExitCode::BadImage, "cannot read '" + pack.InFile + "': " + why);
    }
    if (binary.empty()) {
        return reporter.Finish(TExitCode::BadImage, "input '" + pack.InFile + "' is empty: nothing to pack");
    }
    // The device payload carries 32-bit addresses; the last byte must still have one.
    if (std::uint64_t{pack.BaseAddress} + binary.size() - 1 > UINT32_MAX) {
        return reporter.Finish(TExitCode::Usage, "--base " + Hex32(pack.BaseAddress) + " plus " +
                                                     std::to_string(binary.size()) +
                                                     " bytes goes beyond the 32-bit address range");
    }

    TContainerHeader header;
    header.Version = pack.Version;
    header.BuildTime = pack.BuildTime;
    header.Seed = RecordSeedFor(static_cast<std::uint32_t>(pack.BuildTime));
    const auto records =
        SplitIntoRecords(AsBytes(binary), pack.BaseAddress, static_cast<std::size_t>(pack.RecordSize));
    const auto container = BuildContainer(header, records);
    if (!container) {
        return reporter.Finish(TExitCode::Usage, "the header cannot hold --version '" + pack.Version + "'");
    }
    if (!WriteBinary(pack.OutFile, *container, why)) {
        return reporter.Finish(TExitCode::BadImage, "cannot write '" + pack.OutFile + "': " + why);
    }

    // Read back what was written, as identify and program will.
    TCollectedNotices notices;
    TFirmWare firmware(notices, EmbeddedFirmwareImage());
    if (const auto failure = LoadCliImage(firmware, pack.OutFile)) {
        return reporter.Finish(TExitCode::BadImage, "the written container does not load: " + *failure);
    }
    ReportImage(reporter, firmware, false);
    return reporter.Finish(TExitCode::Done, "Written " + pack.OutFile);
}
