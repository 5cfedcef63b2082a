#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

// Shared by the fault matrix and the soak: scratch files, small images, child
// processes with a time limit, and what /proc says about this process.

// A fresh directory, removed with the object. Readable by everyone, so a child that
// runs as another user (the permission rows) can still reach what it is meant to.
class TScratchDir {
public:
    explicit TScratchDir(const std::string& tag);
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::string ReadText(const std::string& path);
// The lines of a text, without their ends.
std::vector<std::string> Lines(const std::string& text);

// A container of recordCount records of recordSize data bytes from 0x10000 on, as
// the container writer builds it.
std::string SmallImageBytes(std::size_t recordCount, std::size_t recordSize,
                            const std::string& version = "1.09", std::int64_t buildTime = 1705276800);
// A container whose only record holds dataLength bytes, whatever the loader allows.
std::string ImageWithOneRecordOf(std::size_t dataLength);

// The process as /proc shows it: open descriptors, threads, resident memory.
// Call StartRuntimeThreads first: ThreadSanitizer starts a thread of its own with
// the process's first thread, which must not count as one the program left behind.
void StartRuntimeThreads();
std::size_t OpenDescriptorCount();
std::size_t ThreadCount();
std::size_t ResidentBytes();

// What is left of a port after a run: whether another program can take it now
// (open plus lock, as this program does) and whether an exclusive-use flag was left
// behind (TIOCEXCL outlives a process that did not clear it; root does not notice,
// every other user does).
struct TPortAfterRun {
    bool Exists = false;
    bool OpensAgain = false;
    bool ExclusiveFlagLeft = false;
    std::string Why;
};
TPortAfterRun ExaminePortAfterRun(const std::string& path);

// A child process with stdin from /dev/null and stdout/stderr into files. The
// destructor kills and reaps a child that is still running.
class TChild {
public:
    // argv[0] is the program's path.
    TChild(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile);
    // The same with standard output into outFd (a pipe's writing end, say).
    TChild(const std::vector<std::string>& argv, int outFd, const std::string& errFile);
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const { return m_pid > 0; }
    // Sends the signal to the child while it runs.
    void Signal(int signal) const;
    pid_t Pid() const { return m_pid; }
    // The exit code (128 + n for signal n), or nullopt when the child did not end
    // within the limit; it is then killed.
    std::optional<int> Wait(std::chrono::milliseconds limit);

private:
    void Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions);

    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Another program holding a port open and locked: the helper process, which opens
// it the way this program does and keeps it until the holder is destroyed.
class TPortHolder {
public:
    explicit TPortHolder(const std::string& port);
    ~TPortHolder();
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;

    // True once the helper reported the port held.
    bool Holding() const { return m_holding; }
    const std::string& Error() const { return m_error; }
    // Lets go of the port and waits for the helper to end.
    void Release();

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    bool m_holding = false;
    std::string m_error;
};

// The command that runs `argv` as a user without any rights to root's files and
// devices: through the helper when this process is root, unchanged otherwise. The
// program is then run from a copy in a directory everyone may enter, since the
// build tree may sit where only its owner can (a clone under `mktemp -d`, root's
// home).
std::vector<std::string> AsUnprivileged(const std::vector<std::string>& argv);
// Takes every right away from the file (for a non-root user the owner loses them
// too; root loses them through AsUnprivileged).
void RemoveAllPermissions(const std::string& path);

// True in a build with AddressSanitizer or ThreadSanitizer.
bool UnderSanitizer();
