// The wizard window without a device: layout, texts, the reaction to each state,
// the port check and start-up failures.
#include "firmware/container_writer.h"
#include "protocol/process_state.h"
#include "protocol/program.h"
#include "ui/about_box.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/log_window.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"
#include "ui/wizard_texts.h"
#include "ui/wizard_window.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace {

using namespace WizardTexts;

// Each test builds a fresh TKestoApp through Start, driven by m_clock, and gets a scratch
// directory for the image files that WriteFile writes.
class WizardWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid in the name keeps concurrent test processes from sharing a directory.
        m_dir = std::filesystem::temp_directory_path() / ("kesto_wizard_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // The app is torn down before its scratch files are deleted.
        m_app.reset();
        std::filesystem::remove_all(m_dir);
    }

    // Starts the program with these ports on the machine and these arguments.
    bool Start(std::vector<std::string> ports, QStringList args = {}) {
        // emplace replaces any earlier app, so a test may call Start several times, as
        // PortArgumentPreselectsAPort does in its loop. The lister is set before Start, so
        // start-up sees exactly the given ports instead of the machine's.
        m_app.emplace(m_clock);
        m_app->SetPortLister([ports](std::vector<std::string>& list) { list = ports; });
        // The program name takes the place of argv[0], so the given arguments start at index 1, as
        // on a real command line.
        args.prepend(QStringLiteral("kestoflash"));
        return m_app->Start(args);
    }
    // Shows the wizard and waits for its first reaction.
    void Show() {
        Form().show();
        // psConnectCable is the first state the form reacts to. Waiting for it means every test
        // starts at the first step with that reaction already done.
        ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psConnectCable; }));
    }
    TForm1& Form() { return m_app->Form1(); }
    TStanProcesu& State() { return m_app->Program().State; }
    // Reactions reach the form only when the event loop runs. This spins until the form has
    // handled exactly this state and prints the state number on failure.
    void SetStateAndReact(std::uint8_t state) {
        State().SetState(state);
        ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == state; })) << int{state};
    }
    // The row of the panel lit in colour, or -1; fails when more than one is lit.
    int LitRow(const QColor& colour) {
        // Each of the seven panels must be either the given colour or ClBtnFace, so a panel in a
        // third colour also fails. For example, at psChoosePort this returns 1 and checks rows 0
        // and 2 to 6 as ClBtnFace.
        int lit = -1;
        for (int row = 0; row < 7; ++row) {
            const QColor c = Form().Panel(row)->Colour();
            if (c == colour) {
                EXPECT_EQ(lit, -1) << "two panels lit";
                lit = row;
            } else {
                EXPECT_EQ(c, ClBtnFace()) << "row " << row;
            }
        }
        return lit;
    }
    QStringList LogLines() {
        // Pending lines are flushed first, so lines written but not yet shown in the log window
        // are counted too.
        m_app->Form2().FlushPending();
        return m_app->Form2().Lines();
    }
    std::string WriteFile(const char* name, const ByteString& bytes) {
        const std::string path = (m_dir / name).string();
        // Binary mode writes the bytes unchanged. The returned path is passed as a P= argument.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    TFastClock m_clock;
    std::filesystem::path m_dir;
    // Optional, so each Start can build a new app and TearDown can destroy it before the directory
    // goes.
    std::optional<TKestoApp> m_app;
};

