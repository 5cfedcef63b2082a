/*
 * Loads a scrambled firmware container into TFirmInfo and a list of records whose payloads stay
 * scrambled, taking the bytes from a named file or from the image built into the program.
 * LoadImage resets every earlier result and turns exceptions into errors. Load then picks the
 * source and reads through one TByteReader: first a seed and a scrambled header, whose checksum,
 * build time and marker are checked, then records through ReadRecord until the data runs out. Each
 * refusal goes through Fail or FailRecord, which set the error code, its text and the typed
 * failure together, and m_records is replaced only once every record has been read.
 */
#include "firmware/firmware.h"

#include "firmware/container_format.h"
#include "firmware/decimal_text.h"
#include "firmware/scrambler.h"
#include "firmware/text_hex.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>

namespace CF = ContainerFormat;

namespace {

// Shown to the user through the notice sink and also kept as the error text, for the bad-checksum
// refusal only.
const char* const kInvalidFileNotice = "Wskazany plik nie jest prawidłowym plikiem";

// Cuts by bytes, not by characters.
std::string CutText(std::string text, std::size_t capacity) {
    if (text.size() > capacity) {
        text.resize(capacity);
    }
    return text;
}

// Little-endian pair: bytes 0x34 and 0x12 give 0x1234.
std::uint16_t Le16(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}

struct TCivilDate {
    std::int64_t Year;
    unsigned Month;
    unsigned Day;
};

// Proleptic Gregorian date of a day count from 1970-01-01 (H. Hinnant's civil_from_days).
TCivilDate CivilFromDays(std::int64_t z) {
    // Moves the origin so each computed year starts in March and the leap day falls at its end.
    // Day count 0 traces as z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives
    // month 1, day 1 and year 369 + 1600 + 1.
    z += 719468;
    // Floor division into 400-year eras of 146097 days, which also holds for negative z.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February; those belong to the next
    // calendar year, hence the + 1 in the return.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The date part of the build time, as the day-count date of UnixTimeToDateTime decodes.
TCivilDate CivilFromSeconds(std::int64_t seconds) {
    // Rounds toward negative infinity: seconds -1 gives days -1 rather than 0, so it falls on the
    // day before the epoch.
    std::int64_t days = seconds / 86400;
    if (seconds % 86400 < 0) {
        --days;
    }
    return CivilFromDays(days);
}

// Only regular files: a directory, fifo or device named by mistake must not hang or
// silently load something else.
bool ReadWholeFile(const std::filesystem::path& path, ByteString& content, std::string& why,
                   TLoadFailure& failure) {
    // Errors from status and file_size do not refuse the file here; an entry that cannot be
    // inspected falls through to the open, which then reports the failure.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) {
        why = "to jest katalog";
        failure.Unreadable = TUnreadableWhy::Directory;
        return false;
    }
    // Checked only when status succeeded, because a failed status gives a type that is neither a
    // directory nor a regular file.
    if (!ec && !std::filesystem::is_regular_file(status)) {
        why = "to nie jest zwykły plik";
        failure.Unreadable = TUnreadableWhy::NotRegularFile;
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > ContainerFormat::kMaxFileSize) {
        why = "plik jest za duży (" + std::to_string(size) + " bajtów)";
        failure.Unreadable = TUnreadableWhy::TooLarge;
        return false;
    }
    // Cleared so that an errno left by earlier calls is not reported as the reason; Errno stays 0
    // when the system sets none.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        failure.Errno = errno;
        why = "nie można otworzyć pliku";
        failure.Unreadable = TUnreadableWhy::OpenFailed;
        return false;
    }
    std::array<char, 16384> chunk{};
    // Appends each chunk's gcount, including the short last chunk; reaching the end sets failbit,
    // which ends the loop.
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (!in) {
            break;
        }
    }
    // Only badbit counts as a failure; eof and failbit after the last chunk are the normal end.
    if (in.bad()) {
        failure.Errno = errno;
        why = "błąd odczytu";
        failure.Unreadable = TUnreadableWhy::ReadFailed;
        return false;
    }
    return true;
}

bool NamesExistingEntry(const std::string& fileName) {
    if (fileName.empty()) {
        return false;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(fileName, ec);
    // An entry we may not even inspect still counts as named: reading it then fails
    // with a message instead of the embedded image being taken in its place.
    return status.type() != std::filesystem::file_type::not_found;
}

} // namespace

