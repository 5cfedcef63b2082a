#include "ui/wizard_texts.h"

#include "firmware/decimal_text.h"
#include "firmware/text_hex.h"

#include <QLocale>
#include <cmath>

namespace WizardTexts {

namespace {
const QString CR = QStringLiteral("\r");
const QString AskProgram = QStringLiteral("Czy przeprowadzić programowanie ?");
constexpr int CaptionCapacity = 38;
constexpr int AboutHeadCapacity = 23;
} // namespace

QString BadOpenMessage(const QString& port) {
    return QStringLiteral("    Błąd otwarcia portu %1 !    ").arg(port);
}

QString PortHolderText(const TLockOwner& owner) {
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
    const std::int64_t seconds = ParseDecimal(dateText).value_or(0);
    const double days = std::floor(UnixTimeToDateTime(seconds));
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

QString DeviceText(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace WizardTexts