TEST_F(WizardWindowTest, LayoutTextsAndColoursAtStart) {
    ASSERT_TRUE(Start({}));
    Show();
    TForm1& form = Form();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Program urządzenia KESTO  v.1.08"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("KestoFlash"));
    // 431 by 500 is the design size, which the next test shows is also the minimum size.
    EXPECT_EQ(form.size(), QSize(431, 500));

    const QString texts[] = {PolaczRS, WybierzCom, Ident, MemClr, MemClrOk, ProgLn, OdlaczRS};
    const char* names[] = {"P_PolaczRS",      "P_WybierzCom", "Pcmd5_Ident",   "Pcmd5_MemCLR",
                           "Pcmd5_MemCLR_OK", "Pcmd5_ProgLn", "Pcmd6_OdlaczRS"};
    for (int row = 0; row < 7; ++row) {
        TStepPanel* panel = form.Panel(row);
        EXPECT_EQ(panel->objectName(), QString::fromLatin1(names[row]));
        EXPECT_EQ(panel->text(), texts[row]);
        // Rows are stacked 25 pixels apart from the top. Row 6 sits at y 150, so the seven rows
        // end at 175, where Image3 begins.
        EXPECT_EQ(panel->geometry(), QRect(0, row * 25, 431, 25));
        EXPECT_TRUE(panel->font().bold());
        EXPECT_EQ(panel->font().pointSize(), 8);
        EXPECT_EQ(panel->alignment(), Qt::AlignCenter);
    }
    EXPECT_EQ(PolaczRS, QStringLiteral("Podłącz przewód RS 232 do portu komputera i urządzenia KESTO"));
    EXPECT_EQ(LitRow(ClLime()), 0);

    EXPECT_EQ(form.ComboBox1()->parentWidget(), form.Panel(1));
    // The port box lives inside panel 1, near its right end.
    EXPECT_EQ(form.ComboBox1()->geometry(), QRect(343, 1, 70, 21));
    EXPECT_FALSE(form.ComboBox1()->isEnabled());
    EXPECT_EQ(form.ComboBox1()->currentText(), QStringLiteral("---"));

    EXPECT_EQ(form.Progres()->parentWidget(), form.Panel(5));
    // The progress bar lies along the bottom 4 pixels of panel 5.
    EXPECT_EQ(form.Progres()->geometry(), QRect(1, 20, 429, 4));
    EXPECT_FALSE(form.Progres()->isVisible());

    EXPECT_EQ(form.Image3()->geometry(), QRect(0, 175, 431, 278));
    EXPECT_FALSE(form.Image3()->Image().isNull());
    EXPECT_EQ(form.Memo1()->geometry(), QRect(208, 179, 214, 62));
    EXPECT_TRUE(form.Memo1()->isReadOnly());
    EXPECT_TRUE(form.Memo1()->font().bold());
    EXPECT_EQ(form.Memo1()->palette().color(QPalette::Text), ClRed());

    // 453 + 28 = 481, where the status bar starts, and 481 + 19 = 500, the window height.
    EXPECT_EQ(form.PDolny()->geometry(), QRect(0, 453, 431, 28));
    EXPECT_EQ(form.SpeedButton1()->geometry(), QRect(1, 2, 24, 24));
    EXPECT_EQ(form.SpeedButton1()->iconSize(), QSize(16, 16));
    EXPECT_EQ(form.BitBtn1()->geometry(), QRect(26, 2, 75, 25));
    EXPECT_EQ(form.BitBtn1()->text(), QStringLiteral("--> Log"));
    EXPECT_EQ(form.BitDalej()->geometry(), QRect(355, 2, 75, 25));
    EXPECT_EQ(form.BitDalej()->text(), QStringLiteral("Dalej"));
    EXPECT_TRUE(form.BitDalej()->isEnabled());
    EXPECT_EQ(form.StatusBar1()->geometry(), QRect(0, 481, 431, 19));

    // Panels and bars follow the width; the picture takes what the rows leave.
    form.resize(600, 560);
    EXPECT_EQ(form.Panel(6)->geometry(), QRect(0, 150, 600, 25));
    // With a height of 560, the bottom bar starts at 560 − 19 − 28 = 513, and the picture gets 513
    // − 175 = 338.
    EXPECT_EQ(form.PDolny()->geometry(), QRect(0, 513, 600, 28));
    EXPECT_EQ(form.Image3()->geometry(), QRect(0, 175, 600, 338));
}