// Reads from the image like a stream: short reads give what is left, never more.
class TFirmWare::TByteReader {
public:
    // Holds a view of the data and does not own it, so the image must outlive the reader.
    explicit TByteReader(std::span<const std::uint8_t> data) : m_data(data) {}

    std::size_t Read(std::span<std::uint8_t> dest) {
        // Cut to what remains, so a read at the end returns 0 and leaves dest unchanged.
        const std::size_t n = std::min(dest.size(), Remaining());
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, dest.begin());
        m_pos += n;
        return n;
    }
    std::size_t Remaining() const { return m_data.size() - m_pos; }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// The sink is kept by reference and the image as a span, so both must outlive this object.
TFirmWare::TFirmWare(INoticeSink& notices, std::span<const std::uint8_t> embeddedImage)
    : m_notices(notices), m_embedded(embeddedImage) {}

bool TFirmWare::LoadImage(const std::string& fileName) {
    // Every result of an earlier load is reset first, so a failed reload leaves no old info,
    // records or error details behind.
    m_info = TFirmInfo{};
    m_records.clear();
    m_lastError = TLoadError::None;
    m_lastErrorText.clear();
    m_lastFailure = TLoadFailure{};
    try {
        return Load(fileName);
    } catch (const std::bad_alloc&) {
        m_records.clear();
        return Fail(TLoadError::OutOfMemory, "Za mało pamięci, by wczytać obraz firmware");
    } catch (const std::exception& e) {
        m_records.clear();
        return Fail(TLoadError::Unreadable, std::string("Nie można wczytać obrazu firmware: ") + e.what());
    }
}

// Returns false so each caller can refuse with return Fail(...); the code is stored in both
// LastError and LastFailure.
bool TFirmWare::Fail(TLoadError error, std::string text) {
    m_lastError = error;
    m_lastErrorText = std::move(text);
    m_lastFailure.Error = error;
    return false;
}

bool TFirmWare::FailRecord(TLoadError error, std::size_t record, std::string text) {
    // record counts from 1 and names the record that could not be appended.
    m_lastFailure.Record = record;
    return Fail(error, std::move(text));
}

