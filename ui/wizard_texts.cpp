/*
 * Builds every text the wizard shows as plain functions of their inputs, with no window state: the
 * port-open message and port holder, the window caption, build dates, the version question, the
 * About lines and the lines shown after a failed run. Build dates come from a decimal seconds text
 * through UnixTimeToDateTime, whose floored value is taken as whole days after a fixed base QDate.
 * A failed run gives one line chosen by the failure's kind, then at most one line chosen by what
 * the device holds. Device bytes are always turned into text as Windows-1250.
 */
#include "ui/wizard_texts.h"

#include "firmware/decimal_text.h"
#include "firmware/text_hex.h"
#include "serial/open_error.h"
#include "ui/windows1250.h"

#include <QFile>
#include <QLocale>
#include <cmath>

namespace WizardTexts {

namespace {
const QString CR = QStringLiteral("\r");
const QString AskProgram = QStringLiteral("Czy przeprowadzić programowanie ?");
// The fixed prefix of the caption is 28 characters, so at most 10 characters of the version are
// shown; a longer version is cut at the end.
constexpr int CaptionCapacity = 38;
// "Firmware v." is 11 characters and two blanks follow the version, so a version of up to 10
// characters keeps both blanks before the date; a longer one loses the blanks and then its own
// end.
constexpr int AboutHeadCapacity = 23;
} // namespace

QString BadOpenMessage(const QString& port) {
    return QStringLiteral("    Błąd otwarcia portu %1 !    ").arg(port);
}

QString PortHolderText(const TLockOwner& owner) {
    // A non-positive Pid means no holder is known; the empty result makes PortCheck add nothing to
    // its message.
    if (owner.Pid <= 0) {
        return {};
    }
    QString text = QStringLiteral("Port zajmuje proces %1").arg(owner.Pid);
    if (!owner.Program.empty()) {
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(owner.Program));
    }
    return text + QLatin1Char('.');
}

QString WindowCaption(const std::string& version) {
    return (QStringLiteral("Program urządzenia KESTO  v.") + QString::fromStdString(version))
        .left(CaptionCapacity);
}

QDate BuildDate(const std::string& dateText) {
    // A text that is not a decimal number counts as 0 seconds.
    const std::int64_t seconds = ParseDecimal(dateText).value_or(0);
    const double days = std::floor(UnixTimeToDateTime(seconds));
    // Guards addDays against a non-finite or out-of-range day count; the caller then gets an
    // invalid QDate.
    if (!std::isfinite(days) || std::fabs(days) > 1e9) {
        return {};
    }
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
}

QString BuildDateText(const std::string& dateText) {
    return QLocale().toString(BuildDate(dateText), QLocale::ShortFormat);
}

QString ImageSide(const TFirmInfo& info) {
    return QString::fromStdString(info.Version) + QStringLiteral("  ") + BuildDateText(info.DateText);
}

QString DeviceSide(const std::string& devVersion, const std::string& deviceProgramText) {
    return DeviceText(devVersion) + QStringLiteral(" ") + DeviceText(deviceProgramText);
}

QString VersionQuestion(int r, const QString& imageSide, const QString& deviceSide) {
    // r is CompareWithDevice's result: -2 means no application program and 1 means the image is
    // newer, and every other value gets the "not newer" wording; all three end with CR and the
    // same question.
    if (r == -2) {
        return QStringLiteral("Brak programu aplikacji") + CR + AskProgram;
    }
    if (r == 1) {
        return QStringLiteral(
                   "Ładowana wersja programu (%1) jest nowszą wersją programu dla tego urządzenia (%2)!")
                   .arg(imageSide, deviceSide) +
               CR + AskProgram;
    }
    return QStringLiteral(
               "Ładowana wersja programu (%1) nie jest nowszą wersją programu dla tego urządzenia (%2) !")
               .arg(imageSide, deviceSide) +
           CR + AskProgram;
}

