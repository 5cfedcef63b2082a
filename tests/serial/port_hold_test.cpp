// Holding a port against other programs: the UUCP lock file on its own, and the
// process's hold (lock file, flock, exclusive flag) over real pseudo-terminals.

#include "serial/comm64.h"
#include "serial/held_ports.h"
#include "serial/posix_serial_platform.h"
#include "serial/uucp_lock.h"
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The file is read whole and in binary, so trailing newlines and padding spaces are kept for exact
// comparison. A missing file reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening the stream truncates, so any earlier contents are replaced.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A PID that belonged to a process of ours that has ended.
pid_t DeadPid() {
    // The child exits at once and waitpid reaps it, so the returned PID no longer names a running
    // process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Runs check in a child process (a second program) and gives its exit code.
int InChild(const std::function<int()>& check) {
    // _exit ends the child without running exit handlers or the test framework's teardown, so the
    // exit code is exactly check()'s result.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(check());
    }
    int status = 0;
    // A failed fork, a failed wait, or a child killed by a signal all give -1, so these can never
    // be mistaken for a result of check.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Each test gets a fresh, empty directory from mkdtemp to use as the lock directory, and it is
// removed afterwards.
class LockDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char name[] = "/tmp/kesto_lockdir_XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // This is where the lock for "/dev/ttyUSB0" lands; it matches FileName's result for that
    // device.
    std::string LockPath() const { return dir + "/LCK..ttyUSB0"; }
};