TEST_F(WizardWindowTest, GrowingKeepsEachPartAtItsEdgeAndTheDesignSizeIsTheLeast) {
    ASSERT_TRUE(Start({"/dev/ttyS0"}));
    Show();
    TForm1& form = Form();
    EXPECT_EQ(form.minimumSize(), QSize(431, 500));
    // A resize below the minimum is clamped back to the design size.
    form.resize(300, 400);
    EXPECT_EQ(form.size(), QSize(431, 500));

    form.resize(700, 650);
    ASSERT_EQ(form.size(), QSize(700, 650));
    // grown is 269, so right-anchored parts move by that much: the port box goes from x 343 to
    // 612.
    const int grown = 700 - 431;
    // Right of the middle: the port box, "Dalej" and the status box keep their
    // distance to the right edge; left: the log and About buttons stay.
    EXPECT_EQ(form.ComboBox1()->geometry(), QRect(343 + grown, 1, 70, 21));
    EXPECT_EQ(form.BitDalej()->geometry(), QRect(355 + grown, 2, 75, 25));
    EXPECT_EQ(form.Memo1()->geometry(), QRect(208 + grown, 179, 214, 62));
    EXPECT_EQ(form.BitBtn1()->geometry(), QRect(26, 2, 75, 25));
    EXPECT_EQ(form.PDolny()->geometry(), QRect(0, 650 - 19 - 28, 700, 28));
    EXPECT_EQ(form.StatusBar1()->geometry(), QRect(0, 650 - 19, 700, 19));
    // The port box leaves the centred caption of its panel free.
    TStepPanel* portPanel = form.Panel(1);
    // The caption is centred, so its right end is at half the panel width plus half the text
    // width.
    const int captionRight =
        (portPanel->width() + portPanel->fontMetrics().horizontalAdvance(portPanel->text())) / 2;
    EXPECT_LT(captionRight, form.ComboBox1()->x());

    // The picture covers its whole area: nothing of what lies under it shows.
    TPicture* picture = form.Image3();
    EXPECT_EQ(picture->geometry(), QRect(0, 175, 700, 650 - 19 - 28 - 175));
    // The target is filled with magenta first, so any corner the picture leaves unpainted still
    // reads magenta after render.
    QImage under(picture->size(), QImage::Format_RGB32);
    const QColor magenta(255, 0, 255);
    under.fill(magenta);
    picture->render(&under);
    for (const QPoint corner : {QPoint(0, 0), QPoint(under.width() - 1, 0), QPoint(0, under.height() - 1),
                                QPoint(under.width() - 1, under.height() - 1)}) {
        EXPECT_NE(under.pixelColor(corner), magenta) << corner.x() << "," << corner.y();
    }
}

TEST_F(WizardWindowTest, ProgressBarLeavesTheWritingCaptionFree) {
    ASSERT_TRUE(Start({}));
    Show();
    TStepPanel* panel = Form().Panel(5);
    // At rest the caption is centred in the whole panel, like the others.
    EXPECT_EQ(panel->contentsRect(), Form().Panel(4)->contentsRect());
    // The bar is shown through the program's Progress object, not the widget, so this checks that
    // the form follows it.
    m_app->Program().Progress.SetVisible(true);
    ASSERT_TRUE(Form().Progres()->isVisible());
    // The caption is centred in the panel's contents, which end above the bar and
    // are tall enough for a whole line, descenders included.
    const QRect contents = panel->contentsRect();
    EXPECT_LT(contents.bottom(), Form().Progres()->geometry().top());
    EXPECT_GE(contents.height(), panel->fontMetrics().height());
}

