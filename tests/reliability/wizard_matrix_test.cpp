// The main rows of the fault matrix through the wizard: the whole program in this
// process on the offscreen platform, a simulated device on a pseudo-terminal, the
// buttons clicked and the message boxes answered as a user would. Each row must end
// in its state with the right panel lit (or red) and "Dalej" enabled, the worker gone,
// the port closed and free for another program, and no descriptor or thread left
// behind. Runs that are meant to run out of time use a clock five times as fast, and
// the erase row virtual time.
#include "protocol/frame.h"
#include "rel_support.h"
#include "serial/held_ports.h"
#include "ui/close_on_signals.h"
#include "ui/fonts.h"
#include "ui/log_window.h"
#include "ui/widgets.h"
#include "ui/wizard_texts.h"
#include "ui/wizard_window.h"
#include "warp_clock.h"
#include "wizard_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

constexpr std::size_t kRecords = 8;

enum class TClockKind { Real, Fast, Warp };

enum class TDeviceExpects { TheImage, AnotherImage };

struct TRow {
    TRow(std::string name, std::function<void(TSimOptions&)> fault, TClockKind clock, std::uint8_t endState,
         int litRow, std::function<void(TWizardBench&)> check, bool portGone = false,
         TDeviceExpects expects = TDeviceExpects::TheImage)
        : Name(std::move(name)), Fault(std::move(fault)), Clock(clock), EndState(endState), LitRow(litRow),
          Check(std::move(check)), PortGone(portGone), Expects(expects) {}

    std::string Name;
    std::function<void(TSimOptions&)> Fault;
    TClockKind Clock;
    std::uint8_t EndState;
    int LitRow; // the panel lit at the end (red after a time-out)
    std::function<void(TWizardBench&)> Check;
    bool PortGone;
    // With another image the device never reports the written one as its program.
    TDeviceExpects Expects;
};

void ExpectPortFree(const std::string& port) {
    const TPortAfterRun after = ExaminePortAfterRun(port);
    EXPECT_TRUE(after.OpensAgain) << port << ": " << after.Why;
    EXPECT_FALSE(after.ExclusiveFlagLeft) << port;
}

