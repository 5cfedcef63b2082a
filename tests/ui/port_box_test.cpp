// The port box on a made-up machine: names, identities, and ports plugged in and
// pulled out while the wizard runs (a pseudo-terminal stands in for the adapter).
#include "protocol/process_state.h"
#include "sim/fake_port_tree.h"
#include "sim/sim_device.h"
#include "tests/common/temp_dir.h"
#include "ui/application.h"
#include "ui/wizard_texts.h"
#include "ui/wizard_window.h"
#include "ui_test_support.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace {

// The identity the tests expect is built from vendor, product and serial: "FTDI FT232R USB UART
// (A50285BI)".
const TFakePortTree::TUsbPort Ftdi{"ttyUSB0",         "1-2",      "0403", "6001", "FTDI",
                                   "FT232R USB UART", "A50285BI", ""};
const TFakePortTree::TUsbPort Arduino{"ttyACM0", "1-4", "2341", "0043", "Arduino", "Uno", "7543", ""};
// The item data role where the tests read each port's identity.
constexpr int IdentityRole = Qt::UserRole + 1;

// A pty master; its slave is what the adapter's node leads to.
class TPty {
public:
    TPty() {
        // The slave name is set only after open, grant and unlock all succeed; an empty name means
        // failure. The master stays open as long as the object lives, so the slave stays usable.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            m_slave = ::ptsname(m_master);
        }
    }
    ~TPty() {
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;
    const std::string& Slave() const { return m_slave; }

private:
    int m_master = -1;
    std::string m_slave;
};

class PortBoxTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the application goes before the fake tree and
    // temporary directory it reads.
    void TearDown() override { m_app.reset(); }

    bool Start(QStringList args = {}) {
        // A new application over the fixed clock, finding ports in the fake tree instead of on the
        // machine. The program name is prepended as the first argument.
        m_app.emplace(m_clock);
        m_app->SetPortDiscovery(m_tree.Discovery());
        args.prepend(QStringLiteral("kestoflash"));
        return m_app->Start(args);
    }
    // Shows the wizard and brings it to the port step.
    void ShowAtThePortStep() {
        Form().show();
        ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psConnectCable; }));
        // "Dalej" moves the wizard from psConnectCable to psChoosePort.
        Form().BitDalej()->click();
        ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psChoosePort; }));
    }
    TForm1& Form() { return m_app->Form1(); }
    QComboBox& Box() { return *Form().ComboBox1(); }
    QStringList Entries() {
        QStringList items;
        for (int i = 0; i < Box().count(); ++i) {
            items << Box().itemText(i);
        }
        return items;
    }
    QString Dev(const std::string& name) const {
        return QString::fromStdString((m_tree.DevDir() / name).string());
    }
    void Pick(const QString& entry) {
        const int index = Box().findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        Box().setCurrentIndex(index);
        // setCurrentIndex does not emit activated, so it is emitted by hand to make the form react
        // as it would to a user's choice.
        emit Box().activated(index);
    }

    TTempDir m_dir;
    TFakePortTree m_tree{m_dir.Path()};
    TFastClock m_clock;
    std::optional<TKestoApp> m_app;
};

TEST_F(PortBoxTest, ListFollowsPortsPluggedInAndPulledOutAndKeepsTheChoice) {
    m_tree.AddBuiltInPort("ttyS0");
    ASSERT_TRUE(Start());
    ShowAtThePortStep();
    EXPECT_EQ(Entries(), QStringList{Dev("ttyS0")});

    // The adapter is plugged in: its node leads to a live pty, so the port test opens it.
    TPty pty;
    ASSERT_FALSE(pty.Slave().empty());
    TFakePortTree::TUsbPort adapter = Ftdi;
    adapter.NodeTarget = pty.Slave();
    m_tree.AddUsbPort(adapter);
    // Discovery notices new ports in its own time, hence the wait of up to 10 s.
    ASSERT_TRUE(SpinUntil([&] { return Box().count() == 2; }, 10000)) << Entries().join(' ').toStdString();
    EXPECT_EQ(Entries(), (QStringList{Dev("ttyS0"), Dev("ttyUSB0")}));
    EXPECT_EQ(Box().itemData(1, IdentityRole).toString(), QStringLiteral("FTDI FT232R USB UART (A50285BI)"));
    // A new port appears in the list but is not chosen by itself.
    EXPECT_EQ(Box().currentText(), WizardTexts::NoPortText);

    Pick(Dev("ttyUSB0"));
    // The node leads to the live pty, so the port check opens it and succeeds.
    EXPECT_TRUE(Form().PortOk());
    EXPECT_EQ(Form().SelectedPort(), Dev("ttyUSB0"));
    EXPECT_TRUE(Box().toolTip().startsWith(QStringLiteral("FTDI FT232R USB UART (A50285BI)")))
        << Box().toolTip().toStdString();

    // Another one comes and goes: the choice stays.
    m_tree.AddUsbPort(Arduino);
    ASSERT_TRUE(SpinUntil([&] { return Box().count() == 3; }, 10000));
    // Ports coming and going around the chosen one leave the choice as it was.
    EXPECT_EQ(Box().currentText(), Dev("ttyUSB0"));
    m_tree.RemovePort("ttyACM0");
    ASSERT_TRUE(SpinUntil([&] { return Box().count() == 2; }, 10000));
    EXPECT_EQ(Box().currentText(), Dev("ttyUSB0"));
    EXPECT_EQ(Form().SelectedPort(), Dev("ttyUSB0"));
    EXPECT_TRUE(Form().PortOk());

    // The chosen adapter is pulled out: nothing is chosen, and "Dalej" says so.
    m_tree.RemovePort("ttyUSB0");
    ASSERT_TRUE(SpinUntil([&] { return Box().count() == 1; }, 10000));
    EXPECT_EQ(Box().currentText(), WizardTexts::NoPortText);
    EXPECT_TRUE(Form().SelectedPort().isEmpty());
    EXPECT_FALSE(Form().PortOk());
    // Answers the next message box with Ok and records its text.
    TBoxAnswerer answerer({TBoxAnswer::Ok});
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return answerer.Seen().size() == 1; }));
    EXPECT_EQ(answerer.Seen()[0].Text, WizardTexts::NoPortChosen);
}