TEST_F(WizardWindowTest, KeyboardDalejHasTheFocusAndTabVisitsTheControlsInOrder) {
    ASSERT_TRUE(Start({"/dev/ttyS0"}));
    Show();
    TForm1& form = Form();
    // Focus checks need the window to be active, because focusWidget tracks the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.BitDalej());
    EXPECT_EQ(form.Memo1()->focusPolicy(), Qt::NoFocus);

    // Return presses "Dalej" as Space does.
    QTest::keyClick(form.BitDalej(), Qt::Key_Return);
    // From psConnectCable, pressing Dalej moves on to psChoosePort.
    ASSERT_TRUE(SpinUntil([&] { return form.LastState() == psChoosePort; }));
    EXPECT_EQ(QApplication::focusWidget(), form.BitDalej());

    // Port box, "Dalej", "--> Log", "i", and round again; never the status box.
    form.ComboBox1()->setFocus();
    // Four Tabs starting from the port box go round the whole chain once and end back at the port
    // box.
    QList<QWidget*> visited;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    const QList<QWidget*> order{form.BitDalej(), form.BitBtn1(), form.SpeedButton1(), form.ComboBox1()};
    EXPECT_EQ(visited, order);

    // Keypad Enter presses it too; with no port chosen that brings the message, and
    // afterwards "Dalej" has the focus again.
    TBoxAnswerer answerer({TBoxAnswer::Ok});
    form.BitDalej()->setFocus();
    QTest::keyClick(form.BitDalej(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1 && form.LastState() == psChoosePort; }));
    EXPECT_EQ(answerer.Seen()[0].Text, NoPortChosen);
    EXPECT_EQ(form.focusWidget(), form.BitDalej());

    // A disabled "Dalej" ignores Return.
    form.BitDalej()->setEnabled(false);
    QTest::keyClick(form.BitDalej(), Qt::Key_Return);
    // Spin gives any reaction 30 ms to happen. The state and the count of boxes must both stay
    // unchanged.
    Spin(30);
    EXPECT_EQ(form.LastState(), psChoosePort);
    EXPECT_EQ(answerer.Seen().size(), 1u);
}

TEST_F(WizardWindowTest, EscapeClosesTheLogAndTheAboutBox) {
    ASSERT_TRUE(Start({}));
    Show();
    Form().BitBtn1()->click();
    TForm2& log = m_app->Form2();
    ASSERT_TRUE(log.isVisible());
    // The key is sent to the log's text widget, not the window itself, and the window still
    // closes.
    QTest::keyClick(log.Memo1(), Qt::Key_Escape);
    EXPECT_FALSE(log.isVisible());

    Form().SpeedButton1()->click();
    TFAbout& about = m_app->FAbout();
    ASSERT_TRUE(about.isVisible());
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    // Both can be shown again.
    Form().BitBtn1()->click();
    EXPECT_TRUE(log.isVisible());
}

