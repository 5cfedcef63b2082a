// Whole wizard cycles against the simulated device on a pseudo-terminal, driven
// through the window's own buttons and message boxes.
#include "protocol/process_state.h"
#include "sim/sim_device.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/log_window.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"
#include "ui/wizard_texts.h"
#include "ui/wizard_window.h"
#include "ui_test_support.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

using namespace WizardTexts;

constexpr std::int64_t ImageBuildTime = 1763640000; // 2025-11-20
constexpr std::int64_t SimProgramTime = 1318932000; // 2011-10-18 10:00:00, the device's default date
constexpr std::size_t ImageRecords = 40;

class WizardRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("kesto_wizrun_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        m_app.reset();
        if (m_sim) {
            m_sim->Stop();
        }
        std::filesystem::remove_all(m_dir);
    }

    // Starts the device and the program with an image of its own, the device's port
    // preselected, and waits for the first state. A fast clock shortens the run's
    // time limits tenfold: only for runs that are meant to run out of time, as a
    // busy machine may need the full limits.
    void Start(TSimOptions options, const std::string& version = "1.08",
               std::int64_t buildTime = ImageBuildTime, bool fastClock = false) {
        m_image = WriteTestImage(m_dir.string(), version, buildTime, ImageRecords);
        options.ImagePath = m_image;
        m_sim = std::make_unique<TSimDevice>(options);
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        m_app.emplace(fastClock ? static_cast<IClock&>(m_fastClock) : m_realClock);
        m_app->SetPortLister([](std::vector<std::string>& list) { list.clear(); });
        ASSERT_TRUE(m_app->Start({"kestoflash", QString::fromStdString("P=" + m_image),
                                  QString::fromStdString("C=" + m_sim->PortPath())}));
        Form().show();
        ASSERT_TRUE(WaitLast(psConnectCable));
    }
    TForm1& Form() { return m_app->Form1(); }
    std::uint8_t State() { return m_app->Program().State.GetState(); }
    // Waits until the wizard has reacted to the state; gives up early on an
    // unexpected time-out.
    bool WaitLast(std::uint8_t state, int timeoutMs = 30000) {
        SpinUntil(
            [&] {
                return (Form().LastState() == state && State() == state) ||
                       (state != psTimeout && State() == psTimeout);
            },
            timeoutMs);
        return Form().LastState() == state && State() == state;
    }
    void ClickDalej() {
        ASSERT_TRUE(Form().BitDalej()->isEnabled());
        Form().BitDalej()->click();
    }
    // 1 -> 2 -> 3: the port check passes and the identification starts.
    void RunToQuestion() {
        ClickDalej();
        ASSERT_TRUE(WaitLast(psChoosePort));
        ClickDalej();
        EXPECT_FALSE(Form().BitDalej()->isEnabled()); // no second click before the check
    }
    QColor Colour(int row) { return Form().Panel(row)->Colour(); }
    QStringList LogLines() {
        m_app->Form2().FlushPending();
        return m_app->Form2().Lines();
    }
    QString ImageSideText() {
        TFirmInfo info;
        info.Version = m_app->Program().FirmWare.GetInfo().Version;
        info.DateText = m_app->Program().FirmWare.GetInfo().DateText;
        return ImageSide(info);
    }

    TFastClock m_realClock{1};
    TFastClock m_fastClock{10};
    std::filesystem::path m_dir;
    std::string m_image;
    std::unique_ptr<TSimDevice> m_sim;
    std::optional<TKestoApp> m_app;
};

