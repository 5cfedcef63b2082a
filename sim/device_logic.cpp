/*
 * Decides the simulated device's reaction to each parsed message. Handle counts the message, then
 * routes it by mode: application messages go to HandleApplication, and boot-loader frames go to
 * HandleBootFrame. Record frames pass through HandleRecord for the frame-level faults, then
 * HandleRecordFrame for the record-level faults and the flash write. Every answer goes through
 * Answer. Mode, the silence flag, the fault counters and the flash persist between messages, so
 * the reactions depend on the order in which messages arrive.
 */
#include "sim/device_logic.h"

#include "firmware/scrambler.h"
#include "protocol/frame.h"
#include "sim/answers.h"

#include <cstdio>

namespace {

// Reported once the flash holds something other than the expected image.
const TSimProgram kUnknownProgram{0, "Jan  1 2000  01:00:00"};

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

const char* RefusalText(TFlashWrite result) {
    switch (result) {
    case TFlashWrite::BadLength:
        return "bad length";
    case TFlashWrite::OutsideFlash:
        return "outside the flash";
    case TFlashWrite::Overlap:
        return "overlaps an earlier record";
    case TFlashWrite::NotErased:
        return "target not erased";
    // Written never reaches here, and Repeated is caught by IsRepeat before Write is called, so
    // neither has a refusal text.
    case TFlashWrite::Written:
    case TFlashWrite::Repeated:
        break;
    }
    return "";
}

std::uint16_t SeedAt(const ByteString& frame) {
    // Bytes 5 and 6 follow EE EE, the two length bytes and the command; the seed is high byte
    // first.
    return static_cast<std::uint16_t>((ByteAt(frame, 5) << 8) | ByteAt(frame, 6));
}

} // namespace

// The factory date is fitted to 21 characters like every date text. A fixed RandomSeed makes the
// scrambling seeds of a run repeatable; otherwise they come from random_device.
TSimDeviceLogic::TSimDeviceLogic(const TSimOptions& options, std::optional<TSimExpectedImage> expected)
    : m_options(options),
      m_expected(std::move(expected)), m_factoryProgram{options.AppVersion,
                                                        SimAnswer::FitText(options.ProgramDate)},
      m_flash(options.FlashBase, options.FlashSize), m_mac(options.Mac),
      m_random(options.RandomSeed ? *options.RandomSeed : std::random_device{}()),
      m_mode(options.StartInBootLoader ? TSimMode::BootLoader : TSimMode::Application) {}

TSimProgram TSimDeviceLogic::CurrentProgram() const {
    // Until the first erase the flash still holds the factory program. After it, only a
    // byte-for-byte match with the expected image reports that image's program; anything else
    // reports the unknown one.
    if (!m_flash.EverErased()) {
        return m_factoryProgram;
    }
    return HoldsExpectedImage() ? m_expected->Program : kUnknownProgram;
}

bool TSimDeviceLogic::HoldsExpectedImage() const {
    return m_expected && m_flash.Content() == m_expected->FlashContent;
}

void TSimDeviceLogic::CountHandled(std::size_t answers) {
    m_stats.AnswersSent += static_cast<std::uint32_t>(answers);
    ++m_stats.MessagesHandled;
}

std::uint16_t TSimDeviceLogic::FreshSeed() {
    // Seeds range from 0 to 65534, so 0xFFFF is never sent.
    return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 65534)(m_random));
}

TSimReaction TSimDeviceLogic::Answer(ByteString answer, std::string note) {
    TSimReaction reaction;
    reaction.DelayMs = m_options.AnswerDelayMs;
    reaction.Note = std::move(note);
    const std::uint8_t command = ByteAt(answer, FrameCommandOffset);
    // Only the first answer carrying the chosen command byte is corrupted; later ones go out
    // intact.
    if (m_options.CorruptAnswerTo == command && !m_corruptionDone) {
        m_corruptionDone = true;
        // Adding one to the last byte, the checksum, wraps 0xFF round to 0x00 through the char
        // cast.
        answer.back() = static_cast<char>(ByteAt(answer, answer.size() - 1) + 1);
        reaction.Note += reaction.Note.empty() ? "checksum corrupted" : "; checksum corrupted";
    }
    reaction.Answers.push_back(std::move(answer));
    return reaction;
}

