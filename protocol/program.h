#pragma once

#include "core/clock.h"
#include "core/log_hub.h"
#include "core/main_thread.h"
#include "core/notice.h"
#include "firmware/firmware.h"
#include "protocol/device_texts.h"
#include "protocol/process_state.h"
#include "protocol/progress.h"
#include "protocol/run_outcome.h"
#include "protocol/run_worker.h"
#include "serial/data_module.h"
#include "serial/serial_platform.h"

#include <cstdint>
#include <memory>
#include <span>

// The program-wide objects, created in start-up order and alive until the program
// ends. The GUI, the console front end and the tests build it the same way; a front
// end then loads the image, reacts to the process state and starts one TThrProc per
// run. Every worker must be gone before the TProgram is destroyed.
//
// Threads: State, Texts, Progress, Log, DataMod.RxBuf and the device fields of
// FirmWare may be used from any thread. DataMod.Comm's settings and handlers, the
// image (LoadImage) and SendExitBoot belong to the main thread and are set before a
// run starts; a run copies SendExitBoot when it is made. The port's deliveries (the
// receive path and its "RX:" lines) run on the port's event thread, not on the main
// thread (TRxDelivery::EventThread).
struct TProgram {
    // A null platform means the POSIX serial ports of this machine.
    TProgram(IClock& clock, IMainThread& mainThread, INoticeSink& notices,
             std::unique_ptr<ISerialPlatform> platform);
    // The same with another built-in image than the one linked into the program.
    TProgram(IClock& clock, IMainThread& mainThread, INoticeSink& notices,
             std::unique_ptr<ISerialPlatform> platform, std::span<const std::uint8_t> embeddedImage);

    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // The objects a run works with, SendExitBoot as it is now.
    TRunContext MakeRunContext();
    // What the wizard does when it starts a run: the bar's maximum becomes the number
    // of records, then the worker starts. The previous worker must have finished.
    std::unique_ptr<TThrProc> StartRun(TRunMode mode);

    IClock& Clock;
    TStanProcesu State;
    TFirmWare FirmWare;
    TLogHub Log;
    TDeviceTexts Texts;
    TProgress Progress;
    TRunOutcome Outcome;
    const std::unique_ptr<ISerialPlatform> Platform; // before DataMod, which uses it
    TDataMod DataMod;
    bool SendExitBoot = true; // false with NO_EXIT_BOOT on the command line
};
