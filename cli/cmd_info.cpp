/*
 * Loads the chosen image into a firmware object that starts from the embedded image, then reports
 * its contents (records only if asked), ending with Done, or BadImage when loading fails.
 */
#include "cli/commands.h"
#include "cli/image.h"
#include "resources/embedded_image.h"

int RunInfoCommand(const TCliOptions& options, TConsole& console) {
    TReporter reporter(console, options.Json, CommandName(options.Command));
    reporter.SetQuiet(options.Quiet);
    TCollectedNotices notices;
    TFirmWare firmware(notices, EmbeddedFirmwareImage());
    if (const auto failure = LoadCliImage(firmware, options.ImageFile)) {
        return reporter.Finish(TExitCode::BadImage, *failure);
    }
    ReportImage(reporter, firmware, options.ListRecords);
    return reporter.Finish(TExitCode::Done, "");
}
