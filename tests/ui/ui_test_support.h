#pragma once

#include "core/clock.h"
#include "protocol/run_outcome.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Real time, running Factor times faster: a run's limits of seconds pass in a tenth
// of the time, while the pacing between device and tool stays real.
class TFastClock final : public IClock {
public:
    explicit TFastClock(std::uint32_t factor = 10)
        : m_factor(factor), m_start(std::chrono::steady_clock::now()) {}
    std::uint32_t GetTickCount() const override;
    void Sleep(std::uint32_t ms) override;

private:
    const std::uint32_t m_factor;
    const std::chrono::steady_clock::time_point m_start;
};

// Runs the real event loop (so the idle handler runs as in the program) until the
// condition holds or the time is up; returns whether it holds.
bool SpinUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
// Runs the event loop for a while.
void Spin(int ms);

// What a modal message box looked like.
struct TSeenBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
    QString DefaultButton;
    QString EscapeButton;
};

enum class TBoxAnswer { Ok, Yes, No, Escape };

// Answers the modal message boxes that come up, in order, from a list of answers
// (a box beyond the list is answered with Escape), and keeps what each one showed.
class TBoxAnswerer final : public QObject {
    Q_OBJECT
public:
    explicit TBoxAnswerer(std::vector<TBoxAnswer> answers = {});
    const std::vector<TSeenBox>& Seen() const { return m_seen; }
    void Add(TBoxAnswer answer) { m_answers.push_back(answer); }

private:
    void Look();

    QTimer m_timer;
    std::deque<TBoxAnswer> m_answers;
    std::vector<TSeenBox> m_seen;
};

// A failure of this kind with nothing else filled in.
TRunFailure FailureOf(TRunFailureKind kind);

// A firmware container with recordCount records of recordSize bytes from 0x10000.
std::string WriteTestImage(const std::string& directory, const std::string& version, std::int64_t buildTime,
                           std::size_t recordCount, std::size_t recordSize = 64);
