/*
 * Maps the current process state to its action for one poll. Some states only move the state on.
 * Others call a step that may append a request frame to out. The three ending states set
 * step.Done, so the loop sends what was built and then stops.
 */
#include "protocol/step_dispatch.h"

#include "protocol/process_state.h"
#include "protocol/progress.h"

void DispatchStep(std::uint8_t state, TStepContext& step, ByteString& out) {
    TStanProcesu& s = step.State;
    switch (state) {
    case psStartRun:
        s.SetState(psGetAppVersion);
        break;
    case psGetLoaderVersion:
        StepGetLoaderVersion(step, out);
        break;
    case psGetProgramInfo:
        // Reading the program info before writing leads on to the erase; the same step after
        // writing leads to psFinishProgramming instead.
        StepGetProgramInfo(step, out, psClearFlash);
        break;
    case psEnterBoot:
        StepEnterBoot(step, out);
        break;
    case psGetAppVersion:
        StepGetAppVersion(step, out);
        break;
    case psClearFlash:
        StepClearFlash(step, out);
        break;
    case psClearDone:
        s.SetState(psWriteStart);
        break;
    case psGetMac:
        StepGetMac(step, out);
        break;
    case psSetMac:
        StepSetMac(step, out);
        break;
    case psGetSerial:
        StepGetSerial(step, out);
        break;
    case psBootEntered:
        s.SetState(psGetSerial);
        break;
    case psWriteStart:
        // Writing always restarts at the first record, with the bar at zero and shown.
        step.RecordIndex = 0;
        step.Progress.SetPosition(0);
        step.Progress.SetVisible(true);
        s.SetState(psWriteRecords);
        break;
    case psWriteRecords:
        StepWriteRecord(step, out);
        break;
    case psRereadProgramInfo:
        StepGetProgramInfo(step, out, psFinishProgramming);
        break;
    case psFinishProgramming:
        // One exit command; its answer is not waited for.
        StepExitBoot(step, out);
        step.Done = true;
        break;
    case psIdentified:
        if (step.SendExitBoot) {
            // With identification alone, the exit frame goes out only when SendExitBoot is set,
            // and Done ends the run without waiting for an answer.
            BuildExitBoot(step, out);
        }
        step.Done = true;
        break;
    case psStop:
        step.Done = true;
        break;
    default:
        // 0 to 3, 5, 10, 11: the front end's states; the run waits.
        break;
    }
}