bool TFirmWare::Load(const std::string& fileName) {
    ByteString fileBytes;
    std::span<const std::uint8_t> image;
    // An empty or non-existent name selects the embedded image. An entry that exists is read, and
    // if reading fails the load is refused; it is never replaced by the embedded image.
    if (NamesExistingEntry(fileName)) {
        std::string why;
        if (!ReadWholeFile(fileName, fileBytes, why, m_lastFailure)) {
            return Fail(TLoadError::Unreadable,
                        "Nie można odczytać pliku obrazu firmware \"" + fileName + "\": " + why);
        }
        // Source and file name are set before the header checks, so they stay in m_info even when
        // the image is then refused.
        m_info.Source = TFirmInfo::kSourceFile;
        m_info.FileName = CutText(fileName, TFirmInfo::kFileNameCapacity);
        image = AsBytes(fileBytes);
    } else {
        if (m_embedded.empty()) {
            return Fail(TLoadError::MissingResource, "Program nie zawiera wbudowanego obrazu firmware");
        }
        m_info.Source = TFirmInfo::kSourceEmbedded;
        image = m_embedded;
    }

    // A container shorter than the header reads as zeros there; the checksum decides.
    TByteReader reader(image);
    // The arrays start zero-filled, so data shorter than the seed and header leaves zeros in the
    // bytes it did not reach.
    std::array<std::uint8_t, CF::kSeedSize> seedBytes{};
    std::array<std::uint8_t, CF::kHeaderSize> stored{};
    reader.Read(seedBytes);
    reader.Read(stored);
    ByteString header;
    // lastIndex size - 1 takes every header byte, and start 1 descrambles from the first byte on;
    // the seed is read little-endian from the two seed bytes.
    DescrambleStr(BufToStr(stored, static_cast<std::int32_t>(stored.size()) - 1), 1, header,
                  Le16(seedBytes[0], seedBytes[1]));

    // The checksum is the sum, modulo 256, of every descrambled header byte before the checksum
    // byte.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < CF::kChecksumOffset; ++i) {
        sum = static_cast<std::uint8_t>(sum + ByteAt(header, i));
    }
    if (sum != ByteAt(header, CF::kChecksumOffset)) {
        // Only this refusal tells the user directly; every other refusal only sets the error.
        m_notices.ShowNotice(kInvalidFileNotice);
        return Fail(TLoadError::BadChecksum, kInvalidFileNotice);
    }

    m_info.Version =
        CutText(TrimText(header.substr(CF::kVersionOffset, CF::kVersionSize)), TFirmInfo::kVersionCapacity);
    m_info.DateText = CutText(TrimText(header.substr(CF::kBuildTimeOffset, CF::kBuildTimeSize)),
                              TFirmInfo::kDateTextCapacity);
    // Parsed after cutting to capacity and trimming, so only the characters that remain must form
    // the number.
    const auto seconds = ParseDecimal(m_info.DateText);
    if (!seconds) {
        return Fail(TLoadError::BadDate, "Data kompilacji w nagłówku obrazu firmware nie jest liczbą: \"" +
                                             Printable(m_info.DateText) + "\"");
    }
    const TCivilDate date = CivilFromSeconds(*seconds);
    m_info.Day = static_cast<std::uint16_t>(date.Day);
    m_info.Month = static_cast<std::uint16_t>(date.Month);
    // Years before 2000 wrap in the 16-bit field: 1999 gives 65535.
    m_info.Year2000 = static_cast<std::uint16_t>(date.Year - 2000);

    m_info.Marker =
        CutText(TrimText(header.substr(CF::kMarkerOffset, CF::kMarkerSize)), TFirmInfo::kMarkerCapacity);
    // Compared after trimming and cutting, so blanks around the marker are accepted.
    if (m_info.Marker != CF::kValidMarker) {
        return Fail(TLoadError::BadMarker, "Nieobsługiwany format obrazu firmware (znacznik \"" +
                                               Printable(m_info.Marker) + "\", oczekiwano \"" +
                                               std::string(CF::kValidMarker) + "\")");
    }

    TRecordList records;
    for (;;) {
        // ReadRecord appends only complete records, so records.size() + 1 is the number of the
        // record that failed.
        const TRecordOutcome outcome = ReadRecord(reader, records);
        if (outcome == TRecordOutcome::End) {
            break;
        }
        if (outcome == TRecordOutcome::TooLong) {
            return FailRecord(TLoadError::RecordTooLong, records.size() + 1,
                              "Rekord nr " + std::to_string(records.size() + 1) +
                                  " obrazu firmware jest za długi (najwyżej " +
                                  std::to_string(CF::kMaxDataLength) + " bajtów danych)");
        }
        if (outcome == TRecordOutcome::Truncated) {
            return FailRecord(TLoadError::Truncated, records.size() + 1,
                              "Obraz firmware jest obcięty: rekord nr " + std::to_string(records.size() + 1) +
                                  " kończy się przed końcem swoich danych");
        }
    }
    // The list is replaced only when every record was read; after a refusal it stays empty, as
    // LoadImage left it.
    m_records = std::move(records);
    return true;
}

TFirmWare::TRecordOutcome TFirmWare::ReadRecord(TByteReader& reader, TRecordList& records) {
    std::array<std::uint8_t, CF::kSeedSize> seed{};
    // A read of 0 means the data ended exactly at a record boundary.
    if (reader.Read(seed) == 0) {
        return TRecordOutcome::End;
    }
    std::array<std::uint8_t, CF::kRecordHeaderSize> head{};
    // A lone seed at the end, with no header bytes after it, is ignored as well.
    if (reader.Read(head) == 0) {
        return TRecordOutcome::End;
    }
    // Up to ten stray bytes at the end never reach this point with a byte to spare,
    // so they are ignored whatever length they happen to spell.
    if (reader.Remaining() == 0) {
        return TRecordOutcome::End;
    }
    // Stored data length L plus the fixed extra for the address, so L 16 gives a 20-byte payload.
    const std::size_t payloadSize = Le16(head[4], head[5]) + CF::kPayloadExtra;
    if (payloadSize > CF::kMaxPayloadSize) {
        return TRecordOutcome::TooLong;
    }
    TLDane record;
    record.Seed = Le16(seed[0], seed[1]);
    record.Address = Le16(head[0], head[1]);
    // Fits in 16 bits because it has passed the maximum check above.
    record.Length = static_cast<std::uint16_t>(payloadSize);
    // A payload cut short by the end of the data would reach the device's flash as
    // zeros; a truncated file is refused instead.
    record.Payload.assign(payloadSize, '\0');
    // A short read drops the partly filled record instead of appending it.
    if (reader.Read({reinterpret_cast<std::uint8_t*>(record.Payload.data()), payloadSize}) < payloadSize) {
        return TRecordOutcome::Truncated;
    }
    records.push_back(std::move(record));
    return TRecordOutcome::Appended;
}
