#pragma once

#include "protocol/process_state.h"
#include "serial/posix_serial_platform.h"
#include "sim/sim_device.h"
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
class TDenyingPlatform final : public ISerialPlatform {
public:
    explicit TDenyingPlatform(std::string deniedPort) : m_denied(std::move(deniedPort)) {}

    TOpenResult OpenPort(const std::string& path) override;
    void ClosePort(TPortHandle port) override { m_real.ClosePort(port); }
    bool SetupComm(TPortHandle port, std::uint32_t in, std::uint32_t out) override {
        return m_real.SetupComm(port, in, out);
    }
    bool GetCommTimeouts(TPortHandle port, TCommTimeouts& t) override {
        return m_real.GetCommTimeouts(port, t);
    }
    bool SetCommTimeouts(TPortHandle port, const TCommTimeouts& t) override {
        return m_real.SetCommTimeouts(port, t);
    }
    bool GetCommState(TPortHandle port, TDcb& dcb) override { return m_real.GetCommState(port, dcb); }
    bool SetCommState(TPortHandle port, const TDcb& dcb) override { return m_real.SetCommState(port, dcb); }
    bool SetCommMask(TPortHandle port, std::uint32_t mask) override { return m_real.SetCommMask(port, mask); }
    TWaitResult WaitCommEvent(TPortHandle port, TStopHandle stop, std::uint32_t& events) override {
        return m_real.WaitCommEvent(port, stop, events);
    }
    bool ClearCommError(TPortHandle port, std::uint32_t& errors, TComStat& stat) override {
        return m_real.ClearCommError(port, errors, stat);
    }
    bool GetCommModemStatus(TPortHandle port, std::uint32_t& status) override {
        return m_real.GetCommModemStatus(port, status);
    }
    std::ptrdiff_t Read(TPortHandle port, std::uint8_t* buffer, std::size_t count) override {
        return m_real.Read(port, buffer, count);
    }
    std::ptrdiff_t Write(TPortHandle port, const std::uint8_t* buffer, std::size_t count) override {
        return m_real.Write(port, buffer, count);
    }
    bool PurgeComm(TPortHandle port, std::uint32_t flags) override { return m_real.PurgeComm(port, flags); }
    TStopHandle CreateStopHandle() override { return m_real.CreateStopHandle(); }
    void SignalStop(TStopHandle stop) override { m_real.SignalStop(stop); }
    void WaitStop(TStopHandle stop) override { m_real.WaitStop(stop); }
    void CloseStopHandle(TStopHandle stop) override { m_real.CloseStopHandle(stop); }

private:
    TPosixSerialPlatform m_real;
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
