#pragma once

#include "core/byte_string.h"
#include "core/notice.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// One record of the firmware container, payload kept exactly as stored (scrambled).
struct TLDane {
    std::uint16_t Address = 0; // low 16 bits of the record's target address
    std::uint16_t Seed = 0;    // the payload's scrambler seed
    std::uint16_t Length = 0;  // payload length in bytes (data length + 4)
    ByteString Payload;
};

using TRecordList = std::vector<TLDane>;

// What the image says about itself. The loader cuts each text to its capacity.
struct TFirmInfo {
    static constexpr std::size_t kVersionCapacity = 10;
    static constexpr std::size_t kDateTextCapacity = 20;
    static constexpr std::size_t kMarkerCapacity = 2;
    static constexpr std::size_t kFileNameCapacity = 255;
    static constexpr std::uint8_t kSourceFile = 0;
    static constexpr std::uint8_t kSourceEmbedded = 1;

    std::string Version;
    std::string DateText; // build time, decimal seconds since 1970-01-01 UTC
    std::string Marker;
    std::uint8_t Source = kSourceFile;
    std::string FileName; // empty for the embedded image
    std::uint16_t Day = 0;
    std::uint16_t Month = 0;
    std::uint16_t Year2000 = 0; // year - 2000, modulo 2^16
};

// The device program's build date as the device last reported it; 0 until set.
struct TDeviceDate {
    std::int32_t Year = 0;
    std::int32_t Month = 0;
    std::int32_t Day = 0;
    std::int32_t Hour = 0;
    std::int32_t Minute = 0;
    std::int32_t Second = 0;
};

// Why LoadImage refused an image.
enum class TLoadError {
    None,
    Unreadable,      // the named file exists but could not be read whole
    MissingResource, // no embedded image in the program
    BadChecksum,     // header checksum wrong (the user was told through the notice sink)
    BadDate,         // build time in the header is not a whole number
    BadMarker,       // format marker other than "13"
    RecordTooLong,   // a record's payload would not fit the 1025-byte send buffer
    Truncated,       // the data ends inside a record's payload
    OutOfMemory,
};

// Why an image file could not be read, for front ends that word the reason themselves.
enum class TUnreadableWhy { None, Directory, NotRegularFile, TooLarge, OpenFailed, ReadFailed };

// The typed details of the last refusal; the loader's own text (LastErrorText) is
// the wizard's Polish sentence.
struct TLoadFailure {
    TLoadError Error = TLoadError::None;
    TUnreadableWhy Unreadable = TUnreadableWhy::None;
    int Errno = 0;          // OpenFailed, ReadFailed: the system's reason, when it gave one
    std::size_t Record = 0; // RecordTooLong, Truncated: the record's number, from 1
};

// The firmware image carried by the program (or named on the command line) and the
// device program it is compared with. LoadImage runs once, before any worker exists;
// the records and the info never change afterwards, so workers read them freely.
// The device fields are written by the run worker and read by the front end, under
// a lock of their own.
class TFirmWare {
public:
    TFirmWare(INoticeSink& notices, std::span<const std::uint8_t> embeddedImage);

    // Loads the named file when it exists, otherwise the embedded image. Never throws.
    bool LoadImage(const std::string& fileName);
    TLoadError LastError() const { return m_lastError; }
    std::string LastErrorText() const { return m_lastErrorText; }
    TLoadFailure LastFailure() const { return m_lastFailure; }

    TFirmInfo GetInfo() const { return m_info; }
    const TRecordList& RecordList() const { return m_records; }

    // dateText: the device's 21-character build date, e.g. "Oct 18 2011  12:34:56".
    void SetDeviceInfo(const ByteString& dateText, const std::string& version);
    // -2: the device reported no program version; -1 image older; 0 same; 1 image newer.
    int CompareWithDevice() const;
    std::string DevVersion() const;
    TDeviceDate DeviceDate() const;

private:
    enum class TRecordOutcome { Appended, End, TooLong, Truncated };
    class TByteReader;

    bool Load(const std::string& fileName);
    TRecordOutcome ReadRecord(TByteReader& reader, TRecordList& records);
    bool Fail(TLoadError error, std::string text);
    bool FailRecord(TLoadError error, std::size_t record, std::string text);

    INoticeSink& m_notices;
    std::span<const std::uint8_t> m_embedded;

    TFirmInfo m_info;
    TRecordList m_records;
    TLoadError m_lastError = TLoadError::None;
    std::string m_lastErrorText;
    TLoadFailure m_lastFailure;

    mutable std::mutex m_deviceMutex;
    std::string m_devVersion;
    TDeviceDate m_devDate;
};