TEST_F(WizardWindowTest, TimeOutSaysWhyInTheStatusBox) {
    ASSERT_TRUE(Start({}));
    Show();
    TProgram& program = m_app->Program();
    program.DataMod.Comm.DeviceName = "/dev/ttyUSB7";
    // RecordRefused carries a record number and a status byte, so that row is built with both
    // filled in.
    const auto failure = FailureOf;
    TRunFailure refused = failure(TRunFailureKind::RecordRefused);
    refused.Record = 300;
    refused.Status = 0x21;
    // Erased marks the erase as sent before the failure. DeviceInfoShown makes the row pass
    // through psClearFlash, which puts three device lines in the status box.
    const struct {
        TRunFailure Failure;
        bool Erased;
        bool DeviceInfoShown;
    } rows[] = {
        {failure(TRunFailureKind::NoAnswer), false, false},
        {failure(TRunFailureKind::LineLost), false, true},
        {refused, true, true},
        {failure(TRunFailureKind::None), true, false},
    };
    for (const auto& row : rows) {
        // Each row starts over at psConnectCable with a reset outcome, so nothing from the
        // previous row carries over.
        SetStateAndReact(psConnectCable);
        program.Outcome.Reset();
        if (row.DeviceInfoShown) {
            SetStateAndReact(psClearFlash);
        }
        if (row.Erased) {
            program.Outcome.NoteEraseSent();
        }
        program.Outcome.Fail(row.Failure);
        SetStateAndReact(psGetAppVersion);
        // psTimeout follows psGetAppVersion here, as in TimeOutTurnsThePanelLitLastRed.
        SetStateAndReact(psTimeout);

        // The expected lines come from RunFailureLines, fed with the outcome, the run mode and the
        // port name. The test checks where they appear against that, not against fixed wording.
        const QStringList expected =
            RunFailureLines(row.Failure, program.Outcome.DeviceHolds(), Form().RunMode() == rmProgram,
                            QStringLiteral("/dev/ttyUSB7"));
        const QStringList memo = Form().Memo1()->toPlainText().split('\n');
        const std::string where = std::to_string(static_cast<int>(row.Failure.Kind));
        // After the device's lines, if any were shown, the reason and what the
        // device holds now.
        ASSERT_EQ(memo.size(), (row.DeviceInfoShown ? 3 : 0) + expected.size()) << where;
        EXPECT_EQ(memo.mid(memo.size() - expected.size()), expected) << where;
        if (row.DeviceInfoShown) {
            EXPECT_TRUE(memo[0].startsWith(QStringLiteral("MAC "))) << where;
        }
        // The box grows to show all of it and stays on the picture.
        const QRect box = Form().Memo1()->geometry();
        // The height needed is the wrapped text's bounding box at the box's inner width, plus the
        // document margin above and below.
        const int margin = qRound(Form().Memo1()->document()->documentMargin());
        const QRect text = Form().Memo1()->fontMetrics().boundingRect(
            QRect(0, 0, box.width() - 2 * margin, 10000), Qt::TextWordWrap, Form().Memo1()->toPlainText());
        EXPECT_GE(box.height(), text.height() + 2 * margin) << where;
        EXPECT_LE(box.bottom(), Form().Image3()->geometry().bottom()) << where;
        // The box must show its text from the top, not scrolled down.
        EXPECT_EQ(Form().Memo1()->verticalScrollBar()->value(), 0) << where;
    }
    // Starting over empties the box, which takes its own size again.
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psConnectCable; }));
    EXPECT_TRUE(Form().Memo1()->toPlainText().isEmpty());
    EXPECT_EQ(Form().Memo1()->geometry(), QRect(208, 179, 214, 62));
}

TEST_F(WizardWindowTest, PortBoxIsSortedAsTextAndStartsUnchosen) {
    ASSERT_TRUE(Start({"COM2", "COM10", "/dev/ttyUSB0", "COM1"}));
    Show();
    QComboBox* box = Form().ComboBox1();
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    // Nodes under /dev are shown by the name that is opened.
    EXPECT_EQ(items, (QStringList{"COM1", "COM10", "COM2", "ttyUSB0"}));
    EXPECT_EQ(box->currentText(), QStringLiteral("---"));
    EXPECT_TRUE(Form().SelectedPort().isEmpty());
}

TEST_F(WizardWindowTest, EachStateLightsItsPanel) {
    ASSERT_TRUE(Start({}));
    Show();
    // Each pair gives a state number and the row it lights. Several states share row 2, and states
    // 9, 0 and 24 light none. Ending with 0 and then 1 shows that returning to state 1 lights row
    // 0 again.
    const struct {
        std::uint8_t State;
        int Row; // -1: none lit
    } rows[] = {{2, 1},  {5, 2},  {6, 2},  {7, 2},  {8, 2},  {9, -1}, {10, 2},
                {11, 2}, {12, 3}, {13, 4}, {14, 2}, {15, 2}, {16, 2}, {17, 2},
                {18, 5}, {19, 5}, {20, 5}, {21, 6}, {0, -1}, {1, 0},  {24, -1}};
    for (const auto& row : rows) {
        SetStateAndReact(row.State);
        EXPECT_EQ(LitRow(ClLime()), row.Row) << int{row.State};
        // The port box is enabled only at psChoosePort.
        EXPECT_EQ(Form().ComboBox1()->isEnabled(), row.State == psChoosePort) << int{row.State};
    }
}

