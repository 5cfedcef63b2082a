#pragma once

#include "firmware/firmware.h"
#include "protocol/run_mode.h"
#include "serial/port_identity.h"
#include "ui/command_line.h"

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QMargins;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TFAbout;
class TForm2;
class TGauge;
class TGuiWaker;
class TPicture;
class TPortListWatch;
class TStepPanel;
class TThrProc;
struct TProgram;

// The wizard window: seven step panels, the port box, "Dalej", the progress bar,
// the status box and the buttons for the log and the About box. It never talks to
// the device: it sets the process state, starts a run worker in state 4 and
// reacts once to every new state in ReactToState, which runs whenever the event
// loop is about to wait (and so at least once a second, thanks to Timer2, and at
// once when the worker changes the state, thanks to a wake-up).
class TForm1 final : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TProgram& program, QWidget* parent = nullptr);
    ~TForm1() override;

    // The other windows the buttons show.
    void SetWindows(TForm2* log, TFAbout* about);
    // Where FillPortList gets the port names (this machine's ports unless set).
    using TPortLister = std::function<void(std::vector<std::string>&)>;
    void SetPortLister(TPortLister lister) { m_portLister = std::move(lister); }
    // Where the ports and their identities are found, and which folder of device
    // nodes is watched for ports coming and going (this machine's unless set).
    // Without a lister the list follows the ports while the window is open.
    void SetPortDiscovery(TPortDiscovery where) { m_discovery = std::move(where); }

    // Start-up: command line, image, idle handler, port list. False when the image
    // is unusable and the program must end (the user has been told, if at all).
    bool FormCreate(const QStringList& arguments);

    // The wizard's reactions and handlers.
    void ApplyTexts();
    void FillPortList();
    // The status box: MAC, boot loader, and the program with this version and the
    // date the device reports.
    void ShowDeviceInfo(const std::string& programVersion);
    void ReactToState();
    void ComboBox1Change();
    void BitDalejClick();
    void BitBtn1Click();
    void SpeedButton1Click();

    // Stops a running worker and closes the port; the window stays. Called when
    // the window closes, before anything is destroyed. Idempotent.
    void StopRun();

    // Read access for tests and the screenshot tool.
    std::uint8_t LastState() const { return m_lastState; }
    const QString& SelectedPort() const { return m_selectedPort; }
    bool PortOk() const { return m_portOk; }
    TRunMode RunMode() const { return m_runMode; }
    bool WorkerRunning() const;
    const TStartupOptions& Options() const { return m_options; }
    TStepPanel* ActivePanel() const { return m_activePanel; }
    TStepPanel* Panel(int row) const { return m_panels.at(static_cast<std::size_t>(row)); }
    QComboBox* ComboBox1() const { return m_combo; }
    TGauge* Progres() const { return m_progres; }
    TPicture* Image3() const { return m_image; }
    QPlainTextEdit* Memo1() const { return m_memo; }
    QPushButton* BitDalej() const { return m_dalej; }
    QPushButton* BitBtn1() const { return m_logButton; }
    QToolButton* SpeedButton1() const { return m_aboutButton; }
    QWidget* StatusBar1() const { return m_statusBar; }
    QFrame* PDolny() const { return m_bottom; }

    // Client size of the window as laid out.
    static constexpr int ClientWidth = 431;
    static constexpr int ClientHeight = 500;

signals:
    // The user closed the window; the program ends.
    void Closing();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildLayout();
    void PlaceOnScreen(const QMargins& frame);
    void PlaceOnScreenWithItsFrame();
    void LayoutStatusBox();
    void ShowProgres(bool visible);
    void EnableDalej();
    void ShowRunFailure();
    void FormShow();
    void AppIdle();
    void OnWake();
    void ApplyProgress();
    void PortCheck(std::uint8_t state);
    void VersionQuestion();
    bool WaitForWorker(std::uint8_t state);
    void StartWorker();
    void PreselectPort();
    std::vector<TSerialPortInfo> PortsToOffer() const;
    void RefreshPortList();
    bool OnGuiThread() const { return std::this_thread::get_id() == m_guiThread; }

    TProgram& m_program;
    TPortLister m_portLister;
    TPortDiscovery m_discovery;
    // The ports of the last filling, and a path named with "C=" that no discovery
    // lists (it stays in the box).
    std::vector<TSerialPortInfo> m_offeredPorts;
    std::optional<TSerialPortInfo> m_namedPort;
    TPortListWatch* m_portWatch = nullptr;
    TForm2* m_form2 = nullptr;
    TFAbout* m_about = nullptr;
    const std::thread::id m_guiThread;

    // Fields of the wizard.
    std::uint8_t m_lastState = 0;
    QString m_selectedPort;
    bool m_portOk = false;
    TRunMode m_runMode = rmProgram;
    TStepPanel* m_activePanel = nullptr;
    TFirmInfo m_imageInfo;
    TStartupOptions m_options;
    bool m_shown = false;
    bool m_entrySelected = false;
    bool m_stopped = false;

    // The worker of the current (or last) run.
    std::unique_ptr<TThrProc> m_worker;

    std::array<TStepPanel*, 7> m_panels{};
    QComboBox* m_combo = nullptr;
    TGauge* m_progres = nullptr;
    TPicture* m_image = nullptr;
    QPlainTextEdit* m_memo = nullptr;
    QFrame* m_bottom = nullptr;
    QToolButton* m_aboutButton = nullptr;
    QPushButton* m_logButton = nullptr;
    QPushButton* m_dalej = nullptr;
    QWidget* m_statusBar = nullptr;
    QTimer* m_timer2 = nullptr;
    QTimer* m_retry = nullptr;
    TGuiWaker* m_waker = nullptr;
};
