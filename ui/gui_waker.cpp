#include "ui/gui_waker.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

struct TGuiWaker::TShared {
    int Fd = -1;
    std::atomic<bool> Pending{false};

    TShared() : Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TShared() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    TShared(const TShared&) = delete;
    TShared& operator=(const TShared&) = delete;

    void Wake() {
        if (Fd < 0 || Pending.exchange(true)) {
            return;
        }
        const std::uint64_t one = 1;
        while (::write(Fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
};

TGuiWaker::TGuiWaker(std::function<void()> handler, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<TShared>()), m_handler(std::move(handler)) {
    if (m_shared->Fd >= 0) {
        m_notifier = new QSocketNotifier(m_shared->Fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TGuiWaker::OnActivated);
    }
}

TGuiWaker::~TGuiWaker() {
    // The notifier goes before the descriptor it watches may be closed.
    delete m_notifier;
}

void TGuiWaker::Wake() {
    m_shared->Wake();
}

std::function<void()> TGuiWaker::WakeFunction() const {
    return [shared = m_shared] { shared->Wake(); };
}

bool TGuiWaker::IsValid() const {
    return m_shared->Fd >= 0;
}

void TGuiWaker::OnActivated() {
    std::uint64_t count = 0;
    while (::read(m_shared->Fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    // Cleared before the handler looks at the work, so a wake-up that comes while
    // it runs is not lost: it writes the eventfd again.
    m_shared->Pending.store(false);
    if (m_handler) {
        m_handler();
    }
}
