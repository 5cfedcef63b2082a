/*
 * Builds the program around one TProgram and tears it down again. The constructor ties the program
 * to the GUI-thread queue and the message-box notices, and the pump starts draining that queue.
 * Start creates the wizard, the log window and the About box in that order and wires them
 * together. Start must run before Form1, Form2 or FAbout are used, because each one dereferences
 * its pointer.
 */
#include "ui/application.h"

#include "resources/embedded_image.h"
#include "ui/about_box.h"
#include "ui/log_window.h"
#include "ui/main_thread_pump.h"
#include "ui/wizard_window.h"

TKestoApp::TKestoApp(IClock& clock, std::unique_ptr<ISerialPlatform> platform,
                     std::span<const std::uint8_t> embeddedImage)
    : m_program(clock, m_mainThread, m_notices, std::move(platform),
                embeddedImage.empty() ? EmbeddedFirmwareImage() : embeddedImage),
      m_pump(std::make_unique<TMainThreadPump>(m_mainThread)) {}

// Shutdown runs before any window is freed, so the run is stopped and the port closed while the
// windows still exist.
TKestoApp::~TKestoApp() {
    Shutdown();
    m_about.reset();
    m_form2.reset();
    m_form1.reset();
    m_pump.reset();
}

bool TKestoApp::Start(const QStringList& arguments) {
    m_form1 = std::make_unique<TForm1>(m_program);
    if (m_portLister) {
        m_form1->SetPortLister(m_portLister);
    }
    if (m_portDiscovery) {
        m_form1->SetPortDiscovery(*m_portDiscovery);
    }
    const bool usable = m_form1->FormCreate(arguments);
    m_form2 = std::make_unique<TForm2>();
    // The log sink is attached only once the log window exists, and Shutdown detaches it again.
    m_program.Log.AttachSink(m_form2.get());
    m_about = std::make_unique<TFAbout>([this] { return m_program.FirmWare.GetInfo(); });
    m_form1->SetWindows(m_form2.get(), m_about.get());
    return usable;
}

void TKestoApp::Shutdown() {
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    // First: nothing may wait for this thread from now on, so the joins below are short.
    m_mainThread.Shutdown();
    if (m_form1) {
        m_form1->StopRun();
    }
    m_program.DataMod.Comm.Close();
    m_program.Log.DetachSink();
}