TEST_F(WizardWindowTest, TimeOutTurnsThePanelLitLastRed) {
    ASSERT_TRUE(Start({}));
    Show();
    SetStateAndReact(psClearDone);
    // Dalej is disabled first, so seeing it enabled again shows that the timeout turned it back
    // on.
    Form().BitDalej()->setEnabled(false);
    // State 9 lights nothing, but the panel lit before is the one that turns red.
    SetStateAndReact(psGetAppVersion);
    EXPECT_EQ(LitRow(ClLime()), -1);
    SetStateAndReact(psTimeout);
    // Row 4 was lit by psClearDone before state 9 cleared the green.
    EXPECT_EQ(LitRow(ClRed()), 4);
    EXPECT_TRUE(Form().BitDalej()->isEnabled());
    EXPECT_EQ(Form().focusWidget(), Form().BitDalej());
    // "Dalej" starts over.
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psConnectCable; }));
    EXPECT_EQ(LitRow(ClLime()), 0);
}

TEST_F(WizardWindowTest, StateReplacedBetweenTwoPassesGetsNoReaction) {
    ASSERT_TRUE(Start({}));
    Show();
    // With no spin between the two calls, the form sees only the later state, so psClearFlash's
    // lines never reach the status box.
    State().SetState(psClearFlash); // would fill the status box
    State().SetState(psClearDone);
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psClearDone; }));
    EXPECT_EQ(LitRow(ClLime()), 4);
    EXPECT_TRUE(Form().Memo1()->toPlainText().isEmpty());
}

TEST_F(WizardWindowTest, DalejWithoutAChosenPortSaysSoAndStaysAtThePortStep) {
    ASSERT_TRUE(Start({})); // a machine without serial ports
    Show();
    TBoxAnswerer answerer({TBoxAnswer::Ok});
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psChoosePort; }));
    // With no ports listed, the box is empty and shows only the placeholder.
    EXPECT_EQ(Form().ComboBox1()->count(), 0);
    EXPECT_EQ(Form().ComboBox1()->currentText(), QStringLiteral("---"));
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1 && Form().LastState() == psChoosePort; }));
    const TSeenBox& box = answerer.Seen()[0];
    EXPECT_EQ(box.Title, QStringLiteral("KestoFlash"));
    // The text is compared exactly, including its leading and trailing spaces.
    EXPECT_EQ(box.Text, QStringLiteral("    Nie wybrano portu COM !   "));
    EXPECT_EQ(box.Icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.Buttons, QStringList{"OK"});
    EXPECT_EQ(State().GetState(), psChoosePort);
    EXPECT_EQ(LitRow(ClLime()), 1);
    EXPECT_TRUE(Form().ComboBox1()->isEnabled());
    EXPECT_TRUE(Form().BitDalej()->isEnabled());
}

