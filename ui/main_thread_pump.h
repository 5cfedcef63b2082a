#pragma once

#include <QObject>

class TGuiWaker;
class TQueuedMainThread;

// Runs the work that other threads hand to the main thread (the serial event
// thread's deliveries) on the GUI thread: the queue's wake-up writes an eventfd,
// and the GUI drains the queue when the event loop sees it. No Qt call crosses a
// thread, so ThreadSanitizer sees only our own, mutex-guarded hand-over.
class TMainThreadPump final : public QObject {
    Q_OBJECT
public:
    explicit TMainThreadPump(TQueuedMainThread& queue, QObject* parent = nullptr);
    ~TMainThreadPump() override;

private:
    TQueuedMainThread& m_queue;
    TGuiWaker* m_waker = nullptr;
};