TEST(WizardFaultMatrix, DeviceFaultsEndInTheirStateWithTheirPanel) {
    const auto programmed = [](TWizardBench& bench) { EXPECT_TRUE(bench.Sim().FlashHoldsExpectedImage()); };
    const std::vector<TRow> rows = {
        {"stray bytes before every answer", [](TSimOptions& o) { o.StrayBytes = 3; }, TClockKind::Real,
         psFinishProgramming, WizardRow::Disconnect,
         [](TWizardBench& bench) {
             EXPECT_TRUE(bench.Sim().FlashHoldsExpectedImage());
             // Read from its answer, the noise in front of it does not change the version.
             EXPECT_EQ(bench.App().Program().FirmWare.DevVersion(), "1.07");
         }},
        {"answers in 1-byte chunks",
         [](TSimOptions& o) {
             o.ChunkSize = 1;
             o.ChunkGapMs = 1;
         },
         TClockKind::Real, psFinishProgramming, WizardRow::Disconnect, programmed},
        {"corrupted record acknowledgement", [](TSimOptions& o) { o.CorruptAnswerTo = cmd::WriteRecord; },
         TClockKind::Real, psFinishProgramming, WizardRow::Disconnect,
         [](TWizardBench& bench) {
             EXPECT_TRUE(bench.Sim().FlashHoldsExpectedImage());
             EXPECT_EQ(bench.Sim().Stats().RecordsRepeated, 1u);
         }},
        {"record refused once (NAK)", [](TSimOptions& o) { o.NakRecord = 3; }, TClockKind::Real,
         psFinishProgramming, WizardRow::Disconnect,
         [](TWizardBench& bench) {
             EXPECT_TRUE(bench.Sim().FlashHoldsExpectedImage());
             EXPECT_EQ(bench.Sim().Stats().RecordsRefused, 1u);
         }},
        {"every answer 300 ms late", [](TSimOptions& o) { o.AnswerDelayMs = 300; }, TClockKind::Real,
         psFinishProgramming, WizardRow::Disconnect, programmed},
        {"late acknowledgement, then the next record lost",
         [](TSimOptions& o) {
             o.LateAckFrame = 3;
             o.LostRecordFrame = 5;
         },
         TClockKind::Real, psFinishProgramming, WizardRow::Disconnect, programmed},
        {"loopback plug instead of a device", [](TSimOptions& o) { o.Loopback = true; }, TClockKind::Fast,
         psTimeout, WizardRow::Identify,
         [](TWizardBench& bench) {
             EXPECT_EQ(bench.App().Program().Outcome.Failure().Kind, TRunFailureKind::Echo);
         }},
        {"device does not report the written program", [](TSimOptions&) {}, TClockKind::Real, psTimeout,
         WizardRow::Write,
         [](TWizardBench& bench) {
             EXPECT_EQ(bench.App().Program().Outcome.Failure().Kind, TRunFailureKind::NotVerified);
             EXPECT_EQ(bench.App().Program().Outcome.DeviceHolds(), TDeviceHolds::NoCompleteProgram);
         },
         false, TDeviceExpects::AnotherImage},
        {"mute application", [](TSimOptions& o) { o.MuteApplication = true; }, TClockKind::Fast,
         psFinishProgramming, WizardRow::Disconnect, programmed},
        {"mute boot loader", [](TSimOptions& o) { o.MuteBootLoader = true; }, TClockKind::Fast, psTimeout,
         WizardRow::Identify, [](TWizardBench& bench) { EXPECT_EQ(bench.Sim().Stats().Erases, 0u); }},
        {"erase never acknowledged", [](TSimOptions& o) { o.EraseTimeMs = 3600000; }, TClockKind::Warp,
         psTimeout, WizardRow::Erase,
         [](TWizardBench& bench) {
             EXPECT_EQ(bench.LogLines().count(QStringLiteral("Clear flash")), 5);
             EXPECT_EQ(bench.Sim().Stats().RecordsStored, 0u);
         }},
        {"device silent from the 4th record on", [](TSimOptions& o) { o.StopAfterRecords = 3; },
         TClockKind::Fast, psTimeout, WizardRow::Write,
         [](TWizardBench& bench) { EXPECT_EQ(bench.Sim().Stats().RecordsStored, 3u); }},
        {"cable pulled at the 4th record", [](TSimOptions& o) { o.HangUpAfterRecords = 3; }, TClockKind::Fast,
         psTimeout, WizardRow::Write, [](TWizardBench& bench) { EXPECT_TRUE(bench.Sim().HungUp()); }, true},
    };

    StartRuntimeThreads();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TFastClock realClock(1);
        TFastClock fastClock(5);
        TWarpClock warpClock;
        IClock& clock = row.Clock == TClockKind::Real   ? static_cast<IClock&>(realClock)
                        : row.Clock == TClockKind::Fast ? static_cast<IClock&>(fastClock)
                                                        : static_cast<IClock&>(warpClock);
        TWizardBench bench;
        const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(kRecords, 256));
        TSimOptions options;
        if (row.Expects == TDeviceExpects::AnotherImage) {
            options.ImagePath = bench.WriteImage("other.kfc", SmallImageBytes(kRecords + 1, 256));
        }
        row.Fault(options);
        // What the device itself holds, so that the program's share can be told
        // apart once the device is gone (the cable row ends it early).
        const std::size_t fdsBeforeDevice = OpenDescriptorCount();
        const std::size_t threadsBeforeDevice = ThreadCount();
        ASSERT_TRUE(bench.StartDevice(options, image)) << bench.Sim().LastError();
        const std::size_t deviceFds = OpenDescriptorCount() - fdsBeforeDevice;
        const std::size_t deviceThreads = ThreadCount() - threadsBeforeDevice;
        ASSERT_TRUE(bench.StartApp(clock, image));
        if (row.Clock == TClockKind::Warp) {
            TProgram& program = bench.App().Program();
            warpClock.WarpWhile([&program] { return program.State.GetState() == psClearFlash; });
        }
        const std::size_t fds = OpenDescriptorCount();
        const std::size_t threads = ThreadCount();

        const auto start = TSteady::now();
        TBoxAnswerer answerer({TBoxAnswer::Yes});
        ASSERT_TRUE(bench.StartIdentification());
        EXPECT_TRUE(bench.WaitLast(row.EndState, 90000)) << "state " << int{bench.State()};
        ASSERT_TRUE(bench.RunOver());
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - start);

        // The end: its panel lit (red for a time-out), no other, and "Dalej" ready.
        const QColor lit = row.EndState == psTimeout ? ClRed() : ClLime();
        for (int panel = 0; panel < 7; ++panel) {
            EXPECT_EQ(bench.Colour(panel), panel == row.LitRow ? lit : ClBtnFace()) << "panel " << panel;
        }
        EXPECT_TRUE(bench.Form().BitDalej()->isEnabled());
        // The device was asked whether to program exactly when it got that far.
        if (row.LitRow != WizardRow::Identify) {
            EXPECT_EQ(answerer.Seen().size(), 1u);
        } else {
            EXPECT_TRUE(answerer.Seen().empty());
        }
        row.Check(bench);
        // The port stays this program's until the procedure is back at its first steps.
        const std::string port = bench.Sim().PortPath();
        EXPECT_TRUE(THeldPorts::Process().Holds(port) || row.PortGone);

        // "Dalej" starts over, and lets go of the port.
        ASSERT_TRUE(bench.ClickDalej());
        EXPECT_TRUE(bench.WaitLast(psConnectCable));
        EXPECT_FALSE(THeldPorts::Process().Holds(port));
        if (!row.PortGone) {
            ExpectPortFree(port);
        }
        bench.DropDevice();
        EXPECT_EQ(OpenDescriptorCount(), fds - deviceFds);
        EXPECT_EQ(ThreadCount(), threads - deviceThreads);
        warpClock.WarpWhile({});
        bench.Stop();
        std::cout << "[ row ] wizard, " << row.Name << ": state " << int{row.EndState} << " in "
                  << took.count() << " ms\n";
    }
}