TSimReaction TSimDeviceLogic::Handle(const TSimMessage& message) {
    switch (message.Kind) {
    case TSimMessageKind::Noise:
        m_stats.NoiseBytes += static_cast<std::uint32_t>(message.Bytes.size());
        return {};
    case TSimMessageKind::BadChecksum:
        ++m_stats.BadChecksums;
        return {{}, 0, false, "dropped: bad checksum"};
    case TSimMessageKind::AppGetVersion:
        ++m_stats.VersionRequests;
        break;
    case TSimMessageKind::AppReset:
        ++m_stats.Resets;
        break;
    case TSimMessageKind::BootFrame:
        ++m_stats.Commands[ByteAt(message.Bytes, FrameCommandOffset)];
        break;
    }
    // This is checked after the counting, so the stats still see what arrives. Once the silence
    // fault fires, nothing is answered again, not even a reset.
    if (m_silent) {
        return {{}, 0, false, "ignored: device silent"};
    }
    if (message.Kind == TSimMessageKind::BootFrame) {
        if (m_mode != TSimMode::BootLoader) {
            return {{}, 0, false, "ignored by the application"};
        }
        if (m_options.MuteBootLoader) {
            return {{}, 0, false, "ignored: boot loader mute"};
        }
        return HandleBootFrame(message.Bytes);
    }
    if (m_mode != TSimMode::Application) {
        return {{}, 0, false, "ignored by the boot loader"};
    }
    return HandleApplication(message);
}

TSimReaction TSimDeviceLogic::HandleApplication(const TSimMessage& message) {
    if (message.Kind == TSimMessageKind::AppReset) {
        // A reset is obeyed even when the application is muted, and it gets no answer.
        m_mode = TSimMode::BootLoader;
        return {{}, 0, false, "application restarts into the boot loader"};
    }
    if (m_options.MuteApplication) {
        return {{}, 0, false, "ignored: application mute"};
    }
    const TSimProgram program = CurrentProgram();
    TSimReaction reaction;
    reaction.DelayMs = m_options.AnswerDelayMs;
    reaction.Note = "version 1.0" + std::to_string(program.Version);
    reaction.Answers.push_back(SimAnswer::Version(program.Version, program.DateText));
    return reaction;
}

TSimReaction TSimDeviceLogic::HandleBootFrame(const ByteString& frame) {
    using namespace SimAnswer;
    const std::uint8_t command = ByteAt(frame, FrameCommandOffset);
    switch (command) {
    case cmd::EnterBoot:
        return Answer(Status(command, StatusOk), "in the boot loader");
    case cmd::GetLoaderVersion:
        return Answer(Text(command, m_options.LoaderText), {});
    case cmd::GetProgramInfo:
        return Answer(Text(command, CurrentProgram().DateText), {});
    case cmd::GetMac:
        return Answer(Scrambled(command, m_mac, FreshSeed()), {});
    case cmd::SetMac:
        return HandleSetMac(frame);
    case cmd::GetSerial: {
        const std::uint32_t serial = m_options.SerialNumber;
        // The serial goes high byte first: 0x12345678 becomes 12 34 56 78 before scrambling.
        const std::array<std::uint8_t, 4> plain = {
            static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
            static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial)};
        return Answer(Scrambled(command, plain, FreshSeed()), {});
    }
    case cmd::ClearFlash: {
        m_flash.Erase();
        ++m_stats.Erases;
        // The frame counter for the lost-record and late-ack faults restarts with each erase, as
        // the flash's record list does.
        m_recordFramesSinceErase = 0;
        TSimReaction reaction = Answer(Status(command, StatusOk), "flash erased");
        reaction.DelayMs += m_options.EraseTimeMs;
        return reaction;
    }
    case cmd::WriteRecord:
        return HandleRecord(frame);
    case cmd::ExitBoot:
        m_mode = TSimMode::Application;
        return Answer(Status(command, StatusOk), "boot loader starts the application");
    default:
        return Answer(Status(command, StatusRefused), "unknown command");
    }
}

