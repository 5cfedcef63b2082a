#pragma once

#include "core/log_hub.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>
#include <mutex>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QTimer;
class TGuiWaker;

// The log window "Log": every line of the traffic log, one per line, kept while
// the window is hidden, emptied only by "CLR". Lines come from any thread through
// the ILogSink side; the text box is touched on the GUI thread only, and lines
// that arrive close together are appended in one batch (at most one append per
// FlushInterval), so a long run does not repaint the box once per line.
class TForm2 final : public QWidget, public ILogSink {
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 200;

    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // ILogSink: any thread, never blocks for long.
    void OnLogLine(const std::string& line) override;

    // GUI thread: append everything queued now (tests and shutdown use it too).
    void FlushPending();
    // The log as its lines (GUI thread).
    QStringList Lines() const;
    int BatchCount() const { return m_batches; }

    QPlainTextEdit* Memo1() const { return m_memo; }
    QPushButton* Button1() const { return m_clear; }

    void Button1Click();
    // Shows the window, or brings it to the front when it is already shown.
    void ShowLog();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnWake();
    void AppendBatch(const std::vector<std::string>& lines);

    QPlainTextEdit* m_memo = nullptr;
    QPushButton* m_clear = nullptr;
    TGuiWaker* m_waker = nullptr;
    QTimer* m_flushTimer = nullptr;
    QElapsedTimer m_sinceFlush;
    int m_lineCount = 0;
    int m_batches = 0;

    std::mutex m_mutex;
    std::vector<std::string> m_queue;
};
