/*
 * Drives the log window TForm2 through a TLogHub, often from other threads. Lines reach the window
 * through the event loop in batches, so every test waits with SpinUntil until the expected count
 * shows. The tests check that each thread's lines stay whole and in order, and that lines waiting
 * together arrive in one batch. They also check that CLR empties both the shown and the waiting
 * lines, and that lines added while the window is hidden are there when it is shown.
 */
#include "core/log_hub.h"
#include "ui/log_window.h"
#include "ui_test_support.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <thread>

namespace {

class LogWindowTest : public ::testing::Test {
protected:
    // Detaching in the fixture's destructor runs before either member is destroyed, so the hub
    // never writes to a form that is gone.
    LogWindowTest() { m_hub.AttachSink(&m_form); }
    ~LogWindowTest() override { m_hub.DetachSink(); }

    bool Shows(int lineCount) {
        // Waits up to 5 s for exactly lineCount lines; a count that overshoots never matches.
        return SpinUntil([&] { return m_form.Lines().size() == lineCount; }, 5000);
    }

    TForm2 m_form;
    TLogHub m_hub;
};

TEST_F(LogWindowTest, LinesFromTwoThreadsArriveWholeAndInOrder) {
    constexpr int PerThread = 400;
    // Each thread writes its tag and 0..399. The threads may interleave freely, but each thread's
    // own numbers must stay in order.
    const auto writer = [this](char tag) {
        for (int i = 0; i < PerThread; ++i) {
            m_hub.AddLogLine(std::string(1, tag) + " " + std::to_string(i));
        }
    };
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    a.join();
    b.join();
    ASSERT_TRUE(Shows(2 * PerThread));
    int nextA = 0;
    int nextB = 0;
    for (const QString& line : m_form.Lines()) {
        int& next = line.startsWith('A') ? nextA : nextB;
        // mid(2) skips the tag and the space; a missing, doubled or garbled line breaks the count.
        ASSERT_EQ(line.mid(2).toInt(), next) << line.toStdString();
        ++next;
    }
    EXPECT_EQ(nextA, PerThread);
    EXPECT_EQ(nextB, PerThread);
}

TEST_F(LogWindowTest, LinesWaitingTogetherAreAppendedInOneBatch) {
    std::thread writer([this] {
        for (int i = 0; i < 1000; ++i) {
            m_hub.AddLogLine("TX: EE EE 00 02 10 " + std::to_string(i));
        }
    });
    writer.join();
    ASSERT_TRUE(Shows(1000));
    // All 1000 lines are queued before the event loop runs, so they must come as a single append.
    EXPECT_EQ(m_form.BatchCount(), 1);
}

TEST_F(LogWindowTest, ClearEmptiesAndLaterLinesStartAtTheTop) {
    m_form.Button1()->click(); // on an empty log: nothing to see
    EXPECT_TRUE(m_form.Lines().isEmpty());
    m_hub.AddLogLine("Selected COM /dev/ttyS0");
    // An empty line is kept as a line of its own.
    m_hub.AddLogLine("");
    m_hub.AddLogLine("Opened COM /dev/ttyS0");
    ASSERT_TRUE(Shows(3));
    EXPECT_EQ(m_form.Lines(), (QStringList{"Selected COM /dev/ttyS0", "", "Opened COM /dev/ttyS0"}));
    m_form.Button1()->click();
    EXPECT_TRUE(m_form.Memo1()->toPlainText().isEmpty());
    m_hub.AddLogLine("");
    m_hub.AddLogLine("Exit boot");
    ASSERT_TRUE(Shows(2));
    EXPECT_EQ(m_form.Lines(), (QStringList{"", "Exit boot"}));
}

TEST_F(LogWindowTest, ClearDropsTheLinesWaitingForTheirBatch) {
    m_hub.AddLogLine("TX: EE EE 00 02 10 12");
    m_hub.AddLogLine("RX: EE EE 00 03 10 00 13");
    // Not yet shown: the batch waits for the event loop.
    ASSERT_TRUE(m_form.Lines().isEmpty());
    m_form.Button1()->click();
    // Three flush intervals are enough for a pending batch to have shown, if the click had not
    // dropped it.
    Spin(3 * TForm2::FlushIntervalMs);
    EXPECT_TRUE(m_form.Lines().isEmpty());
    // A line after the click is shown as usual.
    m_hub.AddLogLine("Exit boot");
    ASSERT_TRUE(Shows(1));
    EXPECT_EQ(m_form.Lines(), QStringList{"Exit boot"});
}

TEST_F(LogWindowTest, LinesAddedWhileHiddenAreThereWhenShown) {
    ASSERT_FALSE(m_form.isVisible());
    m_hub.AddLogLine("Get MAC");
    ASSERT_TRUE(Shows(1));
    m_form.ShowLog();
    EXPECT_TRUE(m_form.isVisible());
    EXPECT_EQ(m_form.Memo1()->toPlainText(), QStringLiteral("Get MAC"));
    // The "CLR" button sits at the top right over the memo.
    EXPECT_EQ(m_form.Button1()->geometry(), QRect(786, 2, 75, 25));
    EXPECT_EQ(m_form.Memo1()->geometry(), QRect(0, 0, 862, 613));
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Log"));
    m_form.close();
    EXPECT_FALSE(m_form.isVisible());
    // Closing hides the window but keeps its lines.
    EXPECT_EQ(m_form.Lines(), QStringList{"Get MAC"});
}

} // namespace
