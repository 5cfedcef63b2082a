/*
 * Builds a firmware container from a raw binary. The input is read with a size limit, split into
 * records from a base address, and wrapped with a header holding the version, build time and a
 * seed. The result goes to a temporary file beside the output, which is read back and loaded as
 * identify and program would load it. Only if that matches and no stop was requested is it renamed
 * over the output; otherwise it is removed and the output stays as it was.
 */
#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/image.h"
#include "cli/same_file.h"
#include "firmware/container_writer.h"
#include "resources/embedded_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than the flash of any device the container can describe; a bigger input
// is a wrong file (/dev/zero, a disk image), refused without reading it all.
constexpr std::size_t kMaxBinarySize = 16u * 1024u * 1024u;

// Owns one descriptor and closes it on destruction if it is not negative; copying is deleted so it
// is never closed twice.
class TFd {
public:
    explicit TFd(int fd) : m_fd(fd) {}
    ~TFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Reads a regular file of at most kMaxBinarySize bytes. Opened without blocking, so
// a FIFO or a device is refused instead of waited on.
bool ReadBinary(const std::string& path, ByteString& bytes, std::string& why) {
    // O_NONBLOCK keeps open() from waiting on a FIFO with no writer; O_NOCTTY stops a terminal
    // from becoming the controlling one.
    const TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        why = "it is a directory";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return false;
    }
    const std::string tooBig =
        "larger than " + std::to_string(kMaxBinarySize) + " bytes, more than any device holds";
    // The size from fstat is checked first; the read below checks again, since the file can change
    // between the two.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxBinarySize) {
        why = tooBig;
        return false;
    }
    // One byte more than allowed tells a file that grew meanwhile.
    bytes.resize(kMaxBinarySize + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            why = std::strerror(errno);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // Example: a file of exactly 16777216 bytes leaves got at that count and passes; if it grew,
    // the spare byte makes got 16777217 and it is refused.
    if (got > kMaxBinarySize) {
        why = tooBig;
        return false;
    }
    bytes.resize(got);
    bytes.shrink_to_fit();
    return true;
}

// Loops because write() may take only part of the buffer; EINTR retries, while an error or a zero
// count gives false.
bool WriteAll(int fd, const ByteString& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the container beside its final name, so that a failure leaves whatever was
// there before untouched; the caller checks it and then moves it into place.
bool WriteTemporary(const std::string& finalPath, const ByteString& bytes, std::string& temporary,
                    std::string& why) {
    // mkstemp replaces the six X with a unique name and creates the file, so the temporary sits in
    // the output's directory and the later rename stays within one file system.
    temporary = finalPath + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        why = std::strerror(errno);
        temporary.clear();
        return false;
    }
    const TFd owned(fd);
    // The umask can only be read by setting it, so it is set to zero and restored at once;
    // mkstemp's 0600 then becomes what a normal creation gives, e.g. 0644 under a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // fsync makes the bytes reach the disk before they are checked and renamed; the first failing
    // step stops the chain.
    const bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) {
        why = std::strerror(errno != 0 ? errno : EIO);
    }
    return ok;
}

// The written file as identify and program will read it: the same bytes, accepted
// by the loader, with the version and the records that were meant.
std::optional<std::string> CheckWritten(const std::string& path, const ByteString& expected,
                                        const TPackOptions& pack,
                                        const std::vector<TContainerRecord>& records, TFirmWare& firmware) {
    ByteString written;
    std::string why;
    if (!ReadBinary(path, written, why)) {
        return "cannot read it back: " + why;
    }
    if (written != expected) {
        return std::string("the file does not hold what was written");
    }
    if (const auto failure = LoadCliImage(firmware, path)) {
        return *failure;
    }
    const TRecordList& loaded = firmware.RecordList();
    // The loader's view is compared with what went into the builder: the same version text, the
    // same record count, then each record's address, seed and data length.
    if (firmware.GetInfo().Version != pack.Version || loaded.size() != records.size()) {
        return std::string("the loader reads another version or record count");
    }
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const TRecordView view = ViewRecord(loaded[i], i);
        if (view.Address != records[i].Address || view.Seed != records[i].Seed ||
            view.DataLength != records[i].Data.size()) {
            return "the loader reads record " + std::to_string(i + 1) + " differently";
        }
    }
    return std::nullopt;
}

} // namespace

int RunPackCommand(const TCliOptions& options, TConsole& console, const TInterrupt& interrupt) {
    TReporter reporter(console, options.Json, CommandName(options.Command));
    reporter.SetQuiet(options.Quiet);
    const TPackOptions& pack = options.Pack;
    // Before anything is opened for writing: the output must not be the input.
    if (SameFile(pack.InFile, pack.OutFile)) {
        return reporter.Finish(TExitCode::Usage, "--out '" + pack.OutFile + "' is the input file '" +
                                                     pack.InFile + "': it would be overwritten");
    }
    ByteString binary;
    std::string why;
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
    // The record seed derives from the build time cut to its low 32 bits.
    header.Seed = RecordSeedFor(static_cast<std::uint32_t>(pack.BuildTime));
    const auto records =
        SplitIntoRecords(AsBytes(binary), pack.BaseAddress, static_cast<std::size_t>(pack.RecordSize));
    const auto container = BuildContainer(header, records);
    if (!container) {
        return reporter.Finish(TExitCode::Usage, "the header cannot hold --version '" + pack.Version + "'");
    }
    std::string temporary;
    if (!WriteTemporary(pack.OutFile, *container, temporary, why)) {
        // A failed mkstemp clears the name, so only a temporary that was created is removed.
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
        }
        return reporter.Finish(TExitCode::BadImage, "cannot write '" + pack.OutFile + "': " + why);
    }
    TCollectedNotices notices;
    TFirmWare firmware(notices, EmbeddedFirmwareImage());
    if (const auto failure = CheckWritten(temporary, *container, pack, records, firmware)) {
        ::unlink(temporary.c_str());
        return reporter.Finish(TExitCode::BadImage, "the written container does not load back as meant (" +
                                                        *failure + "); '" + pack.OutFile + "' is unchanged");
    }
    // The last stop check before the rename; after it the output is replaced.
    if (interrupt.Requested()) {
        ::unlink(temporary.c_str());
        return reporter.Finish(ExitCodeForSignal(interrupt.Signal()),
                               "interrupted; '" + pack.OutFile + "' is unchanged");
    }
    // rename() replaces the output in one step, so a reader sees either the old file or the whole
    // new one.
    if (::rename(temporary.c_str(), pack.OutFile.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return reporter.Finish(TExitCode::BadImage, "cannot write '" + pack.OutFile + "': " + why);
    }
    // The firmware object describes the file as loaded back from the temporary, which is now the
    // output.
    ReportImage(reporter, firmware, false);
    return reporter.Finish(TExitCode::Done, "Written " + pack.OutFile);
}
