#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// Wakes the GUI thread from any thread. Wake() writes an eventfd that a
// QSocketNotifier watches on the GUI thread; the handler then runs there, once for
// any number of wake-ups that came in meanwhile. Only the first Wake() after a
// handler run touches the eventfd, so a chatty worker costs one write per batch.
class TGuiWaker final : public QObject {
    Q_OBJECT
public:
    explicit TGuiWaker(std::function<void()> handler, QObject* parent = nullptr);
    ~TGuiWaker() override;

    TGuiWaker(const TGuiWaker&) = delete;
    TGuiWaker& operator=(const TGuiWaker&) = delete;

    // Any thread; never blocks.
    void Wake();
    // The same, as a function that stays safe to call after the waker is gone
    // (for callbacks that another thread may have copied).
    std::function<void()> WakeFunction() const;
    // False when no eventfd could be made; Wake() then does nothing and the
    // one-second timer is the only wake-up.
    bool IsValid() const;

private:
    struct TShared;
    void OnActivated();

    std::shared_ptr<TShared> m_shared;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_handler;
};
