#pragma once

#include "serial/open_error.h"

#include <cstdint>
#include <mutex>
#include <string>

// Why a run ended in psTimeout. The front ends turn these into their own sentences
// (English on the console, Polish in the wizard); nothing matches log text.
enum class TRunFailureKind : std::uint8_t {
    None,
    PortNotOpened, // the port would not open (OpenError says why); nothing was sent
    NoAnswer,      // the waiting step ran out of time and nothing came at all
    NotUnderstood, // only answers the step could not use came (noise, another device)
    RecordRefused, // the device refused a record (Record, Status) until the limit
    Echo,          // the request came back unchanged: a loopback or a wrong cable
    NotVerified,   // after writing, the device does not report the image's program
    LineLost,      // the port went away during the run (cable or adapter pulled)
    Broken,        // the run could not go on (Detail says why; e.g. an image without records)
};

// What the device holds when a run has ended.
enum class TDeviceHolds : std::uint8_t {
    Untouched,         // no erase was sent: the program in the device is as it was
    NoCompleteProgram, // an erase was sent and the image was not verified in the device
    Programmed,        // the device reported the image's program after the last record
};

struct TRunFailure {
    TRunFailureKind Kind = TRunFailureKind::None;
    std::uint8_t State = 0;       // the process state whose step failed
    std::int32_t Record = -1;     // RecordRefused: index of the record in the image
    std::uint8_t Status = 0;      // RecordRefused: the status byte of the last refusal
    TOpenError OpenError = TOpenError::None; // PortNotOpened
    std::string DeviceSays{};     // NotVerified: the program date the device reports
    std::string ImageSays{};      // NotVerified: the image's build date in the same form
    std::string Detail{};         // Broken: the reason
};

// The account of the run in progress, kept for the front ends. The worker writes it
// before it sets the state that ends the run; the front ends read it when they see
// that state. Any thread; every call holds the lock.
class TRunOutcome {
public:
    // A new run: no failure, device untouched.
    void Reset();
    // The first failure of a run is kept; later ones are consequences of it.
    void Fail(TRunFailure failure);
    void NoteEraseSent();
    void NoteVerified();

    TRunFailure Failure() const;
    TDeviceHolds DeviceHolds() const;

private:
    mutable std::mutex m_mutex;
    TRunFailure m_failure;
    bool m_eraseSent = false;
    bool m_verified = false;
};