// The window closed while the device erases: the next start of the program meets the
// erase acknowledgement during its identification, skips it and programs the device.
TEST(WizardFaultMatrix, ARunClosedDuringTheEraseIsFollowedByOneThatSucceeds) {
    TFastClock clock(1);
    TWizardBench bench;
    const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(kRecords, 256));
    TSimOptions options;
    options.EraseTimeMs = 2500;
    ASSERT_TRUE(bench.StartDevice(options, image));
    ASSERT_TRUE(bench.StartApp(clock, image));
    {
        TBoxAnswerer answerer({TBoxAnswer::Yes});
        ASSERT_TRUE(bench.StartIdentification());
        ASSERT_TRUE(bench.WaitLast(psClearFlash)) << "state " << int{bench.State()};
        Spin(200);
    }
    bench.StopApp();
    EXPECT_EQ(bench.Sim().Stats().RecordsStored, 0u);

    ASSERT_TRUE(bench.StartApp(clock, image));
    TBoxAnswerer answerer({TBoxAnswer::Yes});
    ASSERT_TRUE(bench.StartIdentification());
    EXPECT_TRUE(bench.WaitLast(psFinishProgramming, 90000)) << "state " << int{bench.State()};
    ASSERT_TRUE(bench.RunOver());
    EXPECT_TRUE(bench.LogLines().filter(QStringLiteral("RX:EE EE 00 03 08 00 E7")).size() >= 1);
    EXPECT_TRUE(bench.Sim().FlashHoldsExpectedImage());
    EXPECT_EQ(bench.Sim().Stats().Erases, 2u);
    bench.Stop();
}