TEST_F(PortBoxTest, AdapterPulledOutDuringARunEndsItAsAPulledCable) {
    TSimOptions options;
    // The simulator hangs up the line after three records, standing for a pulled adapter.
    options.HangUpAfterRecords = 3;
    TSimDevice sim(options);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    TFakePortTree::TUsbPort adapter = Ftdi;
    adapter.NodeTarget = sim.PortPath();
    m_tree.AddUsbPort(adapter);
    ASSERT_TRUE(Start());
    ShowAtThePortStep();
    Pick(Dev("ttyUSB0"));
    ASSERT_TRUE(Form().PortOk());

    // Yes answers the version question, so the run goes on to writing records.
    TBoxAnswerer answerer({TBoxAnswer::Yes});
    Form().BitDalej()->click();
    ASSERT_TRUE(SpinUntil([&] { return sim.HungUp(); }, 60000));
    m_tree.RemovePort("ttyUSB0");
    // The run must end in psTimeout, treated as a pulled cable, and must not stop with a message
    // about the port.
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psTimeout; }, 60000))
        << int{m_app->Program().State.GetState()};
    EXPECT_EQ(answerer.Seen().size(), 1U); // the version question, no message about the port
    // The removed port leaves the list empty and nothing chosen.
    ASSERT_TRUE(SpinUntil([&] { return Box().count() == 0; }, 10000));
    EXPECT_TRUE(Form().SelectedPort().isEmpty());
    sim.Stop();
}

TEST_F(PortBoxTest, DropDownShowsIdentitiesAndIsAsWideAsThem) {
    m_tree.AddBuiltInPort("ttyS0");
    m_tree.AddUsbPort(Ftdi);
    ASSERT_TRUE(Start());
    Form().show();
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psConnectCable; }));
    // A built-in port gets a fixed text in place of a USB identity.
    EXPECT_EQ(Box().itemData(0, IdentityRole).toString(), QStringLiteral("port szeregowy komputera"));
    const QString widest = Dev("ttyUSB0") + QStringLiteral("  —  FTDI FT232R USB UART (A50285BI)");
    // The drop-down must be at least as wide as its widest entry, path and identity together.
    EXPECT_GE(Box().view()->minimumWidth(), Box().view()->fontMetrics().horizontalAdvance(widest));
    // The tool tip adds the name that follows the adapter from socket to socket.
    EXPECT_EQ(Box().itemData(1, Qt::ToolTipRole).toString(),
              QStringLiteral("FTDI FT232R USB UART (A50285BI)\n") +
                  Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
}

TEST_F(PortBoxTest, PortArgumentTakesAByIdName) {
    m_tree.AddUsbPort(Ftdi);
    m_tree.AddUsbPort(Arduino);
    // "C=" with a by-id name must select the node it leads to, here ttyUSB0.
    ASSERT_TRUE(Start({QStringLiteral("C=usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")}));
    Form().show();
    ASSERT_TRUE(SpinUntil([&] { return Form().LastState() == psConnectCable; }));
    EXPECT_EQ(Form().SelectedPort(), Dev("ttyUSB0"));
    EXPECT_EQ(Box().count(), 2);
    // The box's tool tip starts with the chosen adapter's identity.
    EXPECT_EQ(Box().toolTip().left(4), QStringLiteral("FTDI"));
}

} // namespace