// As the rows show, the part below /dev keeps its sub-folder with the slash turned into an
// underscore (pts/3 becomes pts_3). The path outside /dev gives only its last name.
TEST(UucpLockName, FollowsTheDeviceName) {
    EXPECT_EQ(TUucpLock::FileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(TUucpLock::FileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(TUucpLock::FileName("/some/where/ttyX"), "LCK..ttyX");
}

TEST_F(LockDir, ATakenLockHoldsThePidAsTenCharactersAndGoesOnRelease) {
    TUucpLock lock;
    TLockOwner owner;
    ASSERT_EQ(lock.Acquire(dir, "/dev/ttyUSB0", owner), TUucpLock::TResult::Taken);
    char expected[16];
    // A PID right-aligned in ten characters, then a newline. For example, PID 4242 gives six
    // spaces, "4242" and "\n", eleven bytes in all, which fits in the 16-byte buffer.
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
    EXPECT_EQ(ReadAll(LockPath()), expected);
    // Exactly one entry in the directory shows that taking the lock leaves nothing else behind.
    EXPECT_EQ(CountEntries(dir.c_str()), 1); // no temporary file left behind
    lock.Release();
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

TEST_F(LockDir, WhatIsAlreadyThereDecides) {
    struct TCase {
        const char* name;
        std::function<void(const std::string& path, const std::string& dir)> plant;
        TUucpLock::TResult result;
        bool ownerKnown;
        bool plantedKept; // what was planted is still there, unchanged
    };
    // The target lies outside the lock name. The link case points the lock path at it, and the
    // last check proves its text survived every case.
    const std::string target = dir + "/victim";
    const TCase cases[] = {
        {"a lock of a dead process is stale",
         [](const std::string& path, const std::string&) {
             char text[16];
             std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(DeadPid()));
             WriteAll(path, text);
         },
         TUucpLock::TResult::Taken, false, false},
        {"a lock of a live process holds",
         [](const std::string& path, const std::string&) { WriteAll(path, "         1\n"); },
         TUucpLock::TResult::HeldByOther, true, true},
        {"a planted link is neither followed nor replaced",
         [&target](const std::string& path, const std::string&) {
             WriteAll(target, "keep me");
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         },
         TUucpLock::TResult::HeldByOther, false, true},
        {"a file without a PID holds, unexplained",
         [](const std::string& path, const std::string&) { WriteAll(path, "garbage"); },
         TUucpLock::TResult::HeldByOther, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plants its own file, so the previous case's lock path is cleared first.
        std::filesystem::remove(LockPath());
        c.plant(LockPath(), dir);
        // lstat looks at a planted symlink itself, not at its target. Comparing inodes before and
        // after proves the entry was not replaced, even if the replacement had the same text.
        struct stat before {};
        ASSERT_EQ(::lstat(LockPath().c_str(), &before), 0);
        const std::string plantedText = ReadAll(LockPath());
        TUucpLock lock;
        TLockOwner owner;
        EXPECT_EQ(lock.Acquire(dir, "/dev/ttyUSB0", owner), c.result);
        // Pid stays 0 unless a live owner was read from the file. A link or unreadable contents
        // give HeldByOther without naming anyone.
        EXPECT_EQ(owner.Pid != 0, c.ownerKnown);
        if (c.ownerKnown) {
            EXPECT_EQ(owner.Pid, 1);
            EXPECT_FALSE(owner.Program.empty());
            // The description names the PID and then the owner's program in parentheses.
            EXPECT_NE(DescribeLockOwner(owner).find("held by process 1 ("), std::string::npos);
        }
        struct stat after {};
        const bool stillThere = ::lstat(LockPath().c_str(), &after) == 0;
        if (c.plantedKept) {
            ASSERT_TRUE(stillThere);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(ReadAll(LockPath()), plantedText);
        }
        lock.Release();
    }
    EXPECT_EQ(ReadAll(target), "keep me");
}

// A lock directory that does not exist gives Unavailable rather than Taken or HeldByOther, and
// nothing is marked held.
TEST_F(LockDir, ADirectoryThatTakesNoFilesMeansNoLock) {
    TUucpLock lock;
    TLockOwner owner;
    EXPECT_EQ(lock.Acquire(dir + "/missing", "/dev/ttyUSB0", owner), TUucpLock::TResult::Unavailable);
    EXPECT_FALSE(lock.Held());
}

// The lock is swapped for one holding PID 1 behind the holder's back. Release must leave that file
// alone: the expected text shows it removes the file only while it is still its own.
TEST_F(LockDir, ReleaseLeavesALockThatIsNoLongerOurs) {
    TUucpLock lock;
    TLockOwner owner;
    ASSERT_EQ(lock.Acquire(dir, "/dev/ttyUSB0", owner), TUucpLock::TResult::Taken);
    // Someone judged it stale and took it: theirs now.
    std::filesystem::remove(LockPath());
    WriteAll(LockPath(), "         1\n");
    lock.Release();
    EXPECT_EQ(ReadAll(LockPath()), "         1\n");
}

// The process's hold over a pty, with its lock files in a directory of the test.
class PortHold : public LockDir {
protected:
    TPtyPair pty;
    TQueuedMainThread mainThread;
    std::unique_ptr<TPosixSerialPlatform> platform;

    // The platform's LockDirectory is the test's directory, so its lock files appear where PtyLock
    // looks for them and are cleaned up with it.
    void SetUp() override {
        LockDir::SetUp();
        ASSERT_TRUE(pty.Ok());
        TPosixSerialOptions options;
        options.LockDirectory = dir;
        platform = std::make_unique<TPosixSerialPlatform>(options);
    }
    std::string PtyLock() const { return dir + "/" + TUucpLock::FileName(pty.Path()); }

    // What a second program gets when it tries the port now (0: busy, and told who
    // holds it when expectOwner; 1: it opened; 2: another reason).
    int SecondProgramTries(bool expectOwner) {
        // Copies made before the fork are what the child's lambda reads through its reference
        // captures.
        const std::string path = pty.Path();
        const std::string lockDir = dir;
        return InChild([&] {
            TPosixSerialOptions options;
            options.LockDirectory = lockDir;
            TPosixSerialPlatform own(options);
            const TOpenResult result = own.OpenPort(path);
            if (result.Handle != InvalidPortHandle) {
                return 1;
            }
            if (result.Error != TOpenError::Busy) {
                return 2;
            }
            // 3 means busy, but with an owner other than this test process, which is the child's
            // parent.
            return !expectOwner || result.Owner.Pid == ::getppid() ? 0 : 3;
        });
    }
};

TEST_F(PortHold, ASecondProgramIsToldBusyByWhomWhileThePortIsOpen) {
    const TOpenResult held = platform->OpenPort(pty.Path());
    ASSERT_NE(held.Handle, InvalidPortHandle);
    EXPECT_TRUE(std::filesystem::exists(PtyLock()));
    EXPECT_EQ(SecondProgramTries(true), 0);
    platform->ClosePort(held.Handle);
    EXPECT_FALSE(std::filesystem::exists(PtyLock()));
    EXPECT_EQ(SecondProgramTries(false), 1);
}

TEST_F(PortHold, AKeptPortStaysHeldBetweenOpeningsUntilLetGo) {
    // Keeping ports held means TComm64::Close does not release the hold. The lock file stays, and
    // THeldPorts still lists the path until KeepPortsHeld(false).
    platform->KeepPortsHeld(true);
    TComm64 comm(*platform, mainThread);
    comm.DeviceName = pty.Path();
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(comm.Open());
        comm.Close();
        // Closed, and still nobody else's.
        EXPECT_TRUE(THeldPorts::Process().Holds(pty.Path()));
        EXPECT_EQ(SecondProgramTries(true), 0);
    }
    // Turning keeping off lets go at once: no hold, no lock file, and a second program can open
    // the port.
    platform->KeepPortsHeld(false);
    EXPECT_FALSE(THeldPorts::Process().Holds(pty.Path()));
    EXPECT_FALSE(std::filesystem::exists(PtyLock()));
    EXPECT_EQ(SecondProgramTries(false), 1);
}

TEST_F(PortHold, OpenAfterCloseOnAnotherThreadNeverMeetsOurOwnLock) {
    platform->KeepPortsHeld(true);
    TComm64 comm(*platform, mainThread);
    comm.DeviceName = pty.Path();
    // Fifty rounds of closing on another thread, then reopening here. Each Open must succeed, so a
    // close that has returned must never leave this process's own lock blocking the next open,
    // with or without keeping.
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(comm.Open()) << "round " << round;
        std::thread closer([&comm] { comm.Close(); });
        closer.join();
    }
    platform->KeepPortsHeld(false);
    // And without keeping: the hold goes with the last opening, every time.
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(comm.Open()) << "round " << round;
        std::thread closer([&comm] { comm.Close(); });
        closer.join();
    }
}