// The port check at "Dalej" finds a port it cannot have: the message names the port
// and the reason, the wizard goes back to the port step, and a port that comes free
// again is taken at the next "Dalej".
// From the port check until the procedure is back at its first steps no other
// program gets the port: not while the question waits (the port itself closed
// between the two runs), not at the end of the programming; "Dalej" there lets go.
TEST(WizardFaultMatrix, ThePortStaysHeldFromThePortCheckToTheFirstSteps) {
    TFastClock clock(1);
    TWizardBench bench;
    const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(kRecords, 256));
    ASSERT_TRUE(bench.StartDevice({}, image));
    ASSERT_TRUE(bench.StartApp(clock, image));
    const std::string port = bench.Sim().PortPath();
    TComm64& comm = bench.App().Program().DataMod.Comm;

    // Looks at the port while the question is on the screen, then answers "&Tak".
    bool looked = false;
    bool commOpenAtQuestion = true;
    std::string otherAtQuestion;
    std::optional<TBoxAnswerer> answerer;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (looked || QApplication::activeModalWidget() == nullptr) {
            return;
        }
        looked = true;
        commOpenAtQuestion = comm.IsOpen();
        TPortHolder other(port);
        otherAtQuestion = other.Holding() ? std::string("HELD") : other.Error();
        answerer.emplace(std::vector<TBoxAnswer>{TBoxAnswer::Yes});
    });
    probe.start();
    ASSERT_TRUE(bench.StartIdentification());
    ASSERT_TRUE(bench.WaitLast(psFinishProgramming));
    ASSERT_TRUE(bench.RunOver());
    ASSERT_TRUE(looked);
    EXPECT_FALSE(commOpenAtQuestion);
    EXPECT_NE(otherAtQuestion.find("jest zajęty"), std::string::npos) << otherAtQuestion;
    EXPECT_TRUE(bench.Sim().FlashHoldsExpectedImage());
    {
        TPortHolder other(port);
        EXPECT_FALSE(other.Holding()) << "taken at the end of the programming";
    }
    ASSERT_TRUE(bench.ClickDalej());
    ASSERT_TRUE(bench.WaitLast(psConnectCable));
    ExpectPortFree(port);
}

// SIGTERM (the system ending the program) and SIGHUP (the session closed) end the
// wizard as its close button does: the run stops, the port is let go.
TEST(WizardFaultMatrix, SigtermAndSighupCloseTheWizardLikeItsCloseButton) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TFastClock clock(1);
        TWizardBench bench;
        const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(64, 256));
        TSimOptions options;
        options.AnswerDelayMs = 10;
        ASSERT_TRUE(bench.StartDevice(options, image));
        ASSERT_TRUE(bench.StartApp(clock, image));
        TCloseOnSignals closeOnSignals(bench.Form());
        TBoxAnswerer answerer({TBoxAnswer::Yes});
        ASSERT_TRUE(bench.StartIdentification());
        ASSERT_TRUE(SpinUntil([&] { return bench.Sim().Stats().RecordsStored >= 2; }, 30000));
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(SpinUntil([&] { return !bench.Form().isVisible(); }, 10000));
        EXPECT_EQ(closeOnSignals.Received(), signal);
        EXPECT_FALSE(bench.Form().WorkerRunning());
        EXPECT_FALSE(bench.App().Program().DataMod.Comm.IsOpen());
        const std::uint32_t stored = bench.Sim().Stats().RecordsStored;
        EXPECT_LT(stored, 64u);
        EXPECT_FALSE(THeldPorts::Process().Holds(bench.Sim().PortPath()));
        ExpectPortFree(bench.Sim().PortPath());
    }
}

