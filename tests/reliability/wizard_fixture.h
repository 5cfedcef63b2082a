#pragma once

#include "protocol/process_state.h"
#include "serial/posix_serial_platform.h"
#include "sim/sim_device.h"
#include "tests/common/forwarding_platform.h"
#include "ui/application.h"
#include "ui_test_support.h"

#include <QColor>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// The POSIX platform, except that one port answers every open with what the
// system says to a user without the right to it (EACCES): how the wizard meets
// "permission denied" in a process that runs as root.
class TDenyingPlatform final : public TForwardingPlatform {
public:
    explicit TDenyingPlatform(std::string deniedPort)
        : TForwardingPlatform(std::make_unique<TPosixSerialPlatform>()), m_denied(std::move(deniedPort)) {}

    TOpenResult OpenPort(const std::string& path) override;

private:
    const std::string m_denied;
};

// One wizard (the whole program, offscreen) and one simulated device, driven
// through the window's own buttons and message boxes.
class TWizardBench {
public:
    TWizardBench();
    ~TWizardBench();
    TWizardBench(const TWizardBench&) = delete;
    TWizardBench& operator=(const TWizardBench&) = delete;

    // A small image of `records` records of 256 bytes, as a file of the bench.
    std::string WriteImage(const std::string& name, const std::string& bytes);
    // Starts the device expecting the image.
    bool StartDevice(TSimOptions options, const std::string& image);
    // Starts the program with the image and the port preselected (the device's when
    // port is empty), shows the wizard and waits for its first state. False when the
    // program refused to start (the image).
    bool StartApp(IClock& clock, const std::string& image, std::string port = {},
                  std::unique_ptr<ISerialPlatform> platform = nullptr);
    // Ends the program (and the device), as the user closing the window.
    void Stop();
    // Ends the program alone; the device goes on with whatever it was doing.
    void StopApp() { m_app.reset(); }
    // Takes the device away for good (and everything it held).
    void DropDevice() { m_sim.reset(); }

    TKestoApp& App() { return *m_app; }
    TForm1& Form();
    TSimDevice& Sim() { return *m_sim; }
    bool HasSim() const { return m_sim != nullptr; }
    const std::string& Dir() const { return m_dir; }

    std::uint8_t State();
    // Waits until the wizard has reacted to the state; gives up early on a time-out
    // that was not asked for.
    bool WaitLast(std::uint8_t state, int timeoutMs = 60000);
    bool ClickDalej();
    // "Dalej" at 1 and at 2: the port check, then the identification.
    bool StartIdentification();
    QColor Colour(int row);
    QStringList LogLines();
    // The worker is gone and the port closed.
    bool RunOver(int timeoutMs = 20000);

private:
    std::string m_dir;
    std::unique_ptr<TSimDevice> m_sim;
    std::optional<TKestoApp> m_app;
};

// Panel rows of the wizard.
namespace WizardRow {
inline constexpr int ConnectCable = 0;
inline constexpr int ChoosePort = 1;
inline constexpr int Identify = 2;
inline constexpr int Erase = 3;
inline constexpr int EraseDone = 4;
inline constexpr int Write = 5;
inline constexpr int Disconnect = 6;
} // namespace WizardRow