QStringList AboutLines(const TFirmInfo& info) {
    // Only an image read from a file gets a second line with its file name; the Loader line always
    // comes last.
    const bool fromFile = info.Source == TFirmInfo::kSourceFile;
    const QString head =
        (QStringLiteral("Firmware v.") + QString::fromStdString(info.Version) + QStringLiteral("  "))
            .left(AboutHeadCapacity);
    QStringList lines;
    lines << head + BuildDateText(info.DateText) +
                 (fromFile ? QStringLiteral(" (File)") : QStringLiteral(" (Memory)"));
    if (fromFile) {
        lines << QString::fromStdString(info.FileName);
    }
    lines << LoaderLine;
    return lines;
}

namespace {

QString FailureLine(const TRunFailure& failure, const QString& port) {
    switch (failure.Kind) {
    case TRunFailureKind::PortNotOpened: {
        const std::string why = DescribeOpenError(failure.OpenError, QFile::encodeName(port).toStdString());
        // When the open error has no description, the generic line naming the port is used
        // instead.
        return why.empty() ? QStringLiteral("Nie udało się otworzyć portu %1.").arg(port)
                           : QString::fromStdString(why);
    }
    case TRunFailureKind::NotUnderstood:
        return QStringLiteral("Urządzenie odpowiada, ale odpowiedzi są niezrozumiałe. Sprawdź, czy do portu "
                              "jest podłączone urządzenie KESTO.");
    case TRunFailureKind::RecordRefused:
        return QStringLiteral(
                   "Urządzenie odrzuciło blok programu nr %1 (kod 0x%2). Sprawdź, czy program jest "
                   "przeznaczony dla tego urządzenia.")
            .arg(failure.Record + 1)
            .arg(QString::number(failure.Status, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    case TRunFailureKind::Echo:
        return QStringLiteral("Z portu wracają wysłane dane, a urządzenie nie odpowiada. Sprawdź przewód: to "
                              "może być przewód zwrotny albo niewłaściwy przewód.");
    case TRunFailureKind::NotVerified:
        return QStringLiteral("Po zapisie urządzenie podaje datę programu „%1” zamiast „%2”. Powtórz "
                              "programowanie.")
            .arg(DeviceText(failure.DeviceSays), DeviceText(failure.ImageSays));
    case TRunFailureKind::LineLost:
        return QStringLiteral("Połączenie z portem %1 zostało przerwane (odłączony przewód lub adapter). "
                              "Podłącz go ponownie.")
            .arg(port);
    case TRunFailureKind::Broken:
        return QStringLiteral("Przerwano z powodu błędu programu: %1.")
            .arg(QString::fromStdString(failure.Detail));
    // None and NoAnswer leave the switch and get the no-answer line below, as would any kind not
    // handled above.
    case TRunFailureKind::None:
    case TRunFailureKind::NoAnswer:
        break;
    }
    return QStringLiteral("Urządzenie nie odpowiada. Sprawdź zasilanie urządzenia, przewód RS 232 i "
                          "wybrany port.");
}

} // namespace

QStringList RunFailureLines(const TRunFailure& failure, TDeviceHolds holds, bool programmingRun,
                            const QString& port) {
    // The failure line always comes first; the line on the device's contents follows only where
    // the switch adds one.
    QStringList lines{FailureLine(failure, port)};
    switch (holds) {
    case TDeviceHolds::NoCompleteProgram:
        lines << QStringLiteral("Urządzenie nie ma teraz kompletnego programu: zaprogramuj je ponownie.");
        break;
    case TDeviceHolds::Programmed:
        lines << QStringLiteral("Nowy program jest już zapisany w urządzeniu.");
        break;
    case TDeviceHolds::Untouched:
        // After an identification run the device's program is never touched, so an untouched
        // device is mentioned only after a programming run.
        if (programmingRun) {
            lines << QStringLiteral("Program w urządzeniu pozostał bez zmian.");
        }
        break;
    }
    return lines;
}

QString DeviceText(const std::string& bytes) {
    return DecodeWindows1250(bytes);
}

} // namespace WizardTexts
