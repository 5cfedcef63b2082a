/*
 * Implements the shared helpers of the fault matrix and the soak on Linux and POSIX calls. Scratch
 * directories and images go to files under the temporary directory, and /proc gives descriptor,
 * thread and memory counts. TChild starts other programs with posix_spawn and limits how long a
 * caller waits for them; TPortHolder does the same with the helper binary named by
 * KESTO_REL_HELPER and talks to it over two pipes. AsUnprivileged wraps a command in that helper's
 * unprivileged mode and copies the program, and any LeakSanitizer suppressions file, to where the
 * other user can reach them.
 */
#include "rel_support.h"

#include "firmware/container_writer.h"
#include "serial/posix_serial_platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to every posix_spawn so children inherit this process's environment, LSAN_OPTIONS
// included.
extern char** environ;

#ifndef KESTO_REL_HELPER
#error "KESTO_REL_HELPER must name the helper binary"
#endif

namespace {

using namespace std::chrono_literals;

// The pointers point into the strings of words, so words must outlive the result and stay
// unchanged; the trailing null is the end marker that posix_spawn and execv need.
std::vector<char*> ArgvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// A directory that cannot be opened counts as 0, and an error part way through returns the count
// so far.
std::size_t CountEntries(const char* directory) {
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return count;
}

// Reaps pid within the limit; the exit code, or 128 + signal.
std::optional<int> Reap(pid_t pid, std::chrono::milliseconds limit) {
    // Polls with WNOHANG every 5 ms rather than blocking, so the limit holds; a waitpid error
    // other than EINTR gives -1, and a timeout gives nullopt. Example: a child killed by SIGKILL
    // (9) gives 128 + 9 = 137.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// The blocking waitpid, retried on EINTR, makes sure no zombie is left.
void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

TScratchDir::TScratchDir(const std::string& tag) {
    // The pid separates concurrent test processes and the counter separates directories within
    // one, so tag "bin" becomes kesto_rel_bin_<pid>_0, then _1. Leftovers of an earlier process
    // with the same pid are removed first, and mode 0755 lets another user enter.
    static std::atomic<int> serial{0};
    m_path = std::filesystem::temp_directory_path() /
             ("kesto_rel_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
    std::filesystem::permissions(m_path, std::filesystem::perms(0755));
}

TScratchDir::~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// Replaces any earlier file of that name; mode 0644 keeps it readable by a child running as
// another user.
std::string TScratchDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    return path;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string SmallImageBytes(std::size_t recordCount, std::size_t recordSize, const std::string& version,
                            std::int64_t buildTime) {
    // Each byte is computed from its index, so every call with the same sizes yields the same
    // image.
    std::vector<std::uint8_t> binary(recordCount * recordSize);
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<std::uint8_t>(i * 11 + i / 253);
    }
    TContainerHeader header;
    header.Version = version;
    header.BuildTime = buildTime;
    header.Seed = 0x3C5A;
    // The records start at address 0x10000; value() throws when the container cannot be built.
    const auto records = SplitIntoRecords(binary, 0x10000, recordSize);
    return BuildContainer(header, records).value();
}

std::string ImageWithOneRecordOf(std::size_t dataLength) {
    TContainerHeader header;
    header.Version = "1.09";
    header.BuildTime = 1705276800;
    TContainerRecord record;
    record.Address = 0x10000;
    record.Seed = RecordSeedFor(record.Address);
    record.Data = ByteString(dataLength, '\x5A');
    const std::vector<TContainerRecord> records{record};
    return BuildContainer(header, records).value();
}

void StartRuntimeThreads() {
    // Starting and joining one throwaway thread makes a sanitizer runtime create its own thread
    // now, before any count is taken.
    std::thread([] {}).join();
}

std::size_t OpenDescriptorCount() {
    return CountEntries("/proc/self/fd");
}

std::size_t ThreadCount() {
    return CountEntries("/proc/self/task");
}

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    // The second field of statm is the resident size in pages; an unreadable file leaves 0.
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TPortAfterRun ExaminePortAfterRun(const std::string& path) {
    TPortAfterRun after;
    std::error_code ec;
    after.Exists = std::filesystem::exists(path, ec);
    if (!after.Exists) {
        after.Why = "the port no longer exists";
        return after;
    }
    // O_NONBLOCK keeps the open from waiting on the line. When this open fails, ExclusiveFlagLeft
    // stays false, and Why is set only by the later open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        int exclusive = 0;
        if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0) {
            after.ExclusiveFlagLeft = exclusive != 0;
        }
        ::close(fd);
    }
    // The raw descriptor is closed before this, so only the platform's own open and lock decide
    // OpensAgain.
    TPosixSerialPlatform platform;
    const TOpenResult opened = platform.OpenPort(path);
    after.OpensAgain = opened.Handle != InvalidPortHandle;
    if (after.OpensAgain) {
        platform.ClosePort(opened.Handle);
    } else {
        after.Why = DescribeOpenError(opened.Error, path);
    }
    return after;
}

// When posix_spawn fails, m_pid stays -1 and Started() reports false.
TChild::TChild(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawn(argv, actions);
    posix_spawn_file_actions_destroy(&actions);
}

TChild::TChild(const std::vector<std::string>& argv, int outFd, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawn(argv, actions);
    posix_spawn_file_actions_destroy(&actions);
}

