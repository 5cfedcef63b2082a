#pragma once

#include "core/clock.h"
#include "core/main_thread.h"
#include "protocol/program.h"
#include "serial/port_discovery.h"
#include "ui/message_boxes.h"

#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TFAbout;
class TForm1;
class TForm2;
class TMainThreadPump;

// The whole program, built in start-up order: the wizard window (its FormCreate
// loads the image and reads the command line), the log window, the About box, with
// the program-wide objects and the GUI's side of the hand-over between threads.
// main() builds it; so do the tests and the screenshot tool, with a platform and an
// image of their own.
class TKestoApp {
public:
    // A null platform: this machine's serial ports. An empty image: the built-in one.
    TKestoApp(IClock& clock, std::unique_ptr<ISerialPlatform> platform = nullptr,
              std::span<const std::uint8_t> embeddedImage = {});
    ~TKestoApp();

    TKestoApp(const TKestoApp&) = delete;
    TKestoApp& operator=(const TKestoApp&) = delete;

    // Where the port box gets its names; this machine's ports unless set before Start.
    void SetPortLister(std::function<void(std::vector<std::string>&)> lister) {
        m_portLister = std::move(lister);
    }
    // Where the port box finds ports and watches for new ones; this machine's unless set.
    void SetPortDiscovery(TPortDiscovery where) { m_portDiscovery = std::move(where); }
    // Creates the windows; false when the image is unusable and the program ends.
    bool Start(const QStringList& arguments);
    // Stops a run and closes the port before anything is destroyed; afterwards no
    // thread can wait for the GUI thread any more. Idempotent.
    void Shutdown();

    TForm1& Form1() const { return *m_form1; }
    TForm2& Form2() const { return *m_form2; }
    TFAbout& FAbout() const { return *m_about; }
    TProgram& Program() { return m_program; }
    TQueuedMainThread& MainThread() { return m_mainThread; }

private:
    TQueuedMainThread m_mainThread;
    TMessageBoxNotices m_notices;
    TProgram m_program;
    std::unique_ptr<TMainThreadPump> m_pump;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm2> m_form2;
    std::unique_ptr<TFAbout> m_about;
    std::function<void(std::vector<std::string>&)> m_portLister;
    std::optional<TPortDiscovery> m_portDiscovery;
    bool m_shutDown = false;
};