TEST_F(WizardWindowTest, PortThatWillNotOpen) {
    // The path lies in the scratch directory and is never created, so opening it fails.
    const std::string port = (m_dir / "ttyKESTO_missing").string();
    const QString qport = QString::fromStdString(port);
    ASSERT_TRUE(Start({port}));
    Show();
    TBoxAnswerer answerer({TBoxAnswer::Ok});
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psChoosePort; }));

    // The user picks the entry: the test runs and fails, in the log only.
    QComboBox* box = Form().ComboBox1();
    box->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's pick, so the test
    // emits it by hand.
    emit box->activated(0);
    EXPECT_EQ(Form().SelectedPort(), qport);
    EXPECT_FALSE(Form().PortOk());
    // Each test of the port writes these three lines, in this order.
    const QStringList test{"Selected COM " + qport, "! Bad open COM " + qport, "Opened COM " + qport};
    EXPECT_EQ(LogLines(), test);
    // Picking it again repeats the test.
    emit box->activated(0);
    EXPECT_EQ(LogLines(), test + test);

    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1 && Form().LastState() == psChoosePort; }));
    EXPECT_EQ(answerer.Seen()[0].Title, QStringLiteral("KestoFlash"));
    EXPECT_TRUE(answerer.Seen()[0].Text.startsWith("    Błąd otwarcia portu " + qport + " !    "))
        << answerer.Seen()[0].Text.toStdString();
    // Dalej tests the port once more before the message, which adds a third set of lines.
    EXPECT_EQ(LogLines(), test + test + test);
    EXPECT_EQ(State().GetState(), psChoosePort);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(Form().BitDalej()->isEnabled());
    EXPECT_EQ(LitRow(ClLime()), 1);
}

TEST_F(WizardWindowTest, TypedTextTestsAnEmptyName) {
    ASSERT_TRUE(Start({"/dev/ttyKESTO0"}));
    Show();
    TBoxAnswerer answerer({TBoxAnswer::Ok});
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psChoosePort; }));
    // Typing into the editable box runs the port test with an empty name, as the log lines show.
    // The typed text does not become the chosen port.
    QTest::keyClicks(Form().ComboBox1()->lineEdit(), QStringLiteral("x"));
    EXPECT_EQ(LogLines(), (QStringList{"Selected COM ", "! Bad open COM ", "Opened COM "}));
    EXPECT_TRUE(Form().SelectedPort().isEmpty());
    EXPECT_FALSE(Form().PortOk());
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1; }));
    EXPECT_EQ(answerer.Seen()[0].Text, NoPortChosen);
}

TEST_F(WizardWindowTest, PortArgumentPreselectsAPort) {
    const struct {
        QString Arg;
        QString Selected;
        int Count;
    } rows[] = {
        {"C=/dev/pts/99", "/dev/pts/99", 3}, // a path joins the list
        {"C=ttyS0", "ttyS0", 2},        // a listed name, with or without /dev/
        {"C=/dev/ttyS0", "ttyS0", 2},
        {"C=3", "", 2}, // "COM3" is not there
    };
    for (const auto& row : rows) {
        // Each row builds a fresh app with two listed ports. A C= path that is not listed is
        // added, which raises the count to 3.
        ASSERT_TRUE(Start({"/dev/ttyS0", "/dev/ttyUSB0"}, {row.Arg}));
        Show();
        EXPECT_EQ(Form().SelectedPort(), row.Selected) << row.Arg.toStdString();
        EXPECT_EQ(Form().ComboBox1()->count(), row.Count) << row.Arg.toStdString();
        EXPECT_EQ(Form().ComboBox1()->currentText(), row.Selected.isEmpty() ? NoPortText : row.Selected);
        // Nothing was tested or logged at start-up.
        EXPECT_TRUE(LogLines().isEmpty());
    }
}

TEST_F(WizardWindowTest, ButtonsShowTheLogAndTheAboutBox) {
    ASSERT_TRUE(Start({}, {"NO_EXIT_BOOT"}));
    Show();
    // The NO_EXIT_BOOT argument clears SendExitBoot.
    EXPECT_FALSE(m_app->Program().SendExitBoot);
    Form().BitBtn1()->click();
    EXPECT_TRUE(m_app->Form2().isVisible());
    Form().SpeedButton1()->click();
    TFAbout& about = m_app->FAbout();
    ASSERT_TRUE(about.isVisible());
    const Qt::WindowFlags flags = about.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    // Only the close box: the flags replace the window manager's usual buttons.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(about.size(), QSize(563, 186));
    EXPECT_EQ(about.minimumSize(), QSize(563, 186));
    // Minimum and maximum equal to the size make the box fixed.
    EXPECT_EQ(about.maximumSize(), QSize(563, 186));
    // No caption text: not empty (the platform would show the program's name
    // instead), but nothing to read.
    ASSERT_NE(about.windowHandle(), nullptr);
    EXPECT_FALSE(about.windowHandle()->title().isEmpty());
    EXPECT_TRUE(about.windowHandle()->title().trimmed().isEmpty());
    const QStringList lines = about.Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Firmware v.1.08  ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" (Memory)")));
    EXPECT_EQ(lines[1], LoaderLine);
    // A click on the list hides the box.
    QTest::mouseClick(about.ListBox1()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
}