void TChild::Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    // Copied because ArgvOf needs strings it can point into, and posix_spawn takes non-const
    // pointers.
    std::vector<std::string> words = argv;
    std::vector<char*> args = ArgvOf(words);
    // Added last, so stdin comes from /dev/null in both constructors.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        m_pid = pid;
    }
}

TChild::~TChild() {
    if (m_pid > 0 && !m_reaped) {
        KillAndReap(m_pid);
    }
}

void TChild::Signal(int signal) const {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, signal);
    }
}

// Returns -1 when the child never started or was already reaped. After a timeout the child is
// killed and reaped, so the child counts as reaped in every case.
std::optional<int> TChild::Wait(std::chrono::milliseconds limit) {
    if (m_pid <= 0 || m_reaped) {
        return -1;
    }
    const auto code = Reap(m_pid, limit);
    if (!code) {
        KillAndReap(m_pid);
    }
    m_reaped = true;
    return code;
}

TPortHolder::TPortHolder(const std::string& port) {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of other children; the dup2 in the child gives fds 0 and 1
    // without that flag.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return;
    }
    std::vector<std::string> words{KESTO_REL_HELPER, "hold-port", port};
    std::vector<char*> args = ArgvOf(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // Kept even when the spawn fails, so Release still closes it.
    m_toChild = toChild[1];
    if (spawned != 0) {
        m_error = std::string("spawn: ") + std::strerror(spawned);
        ::close(fromChild[0]);
        return;
    }
    m_pid = pid;

    // The helper's one line: HELD, or why it could not.
    std::string line;
    // Reads until a newline, end of file, or 20 s; each poll waits 100 ms so the deadline is
    // checked often.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fromChild[0], POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        char chunk[128];
        const ssize_t got = ::read(fromChild[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        line.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fromChild[0]);
    // Only output that begins with HELD counts; anything else, such as "FAIL ..." lines, becomes
    // the error text.
    m_holding = line.rfind("HELD", 0) == 0;
    if (!m_holding) {
        m_error = line.empty() ? std::string("the helper said nothing") : line;
    }
}

TPortHolder::~TPortHolder() {
    Release();
}

// Closing the write end ends the helper's read loop, so it closes the port and exits. If it has
// not ended within 10 s it is killed. A second call does nothing.
void TPortHolder::Release() {
    if (m_toChild >= 0) {
        ::close(m_toChild); // end of input: the helper closes the port and ends
        m_toChild = -1;
    }
    if (m_pid > 0) {
        if (!Reap(m_pid, 10s)) {
            KillAndReap(m_pid);
        }
        m_pid = -1;
    }
    m_holding = false;
}

namespace {

// A copy of the file (a program, or a file it reads) in a directory of mode 0755,
// removed at exit; made once.
std::string ReachableCopyOf(const std::string& file) {
    // The directory is a function-local static, so it lives until the process exits. Copies are
    // keyed by file name alone: the first file of a name is the one copied.
    static std::mutex mutex;
    static TScratchDir dir("bin");
    std::lock_guard lock(mutex);
    const std::string copy = dir.File(std::filesystem::path(file).filename().string());
    std::error_code error;
    if (!std::filesystem::exists(copy, error)) {
        std::filesystem::copy_file(file, copy, error);
        std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
    }
    // On any error the original path is used.
    return error ? file : copy;
}

// LeakSanitizer ends a program whose suppressions file it cannot read; the one in
// the source tree may be out of the other user's reach too. The options with that
// file copied beside the program; nullopt when they name no such file.
std::optional<std::string> ReachableLsanOptions() {
    // Only the path after suppressions= and up to the next ':' is replaced. Example:
    // "suppressions=/src/lsan.supp:verbosity=1" keeps ":verbosity=1" and swaps in the copied path.
    const char* options = std::getenv("LSAN_OPTIONS");
    if (options == nullptr) {
        return std::nullopt;
    }
    std::string text = options;
    const std::string key = "suppressions=";
    const auto at = text.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto begin = at + key.size();
    const auto end = text.find(':', begin);
    const std::string file = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    text.replace(begin, file.size(), ReachableCopyOf(file));
    return text;
}

} // namespace

// As root the result is helper, "unprivileged", then optionally /usr/bin/env with LSAN_OPTIONS,
// then the copied program and the remaining arguments. env runs after root is given up, so the
// variable it sets must name a file the other user can read. An empty argv throws through at(0).
std::vector<std::string> AsUnprivileged(const std::vector<std::string>& argv) {
    if (::geteuid() != 0) {
        return argv;
    }
    std::vector<std::string> wrapped{KESTO_REL_HELPER, "unprivileged"};
    if (const auto lsan = ReachableLsanOptions()) {
        wrapped.insert(wrapped.end(), {"/usr/bin/env", "LSAN_OPTIONS=" + *lsan});
    }
    wrapped.push_back(ReachableCopyOf(argv.at(0)));
    wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
    return wrapped;
}

// The chmod result is not checked.
void RemoveAllPermissions(const std::string& path) {
    ::chmod(path.c_str(), 0);
}

// GCC sets the __SANITIZE_* macros, and Clang answers __has_feature; a compiler with neither gives
// false.
bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
