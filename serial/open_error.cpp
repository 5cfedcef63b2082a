#include "serial/open_error.h"

std::string DescribeOpenError(TOpenError error, const std::string& port) {
    switch (error) {
    case TOpenError::None:
        return {};
    case TOpenError::NotFound:
        return "Nie ma portu " + port + ": urządzenie jest odłączone albo nazwa jest błędna.";
    case TOpenError::PermissionDenied:
        return "Brak uprawnień do portu " + port +
               ". Dodaj użytkownika do grupy dialout (sudo usermod -aG dialout $USER), "
               "a potem wyloguj się i zaloguj ponownie.";
    case TOpenError::Busy:
        return "Port " + port + " jest zajęty przez inny program. Zamknij ten program i spróbuj ponownie.";
    case TOpenError::NotASerialPort:
        return port + " nie jest portem szeregowym.";
    case TOpenError::Other:
        break;
    }
    return "Nie można otworzyć portu " + port + ".";
}