TEST_F(WizardRunTest, WholeCycleIdentifyProgramAndStartOver) {
    Start({});
    TBoxAnswerer answerer({TBoxAnswer::Yes});
    RunToQuestion();
    ASSERT_TRUE(WaitLast(psFinishProgramming, 120000)) << int{State()};

    // The question: the image is newer than the device's program.
    ASSERT_EQ(answerer.Seen().size(), 1u);
    const TSeenBox& box = answerer.Seen()[0];
    EXPECT_EQ(box.Title, QStringLiteral("Ostrzeżenie"));
    EXPECT_EQ(box.Icon, QMessageBox::Warning);
    EXPECT_EQ(box.Buttons, (QStringList{"&Tak", "&Nie"}));
    EXPECT_EQ(box.DefaultButton, QStringLiteral("&Nie"));
    EXPECT_EQ(box.EscapeButton, QStringLiteral("&Nie"));
    EXPECT_EQ(box.Text, DisplayText(VersionQuestion(1, ImageSideText(), "1.07 Oct 18 2011  10:00:00")));

    // Finished: the last panel lit, the bar full, the device's new program shown.
    EXPECT_EQ(Colour(6), ClLime());
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(Colour(row), ClBtnFace()) << row;
    }
    EXPECT_TRUE(Form().Progres()->isVisible());
    EXPECT_EQ(Form().Progres()->Max(), static_cast<int>(ImageRecords));
    EXPECT_EQ(Form().Progres()->Position(), static_cast<int>(ImageRecords));
    const QStringList memo = Form().Memo1()->toPlainText().split('\n');
    ASSERT_EQ(memo.size(), 3);
    EXPECT_EQ(memo[0], QStringLiteral("MAC 001A4B455354"));
    EXPECT_EQ(memo[1], QStringLiteral("Bootloader Kesto boot 2.1"));
    // The program written (the device ran 1.07 before), with the date the boot
    // loader reports for it after writing.
    EXPECT_EQ(memo[2].toStdString(), "Program 1.08 Nov 20 2025  12:00:00");
    EXPECT_TRUE(m_sim->FlashHoldsExpectedImage());
    EXPECT_TRUE(Form().BitDalej()->isEnabled());
    EXPECT_EQ(Form().focusWidget(), Form().BitDalej());

    const QStringList log = LogLines();
    const QString port = QString::fromStdString(m_sim->PortPath());
    // The port check at "Dalej" tests the preselected port once more.
    EXPECT_EQ(log.mid(0, 2), (QStringList{"Selected COM " + port, "Opened COM " + port}));
    EXPECT_TRUE(log.contains(QStringLiteral("Exit boot")));
    EXPECT_TRUE(log.contains(QStringLiteral("Clear flash")));

    ClickDalej();
    ASSERT_TRUE(WaitLast(psConnectCable));
    EXPECT_TRUE(Form().Memo1()->toPlainText().isEmpty());
    EXPECT_FALSE(Form().Progres()->isVisible());
    EXPECT_EQ(Form().Progres()->Position(), 0);
    EXPECT_EQ(Colour(0), ClLime());
}

TEST_F(WizardRunTest, DecliningTheQuestionStaysAtThePortStep) {
    for (const TBoxAnswer answer : {TBoxAnswer::No, TBoxAnswer::Escape}) {
        Start({});
        TBoxAnswerer answerer({answer});
        RunToQuestion();
        ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1 && !Form().WorkerRunning(); }));
        Spin(50);
        EXPECT_EQ(State(), psChoosePort);
        EXPECT_EQ(Form().LastState(), psChoosePort);
        EXPECT_EQ(Colour(1), ClLime());
        EXPECT_TRUE(Form().ComboBox1()->isEnabled());
        EXPECT_TRUE(Form().BitDalej()->isEnabled());
        EXPECT_EQ(m_sim->Stats().Erases, 0u);
        // The status box holds what the identification found.
        EXPECT_TRUE(Form().Memo1()->toPlainText().startsWith(QStringLiteral("MAC 001A4B455354\n")));
        m_app.reset();
        m_sim->Stop();
    }
}

TEST_F(WizardRunTest, DeviceTextsAreReadAsWindows1250) {
    TSimOptions options;
    options.LoaderText = "Kesto \xB3\xF3"
                         "d\x9F \xA3\xD3"
                         "D\x8F"; // "łódź ŁÓDŹ" in code page 1250
    Start(options);
    TBoxAnswerer answerer({TBoxAnswer::No});
    RunToQuestion();
    ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1 && !Form().WorkerRunning(); }));
    const QStringList memo = Form().Memo1()->toPlainText().split('\n');
    ASSERT_EQ(memo.size(), 3);
    EXPECT_EQ(memo[1].toStdString(), "Bootloader Kesto łódź ŁÓDŹ");
}