TEST(QuestionBox, ReturnAnswersNo) {
    // The key the user is most likely to press by habit keeps the device as it is.
    bool answered = false;
    // AskQuestion blocks in its own modal loop, so a timer polls every 10 ms for the modal box and
    // presses Return once on its focused widget.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || answered) {
            return;
        }
        answered = true;
        QTest::keyClick(box->focusWidget() != nullptr ? box->focusWidget() : box, Qt::Key_Return);
    });
    look.start(10);
    EXPECT_FALSE(AskQuestion(QStringLiteral("Czy przeprowadzić programowanie ?")));
    EXPECT_TRUE(answered);
}

TEST_F(WizardWindowTest, ClosingTheWizardEndsTheProgram) {
    ASSERT_TRUE(Start({}));
    Show();
    // The spy counts the Closing signal that the close must emit exactly once.
    QSignalSpy closing(&Form(), &TForm1::Closing);
    Form().close();
    EXPECT_EQ(closing.count(), 1);
    // After the close nothing reacts any more.
    State().SetState(psChoosePort);
    Spin(30);
    // The form still shows the state from before the close.
    EXPECT_EQ(Form().LastState(), psConnectCable);
}

TEST_F(WizardWindowTest, UnusableImagesEndTheProgram) {
    const auto header = [](std::string_view date, std::string_view marker) {
        // Each image gets a sealed header with the given date and marker, so each row changes one
        // part of an otherwise alike header.
        return SealHeader(*MakePlainHeader("1.08", date, marker), 0x4321);
    };
    ByteString badChecksum = header("1763640000", "13");
    // One bit inside the header is flipped after sealing, so the stored checksum no longer
    // matches.
    badChecksum[10] = static_cast<char>(badChecksum[10] ^ 0x01);
    const struct {
        const char* Name;
        ByteString Bytes;
        std::optional<QString> Message; // start of the box's text; none: no box
    } rows[] = {
        {"checksum.bin", badChecksum, QStringLiteral("Wskazany plik nie jest prawidłowym plikiem")},
        {"date.bin", header("12x4", "13"), QStringLiteral("Data kompilacji")},
        {"marker.bin", header("1763640000", "12"), std::nullopt},
    };
    for (const auto& row : rows) {
        // A fresh answerer per row keeps each row's boxes apart, so Seen holds only that row's
        // boxes.
        TBoxAnswerer answerer;
        EXPECT_FALSE(Start({}, {QString::fromStdString("P=" + WriteFile(row.Name, row.Bytes))})) << row.Name;
        // Start has already failed. The spin gives any queued message box time to appear before it
        // is counted.
        Spin(50);
        if (row.Message) {
            ASSERT_EQ(answerer.Seen().size(), 1u) << row.Name;
            EXPECT_TRUE(answerer.Seen()[0].Text.startsWith(*row.Message))
                << answerer.Seen()[0].Text.toStdString();
            EXPECT_EQ(answerer.Seen()[0].Title, QStringLiteral("KestoFlash"));
        } else {
            // The marker row fails start-up without showing any box.
            EXPECT_TRUE(answerer.Seen().empty()) << row.Name;
        }
    }
}

} // namespace