TEST(WizardFaultMatrix, PortThatCannotBeHadBringsTheMessageAndThePortStepBack) {
    struct TPortRow {
        std::string Name;
        QString Reason;
    };
    TFastClock clock(1);
    const auto expectBackAtThePortStep = [](TWizardBench& bench, const TBoxAnswerer& answerer,
                                            const QString& port, const QString& reason) {
        ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1; }));
        const QString text = answerer.Seen()[0].Text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("    Błąd otwarcia portu %1 !    \n").arg(port)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(reason)) << text.toStdString();
        EXPECT_TRUE(bench.WaitLast(psChoosePort));
        EXPECT_EQ(bench.Colour(WizardRow::ChoosePort), ClLime());
        EXPECT_TRUE(bench.Form().ComboBox1()->isEnabled());
        EXPECT_TRUE(bench.Form().BitDalej()->isEnabled());
        EXPECT_FALSE(bench.Form().WorkerRunning());
        EXPECT_FALSE(bench.App().Program().DataMod.Comm.IsOpen());
    };

    {
        SCOPED_TRACE("port busy: held by another process");
        TWizardBench bench;
        const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(kRecords, 256));
        ASSERT_TRUE(bench.StartDevice({}, image));
        ASSERT_TRUE(bench.StartApp(clock, image));
        const QString port = QString::fromStdString(bench.Sim().PortPath());
        TPortHolder holder(bench.Sim().PortPath());
        ASSERT_TRUE(holder.Holding()) << holder.Error();
        TBoxAnswerer answerer({TBoxAnswer::Ok, TBoxAnswer::No});
        ASSERT_TRUE(bench.StartIdentification());
        expectBackAtThePortStep(bench, answerer, port, QStringLiteral("jest zajęty przez inny program"));
        EXPECT_TRUE(answerer.Seen()[0].Text.contains(QStringLiteral("Port zajmuje proces ")) &&
                    answerer.Seen()[0].Text.contains(QStringLiteral(" (reliability_helper).")))
            << answerer.Seen()[0].Text.toStdString();
        EXPECT_EQ(bench.Sim().Stats().MessagesHandled, 0u);
        holder.Release();
        // Free again: the identification runs and ends at the question.
        ASSERT_TRUE(bench.ClickDalej());
        EXPECT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 2; }, 30000));
        EXPECT_TRUE(bench.RunOver());
        EXPECT_GT(bench.Sim().CommandCount(cmd::ExitBoot), 0u);
        ExpectPortFree(bench.Sim().PortPath());
    }
    {
        SCOPED_TRACE("permission denied");
        TWizardBench bench;
        const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(kRecords, 256));
        ASSERT_TRUE(bench.StartDevice({}, image));
        ASSERT_TRUE(
            bench.StartApp(clock, image, {}, std::make_unique<TDenyingPlatform>(bench.Sim().PortPath())));
        TBoxAnswerer answerer({TBoxAnswer::Ok});
        ASSERT_TRUE(bench.StartIdentification());
        expectBackAtThePortStep(bench, answerer, QString::fromStdString(bench.Sim().PortPath()),
                                QStringLiteral("Brak uprawnień do portu"));
        EXPECT_EQ(bench.Sim().Stats().MessagesHandled, 0u);
    }
    {
        SCOPED_TRACE("port that does not exist");
        TWizardBench bench;
        const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(kRecords, 256));
        const std::string missing = bench.Dir() + "/ttyKESTO9";
        ASSERT_TRUE(bench.StartApp(clock, image, missing));
        TBoxAnswerer answerer({TBoxAnswer::Ok});
        ASSERT_TRUE(bench.StartIdentification());
        expectBackAtThePortStep(bench, answerer, QString::fromStdString(missing),
                                QStringLiteral("Nie ma portu"));
    }
}

