/*
 * Helpers the UI tests share: a clock that runs faster than real time, event-loop spinning, an
 * automatic answerer for modal message boxes, and a writer of firmware test images. SpinUntil and
 * Spin run a nested QEventLoop, so they need a QApplication and the calling GUI thread.
 * TBoxAnswerer polls with its own timer and so answers only while an event loop is running.
 */
#include "ui_test_support.h"

#include "firmware/container_writer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <thread>

// Elapsed real milliseconds are multiplied by the factor: with factor 10, 250 ms real give 2500
// ticks. The cast to 32 bits wraps like a real tick counter.
std::uint32_t TFastClock::GetTickCount() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    // Well past the largest re-send interval, as on a machine that has been up a while.
    return static_cast<std::uint32_t>(1000000 + elapsed.count() * m_factor);
}

void TFastClock::Sleep(std::uint32_t ms) {
    // The wait is divided by the factor: Sleep(100) with factor 10 sleeps 10000 microseconds. The
    // 64-bit product keeps ms * 1000 from overflowing.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uint64_t{ms} * 1000 / m_factor));
}

bool SpinUntil(const std::function<bool()>& condition, int timeoutMs) {
    // Checks once before starting, so a condition that already holds costs no loop.
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QTimer deadline;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(5);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    loop.exec();
    // Asked once more after the loop, so a condition that came true just as the deadline hit still
    // counts.
    return condition();
}

void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TBoxAnswerer::TBoxAnswerer(std::vector<TBoxAnswer> answers) : m_answers(answers.begin(), answers.end()) {
    connect(&m_timer, &QTimer::timeout, this, &TBoxAnswerer::Look);
    m_timer.start(10);
}

// Runs every 10 ms. The kestoAnswered property marks a box once handled, so a box still closing on
// a later tick is not recorded or answered twice.
void TBoxAnswerer::Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->property("kestoAnswered").toBool() || !box->isVisible()) {
        return;
    }
    box->setProperty("kestoAnswered", true);
    TSeenBox seen;
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    seen.Icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
        seen.Buttons << button->text();
    }
    if (box->defaultButton() != nullptr) {
        seen.DefaultButton = box->defaultButton()->text();
    }
    if (box->escapeButton() != nullptr) {
        seen.EscapeButton = box->escapeButton()->text();
    }
    m_seen.push_back(seen);

    // Answers are used in order, and once the list is empty each further box gets Escape.
    const TBoxAnswer answer = m_answers.empty() ? TBoxAnswer::Escape : m_answers.front();
    if (!m_answers.empty()) {
        m_answers.pop_front();
    }
    // If no button has the wanted text, Escape is pressed so the box still closes.
    const auto clickText = [box](const QString& text) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        QTest::keyClick(box, Qt::Key_Escape);
    };
    switch (answer) {
    case TBoxAnswer::Ok:
        clickText(QStringLiteral("OK"));
        break;
    case TBoxAnswer::Yes:
        // The Polish button texts keep their '&' shortcut marker, as the box's buttons carry it.
        clickText(QStringLiteral("&Tak"));
        break;
    case TBoxAnswer::No:
        clickText(QStringLiteral("&Nie"));
        break;
    case TBoxAnswer::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    }
}

TRunFailure FailureOf(TRunFailureKind kind) {
    TRunFailure failure;
    failure.Kind = kind;
    return failure;
}

std::string WriteTestImage(const std::string& directory, const std::string& version, std::int64_t buildTime,
                           std::size_t recordCount, std::size_t recordSize) {
    // Fills the bytes with i * 7 + 3, cut to 8 bits: 3, 10, 17 and so on, with byte 37 giving 262
    // - 256 = 6.
    std::vector<std::uint8_t> binary(recordCount * recordSize);
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const auto records = SplitIntoRecords(binary, 0x10000, recordSize);
    TContainerHeader header;
    header.Version = version;
    header.BuildTime = buildTime;
    header.Seed = 0x1234;
    const auto container = BuildContainer(header, records);
    // Version and record count in the name keep different images in one folder apart: "1.08" with
    // 40 records gives image_1.08_40.bin.
    const std::string path = directory + "/image_" + version + "_" + std::to_string(recordCount) + ".bin";
    std::ofstream out(path, std::ios::binary);
    out.write(container->data(), static_cast<std::streamsize>(container->size()));
    return path;
}