TEST_F(PortHold, AnotherProgramsExclusiveFlagIsRespectedAndLeftAlone) {
    // Another program took the port with TIOCEXCL only (no flock, no lock file).
    const int other = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // TIOCEXCL alone, with no lock file or flock, is the only sign left by the other program.
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    const TOpenResult result = platform->OpenPort(pty.Path());
    if (::geteuid() == 0) {
        // Only root gets as far as the check; others are refused by the kernel.
        EXPECT_EQ(result.Handle, InvalidPortHandle);
    }
    // Busy is expected whether the kernel refused the open or the platform's own check did.
    EXPECT_EQ(result.Error, TOpenError::Busy);
    int exclusive = 0;
    // Reading the flag back through the other program's descriptor proves that OpenPort did not
    // clear it, even after a failed open.
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the other program's flag was cleared";
    // The other program's flag is cleared by hand so that this process's own open below can
    // succeed.
    ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
    ::close(other);

    // Our own flag is set while we hold the port and cleared when we let go.
    const TOpenResult ours = platform->OpenPort(pty.Path());
    ASSERT_NE(ours.Handle, InvalidPortHandle);
    // TIOCGEXCL reads the exclusive flag on the tty, not on one descriptor, so our handle shows
    // whether the flag is set.
    ASSERT_EQ(::ioctl(ours.Handle, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    platform->ClosePort(ours.Handle);
    // A plain open succeeding after ClosePort, with the flag reading 0, shows the flag went with
    // our hold.
    const int after = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(after, 0);
    ASSERT_EQ(::ioctl(after, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(after);
}

TEST_F(PortHold, ALiveLockFileOfAnotherProgramMakesThePortBusy) {
    // PID 1 is always alive, so the planted lock must win. The port is reported busy with owner 1,
    // and the file is left exactly as written.
    WriteAll(PtyLock(), "         1\n");
    const TOpenResult result = platform->OpenPort(pty.Path());
    EXPECT_EQ(result.Handle, InvalidPortHandle);
    EXPECT_EQ(result.Error, TOpenError::Busy);
    EXPECT_EQ(result.Owner.Pid, 1);
    EXPECT_EQ(ReadAll(PtyLock()), "         1\n");
}

} // namespace
