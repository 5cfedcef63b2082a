#pragma once

#include <string>

// Tells when serial ports may have come or gone: inotify on the folder of device
// nodes (/dev), where the kernel adds and removes a node as an adapter is plugged
// in and pulled out, and on udev's by-id folder, whose links follow a little later.
// The caller's event loop waits for Fd() to become readable and then calls
// TakeChanges(); nothing runs and nothing is polled while nothing happens.
class TPortWatcher {
public:
    explicit TPortWatcher(std::string devDir);
    ~TPortWatcher();
    TPortWatcher(const TPortWatcher&) = delete;
    TPortWatcher& operator=(const TPortWatcher&) = delete;

    // False when inotify is not available or the folder cannot be watched.
    bool Valid() const { return m_devWatch >= 0; }
    int Fd() const { return m_fd; }

    // Reads the pending notifications without blocking; true when a node or a link
    // was added, removed or renamed since the last call.
    bool TakeChanges();

private:
    void WatchLinkFolders();

    std::string m_devDir;
    int m_fd = -1;
    int m_devWatch = -1;
};