// An image cut right after its header holds no records. The loader takes it (the
// header says nothing about how many records follow) and the wizard, unlike the
// console, offers to program it: the programming run erases the flash and then has
// nothing to write. It ends like a silent device, red at the writing step, with the
// port closed; the device is left erased (see docs/reliability.md).
// An image without records is refused by the programming run before a byte is sent:
// the device keeps its program instead of being erased with nothing to write.
TEST(WizardFaultMatrix, ImageWithoutRecordsIsRefusedBeforeTheDeviceIsErased) {
    TFastClock clock(1);
    TWizardBench bench;
    const std::string good = SmallImageBytes(kRecords, 256);
    const std::string image = bench.WriteImage("norecords.kfc", good.substr(0, 60));
    ASSERT_TRUE(bench.StartDevice({}, bench.WriteImage("fw.kfc", good)));
    ASSERT_TRUE(bench.StartApp(clock, image));
    EXPECT_TRUE(bench.App().Program().FirmWare.RecordList().empty());
    TBoxAnswerer answerer({TBoxAnswer::Yes});
    ASSERT_TRUE(bench.StartIdentification());
    EXPECT_TRUE(bench.WaitLast(psTimeout)) << "state " << int{bench.State()};
    ASSERT_TRUE(bench.RunOver());
    EXPECT_NE(bench.Colour(WizardRow::Write), ClRed());
    EXPECT_TRUE(bench.Form().BitDalej()->isEnabled());
    EXPECT_TRUE(bench.LogLines().filter(QStringLiteral("Run failed: no firmware records")).size() == 1);
    EXPECT_EQ(bench.Sim().Stats().Erases, 0u);
    EXPECT_EQ(bench.Sim().Stats().RecordsStored, 0u);
    // Free once "Dalej" has brought the procedure back to its first steps.
    ASSERT_TRUE(bench.ClickDalej());
    EXPECT_TRUE(bench.WaitLast(psConnectCable));
    ExpectPortFree(bench.Sim().PortPath());
}

// An image the program cannot use: it says why and does not start.
TEST(WizardFaultMatrix, ImageThatCannotBeUsedEndsTheProgramWithItsMessage) {
    struct TImageRow {
        std::string Name;
        std::function<std::string(TWizardBench&)> Make;
        QString Message; // empty: no box, the program starts with its built-in image
    };
    const std::string good = SmallImageBytes(kRecords, 256);
    const std::vector<TImageRow> rows = {
        {"truncated inside a record",
         [&](TWizardBench& b) { return b.WriteImage("cut.kfc", good.substr(0, good.size() - 100)); },
         QStringLiteral("Obraz firmware jest obcięty: rekord nr 8 kończy się przed końcem swoich danych")},
        {"garbage", [](TWizardBench& b) { return b.WriteImage("garbage.kfc", std::string(4096, '\xA7')); },
         QStringLiteral("Wskazany plik nie jest prawidłowym plikiem")},
        {"empty file", [](TWizardBench& b) { return b.WriteImage("empty.kfc", ""); },
         QStringLiteral("Wskazany plik nie jest prawidłowym plikiem")},
        {"record longer than the send buffer",
         [](TWizardBench& b) { return b.WriteImage("long.kfc", ImageWithOneRecordOf(1022)); },
         QStringLiteral("Rekord nr 1 obrazu firmware jest za długi (najwyżej 1021 bajtów danych)")},
        // "P=" takes only a name that exists and is no directory; anything else
        // leaves the built-in image in place.
        {"a directory",
         [](TWizardBench& b) {
             const std::string path = b.Dir() + "/dir.kfc";
             std::filesystem::create_directory(path);
             return path;
         },
         QString()},
        {"unreadable: a fifo nobody writes to",
         [](TWizardBench& b) {
             const std::string path = b.Dir() + "/fifo.kfc";
             ::mkfifo(path.c_str(), 0644);
             return path;
         },
         QStringLiteral("to nie jest zwykły plik")},
    };
    TFastClock clock(1);
    for (const TImageRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TWizardBench bench;
        const std::string image = row.Make(bench);
        TBoxAnswerer answerer({TBoxAnswer::Ok});
        const auto start = TSteady::now();
        const bool started = bench.StartApp(clock, image);
        EXPECT_LT(TSteady::now() - start, 10s);
        if (row.Message.isEmpty()) {
            EXPECT_TRUE(started);
            EXPECT_TRUE(answerer.Seen().empty());
            EXPECT_EQ(bench.App().Program().FirmWare.GetInfo().Source, TFirmInfo::kSourceEmbedded);
        } else {
            EXPECT_FALSE(started);
            ASSERT_EQ(answerer.Seen().size(), 1u);
            EXPECT_TRUE(answerer.Seen()[0].Text.contains(row.Message))
                << answerer.Seen()[0].Text.toStdString();
        }
        EXPECT_FALSE(bench.App().Program().DataMod.Comm.IsOpen());
    }
}

} // namespace
