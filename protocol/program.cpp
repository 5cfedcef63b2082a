#include "protocol/program.h"

#include "resources/embedded_image.h"
#include "serial/posix_serial_platform.h"

#include <utility>

namespace {

std::unique_ptr<ISerialPlatform> OrPosix(std::unique_ptr<ISerialPlatform> platform) {
    if (!platform) {
        platform = std::make_unique<TPosixSerialPlatform>();
    }
    return platform;
}

} // namespace

TProgram::TProgram(IClock& clock, IMainThread& mainThread, INoticeSink& notices,
                   std::unique_ptr<ISerialPlatform> platform)
    : TProgram(clock, mainThread, notices, std::move(platform), EmbeddedFirmwareImage()) {}

TProgram::TProgram(IClock& clock, IMainThread& mainThread, INoticeSink& notices,
                   std::unique_ptr<ISerialPlatform> platform, std::span<const std::uint8_t> embeddedImage)
    : Clock(clock), State(clock), FirmWare(notices, embeddedImage), Platform(OrPosix(std::move(platform))),
      // The receive path stays on the port's event thread: an answer reaches RxBuf
      // and wakes the run at once, however busy the GUI thread is with painting.
      DataMod(*Platform, mainThread, Log, TRxDelivery::EventThread) {}

TRunContext TProgram::MakeRunContext() {
    // Polling at once on new bytes only pays on the real clock; a virtual clock must
    // see the same polls at the same ticks every time.
    const bool realClock = dynamic_cast<TSteadyClock*>(&Clock) != nullptr;
    return TRunContext{Clock, State, FirmWare, Log, Texts, Progress, DataMod, Outcome, SendExitBoot, realClock};
}

std::unique_ptr<TThrProc> TProgram::StartRun(TRunMode mode) {
    Progress.SetMax(static_cast<int>(FirmWare.RecordList().size()));
    return std::make_unique<TThrProc>(MakeRunContext(), mode);
}
