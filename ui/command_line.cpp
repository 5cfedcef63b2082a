/*
 * Turns the argument list into start-up options. Each argument after the first is split into a
 * two-character key, compared without regard to case, and the rest as the value.
 */
#include "ui/command_line.h"

#include "firmware/decimal_text.h"

#include <QFile>
#include <filesystem>
#include <system_error>

namespace {

bool FileExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace

TStartupOptions ParseCommandLine(const QStringList& arguments) {
    TStartupOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QString key = argument.left(2).toUpper();
        // The value is converted to the local file-name encoding, the form in which the file
        // system is asked about it.
        const std::string value = QFile::encodeName(argument.mid(2)).toStdString();
        if (key == QLatin1String("P=")) {
            if (FileExists(value)) {
                options.FirmwarePath = value;
            }
        } else if (key == QLatin1String("C=")) {
            options.PortChoice = value;
            const auto number = ParseDecimal(value);
            // With C=3, PortArg becomes COM3; with C=0, PortArg stays empty. PortChoice takes
            // either value as typed.
            if (number && *number > 0) {
                options.PortArg = "COM" + value;
            }
        }
    }
    if (arguments.size() > 1 && arguments[1] == QLatin1String("NO_EXIT_BOOT")) {
        options.SendExitBoot = false;
    }
    return options;
}

QStringList ProgramArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QFile::decodeName(argv[i]);
    }
    return arguments;
}
