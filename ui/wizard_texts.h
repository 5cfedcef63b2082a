#pragma once

#include "firmware/firmware.h"
#include "protocol/run_outcome.h"
#include "serial/uucp_lock.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <string>

// The fixed texts of the wizard and the texts it builds from the image and the
// device. Pure functions, so the exact wording is tested without a window.
namespace WizardTexts {

inline const QString Dalej = QStringLiteral("Dalej");
inline const QString LogButton = QStringLiteral("--> Log");
inline const QString NoPortText = QStringLiteral("---");
inline const QString PolaczRS =
    QStringLiteral("Podłącz przewód RS 232 do portu komputera i urządzenia KESTO");
inline const QString WybierzCom = QStringLiteral("Wybierz numer portu COM");
inline const QString Ident = QStringLiteral("Identyfikacja urządzenia");
inline const QString MemClr = QStringLiteral("Czyszczenie pamięci");
inline const QString MemClrOk = QStringLiteral("Czyszczenie pamięci wykonano");
inline const QString ProgLn = QStringLiteral("Zapis programu");
inline const QString OdlaczRS = QStringLiteral("Odłącz przewód RS 232");

inline const QString NoPortChosen = QStringLiteral("    Nie wybrano portu COM !   ");
inline const QString LoaderLine = QStringLiteral("Loader   v.1.01 18.10.2011 PL");

// "    Błąd otwarcia portu %s !    " with the port name.
QString BadOpenMessage(const QString& port);
// Who holds a busy port, where that is known: "Port zajmuje proces 1234 (minicom)."; empty otherwise.
QString PortHolderText(const TLockOwner& owner);
// "Program urządzenia KESTO  v." and the version, at most 38 characters.
QString WindowCaption(const std::string& version);

// The build date of a decimal seconds-since-1970 text (0 when it is no number), as
// a calendar date.
QDate BuildDate(const std::string& dateText);
// That date in the user's short date format.
QString BuildDateText(const std::string& dateText);

// The image side of the version question: version, two blanks, build date.
QString ImageSide(const TFirmInfo& info);
// The device side: its program version, one blank, its program date text.
QString DeviceSide(const std::string& devVersion, const std::string& deviceProgramText);
// The question for CompareWithDevice's result r; CR separates its two lines.
QString VersionQuestion(int r, const QString& imageSide, const QString& deviceSide);

// The About box lines for an image.
QStringList AboutLines(const TFirmInfo& info);

// What the status box says when a run has ended in a time-out: one line on what
// went wrong and what to check, then, where it matters, one on what the device
// holds now (after an identification its program is never touched, so nothing is
// said about it). port names the port of the run.
QStringList RunFailureLines(const TRunFailure& failure, TDeviceHolds holds, bool programmingRun,
                            const QString& port);

// Device bytes as text (Windows-1250): each byte one character, nothing dropped.
QString DeviceText(const std::string& bytes);

} // namespace WizardTexts
