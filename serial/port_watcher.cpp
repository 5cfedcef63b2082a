#include "serial/port_watcher.h"

#include <cerrno>
#include <cstdint>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kComingAndGoing = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

} // namespace

TPortWatcher::TPortWatcher(std::string devDir) : m_devDir(std::move(devDir)) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        return;
    }
    m_devWatch = ::inotify_add_watch(m_fd, m_devDir.c_str(), kComingAndGoing | IN_ONLYDIR);
    WatchLinkFolders();
}

TPortWatcher::~TPortWatcher() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void TPortWatcher::WatchLinkFolders() {
    // udev makes serial/ with the first USB port and removes it with the last one,
    // so these are added again after every change (adding a watch twice is harmless).
    for (const char* folder : {"/serial", "/serial/by-id"}) {
        (void)::inotify_add_watch(m_fd, (m_devDir + folder).c_str(), kComingAndGoing | IN_ONLYDIR);
    }
}

bool TPortWatcher::TakeChanges() {
    if (m_fd < 0) {
        return false;
    }
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // EAGAIN: all read
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A full queue loses events: look again as for any change.
            if ((event->mask & (kComingAndGoing | IN_Q_OVERFLOW)) != 0) {
                changed = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (changed) {
        WatchLinkFolders();
    }
    return changed;
}
