/*
 * Sets up the bench the wizard tests run on: a fresh temporary directory for images, a simulated
 * device, and the whole program started with image and port as arguments. The tests then drive it
 * by clicking "Dalej" and polling its state. Start the device first for the app to take its port.
 */
#include "wizard_fixture.h"

#include "ui/log_window.h"
#include "ui/widgets.h"
#include "ui/wizard_window.h"

#include <QPushButton>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

TOpenResult TDenyingPlatform::OpenPort(const std::string& path) {
    if (path == m_denied) {
        // Only the configured path fails, with the EACCES error. Every other open goes to the
        // wrapped platform.
        return {InvalidPortHandle, TPosixSerialPlatform::OpenErrorFromErrno(EACCES)};
    }
    return TForwardingPlatform::OpenPort(path);
}

TWizardBench::TWizardBench() {
    // The process id separates parallel test processes and the counter separates benches within
    // one process. remove_all clears leftovers from an earlier process with the same id.
    static std::atomic<int> serial{0};
    m_dir = (std::filesystem::temp_directory_path() /
             ("kesto_rel_wizard_" + std::to_string(::getpid()) + "_" + std::to_string(serial++)))
                .string();
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
}

TWizardBench::~TWizardBench() {
    Stop();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_dir, ec);
}

std::string TWizardBench::WriteImage(const std::string& name, const std::string& bytes) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool TWizardBench::StartDevice(TSimOptions options, const std::string& image) {
    if (options.ImagePath.empty()) {
        options.ImagePath = image;
    }
    m_sim = std::make_unique<TSimDevice>(std::move(options));
    return m_sim->Start();
}

bool TWizardBench::StartApp(IClock& clock, const std::string& image, std::string port,
                            std::unique_ptr<ISerialPlatform> platform) {
    if (port.empty() && m_sim) {
        port = m_sim->PortPath();
    }
    m_app.emplace(clock, std::move(platform));
    // An empty port list leaves the port given by C= as the program's only port.
    m_app->SetPortLister([](std::vector<std::string>& list) { list.clear(); });
    if (!m_app->Start(
            {"kestoflash", QString::fromStdString("P=" + image), QString::fromStdString("C=" + port)})) {
        return false;
    }
    Form().show();
    return WaitLast(psConnectCable);
}

void TWizardBench::Stop() {
    // The program is ended before the device.
    m_app.reset();
    if (m_sim) {
        m_sim->Stop();
    }
}

TForm1& TWizardBench::Form() {
    return m_app->Form1();
}

std::uint8_t TWizardBench::State() {
    return m_app->Program().State.GetState();
}

bool TWizardBench::WaitLast(std::uint8_t state, int timeoutMs) {
    // Both the window's last handled state and the program's state must match, so the wizard has
    // reacted and not only the protocol.
    const auto reached = [&] { return Form().LastState() == state && State() == state; };
    SpinUntil([&] { return reached() || (state != psTimeout && State() == psTimeout); }, timeoutMs);
    return reached();
}

bool TWizardBench::ClickDalej() {
    if (!Form().BitDalej()->isEnabled()) {
        return false;
    }
    Form().BitDalej()->click();
    return true;
}

bool TWizardBench::StartIdentification() {
    return ClickDalej() && WaitLast(psChoosePort) && ClickDalej();
}

QColor TWizardBench::Colour(int row) {
    return Form().Panel(row)->Colour();
}

QStringList TWizardBench::LogLines() {
    m_app->Form2().FlushPending();
    return m_app->Form2().Lines();
}

bool TWizardBench::RunOver(int timeoutMs) {
    return SpinUntil([&] { return !Form().WorkerRunning() && !m_app->Program().DataMod.Comm.IsOpen(); },
                     timeoutMs);
}
