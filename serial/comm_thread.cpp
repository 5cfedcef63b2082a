#include "serial/comm_thread.h"

#include <stdexcept>

TC32Thread::TC32Thread(ISerialPlatform& platform, IMainThread& mainThread, TPortHandle handle,
                       TC32EventType events, TSignal onSignal)
    : m_platform(platform), m_mainThread(mainThread), m_handle(handle), m_onSignal(std::move(onSignal)) {
    m_stopEvent = m_platform.CreateStopHandle();
    if (m_stopEvent == InvalidStopHandle) {
        throw std::runtime_error("no stop handle for the serial event thread");
    }
    m_platform.SetCommMask(m_handle, events.PlatformMask());
    try {
        m_thread = std::jthread([this](std::stop_token stop) { Execute(stop); });
    } catch (...) {
        m_platform.CloseStopHandle(m_stopEvent);
        throw;
    }
}

TC32Thread::~TC32Thread() {
    StopWaiting();
    Terminate();
    Join();
    m_platform.CloseStopHandle(m_stopEvent);
}

void TC32Thread::StopWaiting() {
    if (!m_stopSignalled.exchange(true)) {
        m_platform.SignalStop(m_stopEvent);
    }
}

void TC32Thread::Terminate() {
    m_thread.request_stop();
}

void TC32Thread::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool TC32Thread::IsDeliveringHere() const {
    return std::this_thread::get_id() == m_deliveryThread.load();
}

void TC32Thread::Execute(std::stop_token stop) {
    try {
        while (!stop.stop_requested()) {
            std::uint32_t events = 0;
            const TWaitResult result = m_platform.WaitCommEvent(m_handle, m_stopEvent, events);
            if (result == TWaitResult::Stopped) {
                break;
            }
            m_eventMask.store(events);
            // A stop request drops a delivery that the main thread has not started, so
            // the owner can join this thread without waiting for the main thread.
            if (events != 0 && !m_mainThread.Synchronize([this] { DoSignal(); }, stop)) {
                break;
            }
            if (result == TWaitResult::Lost) {
                // A port that hung up stays "ready" for ever; waiting on it again would
                // only spin. It was reported once; now only the owner's stop matters.
                m_platform.WaitStop(m_stopEvent);
                break;
            }
        }
    } catch (...) {
        // The thread ends quietly; the owner still stops and joins it as usual.
    }
}

void TC32Thread::DoSignal() {
    struct TDeliveryMark {
        std::atomic<std::thread::id>& id;
        explicit TDeliveryMark(std::atomic<std::thread::id>& target) : id(target) {
            id.store(std::this_thread::get_id());
        }
        ~TDeliveryMark() { id.store(std::thread::id{}); }
        TDeliveryMark(const TDeliveryMark&) = delete;
        TDeliveryMark& operator=(const TDeliveryMark&) = delete;
    } mark(m_deliveryThread);
    if (m_onSignal) {
        m_onSignal(*this, m_eventMask.load());
    }
}
