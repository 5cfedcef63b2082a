#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;
class QWidget;

// Ends the wizard the orderly way when the system or the session asks the program
// to end (SIGTERM; SIGHUP when the session that started it closes): the window is
// closed as its close button closes it, so a run stops between frames and the port
// is released. SIGPIPE is ignored while it lives. The handler only writes to a
// pipe; a notifier on the GUI thread does the rest. One at a time.
class TCloseOnSignals final : public QObject {
public:
    explicit TCloseOnSignals(QWidget& window);
    ~TCloseOnSignals() override;
    TCloseOnSignals(const TCloseOnSignals&) = delete;
    TCloseOnSignals& operator=(const TCloseOnSignals&) = delete;

    // The signal that closed the window (0: none yet).
    int Received() const { return m_received; }

private:
    struct TSaved;
    QWidget& m_window;
    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<TSaved> m_saved;
    int m_received = 0;
};