TEST_F(WizardRunTest, QuestionTextForEqualVersionsAndForADeviceWithoutApplication) {
    struct TRow {
        bool MuteApplication;
        std::string Version;
        int Comparison;
        QString DeviceSide;
    };
    const TRow rows[] = {
        {false, "1.07", 0, "1.07 Oct 18 2011  10:00:00"},
        {true, "1.08", -2, ""},
    };
    for (const TRow& row : rows) {
        TSimOptions options;
        options.MuteApplication = row.MuteApplication;
        Start(options, row.Version, SimProgramTime);
        TBoxAnswerer answerer({TBoxAnswer::No});
        RunToQuestion();
        ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1; }, 30000)) << row.Version;
        const QString expected = VersionQuestion(row.Comparison, ImageSideText(), row.DeviceSide);
        EXPECT_EQ(answerer.Seen()[0].Text, DisplayText(expected));
        if (row.Comparison == -2) {
            EXPECT_EQ(answerer.Seen()[0].Text,
                      QStringLiteral("Brak programu aplikacji\nCzy przeprowadzić programowanie ?"));
        } else {
            EXPECT_TRUE(answerer.Seen()[0].Text.contains(QStringLiteral(") nie jest nowszą wersją")));
        }
        ASSERT_TRUE(SpinUntil([&] { return !Form().WorkerRunning(); }));
        m_app.reset();
        m_sim->Stop();
    }
}

TEST_F(WizardRunTest, SilentDeviceTimesOutAndTheIdentificationPanelTurnsRed) {
    TSimOptions options;
    options.MuteApplication = true;
    options.MuteBootLoader = true;
    Start(options, "1.08", ImageBuildTime, true);
    RunToQuestion();
    ASSERT_TRUE(WaitLast(psTimeout, 60000)) << int{State()};
    EXPECT_EQ(Colour(2), ClRed());
    // The status box says what to check; an identification leaves the device's
    // program alone, so nothing is said about it.
    EXPECT_EQ(Form().Memo1()->toPlainText().toStdString(),
              "Urządzenie nie odpowiada. Sprawdź zasilanie urządzenia, przewód RS 232 i wybrany port.");
    for (const int row : {0, 1, 3, 4, 5, 6}) {
        EXPECT_EQ(Colour(row), ClBtnFace()) << row;
    }
    EXPECT_TRUE(Form().BitDalej()->isEnabled());
    ASSERT_TRUE(SpinUntil([&] { return !Form().WorkerRunning(); }));
    ClickDalej();
    ASSERT_TRUE(WaitLast(psConnectCable));
    EXPECT_EQ(Colour(0), ClLime());
    EXPECT_EQ(Colour(2), ClBtnFace());
}

TEST_F(WizardRunTest, ClosingDuringProgrammingStopsTheWorkerAndClosesThePort) {
    TSimOptions options;
    options.StopAfterRecords = 5; // the device falls silent in the middle of writing
    Start(options);
    TBoxAnswerer answerer({TBoxAnswer::Yes});
    RunToQuestion();
    ASSERT_TRUE(WaitLast(psWriteRecords, 60000)) << int{State()};
    ASSERT_TRUE(SpinUntil([&] { return m_sim->Stats().RecordsStored >= 5; }));
    EXPECT_TRUE(Form().WorkerRunning());
    EXPECT_EQ(Colour(5), ClLime());
    EXPECT_TRUE(Form().Progres()->isVisible());

    QSignalSpy closing(&Form(), &TForm1::Closing);
    Form().close();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(Form().WorkerRunning());
    EXPECT_FALSE(m_app->Program().DataMod.Comm.IsOpen());
    // A stopped run leaves the state where it was.
    EXPECT_EQ(State(), psWriteRecords);
}

} // namespace
