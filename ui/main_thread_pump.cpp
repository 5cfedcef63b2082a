#include "ui/main_thread_pump.h"

#include "core/main_thread.h"
#include "ui/gui_waker.h"

TMainThreadPump::TMainThreadPump(TQueuedMainThread& queue, QObject* parent)
    : QObject(parent), m_queue(queue) {
    m_waker = new TGuiWaker([this] { m_queue.ProcessPending(); }, this);
    m_queue.SetWakeCallback(m_waker->WakeFunction());
    // Work queued before the callback was set would otherwise wait for the next.
    m_waker->Wake();
}

TMainThreadPump::~TMainThreadPump() {
    m_queue.SetWakeCallback(nullptr);
}