TSimReaction TSimDeviceLogic::HandleSetMac(const ByteString& frame) {
    constexpr std::size_t kFrameSize = 14; // EE EE 00 0A 05, seed, six bytes, checksum
    // Any other size, shorter or longer, is refused before the seed and the six MAC bytes at
    // offset 7 are read.
    if (frame.size() != kFrameSize) {
        return Answer(SimAnswer::Status(cmd::SetMac, SimAnswer::StatusRefused), "MAC refused: bad length");
    }
    ByteString plain;
    DescrambleStr(frame.substr(7, 6), 1, plain, SeedAt(frame));
    std::copy(plain.begin(), plain.end(), m_mac.begin());
    return Answer(SimAnswer::Status(cmd::SetMac, SimAnswer::StatusOk), "MAC stored");
}

TSimReaction TSimDeviceLogic::HandleRecord(const ByteString& frame) {
    // Counts every record frame since the erase, repeats and refusals included. A frame dropped
    // here still uses up its index, so its resend gets the next index and passes the lost-record
    // fault.
    const std::uint32_t frameIndex = m_recordFramesSinceErase++;
    if (m_options.LostRecordFrame == frameIndex) {
        ++m_stats.RecordFramesLost;
        return {{}, 0, false, "lost-record fault: frame " + std::to_string(frameIndex) + " dropped"};
    }
    TSimReaction reaction = HandleRecordFrame(frame);
    // The late-ack delay adds to whatever delay the reaction already has, refusals included.
    if (m_options.LateAckFrame == frameIndex) {
        reaction.DelayMs += m_options.LateAckMs;
        reaction.Note += "; late-ack fault: " + std::to_string(m_options.LateAckMs) + " ms late";
    }
    return reaction;
}

TSimReaction TSimDeviceLogic::HandleRecordFrame(const ByteString& frame) {
    using namespace SimAnswer;
    // EE EE, L, 09, seed, payload (address and data), checksum.
    constexpr std::size_t kPayloadOffset = 7;
    constexpr std::size_t kAddressSize = 4;
    // 12 bytes is the smallest frame with a full address: 7 header bytes, 4 address bytes and the
    // checksum. A record with no data passes here and Write refuses it as BadLength.
    if (frame.size() < kPayloadOffset + kAddressSize + 1) {
        ++m_stats.RecordsRefused;
        return Answer(Status(cmd::WriteRecord, StatusRefused), "record refused: too short");
    }
    ByteString plain;
    DescrambleStr(frame.substr(kPayloadOffset, frame.size() - kPayloadOffset - 1), 1, plain, SeedAt(frame));
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < kAddressSize; ++i) {
        address = (address << 8) | ByteAt(plain, i);
    }
    const auto data = AsBytes(plain).subspan(kAddressSize);
    const std::string where = " at " + Hex32(address) + ", " + std::to_string(data.size()) + " bytes";

    // Repeats are answered before any fault is tried, so a record re-sent after a lost
    // acknowledgement is accepted again and does not move the fault counts.
    if (m_flash.IsRepeat(address, data)) {
        ++m_stats.RecordsRepeated;
        return Answer(Status(cmd::WriteRecord, StatusOk), "record repeated" + where);
    }
    // The faults count the records stored since the erase: K means after K of them.
    const std::size_t index = m_flash.RecordsSinceErase();
    // With HangUpAfterRecords set to 3, three new records are stored and the fourth meets the
    // hang-up.
    if (m_options.HangUpAfterRecords == index) {
        return {{}, 0, true, "hang-up fault"};
    }
    if (m_options.StopAfterRecords == index) {
        m_silent = true;
        return {{}, 0, false, "silence fault: the device stops answering"};
    }
    // NakTimes 0 refuses this record every time; otherwise m_naksGiven, which no erase resets,
    // limits the refusals. The stored count stays at index while the record is refused, so each
    // resend meets the fault again.
    if (m_options.NakRecord == index && (m_options.NakTimes == 0 || m_naksGiven < m_options.NakTimes)) {
        ++m_naksGiven;
        ++m_stats.RecordsRefused;
        return Answer(Status(cmd::WriteRecord, StatusRefused), "NAK fault" + where);
    }
    const TFlashWrite result = m_flash.Write(address, data);
    if (result != TFlashWrite::Written) {
        ++m_stats.RecordsRefused;
        return Answer(Status(cmd::WriteRecord, StatusRefused),
                      std::string("record refused: ") + RefusalText(result) + where);
    }
    ++m_stats.RecordsStored;
    return Answer(Status(cmd::WriteRecord, StatusOk), "record stored" + where);
}
